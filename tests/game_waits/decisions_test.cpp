// The decisions behind the waits, as pure functions of clock readings and key values.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "src/game_waits.h"

namespace game_waits_test {
namespace {

using stagefire::CounterPacer;
using stagefire::SpinStep;
using Action = SpinStep::Action;
using PacerAction = CounterPacer::Plan::Action;

// Clock readings are in nanoseconds. The cases give offsets, which are added to this start.
constexpr std::int64_t kStart = 5'000'000'000;
constexpr std::int64_t kMicrosecond = 1'000;
constexpr std::int64_t kMillisecond = 1'000'000;

// Feeds the passes of a case through one SpinState. The state remembers when the wait began and
// when it was last seen, and that decides between pausing and sleeping.
TEST(SpinThenSleep, PassesOfOneWaitSpinThenSleepAndALatePassStartsOver) {
    struct Pass {
        std::int64_t at;  // from kStart
        Action action;
    };
    struct Case {
        const char* name;
        std::int32_t sleep_us, spin_us;
        std::vector<Pass> passes;
    };
    // In the second case the pass at 1900 us comes exactly 1 ms after the one at 900 and continues
    // the wait. The one at 2901 comes 1001 us later, so a new spin of 100 us begins there and
    // sleeping resumes at 3001.
    const Case kCases[] = {
        {"sleep 0 busy-waits", 0, 100, {{0, Action::kReturn}, {500 * kMicrosecond, Action::kReturn}}},
        {"spin 100 us, then sleep",
         200,
         100,
         {{0, Action::kPause},
          {99 * kMicrosecond, Action::kPause},
          {100 * kMicrosecond, Action::kSleep},
          {900 * kMicrosecond, Action::kSleep},
          // 1 ms after the last pass is still the same wait; more than 1 ms is a new one.
          {1'900 * kMicrosecond, Action::kSleep},
          {2'901 * kMicrosecond, Action::kPause},
          {3'001 * kMicrosecond, Action::kSleep}}},
        {"a negative spin sleeps at once", 200, -5, {{0, Action::kSleep}, {10 * kMicrosecond, Action::kSleep}}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // Fresh for each case but shared by its passes, since a pass is judged by the ones before
        // it.
        stagefire::SpinState state;
        for (const Pass& pass : c.passes) {
            SCOPED_TRACE(pass.at);
            const SpinStep step = stagefire::PlanSpinThenSleep(state, kStart + pass.at, c.sleep_us, c.spin_us);
            EXPECT_EQ(step.action, pass.action);
            // The sleep length is filled in only for a sleep; for the other actions it must be
            // zero.
            EXPECT_EQ(step.sleep_us, step.action == Action::kSleep ? c.sleep_us : 0);
        }
    }
}

TEST(VblankPeriod, RatesAreClampedAndARateThatIsNotANumberReadsAsSixtyHertz) {
    struct Case {
        bool vsync;
        double rate;
        std::int64_t period;
    };
    // Periods are whole nanoseconds, rounded down: 1e9 / 144 gives 6'944'444. A rate of 500 is
    // held to 240 (4'166'666) and 10 to 24 (41'666'666). Without vsync the period is 0, which the
    // pacer below takes as no period to predict from.
    const Case kCases[] = {
        {true, 144, 6'944'444},
        {true, 60, 16'666'666},
        {true, 500, 4'166'666},
        {true, 10, 41'666'666},
        {true, std::nan(""), 16'666'666},
        {true, std::numeric_limits<double>::infinity(), 16'666'666},
        {false, 144, 0},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.rate);
        EXPECT_EQ(stagefire::VblankPeriodNs(c.vsync, c.rate), c.period);
    }
}

// Each case makes three calls: a look before the counter changes, the look that sees the change,
// and one a millisecond later whose plan is checked.
TEST(CounterPacer, PredictsFromAPreciseChangeAndTheVerticalBlank) {
    constexpr std::int64_t kPeriod = 6'944'444;  // 144 Hz
    constexpr std::uint64_t kCount = 40;
    struct Case {
        const char* name;
        std::int64_t change_gap;  // between the look before the change and the one that sees it
        std::uint64_t target;
        std::int64_t period;
        bool smart, event_ready;
        PacerAction action;
        std::int64_t sleep_us;
    };
    // The pacer aims 2 ms before the predicted blank. One blank ahead, 1 ms after the change:
    // 6.944 - 1 - 2 = 3.944 ms. Two ahead would give 13.888 - 3 = 10.888 ms, which is cut to one
    // period, 6.944 ms. With smart waits off, even a ready event is not used.
    const Case kCases[] = {
        {"one vertical blank ahead", 200 * kMicrosecond, kCount + 1, kPeriod, true, false, PacerAction::kSleep, 3'944},
        {"two ahead: at most one period", 200 * kMicrosecond, kCount + 2, kPeriod, true, false, PacerAction::kSleep,
         6'944},
        {"five ahead: no prediction", 200 * kMicrosecond, kCount + 5, kPeriod, true, false,
         PacerAction::kSpinThenSleep, 0},
        {"change seen after a gap", 600 * kMicrosecond, kCount + 1, kPeriod, true, false,
         PacerAction::kSpinThenSleep, 0},
        {"no vsync: no period", 200 * kMicrosecond, kCount + 1, 0, true, false, PacerAction::kSpinThenSleep, 0},
        {"event set once: an event wait", 200 * kMicrosecond, kCount + 1, kPeriod, true, true,
         PacerAction::kEventWait, 0},
        {"smart waits off", 200 * kMicrosecond, kCount + 1, kPeriod, false, true, PacerAction::kSpinThenSleep, 0},
        {"reached", 200 * kMicrosecond, kCount, kPeriod, true, false, PacerAction::kDone, 0},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        CounterPacer pacer;
        std::int64_t now = kStart;
        // Gives the pacer an older count to compare with; without it the next call could not be
        // recognized as a change.
        pacer.PlanWait(kCount - 1, c.target, now, c.smart, c.event_ready, c.period);
        now += c.change_gap;
        // How long ago the previous look was limits how exactly the change can be dated: 200 us is
        // good enough for a prediction, 600 us is not.
        pacer.PlanWait(kCount, c.target, now, c.smart, c.event_ready, c.period);  // the change
        now += kMillisecond;
        const CounterPacer::Plan plan = pacer.PlanWait(kCount, c.target, now, c.smart, c.event_ready, c.period);
        EXPECT_EQ(plan.action, c.action);
        EXPECT_EQ(plan.sleep_us, c.sleep_us);
    }
}

TEST(CounterPacer, AChangeTooLongAgoOrTooCloseToTheTargetGivesNoSleep) {
    constexpr std::int64_t kPeriod = 16'666'666;
    struct Case {
        const char* name;
        std::int64_t since_change;
        PacerAction action;
    };
    // Taking the 2 ms margin off the second case leaves 3 - 2 = 1 ms, too little for a sleep. The
    // last case has about 16.67 - 2 - 2 = 12.67 ms left and sleeps. After eight periods without a
    // new change, the old one is no longer used for predicting.
    const Case kCases[] = {
        {"eight periods after the change", 8 * kPeriod, PacerAction::kSpinThenSleep},
        {"within a millisecond of the margin", kPeriod - 3 * kMillisecond, PacerAction::kSpinThenSleep},
        {"well ahead", 2 * kMillisecond, PacerAction::kSleep},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        CounterPacer pacer;
        pacer.PlanWait(1, 2, kStart, true, false, kPeriod);
        // Seen only 100 us after the previous look, so the change itself is precise and just its
        // age varies between the cases.
        pacer.PlanWait(2, 3, kStart + 100 * kMicrosecond, true, false, kPeriod);
        EXPECT_EQ(pacer.PlanWait(2, 3, kStart + 100 * kMicrosecond + c.since_change, true, false, kPeriod).action,
                  c.action);
    }
}

}  // namespace
}  // namespace game_waits_test
