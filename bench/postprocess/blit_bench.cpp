// The Blitter's cost per blit against the same graphics-layer calls made by hand with a pipeline and
// binding held by the caller: 10,000 colour blits in one frame, two sources and two rectangles in turn.
#include <benchmark/benchmark.h>

#include <cstring>

#include "bench_ratio.h"
#include "bench_rounds.h"
#include "blit.h"
#include "gfx/bench_device.h"
#include "gfx/pipeline_state.h"
#include "gfx/sampler.h"
#include "gfx/texture.h"
#include "glsl.h"

namespace devuvo_z_avezirod::bench {
namespace {

// Lets the Blitter take at most 1.3 times as long as the hand-made calls. The name has to match
// the one BlitterBlits is registered under below.
const bool kGoals = [] {
    stagefire::bench::SetGoal("postprocess_blit/blitter", 1.3);
    return true;
}();

constexpr int kBlits = 10000;
constexpr std::uint32_t kSize = 64;

// What both benchmarks draw with. Index k picks a source, a source rectangle and a target
// rectangle together; the two rectangles of a pair have the same size, and all of them lie inside
// the 64 by 64 textures (the second target rectangle ends at 56, 44).
struct Scene {
    gfx::Ref<gfx::Texture> sources[2];
    gfx::Ref<gfx::Texture> target;
    BlitSourceRect from[2] = {{0, 0, 32, 32}, {8, 4, 40, 24}};
    BlitTargetRect to[2] = {{0, 0, 32, 32}, {16, 20, 40, 24}};
};

Scene MakeScene(gfx::RenderDevice& device) {
    Scene scene;
    gfx::TextureDesc desc;
    desc.Name = "blit bench source";
    desc.Width = desc.Height = kSize;
    desc.Format = gfx::TEX_FORMAT_RGBA8_UNORM;
    // One description serves the sources, which are read by the shader, and the target, which is
    // rendered to, so it carries both flags.
    desc.BindFlags = gfx::BIND_SHADER_RESOURCE | gfx::BIND_RENDER_TARGET;
    for (gfx::Ref<gfx::Texture>& source : scene.sources) source = device.CreateTexture(desc);
    desc.Name = "blit bench target";
    scene.target = device.CreateTexture(desc);
    return scene;
}

// Closes the frame and waits for the device. Both loops call it with the timer paused, so that
// neither result includes submitting or finishing the work and one iteration's blits don't pile up
// behind the next.
void EndFrame(gfx::DeviceContext& context) {
    context.Flush();
    context.FinishFrame();
    context.WaitForIdle();
}

// Device, blitter and textures are set up before the loop, and a failure there skips the
// benchmark. One iteration is 10,000 blits, so a result of 1 ms means 100 ns per blit.
void BlitterBlits(benchmark::State& state) {
    gfx::bench::BenchDevice& b = gfx::bench::GetBenchDevice();
    if (!b.device) return state.SkipWithError("no device");
    Blitter blitter;
    if (!blitter.Initialize(b.device.get())) return state.SkipWithError("no blitter");
    Scene scene = MakeScene(*b.device);
    gfx::TextureView* target = scene.target->GetDefaultView(gfx::TEXTURE_VIEW_RENDER_TARGET);
    gfx::TextureView* sources[2] = {scene.sources[0]->GetDefaultView(gfx::TEXTURE_VIEW_SHADER_RESOURCE),
                                    scene.sources[1]->GetDefaultView(gfx::TEXTURE_VIEW_SHADER_RESOURCE)};
    const BlitOptions options;
    for (auto _ : state) {
        for (int i = 0; i < kBlits; ++i) {
            // Alternates 0 and 1, so the source and both rectangles differ from those of the blit
            // before.
            const int k = i & 1;
            blitter.Blit(b.context.get(), sources[k], BlitMode::kColor, scene.from[k], target, scene.to[k], options);
        }
        state.PauseTiming();
        EndFrame(*b.context);
        state.ResumeTiming();
    }
}

// The colour blit's pipeline and binding made here, as a caller that keeps its own would.
struct HandMade {
    gfx::Ref<gfx::PipelineState> pipeline;
    gfx::Ref<gfx::ShaderResourceBinding> binding;
    gfx::Ref<gfx::Buffer> constants;
    // Comes from binding and is used only while that is held. Null also tells HandMadeBlits that
    // MakeHandMade failed.
    gfx::ShaderResourceVariable* source = nullptr;
};

// Compiles one GLSL stage, 0 for vertex and any other value for pixel. It returns an empty
// reference when compilation yields no words. The create info only points into words, which
// therefore has to live until CreateShader returns.
gfx::Ref<gfx::Shader> Shader(gfx::RenderDevice& device, std::uint32_t stage, std::string_view source) {
    const std::vector<std::uint32_t> words = CompileGlsl(stage, source, "blit bench");
    gfx::ShaderCreateInfo info;
    info.Desc.Name = "blit bench shader";
    info.Desc.ShaderType = stage == 0 ? gfx::SHADER_TYPE_VERTEX : gfx::SHADER_TYPE_PIXEL;
    info.Desc.UseCombinedTextureSamplers = true;
    info.ByteCode = words.data();
    info.ByteCodeSize = words.size() * 4;
    return words.empty() ? gfx::Ref<gfx::Shader>() : device.CreateShader(info);
}

// Builds the pipeline first, then the constant buffer, then the binding, since each step needs the
// one before. On a failed shader or pipeline it returns an empty HandMade, whose source is null.
HandMade MakeHandMade(gfx::RenderDevice& device) {
    HandMade made;
    gfx::GraphicsPipelineStateCreateInfo info;
    info.PSODesc.Name = "blit bench pipeline";
    info.pVS = Shader(device, 0, BlitVertexShaderSource());
    info.pPS = Shader(device, 1, BlitPixelShaderSource(BlitShaderTable()[0]));
    info.GraphicsPipeline.NumRenderTargets = 1;
    // Has to agree with the format MakeScene gives the target texture.
    info.GraphicsPipeline.RTVFormats[0] = gfx::TEX_FORMAT_RGBA8_UNORM;
    info.GraphicsPipeline.RasterizerDesc.CullMode = gfx::CULL_MODE_NONE;
    info.GraphicsPipeline.RasterizerDesc.ScissorEnable = true;
    info.GraphicsPipeline.DepthStencilDesc.DepthEnable = false;
    // Dynamic, because the loop puts a different texture into the same binding before each draw.
    info.PSODesc.ResourceLayout.Variables.push_back(
        {gfx::SHADER_TYPE_PIXEL, "source", gfx::SHADER_RESOURCE_VARIABLE_TYPE_DYNAMIC});
    gfx::ImmutableSamplerDesc linear;
    linear.ShaderStages = gfx::SHADER_TYPE_PIXEL;
    linear.SamplerOrTextureName = "source";
    info.PSODesc.ResourceLayout.ImmutableSamplers.push_back(linear);
    if (!info.pVS || !info.pPS) return {};
    made.pipeline = device.CreateGraphicsPipelineState(info);
    if (!made.pipeline || made.pipeline->GetStatus() != gfx::PIPELINE_STATE_STATUS_READY) return {};
    made.constants = device.CreateBuffer(
        {"blit bench constants", sizeof(BlitConstants), gfx::BIND_UNIFORM_BUFFER, gfx::USAGE_DYNAMIC, gfx::CPU_ACCESS_WRITE});
    // The constant buffer stays the same for all blits, so it is set once on the pipeline, before
    // the binding is created from it. Only its contents change from draw to draw.
    made.pipeline->GetStaticVariableByName(gfx::SHADER_TYPE_PIXEL, "BlitConstants")->Set(made.constants.get());
    made.binding = made.pipeline->CreateShaderResourceBinding(true);
    made.source = made.binding->GetVariableByName(gfx::SHADER_TYPE_PIXEL, "source");
    return made;
}

void HandMadeBlits(benchmark::State& state) {
    gfx::bench::BenchDevice& b = gfx::bench::GetBenchDevice();
    if (!b.device) return state.SkipWithError("no device");
    HandMade made = MakeHandMade(*b.device);
    if (!made.source) return state.SkipWithError("no pipeline");
    Scene scene = MakeScene(*b.device);
    gfx::DeviceContext& context = *b.context;
    gfx::TextureView* target = scene.target->GetDefaultView(gfx::TEXTURE_VIEW_RENDER_TARGET);
    gfx::TextureView* sources[2] = {scene.sources[0]->GetDefaultView(gfx::TEXTURE_VIEW_SHADER_RESOURCE),
                                    scene.sources[1]->GetDefaultView(gfx::TEXTURE_VIEW_SHADER_RESOURCE)};
    for (auto _ : state) {
        for (int i = 0; i < kBlits; ++i) {
            const int k = i & 1;
            // Starts from zeros, so the elements not assigned below, such as options[0] and
            // scale[1], are zero in each blit.
            BlitConstants constants{};
            // Copies from the start of the rectangle as many bytes as source_origin holds, so this
            // depends on the member order of BlitSourceRect.
            std::memcpy(constants.source_origin, &scene.from[k], sizeof constants.source_origin);
            constants.target_origin[0] = scene.to[k].x;
            constants.target_origin[1] = scene.to[k].y;
            constants.target_origin[2] = static_cast<std::int32_t>(scene.to[k].width);
            constants.target_origin[3] = static_cast<std::int32_t>(scene.to[k].height);
            constants.options[1] = 1;
            constants.options[2] = -1;
            constants.options[3] = kIdentitySwizzle;
            constants.scale[0] = 1.0f;
            constants.scale[2] = 1.0f;
            // Discarding gives each blit new memory for its constants; the draws already recorded
            // in this frame keep reading their own.
            void* mapped = context.MapBuffer(made.constants.get(), gfx::MAP_WRITE, gfx::MAP_FLAG_DISCARD);
            std::memcpy(mapped, &constants, sizeof constants);
            context.UnmapBuffer(made.constants.get(), gfx::MAP_WRITE);
            // Has to come before CommitShaderResources, which binds whatever texture the variable
            // holds at that point.
            made.source->Set(sources[k]);
            context.SetRenderTargets(1, &target, nullptr, gfx::RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
            const gfx::Viewport viewport{static_cast<float>(scene.to[k].x), static_cast<float>(scene.to[k].y),
                                         static_cast<float>(scene.to[k].width), static_cast<float>(scene.to[k].height),
                                         0, 1};
            context.SetViewports(1, &viewport);
            // A scissor rectangle takes edges where the viewport takes a size: the second target
            // rectangle, 40 by 24 at 16, 20, becomes 16, 20, 56, 44.
            const gfx::Rect scissor{scene.to[k].x, scene.to[k].y,
                                    scene.to[k].x + static_cast<std::int32_t>(scene.to[k].width),
                                    scene.to[k].y + static_cast<std::int32_t>(scene.to[k].height)};
            context.SetScissorRects(1, &scissor);
            context.SetPipelineState(made.pipeline.get());
            context.CommitShaderResources(made.binding.get(), gfx::RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
            // Three vertices and one instance, with no vertex buffer bound: the vertex shader has
            // to make the positions itself.
            context.Draw({3, 1});
        }
        state.PauseTiming();
        EndFrame(context);
        state.ResumeTiming();
    }
}

BENCHMARK(HandMadeBlits)->Name("postprocess_blit/baseline")->Unit(benchmark::kMillisecond)->MinTime(stagefire::bench::RunTime(0.17));
BENCHMARK(BlitterBlits)->Name("postprocess_blit/blitter")->Unit(benchmark::kMillisecond)->MinTime(stagefire::bench::RunTime(0.17));

}  // namespace
}  // namespace devuvo_z_avezirod::bench
