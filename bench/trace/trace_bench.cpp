// The trace's cost per hooked call while it only counts: OnCallBegin and OnCallEnd of a device call
// against the least such a count can be, one atomic increment and a push and pop of the call's
// record on a reserved stack.
#include <benchmark/benchmark.h>

#include <atomic>
#include <memory>
#include <vector>

#include "bench_ratio.h"
#include "devuvo_z_avezirod/src/trace.h"
#include "devuvo_z_avezirod/src/trace_texts.h"
#include "runtime/cvar.h"
#include "runtime/guest_thread_context.h"
#include "runtime/memory.h"
#include "src/renderer_profile.h"

namespace {

namespace trace = devuvo_z_avezirod::trace;
constexpr devuvo_z_avezirod::CallKind kSetTexture = 23;

void Baseline(benchmark::State& state) {
    std::atomic<std::uint32_t> count{0};
    std::vector<trace::OpenCall> calls;
    calls.reserve(16);
    for (auto _ : state) {
        count.fetch_add(1, std::memory_order_relaxed);
        calls.emplace_back().kind = kSetTexture;
        benchmark::DoNotOptimize(calls.back());
        calls.pop_back();
    }
    benchmark::DoNotOptimize(count.load());
}

void Counting(benchmark::State& state) {
    auto memory = rex::memory::Memory::Create();
    if (!memory) return state.SkipWithError("no guest memory");
    static const devuvo_z_avezirod::Profile profile = stagefire::MakeRendererProfile();
    rex::cvar::SetFlagByName("devuvo_z_avezirod_trace", "true");
    if (!trace::Initialize(profile)) return state.SkipWithError("the trace did not start");
    std::uint8_t* base = memory->virtual_membase();
    auto context = rex::runtime::NewGuestContext();
    context->r1.u64 = 0x40F00000;
    context->r3.u64 = 0x40001000;
    for (auto _ : state) {
        trace::OnCallBegin(kSetTexture, *context, base, false, false);
        trace::OnCallEnd(kSetTexture, *context, base);
    }
    trace::OnFrameEnd(1);
}

BENCHMARK(Baseline)->Name("trace/baseline");
BENCHMARK(Counting)->Name("trace/counting");

const bool goals = [] {
    stagefire::bench::SetGoal("trace/counting", 2.0);
    return true;
}();

}  // namespace
