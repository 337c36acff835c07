// Computed guest calls through the function table against direct calls, and the lazy floating-point
// mode switch against the same scalar work without it.
#include <benchmark/benchmark.h>

#include <memory>

#include "bench_ratio.h"
#include "generated/default/stagefire_pch.h"
#include "runtime/function_table.h"
#include "runtime/guest_thread_context.h"

namespace {

// The guest address that kMappings ties to Callee and that GuestCallsIndirect looks up, so both
// uses must agree. The baseline hands Callee over directly and needs no lookup.
constexpr std::uint32_t kCallee = 0x82160010;

// Kept out of line so that the direct form stays a real call; the clobber makes the compiler write
// the new r3 to memory each time.
[[gnu::noinline]] PPC_FUNC(Callee) {
    (void)base;
    ctx.r3.u64 += 1;
    benchmark::ClobberMemory();
}

// The null pair ends the list, which is passed on without a length.
const PPCFuncMapping kMappings[] = {{kCallee, Callee}, {0, nullptr}};

struct Guest {
    std::unique_ptr<rex::memory::Memory> memory = rex::memory::Memory::Create();
    std::unique_ptr<PPCContext> ctx = rex::runtime::NewGuestContext();
    Guest() {
        // Only the mappings of the title's image description are replaced, so Callee stands in for
        // the title's own functions.
        PPCImageInfo info = TitleImageInfo();
        info.mappings = kMappings;
        if (memory) rex::runtime::FillFunctionTable(*memory, info);
    }
};

void GuestCallsBaseline(benchmark::State& state) {
    Guest guest;
    for (auto _ : state) ppc::Call(*guest.ctx, guest.memory->virtual_membase(), 0x82170004, Callee);
}
void GuestCallsIndirect(benchmark::State& state) {
    Guest guest;
    if (!guest.memory) {
        state.SkipWithError("no guest memory");
        return;
    }
    for (auto _ : state) ppc::CallIndirect(*guest.ctx, guest.memory->virtual_membase(), kCallee, 0x82170004);
}
BENCHMARK(GuestCallsBaseline)->Name("guest_calls/baseline");
BENCHMARK(GuestCallsIndirect)->Name("guest_calls/indirect");

// A scalar block: what a translated function does between two mode checks.
[[gnu::always_inline]] inline double ScalarBlock(double x) {
    // Each step needs the result of the one before, so the eight cannot overlap freely: 1.0
    // becomes 1.000000101 after the first.
    for (int i = 0; i < 8; ++i) x = x * 1.0000001 + 1e-9;
    return x;
}

void FpuModeBaseline(benchmark::State& state) {
    auto ctx = rex::runtime::NewGuestContext();
    double x = 1.0;
    for (auto _ : state) {
        x = ScalarBlock(x);
        benchmark::DoNotOptimize(x);
    }
}
void FpuModeSwitched(benchmark::State& state) {
    auto ctx = rex::runtime::NewGuestContext();
    double x = 1.0;
    for (auto _ : state) {
        // Nothing in the loop leaves scalar mode, so after the first iteration this measures the
        // call with the mode already set.
        ppc::EnterScalarMode(*ctx);
        x = ScalarBlock(x);
        benchmark::DoNotOptimize(x);
        benchmark::DoNotOptimize(ctx->fpu_mode);
    }
}
BENCHMARK(FpuModeBaseline)->Name("fpu_mode/baseline");
BENCHMARK(FpuModeSwitched)->Name("fpu_mode/switched");

const bool goals = [] {
    stagefire::bench::SetGoal("guest_calls/indirect", 2.0);
    stagefire::bench::SetGoal("fpu_mode/switched", 1.05);
    return true;
}();

}  // namespace
