// Collecting finished occlusion queries through the layer against the Vulkan calls one by one.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "bench_fixture.h"
#include "bench_ratio.h"
#include "bench_rounds.h"
#include "gfx/device_context.h"
#include "gfx/engine_factory.h"
#include "gfx/query.h"

namespace gfx::bench {
namespace {

// Sizes the occlusion pool and the query list alike. Both benchmarks take the list from
// Finished(), which issues each query afresh, and compare its length with this number: a missing
// device leaves 0 and a failed creation stops early, and either way the run is skipped.
constexpr std::uint32_t kQueries = 2048;

const bool kGoal = [] {
    stagefire::bench::SetGoal("gfx_occlusion_collect/layer", 2.0);
    return true;
}();

// The destructor body waits for the device before the members go, and they go in reverse order:
// queries, then context, then device. The context is null when creation failed.
struct QueryDevice {
    Ref<RenderDevice> device;
    Ref<DeviceContext> context;
    std::vector<Ref<Query>> queries;
    ~QueryDevice() {
        if (context) context->WaitForIdle();
    }
};

// A device with 2,048 occlusion queries, each begun, ended and finished once.
QueryDevice& Finished() {
    QueryDevice& made = *stagefire::bench::Held<QueryDevice>([] {
        auto held = std::make_unique<QueryDevice>();
        QueryDevice& q = *held;
        EngineVkCreateInfo info;
        info.Features.OcclusionQueries = DEVICE_FEATURE_STATE_OPTIONAL;
        info.QueryPoolSizes[QUERY_TYPE_OCCLUSION] = kQueries;
        // A failed creation still returns the object, with no queries in it, because the result of
        // Held is dereferenced at once.
        if (!GetEngineFactoryVk()->CreateDeviceAndContextsVk(info, &q.device, &q.context)) return held;
        for (std::uint32_t i = 0; i < kQueries; ++i) {
            Ref<Query> query = q.device->CreateQuery({"bench", QUERY_TYPE_OCCLUSION});
            if (!query) break;
            q.queries.push_back(query);
        }
        return held;
    });
    // Runs on every call, outside the creation lambda, so each iteration collects newly ended
    // queries. Nothing is drawn between begin and end.
    for (auto& query : made.queries) {
        made.context->BeginQuery(query.get());
        made.context->EndQuery(query.get());
    }
    // With the device idle, neither way of collecting has to wait for a result.
    if (made.context) made.context->WaitForIdle();
    return made;
}

void CollectLayer(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        QueryDevice& q = Finished();
        state.ResumeTiming();
        if (q.queries.size() != kQueries) return state.SkipWithError("no device with occlusion queries");
        std::uint64_t total = 0;
        for (auto& query : q.queries) {
            QueryDataOcclusion data;
            if (query->GetData(&data, sizeof(data))) total += data.NumSamples;
        }
        benchmark::DoNotOptimize(total);
    }
}

void CollectBaseline(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        QueryDevice& q = Finished();
        state.ResumeTiming();
        if (q.queries.size() != kQueries) return state.SkipWithError("no device with occlusion queries");
        std::uint64_t total = 0;
        for (auto& query : q.queries) {
            std::uint64_t samples = 0;
            // Asks for one query without a wait flag, relying on the idle wait in Finished(). The
            // 64-bit flag makes the result fill `samples`.
            q.device->vk().vkGetQueryPoolResults(q.device->GetVkDevice(), query->pool(), query->first(), 1,
                                                 sizeof(samples), &samples, sizeof(samples), VK_QUERY_RESULT_64_BIT);
            total += samples;
        }
        benchmark::DoNotOptimize(total);
    }
}

// The count is fixed because paused time is not measured, so an automatic count could repeat the
// setup many times.
BENCHMARK(CollectBaseline)->Name("gfx_occlusion_collect/baseline")->Unit(benchmark::kMicrosecond)->Iterations(stagefire::bench::RunCount(17));
BENCHMARK(CollectLayer)->Name("gfx_occlusion_collect/layer")->Unit(benchmark::kMicrosecond)->Iterations(stagefire::bench::RunCount(17));

}  // namespace
}  // namespace gfx::bench
