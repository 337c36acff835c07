// Narrowing a 2D run of 4,096 vertices of 20 bytes against the least such a pass costs: a plain loop
// that loads each x, swaps its bytes, narrows it in double, as the fix must, and stores it back. The
// double division is most of that cost: a pass without it does less than the narrowing must.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <memory>

#include "bench_ratio.h"
#include "runtime/memory.h"
#include "src/widescreen.h"

namespace {

constexpr std::uint32_t kVertices = 4096;
constexpr std::uint32_t kStride = 20;

struct Run {
    std::unique_ptr<rex::memory::Memory> memory = rex::memory::Memory::Create();
    std::uint32_t first = 0;
    Run() {
        if (!memory) return;
        first = memory->AllocateVirtual(kVertices * kStride);
        for (std::uint32_t i = 0; i < kVertices; ++i) {
            const float x = static_cast<float>(i % 1281);
            std::uint32_t bits;
            std::memcpy(&bits, &x, sizeof(bits));
            bits = __builtin_bswap32(bits);
            std::memcpy(memory->virtual_membase() + first + i * kStride, &bits, sizeof(bits));
        }
    }
};

void PlainLoopBaseline(benchmark::State& state) {
    Run run;
    if (!run.memory) return state.SkipWithError("no guest memory");
    std::uint8_t* const base = run.memory->virtual_membase();
    bool wider = true;
    for (auto _ : state) {
        const double factor = wider ? 1.3333 : 0.75;
        for (std::uint32_t i = 0; i < kVertices; ++i) {
            std::uint8_t* const x = base + run.first + i * kStride;
            std::uint32_t bits;
            std::memcpy(&bits, x, sizeof(bits));
            float value;
            bits = __builtin_bswap32(bits);
            std::memcpy(&value, &bits, sizeof(value));
            value = static_cast<float>((static_cast<double>(value) - 640.0) / factor + 640.0);
            std::memcpy(&bits, &value, sizeof(bits));
            bits = __builtin_bswap32(bits);
            std::memcpy(x, &bits, sizeof(bits));
        }
        wider = !wider;
        benchmark::ClobberMemory();
    }
}

void NarrowRun(benchmark::State& state) {
    Run run;
    if (!run.memory) return state.SkipWithError("no guest memory");
    std::uint8_t* const base = run.memory->virtual_membase();
    bool wider = true;
    for (auto _ : state) {
        // Alternating factors keep the values from drifting toward the centre over the iterations.
        stagefire::NarrowVertices(base, wider ? 1.3333 : 0.75, run.first, kVertices, kStride);
        wider = !wider;
        benchmark::ClobberMemory();
    }
}

BENCHMARK(PlainLoopBaseline)->Name("widescreen_narrow/baseline");
BENCHMARK(NarrowRun)->Name("widescreen_narrow/narrow_vertices");

const bool goals = [] {
    stagefire::bench::SetGoal("widescreen_narrow/narrow_vertices", 1.5);
    return true;
}();

}  // namespace
