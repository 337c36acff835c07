// Counts of vertical blanks and of frames converted to the current rate.
#include <cstdint>

#include "framerate_fixtures.h"
#include "src/framerate.h"
#include "src/hook_sites.h"

namespace framerate_test {
namespace {

using Conversions = FrameRateTest;

TEST_F(Conversions, VblanksPerSecondFollowTheRate) {
    struct Case {
        double hz;
        std::int32_t count;
        std::int64_t converted;
    };
    constexpr Case kCases[] = {{30, 60, 30}, {144, 60, 144}, {144, -60, -144}, {240, 1, 4}, {165, 1, 3}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.hz);
        UseVblank(c.hz);
        std::uint64_t reg = 0xFFFFFFFF00000000u | static_cast<std::uint32_t>(c.count);  // the high half is not read
        stagefire::ScaleVblanksPerSecond(reg);
        EXPECT_EQ(static_cast<std::int64_t>(reg), c.converted);  // written whole, sign-extended
    }
}

TEST_F(Conversions, FrameCountsLastAsLongAsAtSixty) {
    struct Case {
        const char* name;
        double hz;
        double measured_frame;  // 0: none measured, the period is 1 / rate
        std::int32_t frames;
        std::uint64_t converted;
    };
    // The measured cases come last: a measured period stays for the process.
    constexpr Case kCases[] = {
        {"P = 1/144", 144, 0, 5, 12},  {"P = 1/30", 30, 0, 5, 3},   {"0 becomes 1", 144, 0, 0, 1},
        {"negative", 144, 0, -5, 1},   {"P = 0.05", 144, 0.05, 5, 2}, {"1 at P = 0.05", 144, 0.05, 2, 1},
        {"0.4 at P = 0.05", 144, 0.05, 1, 1},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        UseVblank(c.hz);
        if (c.measured_frame > 0) {
            stagefire::MeasureFrameTime();
            clock_.AdvanceSeconds(c.measured_frame);
            stagefire::MeasureFrameTime();
        }
        std::uint64_t reg = static_cast<std::uint32_t>(c.frames);
        stagefire::ScaleFrameCount(reg);
        EXPECT_EQ(reg, c.converted);
    }
}

TEST_F(Conversions, ACounterTriggerFiresOncePerRunAfterATwelfthOfASecond) {
    UseVblank(144);
    const std::uint32_t counter = Allocate(4);
    auto fired_at = [&](std::int32_t from, std::int32_t to, std::int32_t measure_at) {
        std::vector<std::int32_t> fired;
        for (std::int32_t count = from; count <= to; ++count) {
            if (count == measure_at) {  // the period changes in the middle of a run
                stagefire::MeasureFrameTime();
                clock_.AdvanceSeconds(1.0 / 72);
                stagefire::MeasureFrameTime();
            }
            std::uint64_t address = counter;
            std::uint64_t r11 = static_cast<std::uint32_t>(count);
            stagefire::ScaleCounterTrigger(address, r11);
            if (r11 == 5) {
                fired.push_back(count);
            } else {
                EXPECT_EQ(r11, 0u) << count;
            }
        }
        return fired;
    };
    // lround(1/12 * 144) = 12, kept for the run although the period becomes 1/72 at 6.
    EXPECT_EQ(fired_at(1, 20, 6), std::vector<std::int32_t>{12});
    // Back at 1 the counter started over: lround(1/12 * 72) = 6.
    EXPECT_EQ(fired_at(1, 20, 0), std::vector<std::int32_t>{6});
    // Another counter has a run of its own.
    std::uint64_t other = counter + 0x100;
    std::uint64_t r11 = 6;
    stagefire::ScaleCounterTrigger(other, r11);
    EXPECT_EQ(r11, 5u);
}

}  // namespace
}  // namespace framerate_test
