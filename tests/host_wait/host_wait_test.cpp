// Events and timers as Windows' waits see them: who is released, what stays set, what a wait answers.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <latch>
#include <memory>
#include <thread>

#include "platform/host_wait.h"

namespace {

using namespace std::chrono_literals;
using platform::HostEvent;
using platform::WaitResult;
using Status = WaitResult::Status;

constexpr auto kGenerous = std::chrono::nanoseconds(1s);
constexpr auto kShort = std::chrono::nanoseconds(20ms);

std::unique_ptr<HostEvent> NewEvent(HostEvent::ResetMode mode, bool set = false) {
    auto event = HostEvent::Create(mode, set);
    EXPECT_TRUE(event);
    return event;
}

Status PollOnce(platform::Waitable& handle) { return platform::WaitForOne(handle, std::chrono::nanoseconds(0)).status; }

TEST(HostEvents, OneSetOfAnAutoResetEventReleasesExactlyOneOfTwoWaiters) {
    auto event = NewEvent(HostEvent::ResetMode::kAuto);
    std::atomic<int> released{0};
    std::latch waiting(2);
    auto waiter = [&] {
        waiting.count_down();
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
    EXPECT_EQ(PollOnce(*event), Status::kTimedOut);
}

TEST(HostEvents, SetsDoNotPileUpAndManualResetStaysSetUntilReset) {
    struct Case {
        const char* name;
        HostEvent::ResetMode mode;
        bool initially_set;
        int sets;
        Status first, second;
    };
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
        event->Reset();
        EXPECT_EQ(PollOnce(*event), Status::kTimedOut);
    }
}

TEST(HostEvents, APulseOfAManualEventReleasesOneWaiterAndIsGone) {
    auto event = NewEvent(HostEvent::ResetMode::kManual);
    event->Pulse();
    EXPECT_EQ(PollOnce(*event), Status::kSignalled);
    EXPECT_EQ(PollOnce(*event), Status::kTimedOut);
    event->Pulse();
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
    EXPECT_EQ(platform::WaitForOne(*timer, kShort).status, Status::kTimedOut);
    // An expiry nobody took does not release the wait of the next arming.
    ASSERT_TRUE(timer->ArmRelative(1));
    std::this_thread::sleep_for(2ms);
    ASSERT_TRUE(timer->ArmRelative(60'000'000'000));
    EXPECT_EQ(PollOnce(*timer), Status::kTimedOut);
}

// A descriptor that the system has closed.
class ClosedDescriptor : public platform::Waitable {
public:
    ClosedDescriptor() {
        int ends[2];
        EXPECT_EQ(pipe(ends), 0);
        close(ends[0]);
        close(ends[1]);
        descriptor_ = ends[0];
    }
    int descriptor() const override { return descriptor_; }
    bool TryTake() override { return true; }

private:
    int descriptor_ = -1;
};

TEST(HostWaits, WaitForAnyNamesTheReadyHandleTimesOutOrFails) {
    auto never = NewEvent(HostEvent::ResetMode::kAuto);
    auto ready = NewEvent(HostEvent::ResetMode::kManual, true);
    auto timer = platform::HighResolutionTimer::Create();
    ASSERT_TRUE(timer);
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
    EXPECT_EQ(platform::WaitForAny({}, kShort).status, Status::kFailed);
}

}  // namespace
