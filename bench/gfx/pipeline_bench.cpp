// Asynchronous pipeline creation against a synchronous creation of the same pipeline.
#include <benchmark/benchmark.h>

#include "bench_ratio.h"
#include "gfx/thread_pool.h"
#include "pipeline_bench_support.h"

namespace gfx::bench {
namespace {

const bool kGoals = [] {
    stagefire::bench::SetGoal("gfx_pipeline_async_create/layer", 0.05);
    return true;
}();

GraphicsPipelineStateCreateInfo PointPipeline(RenderDevice& device, std::int32_t variant) {
    GraphicsPipelineStateCreateInfo info;
    info.PSODesc.Name = "bench";
    info.PSODesc.ResourceLayout.DefaultVariableType = SHADER_RESOURCE_VARIABLE_TYPE_MUTABLE;
    info.pVS = LoadBenchShader(device, "point.vert", SHADER_TYPE_VERTEX);
    info.pPS = LoadBenchShader(device, "colour.frag", SHADER_TYPE_PIXEL);
    info.GraphicsPipeline.NumRenderTargets = 1;
    info.GraphicsPipeline.RTVFormats[0] = TEX_FORMAT_RGBA8_UNORM;
    info.GraphicsPipeline.PrimitiveTopology = PRIMITIVE_TOPOLOGY_POINT_LIST;
    info.GraphicsPipeline.DepthStencilDesc.DepthEnable = false;
    info.GraphicsPipeline.RasterizerDesc.DepthBias = variant;  // a pipeline the driver has not seen
    return info;
}

// The asynchronous call timed until it returns, against a synchronous creation of the same pipeline.
void AsyncCreateLayer(benchmark::State& state) {
    BenchDevice& b = GetBenchDevice();
    if (!b.device || !b.device->GetShaderCompilationThreadPool()) return state.SkipWithError("no compilation pool");
    std::int32_t variant = 1000;
    for (auto _ : state) {
        state.PauseTiming();
        GraphicsPipelineStateCreateInfo info = PointPipeline(*b.device, ++variant);
        info.Flags = PSO_CREATE_FLAG_ASYNCHRONOUS;
        state.ResumeTiming();
        Ref<PipelineState> pipeline = b.device->CreateGraphicsPipelineState(info);
        state.PauseTiming();
        b.device->GetShaderCompilationThreadPool()->WaitForAllTasks();
        pipeline.reset();
        state.ResumeTiming();
    }
}

void AsyncCreateBaseline(benchmark::State& state) {
    BenchDevice& b = GetBenchDevice();
    if (!b.device) return state.SkipWithError("no Vulkan device");
    std::int32_t variant = 0;
    for (auto _ : state) {
        state.PauseTiming();
        GraphicsPipelineStateCreateInfo info = PointPipeline(*b.device, ++variant);
        state.ResumeTiming();
        Ref<PipelineState> pipeline = b.device->CreateGraphicsPipelineState(info);
        state.PauseTiming();
        pipeline.reset();
        state.ResumeTiming();
    }
}

BENCHMARK(AsyncCreateBaseline)->Name("gfx_pipeline_async_create/baseline")->Unit(benchmark::kMicrosecond)->Iterations(2000);
BENCHMARK(AsyncCreateLayer)->Name("gfx_pipeline_async_create/layer")->Unit(benchmark::kMicrosecond)->Iterations(2000);

}  // namespace
}  // namespace gfx::bench
