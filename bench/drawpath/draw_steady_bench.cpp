// A steady frame of the draw path: 10,000 draws through DrawPath::Draw with one pipeline and one
// target, each with new float constants, against the layer calls such draws reduce to recorded
// directly: the pipeline, four constant blocks mapped with discard, the viewport, the scissor and the
// draw (the blocks of the layer's own game scene, the shared binding committed once a frame).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "bench_ratio.h"
#include "draw.h"
#include "gfx/pipeline_bench_support.h"
#include "renderer_device/renderer_bench_device.h"
#include "rex/graphics/gpu_register_file.h"
#include "rex/graphics/gpu_register_info.h"
#include "runtime/memory.h"
#include "state_programs.h"
#include "targets.h"
#include "tests/devuvo_z_avezirod/draw_fixtures.h"
#include "tests/devuvo_z_avezirod/draw_picture.h"

namespace devuvo_z_avezirod::bench {
namespace {

namespace regs = rex::graphics::registers;

constexpr int kDraws = 10000;
constexpr std::uint32_t kVertices = 0x30000;

const bool kGoals = [] {
    stagefire::bench::SetGoal("steady_draws/draw_path", 4.0);
    return true;
}();

ShaderProgram Program(std::vector<std::uint32_t> words) {
    ShaderProgram program;
    program.hash = MicrocodeHash(words.data(), static_cast<std::uint32_t>(words.size()));
    program.microcode = std::move(words);
    return program;
}

// The frame end of the renderer without a window: the draw path's once-a-frame uploads follow the
// device's frame count, which only the Device's own frame end advances. The next frame's command
// buffer is begun here, outside both sides' timing: resetting the last one's pool is the driver's cost.
void EndFrame(Device& device) {
    device.SubmitWithoutPresent();
    device.context->WaitForIdle();
    device.context->GetVkCommandBuffer();
}

// The draw path with its own guest memory, registers and 64x64 colour and depth targets, drawing one
// triangle of guest vertices with the draw tests' shaders.
struct SteadyScene {
    std::unique_ptr<rex::memory::Memory> memory = rex::memory::Memory::Create();
    std::unique_ptr<rex::graphics::GpuRegisterFile> registers = std::make_unique<rex::graphics::GpuRegisterFile>();
    ResolvedTextures resolved;
    RenderTargets render_targets;
    DrawPath path;
    HostTarget* targets[5] = {};
    ShaderProgram vertex = Program(test::TransformingVertexShader());
    ShaderProgram pixel = Program(test::ConstantColorPixelShader());

    // False when a part cannot be made or no draw is drawn within ten seconds.
    bool Start(Device& device) {
        const float scale[2] = {1, 1};
        if (!memory || !path.Initialize(&device, registers.get(), memory.get(), &resolved, scale, {})) return false;
        render_targets.Initialize(device.render_device.get(), scale);
        targets[0] = render_targets.Get({0x1000, 64, 0, 64, 64, 0}, TargetKind::kRender);
        targets[4] = render_targets.Get({0x2000, 64, 0x100, 64, 64, 1}, TargetKind::kRender);
        if (!targets[0] || !targets[4]) return false;
        test::SetPictureRegisters(*registers);
        memory->InvalidatePhysicalMemory(kVertices, 3 * sizeof(test::Vertex), true);
        std::memcpy(memory->physical_membase() + kVertices, test::kNear.data(), 3 * sizeof(test::Vertex));
        test::SetVertexFetch(*registers, 0, kVertices, 3 * sizeof(test::Vertex));
        (*registers)[regs::VGT_DRAW_INITIATOR] = 4 | 2u << 6 | 3u << 16;  // a triangle list, auto-indexed
        // Translations and the pipeline are made on worker threads.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (path.stats.drawn == 0 && std::chrono::steady_clock::now() < deadline) {
            Draw(0);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return path.stats.drawn != 0;
    }
    // A draw whose vertex and pixel constants differ from the last one's.
    void Draw(int i) {
        (*registers)[regs::SHADER_CONSTANT_000_X + 3] = test::FloatBits(0.25f + (i & 7) / 64.0f);
        const float colour[4] = {(i & 255) / 255.0f, 0, 0, 1};
        test::SetPixelColour(*registers, colour);
        path.Draw(vertex, pixel, {}, targets, false);
    }
};

void SteadyDrawPath(benchmark::State& state) {
    Device* device = BenchDevice();
    if (!device) return state.SkipWithError("no Vulkan device");
    auto scene = std::make_unique<SteadyScene>();
    if (!scene->Start(*device)) return state.SkipWithError("the draw path drew nothing");
    EndFrame(*device);
    for (auto _ : state) {
        const std::uint32_t drawn = scene->path.stats.drawn;
        for (int i = 0; i < kDraws; ++i) scene->Draw(i);
        state.PauseTiming();
        if (scene->path.stats.drawn - drawn != kDraws) state.SkipWithError("a steady draw was not drawn");
        scene->path.EndFrame();
        EndFrame(*device);
        state.ResumeTiming();
    }
    device->context->WaitForIdle();
}

void SteadyLayerCalls(benchmark::State& state) {
    Device* device = BenchDevice();
    gfx::bench::GameScene scene =
        device ? gfx::bench::MakeGameScene(*device->render_device, *device->context) : gfx::bench::GameScene{};
    if (!scene.binding) return state.SkipWithError("no game scene");
    gfx::DeviceContext& context = *device->context;
    std::uint8_t data[1024];
    gfx::bench::FillConstants(data, sizeof(data));
    const gfx::Viewport viewport{0, 0, 64, 64, 0, 1};
    const gfx::Rect scissor{0, 0, 64, 64};
    gfx::TextureView* target = scene.target->GetDefaultView(gfx::TEXTURE_VIEW_RENDER_TARGET);
    EndFrame(*device);
    for (auto _ : state) {
        // Once a frame, as the draw path's first draw of a frame sets them.
        context.SetRenderTargets(1, &target, nullptr, gfx::RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
        context.CommitShaderResources(scene.binding.get(), gfx::RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
        for (int i = 0; i < kDraws; ++i) gfx::bench::RecordGameDraw(context, scene, data, sizeof(data), viewport, scissor);
        state.PauseTiming();
        EndFrame(*device);
        gfx::bench::MapConstants(context, scene);
        state.ResumeTiming();
    }
    context.WaitForIdle();
}

BENCHMARK(SteadyLayerCalls)->Name("steady_draws/baseline")->Unit(benchmark::kMillisecond);
BENCHMARK(SteadyDrawPath)->Name("steady_draws/draw_path")->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace devuvo_z_avezirod::bench
