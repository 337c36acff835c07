// Asynchronous pipeline creation against a synchronous creation of the same pipeline.
#include <benchmark/benchmark.h>

#include "bench_ratio.h"
#include "bench_rounds.h"
#include "pipeline_game_signature.h"
#include "gfx/thread_pool.h"
#include "pipeline_bench_support.h"

namespace gfx::bench {
namespace {

const bool kGoals = [] {
    stagefire::bench::SetGoal("gfx_pipeline_async_create/layer", 0.05);
    // The link must cost a fraction of the compile it stands in for.
    stagefire::bench::SetGoal("gfx_pipeline_link/linked", 0.25);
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

// A game pipeline of the shared signature; `variant` is a depth bias, which no part holds, so the
// whole pipeline is one the driver has not seen while the parts are found again.
GraphicsPipelineStateCreateInfo GamePipeline(RenderDevice& device, const Ref<PipelineResourceSignature>& signature,
                                             std::int32_t variant, bool link) {
    GraphicsPipelineStateCreateInfo info = GamePipelineInfo(device, signature);
    info.Flags = link ? PSO_CREATE_FLAG_LINK_FROM_PARTS : PSO_CREATE_FLAG_NONE;
    info.GraphicsPipeline.RasterizerDesc.ScissorEnable = true;
    info.GraphicsPipeline.RasterizerDesc.DepthBias = variant;
    return info;
}

// Creation until ready of a pipeline whose four parts are cached, against a synchronous whole
// creation of the same pipeline.
void LinkPipeline(benchmark::State& state, bool link) {
    BenchDevice& b = GetBenchDevice();
    if (!b.device || !b.device->GetShaderCompilationThreadPool() || !b.device->SupportsPipelineLibraries()) {
        return state.SkipWithError("no pipeline libraries");
    }
    const Ref<PipelineResourceSignature> signature = b.device->CreatePipelineResourceSignature(test::GamePipelineSignature());
    ThreadPool& pool = *b.device->GetShaderCompilationThreadPool();
    pool.Hold(true);  // whole pipelines of linked ones stay queued, and go with their pipeline
    Ref<PipelineState> parts = b.device->CreateGraphicsPipelineState(GamePipeline(*b.device, signature, 0, true));
    if (!parts || !parts->linked()) {
        pool.Hold(false);
        return state.SkipWithError("the pipeline was not linked");
    }
    std::int32_t variant = link ? 100000 : 200000;
    for (auto _ : state) {
        state.PauseTiming();
        const GraphicsPipelineStateCreateInfo info = GamePipeline(*b.device, signature, ++variant, link);
        state.ResumeTiming();
        Ref<PipelineState> pipeline = b.device->CreateGraphicsPipelineState(info);
        while (pipeline->GetStatus() == PIPELINE_STATE_STATUS_COMPILING) {
        }
        state.PauseTiming();
        pipeline.reset();
        // A destroyed pipeline is released once the GPU is past it, as a frame's end finds out in
        // the game. The loop ends no frame: without this every destroyed pipeline's driver memory
        // stayed held, and each timed creation, of either kind, met only pages never touched.
        b.device->IdleGPU();
        state.ResumeTiming();
    }
    parts.reset();
    pool.Hold(false);
}

BENCHMARK_CAPTURE(LinkPipeline, whole, false)->Name("gfx_pipeline_link/baseline")->Unit(benchmark::kMicrosecond)->Iterations(stagefire::bench::RunCount(100));
BENCHMARK_CAPTURE(LinkPipeline, linked, true)->Name("gfx_pipeline_link/linked")->Unit(benchmark::kMicrosecond)->Iterations(stagefire::bench::RunCount(100));

BENCHMARK(AsyncCreateBaseline)->Name("gfx_pipeline_async_create/baseline")->Unit(benchmark::kMicrosecond)->Iterations(stagefire::bench::RunCount(670));
BENCHMARK(AsyncCreateLayer)->Name("gfx_pipeline_async_create/layer")->Unit(benchmark::kMicrosecond)->Iterations(stagefire::bench::RunCount(670));

}  // namespace
}  // namespace gfx::bench
