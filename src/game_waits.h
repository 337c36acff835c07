#pragma once
// How the game's threads wait for work: spin then sleep, block on host objects, or wake one worker.
// The hooks themselves are declared in src/hook_sites.h; this is their shared state and the pure
// decisions behind them, which tests drive with a fake clock.
#include <cstdint>

namespace stagefire {

// One polling loop's wait on one thread.
struct SpinState {
    std::int64_t wait_start = 0;
    std::int64_t last_pass = 0;
};

// What one pass of SpinThenSleep does.
struct SpinStep {
    enum class Action { kReturn, kPause, kSleep };
    Action action = Action::kReturn;
    std::int64_t sleep_us = 0;  // with kSleep
};
// Updates `state` for a pass at `now`; a sleep's caller sets last_pass again when it ends.
SpinStep PlanSpinThenSleep(SpinState& state, std::int64_t now, std::int32_t sleep_us, std::int32_t spin_us);
// One pass of a polling loop: the first stagefire_wait_spin_us of a wait pause, later passes sleep.
void SpinThenSleep(SpinState& state);

// The vertical-blank period in nanoseconds the pacers predict with: 0 without vsync.
std::int64_t VblankPeriodNs(bool vsync, double refresh_rate);

// Waits for a counter that the game's callback advances once a vertical blank.
class CounterPacer {
public:
    struct Plan {
        enum class Action { kDone, kEventWait, kSleep, kSpinThenSleep };
        Action action = Action::kDone;
        std::int64_t sleep_us = 0;  // with kSleep
    };
    // Notes `current` seen at `now` and answers what this pass does. `smart`: the smart waits are on
    // and sleep_us is at least 1; `event_ready`: the counter's event has been set once.
    Plan PlanWait(std::uint64_t current, std::uint64_t target, std::int64_t now, bool smart, bool event_ready,
                  std::int64_t period);
    // One pass of the render thread's loop; `counter` is 0 (A) or 1 (B), naming the event it blocks on.
    void Wait(int counter, std::uint64_t current, std::uint64_t target);

private:
    void Passed(std::int64_t now) {
        spin_.last_pass = now;
        last_call_ = now;
    }

    std::uint64_t last_seen_ = 0;
    std::int64_t last_call_ = 0;
    std::uint64_t precise_count_ = 0;  // the count at the last change seen within half a millisecond
    std::int64_t precise_time_ = 0;
    SpinState spin_;
};

}  // namespace stagefire
