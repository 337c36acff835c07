#pragma once
// What the pipeline and draw benchmarks share: the tests' compiled shaders, and a scene of the game
// pipelines (two pipelines of the 74-resource signature with a binding whose variables are set).
#include <vector>

#include "bench_device.h"
#include "gfx/pipeline_state.h"
#include "gfx/resource_signature.h"

namespace gfx::bench {

Ref<Shader> LoadBenchShader(RenderDevice& device, const char* name, SHADER_TYPE type);

struct GameScene {
    Ref<PipelineResourceSignature> signature;
    Ref<PipelineState> pipelines[2];  // differ in culling, so alternating them rebinds
    Ref<ShaderResourceBinding> binding;
    // The four constant blocks each draw maps: system, float, bool and loop, fetch.
    Ref<Buffer> constants[4];
    Ref<Buffer> memory;
    std::vector<Ref<BufferView>> memory_ranges;
    Ref<Texture> texture;
    Ref<TextureView> array_view;
    Ref<Sampler> sampler;
    Ref<Texture> target;
};

// A pipeline of game.vert and game.frag under `signature`, drawing points into one RGBA8 target.
GraphicsPipelineStateCreateInfo GamePipelineInfo(RenderDevice& device, const Ref<PipelineResourceSignature>& signature);

// Null members when the device is missing or a creation failed.
GameScene MakeGameScene(RenderDevice& device, DeviceContext& context);
// Constants of ones: the game shaders then place their point inside the target.
void FillConstants(void* mapped, std::uint64_t size);
// Maps each constant block once, so that draws of a new frame read memory of that frame.
void MapConstants(DeviceContext& context, GameScene& scene);
// One draw as a game draw reduces to on the layer: the pipeline, each constant block mapped with
// discard and filled from `data`, the viewport, the scissor and the draw.
void RecordGameDraw(DeviceContext& context, GameScene& scene, const std::uint8_t* data, std::size_t size,
                    const Viewport& viewport, const Rect& scissor);

}  // namespace gfx::bench
