// The CPU time of one whole frame of the stand-in scene's kind with the pipelines ready, unthreaded
// and headless: the commands a captured frame makes (a clear of colour and depth, four draws, the
// resolve into the front buffer, the frame end) executed by the renderer's executor, and the frame
// submitted without a present. The baseline records the same clear, four draws, resolve copy and
// submission directly on the graphics layer, with the layer's game scene.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <bit>
#include <iterator>
#include <chrono>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "bench_ratio.h"
#include "devuvo_z_avezirod/src/executor.h"
#include "devuvo_z_avezirod/src/renderer_state.h"
#include "devuvo_z_avezirod/src/renderer_statics.h"
#include "devuvo_z_avezirod/src/state.h"
#include "generated/standin/standin_scene.h"
#include "gfx/pipeline_bench_support.h"
#include "renderer_device/renderer_bench_device.h"
#include "rex/graphics/gpu_register_info.h"
#include "runtime/memory.h"
#include "tests/devuvo_z_avezirod/draw_fixtures.h"
#include "tests/devuvo_z_avezirod/draw_picture.h"

namespace {

namespace dza = devuvo_z_avezirod;
namespace renderer = devuvo_z_avezirod::renderer;
namespace regs = rex::graphics::registers;
namespace reg = rex::graphics::draw_util::reg;

constexpr std::uint32_t kWidth = standin::kSceneWidth, kHeight = standin::kSceneHeight;
constexpr std::uint32_t kVertices = 0x30000;           // physical: the triangle the draws share
constexpr std::uint32_t kFrontBufferPixels = 0x400000;  // physical: the resolve's destination
constexpr int kDraws = 4;

const bool kGoals = [] {
    stagefire::bench::SetGoal("renderer_frame/executor", 5.0);
    return true;
}();

dza::ShaderProgram Program(std::vector<std::uint32_t> words) {
    dza::ShaderProgram program;
    program.hash = dza::MicrocodeHash(words.data(), static_cast<std::uint32_t>(words.size()));
    program.microcode = std::move(words);
    return program;
}

// The next frame's command buffer is begun outside both sides' timing: resetting the last one's pool
// is the driver's cost, and waiting for the GPU is not the CPU's.
void AfterSubmission(dza::Device& device) {
    device.context->WaitForIdle();
    device.context->GetVkCommandBuffer();
}

// The register state the scene's calls leave before its draws, in 1280x720 targets.
void SetFrameRegisters(rex::graphics::GpuRegisterFile& r) {
    devuvo_z_avezirod::test::SetPictureRegisters(r);
    r[reg::RB_SURFACE_INFO] = kWidth;
    r[reg::PA_CL_VPORT_XSCALE] = dza::test::FloatBits(kWidth / 2.0f);
    r[reg::PA_CL_VPORT_XOFFSET] = dza::test::FloatBits(kWidth / 2.0f);
    r[reg::PA_CL_VPORT_YSCALE] = dza::test::FloatBits(-(kHeight / 2.0f));
    r[reg::PA_CL_VPORT_YOFFSET] = dza::test::FloatBits(kHeight / 2.0f);
    r[reg::PA_SC_WINDOW_SCISSOR_BR] = kWidth | kHeight << 16;
    r[reg::PA_SC_SCREEN_SCISSOR_BR] = kWidth | kHeight << 16;
    dza::test::SetVertexFetch(r, 0, kVertices, 3 * sizeof(dza::test::Vertex));
    r[regs::VGT_DRAW_INITIATOR] = 4 | 2u << 6 | 3u << 16;  // a triangle list, auto-indexed
}

// One captured frame's commands: surfaces as the scene's objects describe them, each draw with the
// writes of its own pixel constant, the resolve into a linear 1280x720 k_8_8_8_8 front buffer.
struct FrameCommands {
    dza::ShaderProgram vertex = Program(dza::test::TransformingVertexShader());
    dza::ShaderProgram pixel = Program(dza::test::ConstantColorPixelShader());
    std::vector<dza::RenderCommand> commands;

    FrameCommands() {
        const dza::GuestSurface color{0x3000, kWidth, 0, kWidth, kHeight, 0};
        const dza::GuestSurface depth{0x4000, kWidth, 800, kWidth, kHeight, 1};
        dza::RenderCommand clear;
        clear.kind = dza::RenderCommandKind::kClear;
        clear.arguments[1] = 0x1 | 0x10 | 0x20;  // colour target 0, depth and stencil
        clear.surfaces[0] = color;
        clear.surfaces[dza::kDepthSurface] = depth;
        clear.has_clear_color = 1;
        for (int c = 0; c < 4; ++c) clear.clear_color[c] = std::bit_cast<std::uint32_t>(standin::kSceneClearColor[c]);
        clear.float_argument = standin::kSceneClearDepth;
        commands.push_back(clear);
        for (int i = 0; i < kDraws; ++i) {
            dza::RenderCommand draw;
            draw.kind = dza::RenderCommandKind::kDraw;
            draw.surfaces[0] = color;
            draw.surfaces[dza::kDepthSurface] = depth;
            draw.vertex_program = &vertex;
            draw.pixel_program = &pixel;
            draw.register_writes = {dza::kRunHostOrder << 24 | 4, regs::SHADER_CONSTANT_256_X};
            for (const float c : standin::kSceneShapes[i].color) draw.register_writes.push_back(std::bit_cast<std::uint32_t>(c));
            commands.push_back(draw);
        }
        dza::RenderCommand resolve;
        resolve.kind = dza::RenderCommandKind::kResolve;
        resolve.surfaces[0] = color;
        resolve.has_texture = 1;
        constexpr std::uint32_t kTextureType = 2, kFormat8888 = 6, kEndian8In32 = 2, kDimension2D = 1;
        const std::uint32_t fetch[6] = {kTextureType | (kWidth / 32) << 22, kFormat8888 | kEndian8In32 << 6 | kFrontBufferPixels,
                                        (kWidth - 1) | (kHeight - 1) << 13, (0 | 1 << 3 | 2 << 6 | 3 << 9) << 1, 0,
                                        kDimension2D << 9};
        std::memcpy(resolve.texture_fetch, fetch, sizeof fetch);
        commands.push_back(resolve);
        dza::RenderCommand end;
        end.kind = dza::RenderCommandKind::kFrameEnd;
        end.commands_in_frame = static_cast<std::uint32_t>(commands.size() + 1);
        commands.push_back(end);
    }

    // True when every draw was drawn and the resolve copied.
    bool Run(std::uint32_t frame) {
        for (dza::RenderCommand& command : commands) {
            command.frame = frame;
            if (command.kind == dza::RenderCommandKind::kFrameEnd && renderer::Executor().resolves != 1) return false;
            renderer::Execute(command);
        }
        return renderer::Executor().frame_draws.drawn == kDraws;
    }
};

void ExecutorFrame(benchmark::State& state) {
    if (!dza::bench::RendererReady()) return state.SkipWithError("no Vulkan device");
    dza::Device& device = *renderer::device;
    rex::memory::Memory& memory = *dza::bench::RendererMemory();
    memory.InvalidatePhysicalMemory(kVertices, 3 * sizeof(dza::test::Vertex), true);
    std::memcpy(memory.physical_membase() + kVertices, dza::test::kNear.data(), 3 * sizeof(dza::test::Vertex));
    // Other benchmarks' commands may have left registers of their own.
    std::fill(std::begin(renderer::register_file->values), std::end(renderer::register_file->values), 0u);
    SetFrameRegisters(*renderer::register_file);
    auto frame = std::make_unique<FrameCommands>();
    // Translations and pipelines are made on worker threads: frames until a whole one draws and resolves.
    std::uint32_t number = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    bool ready = false;
    while (!ready && std::chrono::steady_clock::now() < deadline) {
        ready = frame->Run(++number);
        device.SubmitWithoutPresent();
        AfterSubmission(device);
        if (!ready) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (!ready) return state.SkipWithError("the frame was not drawn and resolved");
    for (auto _ : state) {
        const bool whole = frame->Run(++number);
        device.SubmitWithoutPresent();
        state.PauseTiming();
        if (!whole) state.SkipWithError("a frame was not drawn and resolved whole");
        AfterSubmission(device);
        state.ResumeTiming();
    }
}

void LayerFrame(benchmark::State& state) {
    dza::Device* device = dza::bench::BenchDevice();
    gfx::bench::GameScene scene =
        device ? gfx::bench::MakeGameScene(*device->render_device, *device->context) : gfx::bench::GameScene{};
    if (!scene.binding) return state.SkipWithError("no game scene");
    gfx::DeviceContext& context = *device->context;
    gfx::TextureDesc desc = scene.target->GetDesc();
    desc.Name = "front buffer";
    desc.BindFlags = gfx::BIND_SHADER_RESOURCE;
    const gfx::Ref<gfx::Texture> front_buffer = device->render_device->CreateTexture(desc, nullptr);
    if (!front_buffer) return state.SkipWithError("no front buffer");
    std::uint8_t data[1024];
    gfx::bench::FillConstants(data, sizeof(data));
    const gfx::Viewport viewport{0, 0, static_cast<float>(desc.Width), static_cast<float>(desc.Height), 0, 1};
    const gfx::Rect scissor{0, 0, static_cast<std::int32_t>(desc.Width), static_cast<std::int32_t>(desc.Height)};
    gfx::TextureView* target = scene.target->GetDefaultView(gfx::TEXTURE_VIEW_RENDER_TARGET);
    gfx::CopyTextureAttribs copy;
    copy.pSrcTexture = scene.target.get();
    copy.pDstTexture = front_buffer.get();
    device->SubmitWithoutPresent();
    AfterSubmission(*device);
    for (auto _ : state) {
        context.SetRenderTargets(1, &target, nullptr, gfx::RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
        context.ClearRenderTarget(target, standin::kSceneClearColor.data(), gfx::RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
        context.CommitShaderResources(scene.binding.get(), gfx::RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
        for (int i = 0; i < kDraws; ++i) gfx::bench::RecordGameDraw(context, scene, data, sizeof(data), viewport, scissor);
        context.CopyTexture(copy);
        device->SubmitWithoutPresent();
        state.PauseTiming();
        AfterSubmission(*device);
        gfx::bench::MapConstants(context, scene);
        state.ResumeTiming();
    }
    context.WaitForIdle();
}

BENCHMARK(LayerFrame)->Name("renderer_frame/baseline")->Unit(benchmark::kMicrosecond);
BENCHMARK(ExecutorFrame)->Name("renderer_frame/executor")->Unit(benchmark::kMicrosecond);

}  // namespace
