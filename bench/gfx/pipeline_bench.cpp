// Asynchronous pipeline creation against a synchronous creation of the same pipeline.
#include <benchmark/benchmark.h>

#include <cstring>
#include <fstream>
#include <vector>

#include "bench_device.h"
#include "bench_ratio.h"
#include "gfx/pipeline_state.h"
#include "gfx/thread_pool.h"

namespace gfx::bench {
namespace {

const bool kGoals = [] {
    stagefire::bench::SetGoal("gfx_pipeline_async_create/layer", 0.05);
    return true;
}();

Ref<Shader> Load(RenderDevice& device, const char* name, SHADER_TYPE type) {
    std::ifstream file(std::string(GFX_BENCH_SHADER_DIR) + "/" + name + ".spv", std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    std::vector<std::uint32_t> words(bytes.size() / 4);
    std::memcpy(words.data(), bytes.data(), words.size() * 4);
    ShaderCreateInfo info;
    info.Desc.Name = name;
    info.Desc.ShaderType = type;
    info.ByteCode = words.data();
    info.ByteCodeSize = words.size() * 4;
    return device.CreateShader(info);
}

GraphicsPipelineStateCreateInfo PointPipeline(RenderDevice& device, std::int32_t variant) {
    GraphicsPipelineStateCreateInfo info;
    info.PSODesc.Name = "bench";
    info.PSODesc.ResourceLayout.DefaultVariableType = SHADER_RESOURCE_VARIABLE_TYPE_MUTABLE;
    info.pVS = Load(device, "point.vert", SHADER_TYPE_VERTEX);
    info.pPS = Load(device, "colour.frag", SHADER_TYPE_PIXEL);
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

BENCHMARK(AsyncCreateBaseline)->Name("gfx_pipeline_async_create/baseline")->Unit(benchmark::kMicrosecond)->Iterations(20);
BENCHMARK(AsyncCreateLayer)->Name("gfx_pipeline_async_create/layer")->Unit(benchmark::kMicrosecond)->Iterations(20);

}  // namespace
}  // namespace gfx::bench
