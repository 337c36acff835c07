// Job workers on threads of their own, around the game's job event.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <latch>
#include <thread>
#include <vector>

#include "game_waits_fixtures.h"
#include "runtime/kernel/kernel_state.h"
#include "runtime/kernel/xevent.h"
#include "runtime/kernel/xthread.h"
#include "src/hook_sites.h"

namespace game_waits_test {
namespace {

using namespace std::chrono_literals;

// Sizes taken_, which workers index by their number, so StartWorkers must not be given a greater
// count than this.
constexpr int kWorkers = 3;
constexpr int kJobs = 20;

class JobWorkers : public GameWaitsTest {
protected:
    // Joins the workers even when an ASSERT has left a test halfway. Destroying a std::thread that
    // is still joinable would end the process. With no workers running it just sets the stop byte.
    void TearDown() override { StopWorkers(); }

    // Each worker takes jobs until told to stop, counting what it took.
    void StartWorkers(int count) {
        // Holds the caller until each worker has its own context and is about to enter the guest
        // loop. It does not prove that they have blocked yet, so a test that needs this sleeps a
        // little afterwards.
        std::latch started(count);
        for (int i = 0; i < count; ++i) {
            workers_.emplace_back([this, i, &started] {
                auto ctx = game_->NewContext();
                started.count_down();
                for (;;) {
                    game_->Call(kJobWorker, *ctx);
                    if (ctx->r3.u64 == 0) return;
                    ++taken_[i];
                }
            });
        }
        started.wait();
    }
    void StopWorkers() {
        // The byte has to be set before the joins, because a worker leaves its loop when the guest
        // function answers 0. It stays 1 afterwards, so a later StartWorkers needs it cleared
        // first.
        std::atomic_ref<std::uint8_t>(base()[kWorkersStop]).store(1);
        for (std::thread& worker : workers_) worker.join();
        workers_.clear();
    }
    // Queues one job and waits (a second at most) until a worker took it.
    bool QueueJob() {
        // The job word is a single slot: it is filled before the signal, so a woken worker finds
        // the job, and must read 0 again before the next job is queued.
        StoreWord(base(), kJobWord, 1);
        game_->Call(kQueueJobSignal);
        const auto deadline = std::chrono::steady_clock::now() + 1s;
        while (LoadWord(base(), kJobWord) != 0) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::yield();
        }
        return true;
    }
    int Taken() const {
        int total = 0;
        for (const auto& count : taken_) total += count.load();
        return total;
    }

    std::vector<std::thread> workers_;
    std::array<std::atomic<int>, kWorkers> taken_{};
};

TEST_F(JobWorkers, EachJobIsTakenByOneWorkerWokenWithoutThePulseOrByThePulseWhenWakeOneIsOff) {
    for (const bool wake_one : {true, false}) {
        SCOPED_TRACE(wake_one ? "wake one" : "the game's pulse");
        SetKey("stagefire_job_wake_one", wake_one ? "true" : "false");
        // The round before left this byte at 1, and new workers would be told to stop at once.
        std::atomic_ref<std::uint8_t>(base()[kWorkersStop]).store(0);
        for (auto& count : taken_) count = 0;
        calls().pulses = 0;
        StartWorkers(kWorkers);
        std::this_thread::sleep_for(5ms);  // blocked
        for (int job = 0; job < kJobs; ++job) ASSERT_TRUE(QueueJob()) << "job " << job;
        StopWorkers();
        EXPECT_EQ(Taken(), kJobs);
        EXPECT_EQ(calls().pulses.load(), wake_one ? 0 : kJobs);
    }
}

TEST_F(JobWorkers, ABlockedWorkerWithNoSignalWakesThroughItsOneMillisecondTimer) {
    calls().event_polls = 0;
    const auto start = std::chrono::steady_clock::now();
    StartWorkers(1);
    std::this_thread::sleep_for(30ms);
    // Read before the clock, so the measured time covers at least the span in which these polls
    // were made.
    const int polls = calls().event_polls.load();
    const auto waited = std::chrono::steady_clock::now() - start;
    // About one pass a millisecond: a worker that spun or slept in 200 us slices would pass far more often.
    EXPECT_GE(polls, 3);
    // The bound scales with the real time, so a slow machine does not fail it. At 30 ms it is 2 *
    // 30 + 5 = 65 polls, while slices of 200 us would give about 150.
    EXPECT_LE(polls, 2 * (waited / 1ms) + 5);
}

TEST_F(JobWorkers, AJobEventLeftSetGivesEightQuickWakesThenOnePassThatSleeps) {
    stagefire::test::FakeClock clock;  // every wake takes no time
    SetKey("stagefire_wait_spin_us", "0");
    // SleepCounter takes a plain function pointer, so the lambda cannot capture and reaches its
    // data through statics. They are set again on each run of the test.
    static std::atomic<int> polls_at_first_sleep{-1};
    polls_at_first_sleep = -1;
    static std::uint8_t* stop_byte = nullptr;
    stop_byte = base() + kWorkersStop;
    const SleepCounter sleeps(+[] {
        if (polls_at_first_sleep.load() < 0) polls_at_first_sleep = calls().event_polls.load();
        // Ends the guest loop from inside its own thread: the test calls the worker directly, and
        // with the event left set nothing else would stop it.
        std::atomic_ref<std::uint8_t>(*stop_byte).store(1);
    });
    job_event_->Set();
    calls().event_polls = 0;
    game_->Call(kJobWorker);
    EXPECT_EQ(game_->ctx().r3.u64, 0u);
    EXPECT_EQ(polls_at_first_sleep.load(), 8);
}

TEST_F(JobWorkers, AJobEventHandleThatNamesNoEventSpinsThenSleeps) {
    rex::system::XThread::Params params;
    params.name = "not an event";
    auto thread = rex::system::XThread::CreateSuspended(rex::system::kernel_state(), params);
    ASSERT_TRUE(thread);
    struct Case {
        const char* name;
        std::uint32_t handle;
        int sleeps;
    };
    // The first handle is live but of another kind, the second names nothing. Both must fall back
    // to one counted sleep, while the real event blocks without one.
    const Case kCases[] = {
        {"a thread", thread->handle(), 1}, {"no object", 0x1234, 1}, {"the event", job_event_->handle(), 0}};
    SetKey("stagefire_wait_spin_us", "0");
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        ppc::StoreU32(base(), kJobEventHandle, c.handle);
        const SleepCounter sleeps;
        stagefire::WaitForJob();  // the event: blocks until the timer
        EXPECT_EQ(sleeps.count(), c.sleeps);
    }
}

TEST_F(JobWorkers, AWorkerThreadThatBlockedLeavesNoTimerOpenWhenItEnds) {
    const int before = OpenTimerDescriptors();
    int while_running = 0;
    // The timer lasts as long as the thread that blocked, so it is counted from inside the thread
    // and again after the join.
    std::thread worker([&] {
        stagefire::WaitForJob();  // blocks once, until the timer
        while_running = OpenTimerDescriptors();
    });
    worker.join();
    EXPECT_EQ(while_running, before + 1);
    EXPECT_EQ(OpenTimerDescriptors(), before);
}

}  // namespace
}  // namespace game_waits_test
