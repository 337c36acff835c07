// Handing commands to the renderer thread: the ring, whose fast paths take no lock, against the
// plain hand-over of slot indices through a mutex, a deque and a condition variable notified at each
// push. One producer and one consumer thread in both; an iteration is 100,000 commands, executed.
#include <benchmark/benchmark.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>

#include "bench_ratio.h"
#include "devuvo_z_avezirod/src/render_queue.h"

namespace {

constexpr std::uint32_t kCommands = 100'000;

void RingHandOver(benchmark::State& state) {
    devuvo_z_avezirod::RenderQueue queue;
    queue.Start(true, [](devuvo_z_avezirod::RenderCommand&) {}, {});
    devuvo_z_avezirod::WaitCounters waits;
    for (auto _ : state) {
        for (std::uint32_t i = 0; i < kCommands; ++i) {
            devuvo_z_avezirod::RenderCommand& command = queue.Acquire();
            command.frame = i;
            queue.Commit();
        }
        queue.WaitUntilExecuted(queue.committed(), waits);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * kCommands);
    // How often the ring was full: the producer had to wait for the consumer.
    const auto full = devuvo_z_avezirod::RenderQueue::TakeWaitCounters(queue.producer_waits());
    state.counters["full_waits"] =
        benchmark::Counter(static_cast<double>(full.count), benchmark::Counter::kAvgIterations);
}

void LockedHandOver(benchmark::State& state) {
    std::mutex mutex;
    std::condition_variable pushed;
    std::condition_variable drained;
    std::deque<std::uint32_t> indices;
    std::uint64_t executed = 0;  // guarded by mutex
    bool stop = false;
    std::thread consumer([&] {
        std::unique_lock lock(mutex);
        while (!stop) {
            if (indices.empty()) {
                pushed.wait(lock);
                continue;
            }
            benchmark::DoNotOptimize(indices.front());
            indices.pop_front();
            ++executed;
            drained.notify_all();
        }
    });
    std::uint64_t target = 0;
    for (auto _ : state) {
        for (std::uint32_t i = 0; i < kCommands; ++i) {
            {
                std::lock_guard lock(mutex);
                indices.push_back(i & 0xFFF);
            }
            pushed.notify_one();
        }
        target += kCommands;
        std::unique_lock lock(mutex);
        drained.wait(lock, [&] { return executed >= target; });
    }
    {
        std::lock_guard lock(mutex);
        stop = true;
    }
    pushed.notify_one();
    consumer.join();
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * kCommands);
}

BENCHMARK(LockedHandOver)->Name("render_queue/baseline")->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(RingHandOver)->Name("render_queue/ring")->UseRealTime()->Unit(benchmark::kMillisecond);

const bool goals = [] {
    stagefire::bench::SetGoal("render_queue/ring", 0.5);
    return true;
}();

}  // namespace
