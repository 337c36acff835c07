// The frame-rate hooks on their per-frame paths: a warm value history and a question over four
// controller records against a steady-clock read and one or four hash-map lookups under an
// uncontended mutex, and a hook at the console's rate (which only checks its rate cache's age)
// against one read of the steady clock.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "bench_ratio.h"
#include "generated/default/stagefire_pch.h"
#include "runtime/cvar.h"
#include "runtime/kernel/kernel_state.h"
#include "src/fix_support.h"
#include "src/framerate.h"
#include "src/hook_sites.h"

namespace {

// Guest memory with a kernel state on it, so that the hooks find the memory base.
struct Game {
    std::unique_ptr<rex::memory::Memory> memory = rex::memory::Memory::Create();
    std::unique_ptr<rex::system::KernelState> kernel;
    Game() {
        if (memory) kernel = std::make_unique<rex::system::KernelState>(nullptr, memory.get());
    }
};

void UseVblank(const char* hz) {
    rex::cvar::SetFlagByName("vsync", "true");
    rex::cvar::SetFlagByName("video_mode_refresh_rate", hz);
    rex::cvar::SetFlagByName("stagefire_frame_rate_fix", "true");
    // The hooks read the keys at most once a second per thread, so this thread could go on with the
    // rate the benchmark before left for up to a second: a clock two seconds ahead makes it read them now.
    stagefire::SetClockForTesting([] { return std::chrono::duration_cast<std::chrono::nanoseconds>(
                                               (std::chrono::steady_clock::now() + std::chrono::seconds(2)).time_since_epoch())
                                        .count(); });
    stagefire::FrameRateFixActive();
    stagefire::SetClockForTesting(nullptr);
}

// What a per-frame hook with a table must do at least: read the steady clock once (its samples and
// deliveries are stamped with it) and, under its mutex, look up one entry per record it serves: one
// for a value history, four for the presses of four controllers.
void LookupBaseline(benchmark::State& state, int lookups) {
    std::mutex mutex;
    std::unordered_map<std::uint64_t, double> map;
    map.max_load_factor(1);
    for (std::uint64_t key = 0; key < 64; ++key) map[key << 1] = static_cast<double>(key);
    std::uint64_t key = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(std::chrono::steady_clock::now());
        std::lock_guard lock(mutex);
        for (int i = 0; i < lookups; ++i) {
            auto found = map.find((key++ & 63) << 1);
            benchmark::DoNotOptimize(found);
        }
    }
}

void PreviousValueWarm(benchmark::State& state) {
    UseVblank("144");
    std::uint64_t key = 0x40001000;
    double current = 0.5;
    double previous = 0.25;
    for (auto _ : state) {
        stagefire::PreviousValue0(key, current, previous);
        benchmark::DoNotOptimize(previous);
    }
}

void AddAndRestoreOverFourRecords(benchmark::State& state) {
    Game game;
    if (!game.kernel) {
        state.SkipWithError("no guest memory");
        return;
    }
    UseVblank("144");
    std::uint64_t records[4];
    for (std::uint64_t& record : records) {
        record = game.memory->AllocateVirtual(64);
        std::uint64_t pressed = 0x10;
        stagefire::RecordPadPresses(record, pressed);
    }
    std::uint64_t script = 0x5C121111;
    for (auto _ : state) {
        stagefire::AddSkippedPresses(script);
        stagefire::RestorePadPresses();
    }
}

void SteadyClockBaseline(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(std::chrono::steady_clock::now());
}

void HookAtSixtyHertz(benchmark::State& state) {
    UseVblank("60");
    std::uint64_t hold = 5;
    for (auto _ : state) {
        stagefire::ScaleFrameCount(hold);
        benchmark::DoNotOptimize(hold);
    }
}

BENCHMARK_CAPTURE(LookupBaseline, history, 1)->Name("framerate_history/baseline");
BENCHMARK(PreviousValueWarm)->Name("framerate_history/previous_value");
BENCHMARK_CAPTURE(LookupBaseline, presses, 4)->Name("framerate_presses/baseline");
BENCHMARK(AddAndRestoreOverFourRecords)->Name("framerate_presses/add_and_restore");
BENCHMARK(SteadyClockBaseline)->Name("framerate_idle_hook/baseline");
BENCHMARK(HookAtSixtyHertz)->Name("framerate_idle_hook/at_sixty");

const bool goals = [] {
    stagefire::bench::SetGoal("framerate_history/previous_value", 3.0);
    stagefire::bench::SetGoal("framerate_presses/add_and_restore", 3.0);
    stagefire::bench::SetGoal("framerate_idle_hook/at_sixty", 1.5);
    return true;
}();

}  // namespace
