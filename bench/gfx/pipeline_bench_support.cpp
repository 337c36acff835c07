/*
 * Builds what the drawing and pipeline benchmarks share: shaders read from SPIR-V files, the
 * description of a game-like pipeline, and a scene with two pipelines, constant buffers, textures
 * and a filled binding. MakeGameScene has to come first, and it returns an empty scene if the
 * signature or a pipeline fails, which callers detect by the missing binding. The constant buffers
 * have no contents until MapConstants or a caller's own mapping fills them, so that comes before
 * any draw.
 */
#include "pipeline_bench_support.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <string>

#include "gfx/sampler.h"
#include "pipeline_game_signature.h"

namespace gfx::bench {

// The bytes are copied into 32-bit words, the unit of SPIR-V, and up to three odd bytes at the end
// are dropped. A file that cannot be opened yields a size of 0. The words are freed on return, so
// CreateShader has to take what it needs during the call.
Ref<Shader> LoadBenchShader(RenderDevice& device, const char* name, SHADER_TYPE type) {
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

namespace {

Ref<Buffer> DynamicBuffer(RenderDevice& device, std::uint64_t size) {
    BufferDesc desc;
    desc.Name = "constants";
    desc.Size = size;
    desc.Usage = USAGE_DYNAMIC;
    desc.CPUAccessFlags = CPU_ACCESS_WRITE;
    desc.BindFlags = BIND_UNIFORM_BUFFER;
    return device.CreateBuffer(desc);
}

}  // namespace

// Reads both shaders from disk on every call, so it belongs outside timed code. Callers change the
// rasterizer state and flags afterwards to get variants.
GraphicsPipelineStateCreateInfo GamePipelineInfo(RenderDevice& device, const Ref<PipelineResourceSignature>& signature) {
    GraphicsPipelineStateCreateInfo info;
    info.PSODesc.Name = "game";
    info.ResourceSignatures = {signature};
    info.pVS = LoadBenchShader(device, "game.vert", SHADER_TYPE_VERTEX);
    info.pPS = LoadBenchShader(device, "game.frag", SHADER_TYPE_PIXEL);
    info.GraphicsPipeline.NumRenderTargets = 1;
    info.GraphicsPipeline.RTVFormats[0] = TEX_FORMAT_RGBA8_UNORM;
    info.GraphicsPipeline.PrimitiveTopology = PRIMITIVE_TOPOLOGY_POINT_LIST;
    info.GraphicsPipeline.DepthStencilDesc.DepthEnable = false;
    return info;
}

GameScene MakeGameScene(RenderDevice& device, DeviceContext& context) {
    GameScene scene;
    scene.signature = device.CreatePipelineResourceSignature(test::GamePipelineSignature());
    if (!scene.signature) return {};
    GraphicsPipelineStateCreateInfo info = GamePipelineInfo(device, scene.signature);
    for (int i = 0; i < 2; ++i) {
        // The cull mode only makes the pipelines differ. Culling applies to polygons, so the
        // points are drawn the same with either.
        info.GraphicsPipeline.RasterizerDesc.CullMode = i == 0 ? CULL_MODE_NONE : CULL_MODE_BACK;
        scene.pipelines[i] = device.CreateGraphicsPipelineState(info);
        // Creation here is synchronous, so anything but ready counts as a failure.
        if (!scene.pipelines[i] || scene.pipelines[i]->GetStatus() != PIPELINE_STATE_STATUS_READY) return {};
    }
    // Sizes of the four blocks a draw maps.
    const std::uint64_t sizes[4] = {64, 256, 64, 128};
    // The index is the block's identity: 0, 2 and 3 go to static variables and 1 to the binding.
    // The discard baseline also takes its offsets in this order.
    for (int i = 0; i < 4; ++i) scene.constants[i] = DynamicBuffer(device, sizes[i]);
    BufferDesc memory_desc;
    memory_desc.Name = "guest memory";
    memory_desc.Size = 4096;
    memory_desc.BindFlags = BIND_SHADER_RESOURCE;
    scene.memory = device.CreateBuffer(memory_desc);
    for (std::uint64_t i = 0; i < 4; ++i) {
        // Four ranges of 1024 bytes cover the 4096 exactly; RawGameSet repeats this split.
        scene.memory_ranges.push_back(scene.memory->CreateView({"range", BUFFER_VIEW_SHADER_RESOURCE, i * 1024, 1024}));
    }
    DeviceObject* ranges[4] = {scene.memory_ranges[0].get(), scene.memory_ranges[1].get(), scene.memory_ranges[2].get(),
                               scene.memory_ranges[3].get()};
    for (const SHADER_TYPE stage : {SHADER_TYPE_VERTEX, SHADER_TYPE_PIXEL}) {
        // Static variables live on the signature, so they are filled before the binding is created
        // from it further down.
        scene.signature->GetStaticVariableByName(stage, "XeSharedMemory")->SetArray(ranges, 0, 4);
        scene.signature->GetStaticVariableByName(stage, "XeSystemConstants")->Set(scene.constants[0].get());
        scene.signature->GetStaticVariableByName(stage, "XeBoolLoopConstants")->Set(scene.constants[2].get());
        scene.signature->GetStaticVariableByName(stage, "XeFetchConstants")->Set(scene.constants[3].get());
    }
    TextureDesc texture_desc;
    texture_desc.Name = "texture";
    texture_desc.Width = texture_desc.Height = 4;
    texture_desc.Format = TEX_FORMAT_RGBA8_UNORM;
    texture_desc.BindFlags = BIND_SHADER_RESOURCE;
    scene.texture = device.CreateTexture(texture_desc, nullptr);
    TextureViewDesc array_desc;
    array_desc.Name = "as array";
    array_desc.ViewType = TEXTURE_VIEW_SHADER_RESOURCE;
    array_desc.TextureDim = RESOURCE_DIM_TEX_2D_ARRAY;
    scene.array_view = scene.texture->CreateView(array_desc);
    scene.sampler = device.CreateSampler({});
    scene.binding = scene.signature->CreateShaderResourceBinding(true);
    for (const SHADER_TYPE stage : {SHADER_TYPE_VERTEX, SHADER_TYPE_PIXEL}) {
        scene.binding->GetVariableByName(stage, "XeFloatConstants")->Set(scene.constants[1].get());
    }
    scene.binding->GetVariableByName(SHADER_TYPE_PIXEL, "xe_ps_t0")->Set(scene.array_view.get());
    scene.binding->GetVariableByName(SHADER_TYPE_PIXEL, "xe_ps_t1")->Set(scene.array_view.get());
    scene.binding->GetVariableByName(SHADER_TYPE_PIXEL, "xe_ps_s0")->Set(scene.sampler.get());
    texture_desc.Name = "target";
    texture_desc.Width = texture_desc.Height = 64;
    // The target is left untransitioned: the layer does it in SetRenderTargets, the raw path in
    // MakeRawTarget.
    texture_desc.BindFlags = BIND_RENDER_TARGET;
    scene.target = device.CreateTexture(texture_desc, nullptr);
    // The texture becomes readable once, as a frame's earlier work would leave it.
    StateTransitionDesc readable(scene.texture.get(), RESOURCE_STATE_UNKNOWN, RESOURCE_STATE_SHADER_RESOURCE);
    context.TransitionResourceStates(1, &readable);
    return scene;
}

// `size` is in bytes, so 256 fills 64 floats; a remainder below four bytes is left alone.
void FillConstants(void* mapped, std::uint64_t size) {
    auto* floats = static_cast<float*>(mapped);
    std::fill(floats, floats + size / 4, 1.0f);  // the point lands inside the target: w = 1
}

void MapConstants(DeviceContext& context, GameScene& scene) {
    for (const Ref<Buffer>& buffer : scene.constants) {
        FillConstants(context.MapBuffer(buffer.get(), MAP_WRITE, MAP_FLAG_DISCARD), buffer->GetDesc().Size);
    }
}

// Commits no binding and sets no target, so the caller does both beforehand. Copies no more than
// `size` bytes: a 256-byte block given 128 has only its first half written.
void RecordGameDraw(DeviceContext& context, GameScene& scene, const std::uint8_t* data, std::size_t size,
                    const Viewport& viewport, const Rect& scissor) {
    context.SetPipelineState(scene.pipelines[0].get());
    for (const Ref<Buffer>& buffer : scene.constants) {
        void* mapped = context.MapBuffer(buffer.get(), MAP_WRITE, MAP_FLAG_DISCARD);
        std::memcpy(mapped, data, std::min<std::size_t>(buffer->GetDesc().Size, size));
        context.UnmapBuffer(buffer.get(), MAP_WRITE);
    }
    context.SetViewports(1, &viewport);
    context.SetScissorRects(1, &scissor);
    context.Draw({1});
}

}  // namespace gfx::bench
