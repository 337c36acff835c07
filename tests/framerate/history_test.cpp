// Values compared with the previous frame's: above 60 Hz the previous value is the one of a console
// frame (1/60 s) ago, so a change that the game thinks large stays large.
#include <cstdint>
#include <vector>

#include "framerate_fixtures.h"
#include "src/framerate.h"
#include "src/hook_sites.h"

namespace framerate_test {
namespace {

constexpr double kUnchanged = -1.0;

class History : public FrameRateTest {
protected:
    void SetUp() override {
        FrameRateTest::SetUp();
        UseVblank(144);
    }
    // What the hook answers as the previous value of `current`; kUnchanged when it left it.
    double Previous(std::uint32_t channel, std::uint32_t key, double current) {
        std::uint64_t key_register = 0xABCD000000000000u | key;  // only the low half names the object
        double previous = kUnchanged;
        stagefire::PreviousValue(channel, key_register, current, previous);
        return previous;
    }
};

TEST_F(History, CalledEveryVblankItAnswersTheSampleOfTwoCallsBefore) {
    const std::uint32_t key = 0x40001000;
    // lo = 1/60 - 1/288 s: the sample 1/144 s old is too young, the one 2/144 s old is the answer.
    const std::vector<double> expected = {kUnchanged, kUnchanged, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    for (std::size_t call = 0; call < expected.size(); ++call) {
        SCOPED_TRACE(call);
        EXPECT_EQ(Previous(0, key, static_cast<double>(call) + 0.1), expected[call] < 0 ? kUnchanged
                                                                                     : static_cast<float>(expected[call] + 0.1));
        clock_.AdvanceSeconds(1.0 / 144);
    }
}

TEST_F(History, ACandidateOlderThanTheLimitLeavesThePreviousValue) {
    const std::uint32_t key = 0x40001000;
    Previous(0, key, 1.0);
    clock_.AdvanceSeconds(0.028);  // hi = 1.5/144 + 1/60 = 0.0271 s
    EXPECT_EQ(Previous(0, key, 2.0), kUnchanged);
    clock_.AdvanceSeconds(0.020);
    EXPECT_EQ(Previous(0, key, 3.0), 2.0);
}

TEST_F(History, ChannelsAndObjectsKeepHistoriesOfTheirOwn) {
    struct Series {
        std::uint32_t channel;
        std::uint32_t key;
        double value;
    };
    constexpr Series kSeries[] = {{0, 0x40001000, 10}, {1, 0x40001000, 20}, {0, 0x40002000, 30}, {1, 0x40002000, 40}};
    for (int call = 0; call < 3; ++call) {
        for (const Series& s : kSeries) {
            SCOPED_TRACE(s.value);
            const double previous = Previous(s.channel, s.key, s.value + call);
            EXPECT_EQ(previous, call < 2 ? kUnchanged : s.value);
        }
        clock_.AdvanceSeconds(1.0 / 144);
    }
}

TEST_F(History, AChangeOverAConsoleFrameSetsAHoldOfAsManyFramesAsFiveConsoleFramesLast) {
    struct Case {
        const char* name;
        std::uint32_t function;
        std::vector<std::uint32_t> channels;  // offsets of the channels in the object
    };
    const Case kCases[] = {{"one channel, r9", kOneChannelHold, {0}},
                           {"two channels, locals and r10", kTwoChannelHold, {0, kChannelStride}}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const std::uint32_t object = Allocate(64);
        // The value rises by 0.06 each vertical blank: under the threshold (0.1) per blank, over it per
        // console frame.
        for (int frame = 0; frame < 6; ++frame) {
            for (const std::uint32_t channel : c.channels) {
                ppc::StoreF32(game_->base(), object + channel, 0.06 * frame);
            }
            ctx().r3.u64 = object;
            game_->Call(c.function);
            for (const std::uint32_t channel : c.channels) {
                // Frames 0 and 1 have no sample a console frame old; from frame 2 the change spans two.
                EXPECT_EQ(Load(object + channel + 8), frame < 2 ? 0u : 12u) << "frame " << frame;
            }
            clock_.AdvanceSeconds(1.0 / 144);
        }
    }
}

}  // namespace
}  // namespace framerate_test
