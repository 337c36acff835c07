// The render queue with its thread: room in the ring, waits and their wake-ups, the idle callback,
// look-ahead, stopping, and the unthreaded pass-through. Executors block on gates the test opens, so
// every step is ordered without timing.
#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "devuvo_z_avezirod/src/render_queue.h"

namespace {

namespace dza = devuvo_z_avezirod;
using dza::RenderCommand;
using dza::RenderQueue;

// Opened once by the test; executors wait at it.
class Gate {
public:
    // Setting the flag under the mutex closes the gap between a waiter testing it and falling
    // asleep, so the notification cannot be missed. The gate never closes again: later commands
    // that reach it pass straight through.
    void Open() {
        std::lock_guard lock(mutex_);
        open_ = true;
        opened_.notify_all();
    }
    void Wait() {
        std::unique_lock lock(mutex_);
        // The predicate lets a late waiter return at once when Open came first, and sends a
        // spurious wake-up back to sleep.
        opened_.wait(lock, [this] { return open_; });
    }

private:
    std::mutex mutex_;
    std::condition_variable opened_;
    bool open_ = false;
};

// Polls `condition` for up to a few seconds: a broken queue fails the test instead of hanging it.
bool Eventually(const std::function<bool()>& condition) {
    // A steady clock keeps the limit independent of changes to the system time. The limit is
    // looked at only between calls, so a condition must not block itself.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::yield();
    }
    return true;
}

// Publishes one command carrying `frame` as its mark.
void Push(RenderQueue& queue, std::uint32_t frame) {
    // The slot is filled between Acquire and Commit, since Commit is what hands it to the
    // executor. On a full ring with a thread, Acquire blocks here.
    RenderCommand& command = queue.Acquire();
    command.kind = dza::RenderCommandKind::kFrameEnd;
    command.frame = frame;
    queue.Commit();
}

// Positions count commands from 0, and a wait target is the number of commands that must have
// finished. Position 4096 reuses slot 0, so its producer needs 4096 - 4096 + 1 = 1 finished
// command.
TEST(RenderQueue, AFullRingMakesTheProducerWaitForTheSlotBeingExecuted) {
    Gate release;
    std::atomic<bool> first_finished{false};
    std::atomic<const RenderCommand*> first{nullptr};
    RenderQueue queue;
    queue.Start(true,
                [&](RenderCommand& command) {
                    // Only command 0 holds its slot; the others return at once when their turn
                    // comes.
                    if (command.frame != 0) return;
                    first = &command;
                    release.Wait();
                    // Set as the last act of the command, so a producer let in before the command
                    // had ended could read false.
                    first_finished = true;
                },
                {});
    for (std::uint32_t i = 0; i < RenderQueue::kSlots; ++i) Push(queue, i);
    EXPECT_EQ(queue.producer_waits().count.load(), 0u) << "4,095 commands fit behind the one executing";

    const RenderCommand* acquired = nullptr;
    bool finished_when_acquired = false;
    // Acquire blocks until the gate opens, and this test opens it, so the call needs a thread of
    // its own.
    std::thread producer([&] {
        acquired = &queue.Acquire();
        finished_when_acquired = first_finished.load();
    });
    ASSERT_TRUE(Eventually([&] { return queue.wait_target() == 1; })) << "the producer waits for position 1";
    release.Open();
    // The join also orders the producer's writes to the two plain variables before the reads
    // below.
    producer.join();
    EXPECT_TRUE(finished_when_acquired);
    EXPECT_EQ(acquired, first.load()) << "the slot of position 4096 is the first one's";
    const dza::WaitTotals waits = RenderQueue::TakeWaitCounters(queue.producer_waits());
    EXPECT_EQ(waits.count, 1u);
    EXPECT_GT(waits.milliseconds, 0.0);
    EXPECT_EQ(queue.producer_waits().count.load(), 0u) << "taking the counters zeroes them";
}

TEST(RenderQueue, WaitsCountOnlyWhenTheyWait) {
    Gate release;
    std::atomic<bool> waiter_started{false};
    RenderQueue queue;
    queue.Start(true,
                [&](RenderCommand& command) {
                    // Frame 0 passes freely, frame 1 is held for the sleeping waiter, and frame 2
                    // is timed for the spinning one.
                    if (command.frame == 1) release.Wait();
                    if (command.frame != 2) return;
                    // Finishes shortly after the waiter came in: while it spins, as a near waiter does.
                    while (!waiter_started) std::this_thread::yield();
                    // A busy loop rather than a sleep, because a sleep of 50 microseconds can last
                    // much longer and outlive the waiter's spin.
                    const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(50);
                    while (std::chrono::steady_clock::now() < until) {
                    }
                },
                {});
    dza::WaitCounters counters;
    Push(queue, 0);
    queue.WaitUntilExecuted(1, counters);
    // The first wait may or may not have counted, depending on which thread was faster, so the
    // counters are zeroed before exact numbers are expected.
    RenderQueue::TakeWaitCounters(counters);
    queue.WaitUntilExecuted(1, counters);
    queue.WaitUntilExecuted(0, counters);
    EXPECT_EQ(counters.count.load(), 0u) << "a position already reached is no wait";

    // Reached while the waiter sleeps on the queue's mutex.
    Push(queue, 1);
    // Target 2 means commands 0 and 1 are done. Command 1 stays at the gate until the target shows
    // that this thread has registered its wait.
    std::thread sleeper([&] { queue.WaitUntilExecuted(2, counters); });
    ASSERT_TRUE(Eventually([&] { return queue.wait_target() == 2; }));
    release.Open();
    sleeper.join();
    EXPECT_EQ(counters.count.load(), 1u);

    // Reached within the spin.
    Push(queue, 2);
    std::thread spinner([&] {
        // Raised just before the wait, because command 2 does not finish until it sees the flag.
        waiter_started = true;
        queue.WaitUntilExecuted(3, counters);
    });
    spinner.join();
    const dza::WaitTotals waits = RenderQueue::TakeWaitCounters(counters);
    // One count from the sleeper and one from the spinner; nothing was taken in between.
    EXPECT_EQ(waits.count, 2u);
    EXPECT_GT(waits.milliseconds, 0.0);

    RenderQueue unthreaded;
    unthreaded.Start(false, [](RenderCommand&) {}, {});
    // Nothing was ever pushed here, so position 5 could not be reached and a real wait would hang.
    unthreaded.WaitUntilExecuted(5, counters);
    EXPECT_EQ(counters.count.load(), 0u) << "without a thread nothing is waited for";
}

TEST(RenderQueue, OneBroadcastReleasesTheNearerWaiterAndTheOtherWaitsAgain) {
    Gate first_release;
    Gate second_release;
    RenderQueue queue;
    // A gate for each command lets the test move the finished count from 0 to 1 and then to 2 by
    // itself.
    queue.Start(true,
                [&](RenderCommand& command) { (command.frame == 0 ? first_release : second_release).Wait(); }, {});
    Push(queue, 0);
    Push(queue, 1);
    dza::WaitCounters counters;
    std::atomic<bool> near_done{false};
    std::atomic<bool> far_done{false};
    std::thread far([&] {
        queue.WaitUntilExecuted(2, counters);
        far_done = true;
    });
    // The farther waiter has to register first, so that the next check shows a nearer one lowering
    // the target from 2 to 1.
    ASSERT_TRUE(Eventually([&] { return queue.wait_target() == 2; }));
    std::thread near([&] {
        queue.WaitUntilExecuted(1, counters);
        near_done = true;
    });
    ASSERT_TRUE(Eventually([&] { return queue.wait_target() == 1; }));
    // Several 5 ms slices of both waiting: the farther waiter must not raise the target.
    for (int i = 0; i < 20; ++i) {
        // Twenty sleeps of at least 2 ms cover at least 40 ms, about eight slices.
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        EXPECT_EQ(queue.wait_target(), 1u);
    }

    first_release.Open();
    near.join();
    EXPECT_TRUE(near_done);
    // Woken by the same broadcast, the farther waiter finds itself still short and waits again.
    ASSERT_TRUE(Eventually([&] { return queue.wait_target() == 2; }));
    // Command 1 is still held at the second gate, so position 2 cannot have been reached.
    EXPECT_FALSE(far_done);
    second_release.Open();
    far.join();
    EXPECT_EQ(queue.wait_target(), RenderQueue::kNoWaitTarget);
    // The farther waiter slept twice but counts once: two calls that waited, two counts.
    EXPECT_EQ(counters.count.load(), 2u);
}

TEST(RenderQueue, TheIdleCallbackKeepsRunningAndWakeRunsItAtOnce) {
    std::atomic<int> idle_runs{0};
    RenderQueue queue;
    // The callback runs on the consumer's thread while the test reads the number, hence the
    // atomic.
    queue.Start(true, [](RenderCommand&) {}, [&] { ++idle_runs; });
    ASSERT_TRUE(Eventually([&] { return idle_runs.load() >= 3; })) << "no commands, and the callback still runs";

    // Each wake runs the callback without waiting for the consumer's 5 ms slice to end: 400 of them
    // take well under the second that 400 slices would.
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 400; ++i) {
        // Read before the wake, so that a run it causes cannot be missed. Any change is accepted,
        // because a slice may also end by itself and add a run.
        const int before = idle_runs.load();
        queue.Wake();
        ASSERT_TRUE(Eventually([&] { return idle_runs.load() != before; }));
    }
    // At 5 ms each, 400 full slices would need 2 s, so the limit of 1 s tells the two cases apart.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
}

TEST(RenderQueue, PeekLooksAheadOfTheCommandExecuting) {
    Gate proceed;
    // Written on the consumer's thread and read by the test only after position 2 is reached,
    // which is why plain fields are enough.
    struct Seen {
        bool zero_is_executing = false;
        std::uint32_t next_frame = 0;
        bool past_committed_none = false;
        bool past_ring_none = false;
    } seen;
    RenderQueue queue;
    queue.Start(true,
                [&](RenderCommand& command) {
                    if (command.frame != 10) return;
                    // Held until both commands are committed; otherwise Peek(1) might find nothing
                    // yet.
                    proceed.Wait();
                    seen.zero_is_executing = queue.Peek(0) == &command;
                    const RenderCommand* next = queue.Peek(1);
                    // Frame 0 stands for no command, so a null result fails the comparison with 11
                    // instead of crashing.
                    seen.next_frame = next ? next->frame : 0;
                    seen.past_committed_none = queue.Peek(2) == nullptr;
                    // An offset of a whole ring would wrap round to the slot now executing, so it
                    // must give null and not that command.
                    seen.past_ring_none = queue.Peek(RenderQueue::kSlots) == nullptr;
                    EXPECT_EQ(queue.executing(), 0u);
                },
                {});
    Push(queue, 10);
    Push(queue, 11);
    proceed.Open();
    dza::WaitCounters counters;
    queue.WaitUntilExecuted(2, counters);
    EXPECT_TRUE(seen.zero_is_executing);
    EXPECT_EQ(seen.next_frame, 11u);
    EXPECT_TRUE(seen.past_committed_none);
    EXPECT_TRUE(seen.past_ring_none);

    RenderQueue unthreaded;
    unthreaded.Start(false, [](RenderCommand&) {}, {});
    Push(unthreaded, 1);
    // Without a thread the command has already run inside Commit, so there is none to look at.
    EXPECT_EQ(unthreaded.Peek(0), nullptr);
}

TEST(RenderQueue, StopWithoutAThreadDoesNothingAndWithOneJoinsIt) {
    RenderQueue never_started;
    // Stop returns true only when it had to leave a running thread behind; with no thread it
    // returns false.
    EXPECT_FALSE(never_started.Stop());
    RenderQueue unthreaded;
    unthreaded.Start(false, [](RenderCommand&) {}, {});
    EXPECT_FALSE(unthreaded.Stop());
    Push(unthreaded, 1);
    EXPECT_EQ(unthreaded.committed(), 1u) << "the pass-through still works";

    std::atomic<int> executed{0};
    RenderQueue threaded;
    threaded.Start(true, [&](RenderCommand&) { ++executed; }, {});
    Push(threaded, 1);
    dza::WaitCounters counters;
    // Makes sure that the command has run and the thread has nothing left to do before Stop is
    // timed.
    threaded.WaitUntilExecuted(1, counters);
    EXPECT_FALSE(threaded.Stop()) << "an idle thread ends at once";
    EXPECT_EQ(executed.load(), 1);
    EXPECT_FALSE(threaded.Stop()) << "a second Stop has no thread left";
    threaded.WaitUntilExecuted(5, counters);  // returns: no thread runs
}

// Outlive the test: the detached thread may still use them while the process ends.
Gate stuck_release;
Gate stuck_entered;
// Starts at 0 while the test pushes frame 77, so any other value shows that the detached thread
// has read its command.
std::atomic<std::uint32_t> stuck_seen_frame{0};

TEST(RenderQueue, StopLeavesAStuckThreadItsRingAfterTheQueueIsGone) {
    // Held by pointer so that the queue can be destroyed in the middle of the test, while its
    // thread is still inside a command.
    auto queue = std::make_unique<RenderQueue>();
    queue->Start(true,
                 [](RenderCommand& command) {
                     stuck_entered.Open();
                     stuck_release.Wait();
                     // Reads its command after the queue object is gone: the ring must still be there.
                     stuck_seen_frame = command.frame;
                 },
                 {});
    Push(*queue, 77);
    // Stop must find the thread inside the command, not still on its way to it.
    stuck_entered.Wait();
    EXPECT_TRUE(queue->Stop()) << "the thread did not end within the second";
    queue.reset();  // neither frees what the thread uses nor terminates the process
    // Opened only after the reset, which forces the read of the frame to come after the queue's
    // destruction.
    stuck_release.Open();
    ASSERT_TRUE(Eventually([] { return stuck_seen_frame.load() != 0; }));
    EXPECT_EQ(stuck_seen_frame.load(), 77u);
}

TEST(RenderQueue, TheConsumerIsNamedAndTheUnthreadedCommitExecutesBeforeItReturns) {
    std::string name;
    RenderQueue queue;
    queue.Start(true,
                [&](RenderCommand&) {
                    // Linux limits a thread name to 15 characters and a terminator, and the
                    // expected name uses all 15.
                    char buffer[16] = {};
                    pthread_getname_np(pthread_self(), buffer, sizeof buffer);
                    name = buffer;
                },
                {});
    Push(queue, 1);
    dza::WaitCounters counters;
    queue.WaitUntilExecuted(1, counters);
    EXPECT_EQ(name, "DevuvoZAvezirod");

    std::thread::id executed_on;
    std::uint32_t executed_frame = 0;
    RenderQueue unthreaded;
    unthreaded.Start(false,
                     [&](RenderCommand& command) {
                         executed_on = std::this_thread::get_id();
                         executed_frame = command.frame;
                     },
                     {});
    Push(unthreaded, 42);
    EXPECT_EQ(executed_frame, 42u);
    // The executor ran on the caller's own thread, so plain locals need no synchronisation here.
    EXPECT_EQ(executed_on, std::this_thread::get_id());
    EXPECT_EQ(unthreaded.committed(), 1u);
}

TEST(RenderQueue, AcquireResetsTheSlotButKeepsItsStorage) {
    RenderQueue queue;
    queue.Start(false, [](RenderCommand&) {}, {});
    RenderCommand& first = queue.Acquire();
    first.kind = dza::RenderCommandKind::kDraw;
    first.register_writes.assign(100, 7);
    first.inline_bytes.assign(300, 1);
    first.inline_buffer_count = 2;
    // Any non-null address will do, since the executor of this test ignores its command and the
    // pointers are only compared.
    first.vertex_program = first.pixel_program = reinterpret_cast<const dza::ShaderProgram*>(&first);
    first.has_clear_color = first.has_rectangle = first.has_texture = first.has_source_rectangle = 1;
    first.has_destination_point = first.scene_resolve = first.has_view_matrix = first.flag = 1;
    first.stencil_clear = first.caller = 9;
    first.swap = 9;
    first.tile_extent[0] = 640;
    // Remembered to prove below that the vector was emptied without giving up its allocation.
    const std::uint32_t* words = first.register_writes.data();
    queue.Commit();
    // Starting at 1 fills positions 1 to 4095, so the next Acquire takes position 4096, which is
    // slot 0 again. Each command has already run in its Commit, so nothing blocks.
    for (std::uint32_t i = 1; i < RenderQueue::kSlots; ++i) Push(queue, i);
    RenderCommand& again = queue.Acquire();
    // Everything below compares against what was written to this slot, so a different one ends the
    // test here.
    ASSERT_EQ(&again, &first);
    EXPECT_EQ(again.kind, dza::RenderCommandKind::kNone);
    EXPECT_TRUE(again.register_writes.empty());
    EXPECT_EQ(again.register_writes.data(), words) << "the storage stays for the next list";
    EXPECT_TRUE(again.inline_bytes.empty());
    // A lower bound, because a vector may reserve more than the 300 bytes assigned.
    EXPECT_GE(again.inline_bytes.capacity(), 300u);
    EXPECT_EQ(again.inline_buffer_count, 0u);
    EXPECT_EQ(again.vertex_program, nullptr);
    EXPECT_EQ(again.pixel_program, nullptr);
    const std::uint8_t flags[] = {again.has_clear_color,      again.has_rectangle, again.has_texture,
                                  again.has_source_rectangle, again.has_destination_point,
                                  again.scene_resolve,        again.has_view_matrix, again.flag};
    for (std::uint8_t flag : flags) EXPECT_EQ(flag, 0);
    EXPECT_EQ(again.stencil_clear, 0u);
    EXPECT_EQ(again.caller, 0u);
    EXPECT_EQ(again.swap, 0u);
    // A reused slot can therefore carry old values: code that fills a command must write each such
    // field its kind reads.
    EXPECT_EQ(again.tile_extent[0], 640u) << "what each kind writes itself is left as it was";
}

}  // namespace
