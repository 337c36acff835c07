// The job workers' waits against what the host offers plainly: the wake of one blocked worker against a
// condition variable's, the processor time of three idle workers against one thread polling, and a
// worker's timed wake against a one-millisecond sleep.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "bench_ratio.h"
#include "bench_rounds.h"
#include "generated/default/stagefire_pch.h"
#include "runtime/cvar.h"
#include "runtime/kernel/kernel_state.h"
#include "runtime/kernel/xevent.h"
#include "runtime/memory.h"
#include "src/hook_sites.h"

namespace {

using Clock = std::chrono::steady_clock;
// A guest address, not a handle value: the constructor of Game stores the job event's handle in
// the 32-bit word found here.
constexpr std::uint32_t kJobEventHandle = 0x82E9085C;
// Wall time that a polling or idle thread runs per iteration. The baseline and the workers share
// it, so their processor times cover equal spans.
constexpr auto kIdleInterval = std::chrono::milliseconds(20);

// Guest memory with a kernel state and the game's job event, so that the workers block.
struct Game {
    // Declared first and so destroyed last: the kernel state holds a raw pointer to this memory,
    // and the event is created from the kernel state.
    std::unique_ptr<rex::memory::Memory> memory = rex::memory::Memory::Create();
    std::unique_ptr<rex::system::KernelState> kernel;
    rex::system::object_ref<rex::system::XEvent> job_event;
    Game() {
        // Rounds the address down to its 64 KiB block: 0x82E9085C becomes 0x82E90000, and 0x10000
        // bytes from there cover the handle's word. If this fails, the event stays empty and
        // ready() reports it.
        if (!memory || !memory->Commit(kJobEventHandle & ~0xFFFFu, 0x10000)) return;
        kernel = std::make_unique<rex::system::KernelState>(nullptr, memory.get());
        job_event = rex::system::XEvent::Create(kernel.get(), true, false);
        if (job_event) ppc::StoreU32(memory->virtual_membase(), kJobEventHandle, job_event->handle());
        rex::cvar::SetFlagByName("stagefire_wait_smart", "true");
        rex::cvar::SetFlagByName("stagefire_job_wake_one", "true");
        rex::cvar::SetFlagByName("stagefire_wait_sleep_us", "200");
    }
    // The event is created last, after the memory and the kernel state, so it alone stands for all
    // three.
    bool ready() const { return static_cast<bool>(job_event); }
};

double Seconds(Clock::duration duration) { return std::chrono::duration<double>(duration).count(); }

// Gives user plus system time of the calling thread only, so it has to be called on the thread
// being measured, once before and once after. For example, 1 s 250,000 µs of user time and 250,000
// µs of system time give 1.5.
double ThreadCpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// A thread that returns from a wait once per wake, noting when.
struct Returns {
    std::atomic<std::int64_t> count{0};
    std::atomic<Clock::rep> last{0};
    void Note() {
        // The time goes in before the count: a reader that sees the new count then finds the time
        // of that return or of a later one, not a stale one.
        last.store(Clock::now().time_since_epoch().count());
        count.fetch_add(1);
    }
    // The time from `start` to the next return after `before` returns.
    double WaitFrom(Clock::time_point start, std::int64_t before) const {
        // Spins instead of blocking, so that the measuring thread needs no wake of its own. The
        // result comes from the time the waiter noted, not from when this loop saw it. `before`
        // has to be read ahead of the wake, or the count may already have moved and the loop would
        // wait for a further return.
        while (count.load() == before) {
        }
        return Seconds(Clock::time_point(Clock::duration(last.load())) - start);
    }
};

void WakeBaseline(benchmark::State& state) {
    std::mutex mutex;
    std::condition_variable condition;
    bool wake = false, stop = false;
    Returns returns;
    std::thread waiter([&] {
        std::unique_lock lock(mutex);
        while (!stop) {
            // The predicate catches a wake set before this thread got back to waiting, and ignores
            // spurious ones.
            condition.wait(lock, [&] { return wake || stop; });
            // Cleared while the mutex is still held, so that the next round blocks again.
            wake = false;
            returns.Note();
        }
    });
    for (auto _ : state) {
        std::this_thread::sleep_for(std::chrono::microseconds(100));  // blocked again
        const std::int64_t before = returns.count.load();
        const Clock::time_point start = Clock::now();
        {
            std::lock_guard lock(mutex);
            wake = true;
        }
        // Notified after the mutex is released, so the woken thread need not queue for it behind
        // this one.
        condition.notify_one();
        state.SetIterationTime(returns.WaitFrom(start, before));
    }
    {
        // Set under the mutex: otherwise the waiter could test the predicate, miss the
        // notification and sleep on, and the join below would hang.
        std::lock_guard lock(mutex);
        stop = true;
    }
    condition.notify_one();
    waiter.join();
}

void WakeOneWorker(benchmark::State& state) {
    Game game;
    if (!game.ready()) return state.SkipWithError("no guest memory");
    std::atomic<bool> stop{false};
    Returns returns;
    std::thread worker([&] {
        while (!stop.load()) {
            stagefire::WaitForJob();
            returns.Note();
        }
    });
    for (auto _ : state) {
        std::this_thread::sleep_for(std::chrono::microseconds(100));  // blocked again, well before its timer
        const std::int64_t before = returns.count.load();
        const Clock::time_point start = Clock::now();
        stagefire::WakeOneWorker();
        state.SetIterationTime(returns.WaitFrom(start, before));
    }
    // No wake is sent here. The worker's current wait ends at its timer, after which it sees the
    // flag, and it is joined before the Game it uses goes away.
    stop = true;
    worker.join();
}

void BusyPollBaseline(benchmark::State& state) {
    for (auto _ : state) {
        // A plain double is enough: the poller writes it, and it is read only after the join.
        double cpu = 0;
        std::thread poller([&] {
            const double begin = ThreadCpuSeconds();
            const Clock::time_point end = Clock::now() + kIdleInterval;
            while (Clock::now() < end) {
            }
            cpu = ThreadCpuSeconds() - begin;
        });
        poller.join();
        // Processor seconds are reported in place of elapsed time: a poller that had a core for
        // the full 20 ms reports about 0.02.
        state.SetIterationTime(cpu);
    }
}

void IdleWorkers(benchmark::State& state) {
    Game game;
    if (!game.ready()) return state.SkipWithError("no guest memory");
    for (auto _ : state) {
        // The three workers add to this concurrently, so the iteration reports their sum, not
        // their average.
        std::atomic<double> cpu{0};
        std::vector<std::thread> workers;
        for (int i = 0; i < 3; ++i) {
            workers.emplace_back([&] {
                const double begin = ThreadCpuSeconds();
                const Clock::time_point end = Clock::now() + kIdleInterval;
                while (Clock::now() < end) stagefire::WaitForJob();
                cpu.fetch_add(ThreadCpuSeconds() - begin);
            });
        }
        for (std::thread& worker : workers) worker.join();
        state.SetIterationTime(cpu.load());
    }
}

void MillisecondSleepBaseline(benchmark::State& state) {
    for (auto _ : state) {
        const Clock::time_point start = Clock::now();
        const timespec millisecond{0, 1'000'000};
        // Flags of 0 make the time relative: one million nanoseconds from now.
        clock_nanosleep(CLOCK_MONOTONIC, 0, &millisecond, nullptr);
        state.SetIterationTime(Seconds(Clock::now() - start));
    }
}

void WorkerTimerWake(benchmark::State& state) {
    Game game;
    if (!game.ready()) return state.SkipWithError("no guest memory");
    for (auto _ : state) {
        const Clock::time_point start = Clock::now();
        // Called on the benchmark's own thread, so no hand-over between threads enters the figure.
        stagefire::WaitForJob();  // no signal: the timer ends it
        state.SetIterationTime(Seconds(Clock::now() - start));
    }
}

// With manual time the library sees only what SetIterationTime reports. The iteration counts are
// fixed because the library would otherwise add rounds until those small reported times reached
// its minimum, while the pauses and idle spans cost far more real time.
BENCHMARK(WakeBaseline)->Name("game_waits_wake/baseline")->UseManualTime()->Iterations(stagefire::bench::RunCount(300));
BENCHMARK(WakeOneWorker)->Name("game_waits_wake/wake_one_worker")->UseManualTime()->Iterations(stagefire::bench::RunCount(300));
BENCHMARK(BusyPollBaseline)->Name("game_waits_idle/baseline")->UseManualTime()->Iterations(stagefire::bench::RunCount(5));
BENCHMARK(IdleWorkers)->Name("game_waits_idle/three_workers")->UseManualTime()->Iterations(stagefire::bench::RunCount(5));
BENCHMARK(MillisecondSleepBaseline)->Name("game_waits_timer/baseline")->UseManualTime()->Iterations(stagefire::bench::RunCount(100));
BENCHMARK(WorkerTimerWake)->Name("game_waits_timer/blocked_worker")->UseManualTime()->Iterations(stagefire::bench::RunCount(100));

// Runs during static initialization, ahead of main. The names have to match those registered
// above.
const bool goals = [] {
    stagefire::bench::SetGoal("game_waits_wake/wake_one_worker", 2.0);
    stagefire::bench::SetGoal("game_waits_idle/three_workers", 0.05);
    stagefire::bench::SetGoal("game_waits_timer/blocked_worker", 1.5);
    return true;
}();

}  // namespace
