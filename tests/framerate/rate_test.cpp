// The vertical-blank rate the hooks follow, its per-thread cache, and the measured frame time.
#include <algorithm>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include "runtime/cvar.h"

#include "framerate_fixtures.h"
#include "src/framerate.h"
#include "src/hook_sites.h"

namespace framerate_test {
namespace {

using Rate = FrameRateTest;
using FrameTime = FrameRateTest;

// Finds each key by name in the list of registered flags and compares its type, category,
// lifecycle and defaults with the table.
TEST(Keys, BothKeysAreRegisteredLiveInTheStagefireCategory) {
    struct Case {
        const char* name;
        rex::cvar::FlagType type;
        const char* default_text;
        const char* help_begins;
    };
    constexpr Case kCases[] = {
        {"stagefire_frame_rate", rex::cvar::FlagType::kInt32, "60", "Frame rate: 60 as on the console, or 120"},
        {"stagefire_frame_rate_fix", rex::cvar::FlagType::kBool, "true",
         "With the vertical blank above 60 Hz: what the game counts in frames"},
    };
    const std::vector<rex::cvar::FlagSummary> flags = rex::cvar::ListFlags();
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const auto flag = std::find_if(flags.begin(), flags.end(), [&](const auto& f) { return f.name == c.name; });
        // A fatal assertion, because the lines below dereference the iterator and must not run on
        // end().
        ASSERT_NE(flag, flags.end());
        EXPECT_EQ(flag->type, c.type);
        EXPECT_EQ(flag->category, "Stagefire");
        EXPECT_EQ(flag->lifecycle, rex::cvar::Lifecycle::kLive);
        EXPECT_EQ(flag->default_text, c.default_text);
        // Only the beginning of the help text is pinned, so the rest can be reworded without
        // touching this test.
        EXPECT_TRUE(flag->description.starts_with(c.help_begins)) << flag->description;
    }
    // What the launcher options reader reads by name.
    EXPECT_EQ(rex::cvar::Query<std::int32_t>("stagefire_frame_rate"), 60);
}

TEST_F(Rate, TheRuntimeRateIsClampedAndARateThatIsNotFiniteReadsAsSixty) {
    struct Case {
        const char* key;
        double rate;
        bool active;
    };
    // Rates are held to 24 through 240: a key of 300 reads as 240 and one of 10 as 24. Anything
    // other than exactly 60 turns the fix on, which is why the slow 24 Hz case is active too.
    const Case kCases[] = {
        {"300", 240, true}, {"10", 24, true},  {"144", 144, true}, {"60", 60, false},
        {"nan", 60, false}, {"inf", 60, false}, {"-inf", 60, false},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.key);
        SetVsync(true);
        SetKey("video_mode_refresh_rate", c.key);
        // The rate is cached per thread for one second, so without this step a case would still
        // see the rate of the case before it.
        clock_.AdvanceSeconds(1.5);
        EXPECT_EQ(stagefire::VblankRate(), c.rate);
        EXPECT_EQ(stagefire::FrameRateFixActive(), c.active);
        // A NaN period would never let a converted count settle: the hooks must stay out of the way.
        std::uint64_t hold = 5;
        stagefire::ScaleFrameCount(hold);
        // Five console frames at 144 Hz become 5 / 60 * 144 = 12, at 240 Hz 20 and at 24 Hz 2. In
        // the inactive cases the count stays 5.
        EXPECT_EQ(hold, c.active ? static_cast<std::uint64_t>(std::lround(5 / 60.0 * c.rate)) : 5u);
    }
}

TEST_F(Rate, WithoutVsyncTheRateIsAThousandUntilTwoFramesAreMeasured) {
    SetVblank(60);
    SetVsync(false);
    clock_.AdvanceSeconds(1.5);
    // The key still says 60 here, so a thousand shows that switching vsync off overrides the key.
    EXPECT_EQ(stagefire::VblankRate(), 1000.0);
    EXPECT_TRUE(stagefire::FrameRateFixActive());
    EXPECT_EQ(stagefire::FramePeriod(), 0.001);
    // A frame time is the distance between two stamps, so this first one only sets the starting
    // point.
    stagefire::MeasureFrameTime();
    clock_.AdvanceSeconds(0.004);
    EXPECT_EQ(stagefire::FramePeriod(), 0.001);  // one stamp is no frame yet
    stagefire::MeasureFrameTime();
    EXPECT_NEAR(stagefire::FramePeriod(), 0.004, 1e-9);
}

TEST_F(Rate, AKeyChangeReachesAThreadOnceItsCacheIsOlderThanOneSecond) {
    UseVblank(144);
    EXPECT_EQ(stagefire::VblankRate(), 144.0);
    // Changes only the key. The rate this thread read above stays in its cache until the clock has
    // moved far enough.
    SetVblank(120);
    clock_.Advance(1'000'000'000);
    EXPECT_EQ(stagefire::VblankRate(), 144.0);  // exactly one second: still the cached rate
    double other_thread = 0;
    // The join comes before other_thread is read, so the two threads never touch it at the same
    // time.
    std::thread([&] { other_thread = stagefire::VblankRate(); }).join();
    EXPECT_EQ(other_thread, 120.0);  // a thread of its own reads the key afresh
    // One nanosecond past the second is enough for the cache to be refreshed.
    clock_.Advance(1);
    EXPECT_EQ(stagefire::VblankRate(), 120.0);
}

TEST_F(FrameTime, AFrameTimeIsClampedToAQuarterMillisecondAndFiftyMilliseconds) {
    struct Case {
        double step;
        double measured;
    };
    constexpr Case kCases[] = {{0.2, 0.05}, {0.0001, 0.00025}, {0.01, 0.01}, {0.05, 0.05}};
    stagefire::MeasureFrameTime();
    // With a single stamp there is nothing to subtract from, and the last frame time reads as
    // zero.
    EXPECT_EQ(stagefire::LastFrameTime(), 0.0);
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.step);
        clock_.AdvanceSeconds(c.step);
        // Each stamp ends one frame and begins the next, so every case measures only its own step.
        // The 0.2 s step is cut to 0.05 and the 0.0001 s step raised to 0.00025.
        stagefire::MeasureFrameTime();
        EXPECT_NEAR(stagefire::LastFrameTime(), c.measured, 1e-9);
    }
}

TEST_F(FrameTime, ThePeriodIsTheFrameTimeAveragedWithAWeightOfOneTenth) {
    UseVblank(144);
    stagefire::MeasureFrameTime();
    clock_.AdvanceSeconds(0.01);
    stagefire::MeasureFrameTime();
    EXPECT_NEAR(stagefire::FramePeriod(), 0.01, 1e-9);  // the first frame time is taken whole
    clock_.AdvanceSeconds(0.02);
    stagefire::MeasureFrameTime();
    EXPECT_NEAR(stagefire::LastFrameTime(), 0.02, 1e-9);
    // The new frame time weighs a tenth and the old average nine tenths: 0.9 * 0.01 + 0.1 * 0.02 =
    // 0.011.
    EXPECT_NEAR(stagefire::FramePeriod(), 0.011, 1e-9);
}

}  // namespace
}  // namespace framerate_test
