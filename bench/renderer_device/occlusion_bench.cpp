// Collecting ready occlusion results at frame ends against reading the same number of ready queries
// through the graphics layer one by one.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "bench_ratio.h"
#include "bench_rounds.h"
#include "renderer_device/renderer_bench_device.h"
#include "gfx/query.h"
#include "occlusion_queries.h"

namespace devuvo_z_avezirod::bench {
namespace {

// Measures only the reading of occlusion results that the GPU has already finished. Both sides
// record empty begin/end pairs, submit them and wait for the device to go idle with the timer
// paused, then resume it for the collection. EndFrame goes through OcclusionQueries, with a frame
// end per batch; Baseline keeps one query object per result and calls GetData on each. Both use
// the device from BenchDevice and are skipped when it is null.
constexpr std::uint32_t kResults = 2048;
// A frame keeps at most this many results pending: 2,048 results take two frame ends.
constexpr std::uint32_t kPerFrame = OcclusionQueries::kPendingLimit;

const bool kGoal = [] {
    stagefire::bench::SetGoal("occlusion/end_frame", 2.0);
    return true;
}();

void EndFrame(benchmark::State& state) {
    Device* device = BenchDevice();
    if (!device) return state.SkipWithError("no Vulkan device");
    OcclusionQueries queries;
    if (!queries.Initialize(device->render_device.get())) return state.SkipWithError("no occlusion queries");
    for (auto _ : state) {
        // The division must leave no remainder, or fewer than kResults would be recorded per
        // iteration and the check after the loop would fail.
        for (std::uint32_t frame = 0; frame < kResults / kPerFrame; ++frame) {
            state.PauseTiming();
            for (std::uint32_t i = 0; i < kPerFrame; ++i) {
                queries.Begin(*device->context);
                queries.End(*device->context, i);
            }
            device->SubmitWithoutPresent();
            device->context->WaitForIdle();
            state.ResumeTiming();
            queries.EndFrame();
        }
    }
    if (queries.TakeStats().results_arrived != state.iterations() * kResults) {
        state.SkipWithError("not every result was collected");
    }
}

void Baseline(benchmark::State& state) {
    Device* device = BenchDevice();
    if (!device) return state.SkipWithError("no Vulkan device");
    std::vector<gfx::Ref<gfx::Query>> queries;
    for (std::uint32_t i = 0; i < kResults; ++i) {
        queries.push_back(device->render_device->CreateQuery({"baseline", gfx::QUERY_TYPE_OCCLUSION}));
        if (!queries.back()) return state.SkipWithError("no occlusion queries");
    }
    for (auto _ : state) {
        state.PauseTiming();
        for (auto& query : queries) {
            device->context->BeginQuery(query.get());
            device->context->EndQuery(query.get());
        }
        device->SubmitWithoutPresent();
        device->context->WaitForIdle();
        state.ResumeTiming();
        // No draw lies between begin and end, so the sum itself is of no interest; it gives the
        // reads a result for DoNotOptimize to keep alive.
        std::uint64_t total = 0;
        for (auto& query : queries) {
            gfx::QueryDataOcclusion data;
            if (query->GetData(&data, sizeof(data))) total += data.NumSamples;
        }
        benchmark::DoNotOptimize(total);
    }
}

// A fixed count stops the library from adding iterations until enough timed work has gathered,
// which the untimed recording and waiting would draw out.
BENCHMARK(Baseline)->Name("occlusion/baseline")->Unit(benchmark::kMicrosecond)->Iterations(stagefire::bench::RunCount(17));
BENCHMARK(EndFrame)->Name("occlusion/end_frame")->Unit(benchmark::kMicrosecond)->Iterations(stagefire::bench::RunCount(17));

}  // namespace
}  // namespace devuvo_z_avezirod::bench
