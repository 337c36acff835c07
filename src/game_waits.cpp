// The game-thread waits: job workers that block instead of polling, one worker woken per queued job,
// and the polling loops of the main and render threads paced off the processor.
#include "src/game_waits.h"

#include <immintrin.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <memory>
#include <span>

#include "generated/default/stagefire_pch.h"
#include "platform/host_wait.h"
#include "runtime/cvar.h"
#include "runtime/cvar_define.h"
#include "runtime/kernel/kernel_state.h"
#include "runtime/thread.h"
#include "src/fix_support.h"
#include "src/hook_sites.h"

// Blocks, sleeps or pauses the game's waiting threads, one bounded step per hook call, so the
// game's own loop looks again afterwards. WaitForJob blocks on the job event, a one-millisecond
// timer and the wake event that WakeOneWorker sets. The counter hooks go through a CounterPacer
// per counter and thread, which SignalCounter wakes. What cannot block or predict falls back to
// SpinThenSleep. A sleep setting of 0 turns off that fallback's pauses and sleeps and, through
// SmartWaits, the blocking paths too.
REX_DEFINE_int32(stagefire_wait_sleep_us, 200, "Stagefire",
                 "Game threads waiting for work: sleep this many microseconds per check once the wait is longer "
                 "than stagefire_wait_spin_us (0 = busy wait, as on the console)");
REX_DEFINE_int32(stagefire_wait_spin_us, 100, "Stagefire",
                 "Game threads waiting for work: busy-wait this long before sleeping");
REX_DEFINE_bool(stagefire_job_wake_one, true, "Stagefire",
                "With stagefire_wait_smart, a job queued wakes one waiting job worker (an auto-reset event set) "
                "instead of pulsing the game's manual-reset event, which woke all three for each job: two of them "
                "found it taken and slept again (false = the game's pulse)");
REX_DEFINE_bool(stagefire_wait_smart, true, "Stagefire",
                "Job workers block on the game's job event, the main thread waits for its jobs without taking the "
                "queue's lock, the render thread sleeps until shortly before the vertical blank (false = every "
                "wait sleeps in slices of stagefire_wait_sleep_us)");

namespace stagefire {
namespace {

using platform::HostEvent;

// A guest address, not a handle: the word stored there holds the job event's handle, and
// BlockForJob reads it again for each wait.
constexpr std::uint32_t kJobEventHandle = 0x82E9085C;
constexpr std::int64_t kNewWaitAfterNs = 1'000'000;
constexpr std::int64_t kQuickWakeNs = 4'999;
constexpr std::int32_t kQuickWakeLimit = 8;
constexpr std::int64_t kWorkerTimerNs = 1'000'000;
constexpr std::int64_t kJobCounterSpinNs = 19'999;
constexpr std::int64_t kPreciseChangeNs = 499'999;
constexpr std::int64_t kPacerEventWaitNs = 4'000'000;
constexpr std::int64_t kPacerMarginNs = 2'000'000;
constexpr std::int64_t kPeriodCacheNs = 1'000'000'000;

// Counter events A and B and their flags: the flag turns true just before the first set and stays, so
// a pacer that reads it (relaxed; a stale read costs one timed pass) knows that the callback runs.
std::unique_ptr<HostEvent> counter_events[2] = {HostEvent::Create(HostEvent::ResetMode::kAuto, false),
                                                HostEvent::Create(HostEvent::ResetMode::kAuto, false)};
std::atomic<bool> counter_event_flags[2] = {false, false};

// Made by whichever thread first asks; null when the system gave no event.
HostEvent* WakeEvent() {
    // Auto-reset, so one Set releases one worker, and a Set with no worker waiting stays until the
    // next wait takes it. Several sets before that wait count as one; the worker timer covers the
    // rest.
    static const std::unique_ptr<HostEvent> event = HostEvent::Create(HostEvent::ResetMode::kAuto, false);
    return event.get();
}

// Per guest thread. The timer is closed by its owner's destructor when the thread ends.
thread_local std::unique_ptr<platform::HighResolutionTimer> worker_timer;
constinit thread_local std::int32_t quick_wakes = 0;
// Each polling loop has its own state per thread: with a shared one, passes of one loop would make
// another's wait look old, and it would sleep without spinning first.
constinit thread_local SpinState job_spin;
constinit thread_local SpinState frame_flag_spin;
constinit thread_local SpinState counter_pair_spin;
constinit thread_local SpinState polled_function_spin;
constinit thread_local CounterPacer pacers[2];
struct PeriodCache {
    std::int64_t period = 0;
    std::int64_t read_at = 0;  // 0: never read
};
constinit thread_local PeriodCache period_cache;

bool SmartWaits() { return FLAGS_stagefire_wait_smart && FLAGS_stagefire_wait_sleep_us >= 1; }

std::int64_t CachedPeriod(std::int64_t now) {
    // The settings are looked up by name about once a second per thread, so a change of vsync or
    // refresh rate can reach the pacers a second late.
    if (period_cache.read_at == 0 || now - period_cache.read_at > kPeriodCacheNs) {
        period_cache.read_at = now;
        const bool vsync = rex::cvar::Query<bool>("vsync");
        period_cache.period = VblankPeriodNs(vsync, vsync ? rex::cvar::Query<double>("video_mode_refresh_rate") : 0);
    }
    return period_cache.period;
}

// Relaxed: the loop must see another thread's store, and a plain load could be hoisted out of it.
std::uint32_t LoadRawWord(std::uint8_t* base, std::uint32_t address) {
    // Returned in the guest's big-endian byte order: enough to notice a change, but swap it before
    // doing arithmetic. The address must be a multiple of four for the atomic access.
    return std::atomic_ref<std::uint32_t>(*reinterpret_cast<std::uint32_t*>(base + address))
        .load(std::memory_order_relaxed);
}

// The blocking wait of a job worker; false when it cannot block and the caller spins or sleeps.
bool BlockForJob() {
    rex::system::KernelState* const kernel = rex::system::kernel_state();
    std::uint8_t* const base = GuestBase();
    if (kernel == nullptr || base == nullptr) return false;
    if (quick_wakes >= kQuickWakeLimit) {
        // A job event left set would return every wait at once: one pass in eight spins or sleeps.
        quick_wakes = 0;
        return false;
    }
    const auto object = kernel->object_table()->LookupObject(ppc::LoadU32(base, kJobEventHandle), false);
    if (!object || object->type() != rex::system::XObject::Type::kEvent) return false;
    rex::system::XWaitHandle* const wait_handle = object->GetWaitHandle();
    HostEvent* const job_event = wait_handle ? wait_handle->native_handle() : nullptr;
    if (job_event == nullptr) return false;
    if (!worker_timer) worker_timer = platform::HighResolutionTimer::Create();
    // The wait below has no timeout of its own, so a timer that cannot be armed must end the
    // attempt here, or the worker could block without limit.
    if (!worker_timer || !worker_timer->ArmRelative(kWorkerTimerNs)) return false;
    // The job event must stay first, since index 0 is what counts as a quick wake below, and the
    // wake event last, so that a null one is dropped by shortening the span.
    platform::Waitable* handles[3] = {job_event, worker_timer.get(), WakeEvent()};
    const std::size_t count = handles[2] != nullptr ? 3 : 2;
    const std::int64_t start = NowNs();
    const platform::WaitResult result = platform::WaitForAny(std::span(handles, count), std::nullopt);
    const bool signalled = result.status == platform::WaitResult::Status::kSignalled;
    // Counts job-event wakes in a row that took under 5 microseconds: after seven, one of 3,000 ns
    // makes eight and the next call refuses to block, while a timer or wake-event return sets the
    // count to 0.
    quick_wakes = signalled && result.index == 0 && NowNs() - start <= kQuickWakeNs ? quick_wakes + 1 : 0;
    return signalled;
}

}  // namespace

// With sleep 200 and spin 100, a pass at 5,000,000 ns after a long gap starts the wait and pauses,
// one at 5,050,000 pauses, and one at 5,100,000 sleeps 200 microseconds. A gap of over a
// millisecond since the last pass is what marks a new wait.
SpinStep PlanSpinThenSleep(SpinState& state, std::int64_t now, std::int32_t sleep_us, std::int32_t spin_us) {
    if (sleep_us < 1) return {};
    if (now - state.last_pass > kNewWaitAfterNs) state.wait_start = now;
    state.last_pass = now;
    if (now - state.wait_start < std::max<std::int64_t>(spin_us, 0) * 1000) return {SpinStep::Action::kPause, 0};
    return {SpinStep::Action::kSleep, sleep_us};
}

void SpinThenSleep(SpinState& state) {
    const SpinStep step = PlanSpinThenSleep(state, NowNs(), FLAGS_stagefire_wait_sleep_us, FLAGS_stagefire_wait_spin_us);
    if (step.action == SpinStep::Action::kPause) {
        _mm_pause();
    } else if (step.action == SpinStep::Action::kSleep) {
        rex::thread::PreciseSleep(step.sleep_us);
        // Without this stamp a sleep of over a millisecond would look like a gap between waits,
        // and the spinning would start afresh after each sleep.
        state.last_pass = NowNs();
    }
}

std::int64_t VblankPeriodNs(bool vsync, double refresh_rate) {
    if (!vsync) return 0;
    // A NaN would pass the clamp, and its conversion to an integer is undefined: read it as the console's.
    const double rate = std::isfinite(refresh_rate) ? std::clamp(refresh_rate, 24.0, 240.0) : 60.0;
    // 60 Hz gives 16,666,666 ns, and the clamp keeps the result between 4,166,666 and 41,666,666.
    return static_cast<std::int64_t>(1e9 / rate);
}

CounterPacer::Plan CounterPacer::PlanWait(std::uint64_t current, std::uint64_t target, std::int64_t now, bool smart,
                                          bool event_ready, std::int64_t period) {
    using Action = Plan::Action;
    if (current != last_seen_) {
        // A change seen soon after the previous look is known to within half a millisecond.
        if (now - last_call_ <= kPreciseChangeNs) {
            precise_count_ = current;
            precise_time_ = now;
        }
        last_seen_ = current;
    }
    last_call_ = now;
    if (current >= target) return {Action::kDone, 0};
    if (!smart) return {Action::kSpinThenSleep, 0};
    if (event_ready) return {Action::kEventWait, 0};
    // A prediction needs a precisely timed change to count from, a target one to four counts
    // beyond it, and less than eight periods since. Testing the order first keeps the unsigned
    // subtraction from wrapping.
    if (period <= 0 || precise_count_ == 0 || target <= precise_count_ || target - precise_count_ >= 5 ||
        now - precise_time_ >= 8 * period) {
        return {Action::kSpinThenSleep, 0};
    }
    const auto steps = static_cast<std::int64_t>(target - precise_count_);
    // At 60 Hz, one count to go and 1,000,000 ns after the change, 16,666,666 - 1,000,000 -
    // 2,000,000 leaves 13,666,666 ns, a sleep of 13,666 microseconds. The cap makes a longer wait
    // look again after a period; a remainder of a millisecond or less is left to spinning.
    const std::int64_t sleep = std::min(precise_time_ + period * steps - now - kPacerMarginNs, period);
    if (sleep < 1'000'001) return {Action::kSpinThenSleep, 0};
    return {Action::kSleep, sleep / 1000};
}

void CounterPacer::Wait(int counter, std::uint64_t current, std::uint64_t target) {
    using Action = Plan::Action;
    const std::int64_t now = NowNs();
    HostEvent* const event = counter_events[counter].get();
    const bool event_ready = event != nullptr && counter_event_flags[counter].load(std::memory_order_relaxed);
    const bool smart = SmartWaits();
    const Plan plan = PlanWait(current, target, now, smart, event_ready, smart && !event_ready ? CachedPeriod(now) : 0);
    switch (plan.action) {
        case Action::kDone:
            return;
        case Action::kEventWait:
            // The result is not needed: after a signal or a timeout alike, the game's loop has to
            // read the counter again. The limit covers a callback that has stopped.
            platform::WaitForOne(*event, std::chrono::nanoseconds(kPacerEventWaitNs));
            // Stamping the wake time lets a change found on the next look count as precisely
            // timed.
            Passed(NowNs());
            return;
        case Action::kSleep:
            rex::thread::PreciseSleep(plan.sleep_us);
            Passed(NowNs());
            return;
        case Action::kSpinThenSleep:
            SpinThenSleep(spin_);
            last_call_ = NowNs();
            return;
    }
}

// ---- The hooks ------------------------------------------------------------------------------------

void WaitForJob() {
    if (SmartWaits() && BlockForJob()) return;
    SpinThenSleep(job_spin);
}

// True makes the guest function return at once, so the game's own pulse is skipped; false leaves
// the waking to it.
bool WakeOneWorker() {
    if (!SmartWaits() || !FLAGS_stagefire_job_wake_one) return false;
    HostEvent* const event = WakeEvent();
    if (event == nullptr) return false;
    event->Set();
    return true;
}

void SpinOnJobCounters(std::uint64_t& a, std::uint64_t& b) {
    std::uint8_t* const base = GuestBase();
    if (base == nullptr || !SmartWaits()) return;
    const auto address_a = static_cast<std::uint32_t>(a);
    const auto address_b = static_cast<std::uint32_t>(b);
    const std::uint32_t word_a = LoadRawWord(base, address_a);
    const std::uint32_t word_b = LoadRawWord(base, address_b);
    // The sum needs host byte order, unlike the comparisons below, and it wraps: 1 and 0xFFFFFFFF
    // also give 0. A zero sum returns without spinning.
    if (__builtin_bswap32(word_a) + __builtin_bswap32(word_b) == 0) return;
    const std::int64_t start = NowNs();
    while (LoadRawWord(base, address_a) == word_a && LoadRawWord(base, address_b) == word_b &&
           NowNs() - start <= kJobCounterSpinNs) {
        _mm_pause();
    }
}

void PaceFrameFlagWait(std::uint64_t& r3) {
    if (static_cast<std::uint32_t>(r3) != 0) SpinThenSleep(frame_flag_spin);
}

void PaceCounterPairWait(std::uint64_t& r11, std::uint64_t& r10) {
    if (static_cast<std::uint32_t>(r11) == static_cast<std::uint32_t>(r10)) SpinThenSleep(counter_pair_spin);
}

void PacePolledFunction() { SpinThenSleep(polled_function_spin); }

namespace {
void SignalCounter(int counter) {
    counter_event_flags[counter].store(true, std::memory_order_relaxed);
    if (counter_events[counter]) counter_events[counter]->Set();
}
}  // namespace

void SignalCounterA() { SignalCounter(0); }
void SignalCounterB() { SignalCounter(1); }

// The index picks both the pacer and the event, so it must match the one SignalCounterA uses.
void WaitCounterA(std::uint64_t& r3, std::uint64_t& r11) { pacers[0].Wait(0, r3, static_cast<std::uint32_t>(r11)); }
void WaitCounterB(std::uint64_t& r3, std::uint64_t& target) { pacers[1].Wait(1, r3, target); }

}  // namespace stagefire
