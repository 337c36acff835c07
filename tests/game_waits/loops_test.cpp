// The polling loops of the main and render threads, and the keys that turn the waits off.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "game_waits_fixtures.h"
#include "runtime/kernel/kernel_state.h"
#include "runtime/kernel/xevent.h"
#include "src/hook_sites.h"

namespace game_waits_test {
namespace {

using namespace std::chrono_literals;

class Loops : public GameWaitsTest {
protected:
    void SetUp() override {
        GameWaitsTest::SetUp();
        SetKey("stagefire_wait_spin_us", "0");  // every pass that may sleep does, countably
    }

    // One call of every hook whose loop would wait now; answers the sleeps they asked for.
    int SleepsOfOnePassEach() {
        const SleepCounter sleeps;
        stagefire::WaitForJob();
        std::uint64_t flag = 1;
        stagefire::PaceFrameFlagWait(flag);
        std::uint64_t r11 = 5, r10 = 5;
        stagefire::PaceCounterPairWait(r11, r10);
        stagefire::PacePolledFunction();
        std::uint64_t current = 3, target = 4;
        stagefire::WaitCounterA(current, target);
        stagefire::WaitCounterB(current, target);
        return sleeps.count();
    }
};

TEST_F(Loops, KeysThatTurnTheWaitsOff) {
    struct Case {
        const char* name;
        const char* sleep_us;
        const char* smart;
        int sleeps;  // of the six hooks
        bool wakes_one;
    };
    constexpr Case kCases[] = {
        {"sleep 0: every wait busy-waits", "0", "true", 0, false},
        {"smart off: every wait spins then sleeps", "200", "false", 6, false},
        {"smart on: the worker blocks, the pacers have no prediction yet", "200", "true", 5, true},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        SetKey("stagefire_wait_sleep_us", c.sleep_us);
        SetKey("stagefire_wait_smart", c.smart);
        const int timers = OpenTimerDescriptors();
        int sleeps = -1;
        // A thread of its own: a worker that blocked would keep its timer until the thread ends.
        std::thread([&] {
            sleeps = SleepsOfOnePassEach();
            EXPECT_EQ(OpenTimerDescriptors(), timers + (c.wakes_one ? 1 : 0)) << "blocked on the timer";
        }).join();
        EXPECT_EQ(sleeps, c.sleeps);
        EXPECT_EQ(stagefire::WakeOneWorker(), c.wakes_one);
    }
}

TEST_F(Loops, LoopsWhoseConditionIsMetDoNotWait) {
    const SleepCounter sleeps;
    StoreWord(base(), kFrameFlag, 0);
    game_->Call(kFrameStep);
    const std::uint32_t pair = game_->memory().AllocateVirtual(32);
    StoreWord(base(), pair + 20, 1);
    StoreWord(base(), pair + 24, 2);
    game_->ctx().r3.u64 = pair;
    game_->Call(kCounterPairWait);
    EXPECT_EQ(sleeps.count(), 0);
    game_->Call(kPolledFunction);  // waits on every call
    EXPECT_EQ(sleeps.count(), 1);
}

TEST_F(Loops, TheFrameFlagAndCounterPairLoopsEndWhenAnotherThreadChangesTheirWords) {
    const std::uint32_t pair = game_->memory().AllocateVirtual(32);
    StoreWord(base(), kFrameFlag, 1);
    StoreWord(base(), pair + 20, 7);
    StoreWord(base(), pair + 24, 7);
    std::thread other([&] {
        std::this_thread::sleep_for(5ms);
        StoreWord(base(), kFrameFlag, 0);
        StoreWord(base(), pair + 24, 8);
    });
    game_->Call(kFrameStep);
    EXPECT_EQ(LoadWord(base(), kFrameFlag), 0u);
    game_->ctx().r3.u64 = pair;
    game_->Call(kCounterPairWait);
    other.join();
}

TEST_F(Loops, TheMainThreadWatchesItsJobCountersBetweenPassesOverTheQueue) {
    const std::uint32_t counters = game_->memory().AllocateVirtual(8);
    StoreWord(base(), counters, 2);
    StoreWord(base(), counters + 4, 1);
    calls().queue_passes = 0;
    std::thread jobs([&] {
        for (const std::uint32_t left : {1u, 0u}) {
            std::this_thread::sleep_for(2ms);
            StoreWord(base(), counters, left);
        }
        std::this_thread::sleep_for(2ms);
        StoreWord(base(), counters + 4, 0);
    });
    game_->ctx().r3.u64 = counters;
    game_->ctx().r4.u64 = counters + 4;
    const auto start = std::chrono::steady_clock::now();
    game_->Call(kWaitForJobs);
    const auto waited = std::chrono::steady_clock::now() - start;
    jobs.join();
    // Every pass but the three that saw a change watched for 20 us: a loop that took the queue at once
    // would pass thousands of times more.
    EXPECT_GE(calls().queue_passes.load(), 1);
    EXPECT_LE(calls().queue_passes.load(), waited / std::chrono::microseconds(20) + 4);
}

TEST_F(Loops, TheRenderThreadsCounterWaitsEndOnTheCallbacksAndThenBlockOnTheirEvents) {
    struct Case {
        const char* name;
        bool signalled_before;  // the callbacks have run once before the wait begins
    };
    constexpr Case kCases[] = {{"first signals during the wait", false}, {"signalled before", true}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        if (c.signalled_before) {
            game_->Call(kAdvanceCounterA);
            game_->Call(kAdvanceCounterB);
        }
        const std::uint64_t a = LoadCounter(base(), kCounterA);
        ppc::StoreU32(base(), kCounterATarget, static_cast<std::uint32_t>(a + 3));
        const std::uint64_t b = LoadCounter(base(), kCounterB);
        std::atomic<bool> done{false};
        std::thread callbacks([&] {
            auto ctx = game_->NewContext();
            while (!done.load()) {
                std::this_thread::sleep_for(1ms);
                game_->Call(kAdvanceCounterA, *ctx);
                game_->Call(kAdvanceCounterB, *ctx);
            }
        });
        const SleepCounter sleeps;
        game_->ctx().r4.u64 = 4;
        game_->Call(kRenderWaits);
        done = true;
        callbacks.join();
        EXPECT_GE(LoadCounter(base(), kCounterA), a + 3);
        EXPECT_GE(LoadCounter(base(), kCounterB), b + 4);
        // Once the events have been set, the pacers block on them instead of sleeping.
        if (c.signalled_before) {
            EXPECT_EQ(sleeps.count(), 0);
        }
    }
}

}  // namespace
}  // namespace game_waits_test
