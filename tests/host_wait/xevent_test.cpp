// The guest event: kernel waits and host waiters see the same Set, Reset and Pulse.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <latch>
#include <thread>

#include "platform/host_wait.h"
#include "runtime/kernel/kernel_state.h"
#include "runtime/kernel/xevent.h"
#include "runtime/kernel/xthread.h"
#include "support/guest_fixture.h"

namespace {

using namespace std::chrono_literals;
using rex::X_STATUS;
using rex::X_STATUS_SUCCESS;
using rex::X_STATUS_TIMEOUT;
using rex::X_STATUS_UNSUCCESSFUL;
using rex::system::XEvent;
using Status = platform::WaitResult::Status;

constexpr std::int64_t kPoll = 0;
// 10,000,000 units of 100 ns make 1 s; the minus sign marks a span from now.
constexpr std::int64_t kSecond = -10'000'000;  // relative, in 100 ns

const PPCFuncMapping kNoFunctions[] = {{0, nullptr}};

class GuestEvents : public ::testing::Test {
protected:
    // A failed ASSERT here makes gtest skip the test body, so the tests use kernel_ without
    // checking it. The pointer is borrowed, not owned.
    void SetUp() override {
        game_ = stagefire::test::GuestFixture::Create(kNoFunctions);
        ASSERT_TRUE(game_);
        kernel_ = rex::system::kernel_state();
        ASSERT_NE(kernel_, nullptr);
    }
    rex::system::object_ref<XEvent> NewEvent(bool manual_reset, bool set = false) {
        auto event = XEvent::Create(kernel_, manual_reset, set);
        EXPECT_TRUE(event);
        return event;
    }
    // The time-out is taken by value so that Wait gets the address of a copy and the constants
    // above can be passed.
    static X_STATUS KernelWait(XEvent& event, std::int64_t timeout) { return event.Wait(0, 0, false, &timeout); }
    // Until `count` kernel waits are blocked.
    void AwaitKernelWaits(int count) {
        for (;;) {
            {
                // The count is read under the wait mutex, which is released again before the sleep
                // so that waits can go on registering. The loop has no limit of its own: the
                // caller must have started at least `count` waits that last long enough to be
                // seen.
                std::lock_guard lock(kernel_->wait_mutex());
                if (kernel_->active_waits() >= count) return;
            }
            std::this_thread::sleep_for(100us);
        }
    }
    static Status HostPoll(XEvent& event) {
        return platform::WaitForOne(*event.GetWaitHandle()->native_handle(), std::chrono::nanoseconds(0)).status;
    }

    std::unique_ptr<stagefire::test::GuestFixture> game_;
    rex::system::KernelState* kernel_ = nullptr;
};

TEST_F(GuestEvents, SetEndsAKernelWaitAndMakesTheHostHandleReadableResetClearsBoth) {
    for (const bool manual : {true, false}) {
        SCOPED_TRACE(manual ? "manual reset" : "auto reset");
        auto event = NewEvent(manual);
        EXPECT_EQ(event->type(), rex::system::XObject::Type::kEvent);
        // Pins the number as well as the enumerator, so that renumbering the enum fails here.
        EXPECT_EQ(static_cast<int>(event->type()), 2);
        EXPECT_EQ(HostPoll(*event), Status::kTimedOut);
        std::latch waiting(1);
        std::thread waiter([&] {
            waiting.count_down();
            EXPECT_EQ(KernelWait(*event, kSecond), X_STATUS_SUCCESS);
        });
        waiting.wait();
        // May come before the waiter is blocked. Either order releases it, because a set event
        // stays set until a wait takes it.
        event->Set();
        waiter.join();
        // The auto-reset event was taken by the kernel wait it released, on both sides.
        EXPECT_EQ(HostPoll(*event), manual ? Status::kSignalled : Status::kTimedOut);
        EXPECT_EQ(KernelWait(*event, kPoll), manual ? X_STATUS_SUCCESS : X_STATUS_TIMEOUT);
        event->Set();
        // No wait runs between the Set and this Reset, so neither side may still see the event as
        // set.
        event->Reset();
        EXPECT_EQ(HostPoll(*event), Status::kTimedOut);
        EXPECT_EQ(KernelWait(*event, kPoll), X_STATUS_TIMEOUT);
    }
}

TEST_F(GuestEvents, APulseWakesABlockedHostWaiterAndTheBlockedKernelWaits) {
    auto event = NewEvent(true);
    // Two kernel waiters and the host waiter.
    std::latch waiting(3);
    std::atomic<int> kernel_released{0};
    auto kernel_waiter = [&] {
        waiting.count_down();
        if (KernelWait(*event, kSecond) == X_STATUS_SUCCESS) ++kernel_released;
    };
    std::thread first(kernel_waiter), second(kernel_waiter);
    std::thread host([&] {
        waiting.count_down();
        EXPECT_EQ(platform::WaitForOne(*event->GetWaitHandle()->native_handle(), 1s).status, Status::kSignalled);
    });
    waiting.wait();
    // The latch is not enough here: unlike a Set, a pulse leaves nothing for a kernel wait that
    // starts after it, so both must be blocked first.
    AwaitKernelWaits(2);
    std::this_thread::sleep_for(5ms);  // the host waiter in its poll; a pulse stays for it if it is late
    event->Pulse();
    first.join();
    second.join();
    host.join();
    EXPECT_EQ(kernel_released.load(), 2);
    // Not set afterwards: a later wait blocks.
    EXPECT_EQ(KernelWait(*event, kPoll), X_STATUS_TIMEOUT);
    EXPECT_EQ(HostPoll(*event), Status::kTimedOut);
}

TEST_F(GuestEvents, APulseOfAnAutoResetEventReleasesOneKernelWait) {
    auto event = NewEvent(false);
    std::latch waiting(2);
    std::atomic<int> released{0};
    auto waiter = [&] {
        waiting.count_down();
        // Only a success counts. The waiter that the pulse passes over times out after 1,000,000
        // units of 100 ns and leaves `released` alone.
        if (KernelWait(*event, -1'000'000) == X_STATUS_SUCCESS) ++released;  // 100 ms
    };
    std::thread first(waiter), second(waiter);
    waiting.wait();
    AwaitKernelWaits(2);
    event->Pulse();
    first.join();
    second.join();
    EXPECT_EQ(released.load(), 1);
}

TEST_F(GuestEvents, TerminatingTheTitleEndsAKernelWaitOnAnEvent) {
    auto event = NewEvent(true);
    std::latch waiting(1);
    std::thread waiter([&] {
        waiting.count_down();
        // The status tells the three endings apart: a set event would give X_STATUS_SUCCESS and an
        // expired second X_STATUS_TIMEOUT.
        EXPECT_EQ(KernelWait(*event, kSecond), X_STATUS_UNSUCCESSFUL);
    });
    waiting.wait();
    // Gives the waiter time to block, so that the termination has a wait to end.
    std::this_thread::sleep_for(5ms);
    kernel_->TerminateTitle();
    waiter.join();
}

TEST_F(GuestEvents, OnlyEventsHaveAWaitHandle) {
    rex::system::XThread::Params params;
    params.name = "no wait handle";
    // The thread can stay suspended, since the test only asks for its wait handle and needs
    // nothing to run.
    auto thread = rex::system::XThread::CreateSuspended(kernel_, params);
    ASSERT_TRUE(thread);
    EXPECT_EQ(thread->GetWaitHandle(), nullptr);
    EXPECT_NE(NewEvent(false)->GetWaitHandle(), nullptr);
}

}  // namespace
