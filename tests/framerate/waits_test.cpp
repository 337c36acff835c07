// Script waits counted in game frames, through the translations of the wait's start and its step.
#include <string>

#include "framerate_fixtures.h"
#include "src/hook_sites.h"
#include "startup_fixture.h"

namespace framerate_test {
namespace {

constexpr double kPeriod144 = 1.0 / 144;

class Waits : public FrameRateTest {
protected:
    void SetUp() override {
        FrameRateTest::SetUp();
        UseVblank(144);
    }
    std::uint32_t NewWaitState(std::uint32_t owner = 0) {
        const std::uint32_t state = Allocate(64);
        Store(state + 60, owner);
        return state;
    }
    void Start(std::uint32_t state, std::int32_t frames, std::uint32_t function = kStartWaitKind1) {
        ctx().r3.u64 = state;
        ctx().r4.u64 = static_cast<std::uint32_t>(frames);
        game_->Call(function);
    }
    // One frame of the wait; true once it is over.
    bool Step(std::uint32_t state) {
        ctx().r3.u64 = state;
        game_->Call(kStepWait);
        return ctx().r3.u64 == 1;
    }
    // Steps every 1/144 s until the wait is over; answers the steps taken.
    int StepsUntilOver(std::uint32_t state) {
        int steps = 0;
        do {
            clock_.AdvanceSeconds(kPeriod144);
            ++steps;
        } while (!Step(state) && steps < 1000);
        return steps;
    }
};

TEST_F(Waits, AThirtyFrameWaitLastsHalfASecondAt144Hertz) {
    const stagefire::test::CoreLog log;
    for (const std::uint32_t start : {kStartWaitKind1, kStartWaitKind8}) {
        SCOPED_TRACE(start);
        const std::uint32_t state = NewWaitState();
        const std::int64_t deadline = clock_.now() + 500'000'000;
        Start(state, 30, start);
        for (int step = 1;; ++step) {
            clock_.AdvanceSeconds(kPeriod144);
            const bool over = Step(state);
            const double left = static_cast<double>(deadline - clock_.now()) / 1e9;
            // The count stays at 1 until less than one and a half periods are left.
            ASSERT_EQ(over, left < 1.5 * kPeriod144) << "step " << step;
            if (over) {
                EXPECT_EQ(step, 71);
                break;
            }
            EXPECT_EQ(Load(state + 4), 1u);
        }
    }
    int lines = 0;
    for (const std::string& text : log.Texts(spdlog::level::info)) {
        lines += text == "[frame rate] script waits in game frames last as at 60 FPS (vblank at 144 Hz)";
    }
    EXPECT_EQ(lines, 1);
}

TEST_F(Waits, AWaitThatFollowsOnThePreviousOneContinuesFromItsDeadline) {
    struct Case {
        double after_deadline;  // when the second wait starts, from the first one's deadline
        bool continues;         // within 1.5 periods (1/96 s) of it
    };
    constexpr Case kCases[] = {{0.005, true}, {-0.005, true}, {0.02, false}, {-0.012, false}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.after_deadline);
        const std::uint32_t state = NewWaitState();
        const std::int64_t first_deadline = clock_.now() + 1'000'000'000 / 60;
        Start(state, 1);
        clock_.Advance(first_deadline - clock_.now() + static_cast<std::int64_t>(c.after_deadline * 1e9));
        const std::int64_t second_deadline = (c.continues ? first_deadline : clock_.now()) + 1'000'000'000 / 60;
        Start(state, 1);
        // Just more than 1.5 periods before the expected deadline the wait goes on; just less, it ends.
        clock_.Advance(second_deadline - clock_.now() - 11'000'000);
        EXPECT_FALSE(Step(state));
        clock_.Advance(1'000'000);
        EXPECT_TRUE(Step(state));
    }
}

TEST_F(Waits, WaitsOfTheVblankScriptsCountVerticalBlanks) {
    struct Case {
        std::uint32_t owner;
        int steps;  // of a 3-frame wait, one step per vertical blank
    };
    // One script of each group, and one that is not among them (3/60 s at 144 Hz).
    constexpr Case kCases[] = {{0x473164C7, 3}, {0x02B91F04, 3}, {0x3E4FDDAF, 3}, {0xE4DE9864, 3}, {0x473164C8, 6}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.owner);
        const std::uint32_t state = NewWaitState();
        Start(state, 30);  // a converted wait first: its table entry must go
        Store(state + 60, c.owner);
        Start(state, 3);
        EXPECT_EQ(StepsUntilOver(state), c.steps);
    }
}

TEST_F(Waits, WithoutAKernelStateTheOwnerReadsAsZeroAndTheWaitIsConverted) {
    const std::uint32_t state = NewWaitState(0x473164C7);
    game_->EndKernelState();
    Start(state, 3);
    EXPECT_EQ(StepsUntilOver(state), 6);
}

TEST_F(Waits, AWaitStateTheTableDoesNotKnowCountsFrames) {
    const std::uint32_t state = NewWaitState();
    Store(state + 4, 3);
    Store(state + 8, 8u << 28);  // started before the fix saw it
    EXPECT_EQ(StepsUntilOver(state), 3);
}

}  // namespace
}  // namespace framerate_test
