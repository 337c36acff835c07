// A Direct3D wrapper with the capture gate closed against calling the stand-in's translation (a few
// dozen guest stores) directly: the gate must cost next to nothing while nothing follows the calls.
#include <benchmark/benchmark.h>

#include <memory>

#include "bench_ratio.h"
#include "generated/default/stagefire_pch.h"
#include "runtime/guest_thread_context.h"
#include "src/d3d_hooks.h"

namespace {

template <PPCFunc* kFunction>
void RunGuestCall(benchmark::State& state) {
    auto memory = rex::memory::Memory::Create();
    if (!memory) return state.SkipWithError("no guest memory");
    auto ctx = rex::runtime::NewGuestContext();
    std::uint8_t* base = memory->virtual_membase();
    for (auto _ : state) {
        ctx->r3.u64 = 0x40001000;
        kFunction(*ctx, base);
        benchmark::ClobberMemory();
    }
}

BENCHMARK(RunGuestCall<&STAGEFIRE_TRANSLATION(82314838)>)->Name("d3d_wrappers/baseline");
BENCHMARK(RunGuestCall<STAGEFIRE_D3D_WRAPPER(23, 82314838)>)->Name("d3d_wrappers/gate_closed");

const bool goals = [] {
    stagefire::bench::SetGoal("d3d_wrappers/gate_closed", 1.1);
    return true;
}();

}  // namespace
