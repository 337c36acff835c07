// Events and timers as Windows' waits see them: who is released, what stays set, what a wait answers.
#include <gtest/gtest.h>

#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <latch>
#include <limits>
#include <memory>
#include <thread>
#include <vector>

#include "platform/host_wait.h"

namespace {

using namespace std::chrono_literals;
using platform::HostEvent;
using platform::WaitResult;
using Status = WaitResult::Status;

// Waits that should be released get kGenerous, which they never use up unless something is wrong.
// Waits that should time out get kShort, because the test really sits through that time.
constexpr auto kGenerous = std::chrono::nanoseconds(1s);
constexpr auto kShort = std::chrono::nanoseconds(20ms);

std::unique_ptr<HostEvent> NewEvent(HostEvent::ResetMode mode, bool set = false) {
    auto event = HostEvent::Create(mode, set);
    EXPECT_TRUE(event);
    return event;
}

// A zero time-out asks without blocking, but the question is not free of effect: a kSignalled
// answer also takes an auto-reset event's set or a timer's expiry. Two polls in a row therefore
// tell a state that stays from one that is used up.
Status PollOnce(platform::Waitable& handle) { return platform::WaitForOne(handle, std::chrono::nanoseconds(0)).status; }

// Counts the calling thread's processor time only. A blocked wait adds next to nothing to it,
// while a spinning one adds about as much as it lasts.
std::chrono::nanoseconds ThreadCpuTime() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

// A timer whose expiry a wait has taken: what a job worker's timer is when it arms it again.
std::unique_ptr<platform::HighResolutionTimer> TakenTimer() {
    auto timer = platform::HighResolutionTimer::Create();
    EXPECT_TRUE(timer);
    // The failure is already recorded, and ASSERT cannot be used in a function that returns a
    // value. Callers must check for null themselves.
    if (!timer) return timer;
    EXPECT_TRUE(timer->ArmRelative(1'000'000));
    EXPECT_EQ(platform::WaitForOne(*timer, kGenerous).status, Status::kSignalled);
    return timer;
}

TEST(HostEvents, OneSetOfAnAutoResetEventReleasesExactlyOneOfTwoWaiters) {
    auto event = NewEvent(HostEvent::ResetMode::kAuto);
    std::atomic<int> released{0};
    std::latch waiting(2);
    auto waiter = [&] {
        // The latch only proves that both threads have started, not that they are blocked. The
        // count comes out the same if one is late, since the set stays until a waiter takes it.
        waiting.count_down();
        // The time-out lets the waiter that gets nothing return by itself, so that both joins end.
        if (platform::WaitForOne(*event, std::chrono::nanoseconds(200ms)).status == Status::kSignalled) ++released;
    };
    std::thread first(waiter), second(waiter);
    waiting.wait();
    std::this_thread::sleep_for(5ms);  // both in their poll
    event->Set();
    first.join();
    second.join();
    // The other waiter stayed blocked until its time-out.
    EXPECT_EQ(released.load(), 1);
    // The released waiter used up the set, so nothing is left for a third wait.
    EXPECT_EQ(PollOnce(*event), Status::kTimedOut);
}

TEST(HostEvents, SetsDoNotPileUpAndManualResetStaysSetUntilReset) {
    struct Case {
        const char* name;
        HostEvent::ResetMode mode;
        bool initially_set;
        int sets;
        // What two polls in a row answer; the second shows whether the first one took the set.
        Status first, second;
    };
    // In "auto, two sets" the second Set finds the event already set and adds nothing: the first
    // poll answers kSignalled and the second kTimedOut. A counting implementation would answer
    // kSignalled twice.
    constexpr Case kCases[] = {
        {"auto, two sets", HostEvent::ResetMode::kAuto, false, 2, Status::kSignalled, Status::kTimedOut},
        {"auto, made set", HostEvent::ResetMode::kAuto, true, 0, Status::kSignalled, Status::kTimedOut},
        {"auto, never set", HostEvent::ResetMode::kAuto, false, 0, Status::kTimedOut, Status::kTimedOut},
        {"manual, one set", HostEvent::ResetMode::kManual, false, 1, Status::kSignalled, Status::kSignalled},
        {"manual, made set", HostEvent::ResetMode::kManual, true, 0, Status::kSignalled, Status::kSignalled},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        auto event = NewEvent(c.mode, c.initially_set);
        for (int i = 0; i < c.sets; ++i) event->Set();
        EXPECT_EQ(PollOnce(*event), c.first);
        EXPECT_EQ(PollOnce(*event), c.second);
        // For the manual rows this is what clears the event. For the auto rows it is already
        // clear, and the reset must leave it so.
        event->Reset();
        EXPECT_EQ(PollOnce(*event), Status::kTimedOut);
    }
}

TEST(HostEvents, APulseOfAManualEventReleasesOneWaiterAndIsGone) {
    auto event = NewEvent(HostEvent::ResetMode::kManual);
    // Nobody is waiting yet, so the pulse is kept for the next wait. That one takes it, although
    // the event is manual-reset and a Set would have satisfied both polls.
    event->Pulse();
    EXPECT_EQ(PollOnce(*event), Status::kSignalled);
    EXPECT_EQ(PollOnce(*event), Status::kTimedOut);
    event->Pulse();
    // The poll that takes the pulse must not clear the set along with it, hence two kSignalled
    // answers below.
    event->Set();  // a set after the pulse stays
    EXPECT_EQ(PollOnce(*event), Status::kSignalled);
    EXPECT_EQ(PollOnce(*event), Status::kSignalled);
}

TEST(HostTimers, ATimerArmedForAMillisecondFiresOnce) {
    auto timer = platform::HighResolutionTimer::Create();
    ASSERT_TRUE(timer);
    EXPECT_EQ(PollOnce(*timer), Status::kTimedOut);  // not armed
    const auto start = std::chrono::steady_clock::now();  // before the arming: the due time counts from it
    ASSERT_TRUE(timer->ArmRelative(1'000'000));
    EXPECT_EQ(platform::WaitForOne(*timer, kGenerous).status, Status::kSignalled);
    EXPECT_GE(std::chrono::steady_clock::now() - start, 1ms);
    // One arming gives one expiry: the wait above took it, and the timer does not repeat.
    EXPECT_EQ(platform::WaitForOne(*timer, kShort).status, Status::kTimedOut);
    // An expiry nobody took does not release the wait of the next arming.
    ASSERT_TRUE(timer->ArmRelative(1));
    // Long enough for the 1 ns arming to expire with no wait there to take it.
    std::this_thread::sleep_for(2ms);
    // At 60 s the new due time is far off, so a kSignalled poll could only come from the old
    // expiry.
    ASSERT_TRUE(timer->ArmRelative(60'000'000'000));
    EXPECT_EQ(PollOnce(*timer), Status::kTimedOut);
}

TEST(HostTimers, ATakenExpiryReleasesNoOtherWaitUntilTheTimerIsArmedAgain) {
    struct Case {
        const char* name;
        std::int64_t arm_again_ns;  // 0: not armed again
        std::chrono::nanoseconds timeout;
        Status status;
        std::chrono::nanoseconds at_least;  // from just before the arming, or the wait without one
    };
    // The largest 64-bit count of nanoseconds is about 292 years. Added carelessly to the current
    // time it would overflow into the past and release the wait at once, which the last row would
    // show as kSignalled.
    const Case kCases[] = {
        {"not armed again", 0, kShort, Status::kTimedOut, kShort},
        {"armed again for 5 ms", 5'000'000, kGenerous, Status::kSignalled, std::chrono::nanoseconds(5ms)},
        {"armed again for 1 ns", 1, kGenerous, Status::kSignalled, std::chrono::nanoseconds(0)},
        {"armed again for the longest time", std::numeric_limits<std::int64_t>::max(), kShort, Status::kTimedOut,
         kShort},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        auto timer = TakenTimer();
        ASSERT_TRUE(timer);
        // Read before the arming, so that the time measured below can't come out shorter than the
        // timer's own delay.
        const auto start = std::chrono::steady_clock::now();
        if (c.arm_again_ns != 0) {
            ASSERT_TRUE(timer->ArmRelative(c.arm_again_ns));
        }
        // Read after the arming, so that only the wait's own processor time is counted.
        const auto cpu_start = ThreadCpuTime();
        EXPECT_EQ(platform::WaitForOne(*timer, c.timeout).status, c.status);
        EXPECT_GE(std::chrono::steady_clock::now() - start, c.at_least);
        // Blocked, not spinning on the count that the take left behind.
        EXPECT_LT(ThreadCpuTime() - cpu_start, c.at_least / 2 + 2ms);
        EXPECT_EQ(PollOnce(*timer), Status::kTimedOut);
    }
}

TEST(HostTimers, AnArmingFromAnotherThreadReleasesOneOfTheWaitersAtItsDueTime) {
    // Whether a wait took the timer's last expiry before, and how many threads wait on its next.
    struct Case { const char* name; bool taken_before; int waiters; };
    constexpr Case kCases[] = {
        {"fresh timer, two waiters", false, 2},
        {"taken before, one waiter", true, 1},
        {"taken before, two waiters", true, 2},
    };
    constexpr auto kDue = 2ms;
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        auto timer = c.taken_before ? TakenTimer() : platform::HighResolutionTimer::Create();
        ASSERT_TRUE(timer);
        std::atomic<int> released{0};
        std::atomic<std::int64_t> armed_at{0};
        std::atomic<bool> early{false};
        std::latch waiting(c.waiters);
        std::vector<std::thread> waiters;
        for (int i = 0; i < c.waiters; ++i) {
            waiters.emplace_back([&] {
                waiting.count_down();
                if (platform::WaitForOne(*timer, std::chrono::nanoseconds(300ms)).status != Status::kSignalled) return;
                ++released;
                const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
                // Both sides are in steady_clock ticks, which is why kDue is converted before the
                // comparison.
                if (now - armed_at.load() < std::chrono::steady_clock::duration(kDue).count()) early = true;
            });
        }
        waiting.wait();
        std::this_thread::sleep_for(5ms);  // all in their poll
        // Stored before the arming: a released waiter then finds the time already there, and the
        // span it computes is never shorter than the real delay.
        armed_at = std::chrono::steady_clock::now().time_since_epoch().count();
        // Not ASSERT: the waiters must be joined either way (they time out when the arming fails).
        EXPECT_TRUE(timer->ArmRelative(std::chrono::nanoseconds(kDue).count()));
        for (std::thread& waiter : waiters) waiter.join();
        EXPECT_EQ(released.load(), 1);
        EXPECT_FALSE(early.load());
    }
}

// A descriptor that the system has closed.
class ClosedDescriptor : public platform::Waitable {
public:
    // Keeps the number of a pipe end it has closed instead of -1, because poll() skips negative
    // descriptors but reports closed ones. A descriptor opened later could be given the same
    // number, so construct this after the other handles.
    ClosedDescriptor() {
        int ends[2];
        EXPECT_EQ(pipe(ends), 0);
        close(ends[0]);
        close(ends[1]);
        descriptor_ = ends[0];
    }
    int descriptor() const override { return descriptor_; }
    // Agrees to every take, so a wait that mistook the closed descriptor for a ready one would
    // answer kSignalled, not kFailed.
    bool TryTake() override { return true; }

private:
    int descriptor_ = -1;
};

TEST(HostWaits, WaitForAnyNamesTheReadyHandleTimesOutOrFails) {
    auto never = NewEvent(HostEvent::ResetMode::kAuto);
    auto ready = NewEvent(HostEvent::ResetMode::kManual, true);
    auto timer = platform::HighResolutionTimer::Create();
    ASSERT_TRUE(timer);
    // The set event stands last, behind two handles that are not ready, so index 2 can't be a
    // default value or simply the first handle.
    platform::Waitable* handles[] = {never.get(), timer.get(), ready.get()};
    const WaitResult named = platform::WaitForAny(handles, kGenerous);
    EXPECT_EQ(named.status, Status::kSignalled);
    EXPECT_EQ(named.index, 2u);

    ready->Reset();
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(platform::WaitForAny(handles, kShort).status, Status::kTimedOut);
    EXPECT_GE(std::chrono::steady_clock::now() - start, kShort);

    ClosedDescriptor closed;
    platform::Waitable* with_closed[] = {never.get(), &closed};
    EXPECT_EQ(platform::WaitForAny(with_closed, kShort).status, Status::kFailed);
    // With no handles there is nothing to wait for, and the answer is a failure, not a time-out.
    EXPECT_EQ(platform::WaitForAny({}, kShort).status, Status::kFailed);
}

}  // namespace
