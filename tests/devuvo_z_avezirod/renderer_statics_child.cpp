// The renderer's statics as a program sees them: checks their state after construction, gives the
// long-lived ones GPU objects as the renderer's initialisation would, and ends in one of three ways:
//   exit         returns from main with a draw path that was never set up: the exit handler destroys the
//                statics in their order before the driver's own handlers run;
//   teardown     sets the draw path up over guest memory and keeps it drawing, with new shaders that its
//                workers are still translating, then tears the renderer down while the guest memory
//                stands, lets the guest memory go, as the runtime would, and returns from main;
//   memory_gone  the same draw path, but the guest memory goes without a teardown before main returns:
//                the exit handler must leave the draw path, whose watches name that memory, alone.
// With a folder after the mode, the draw path keeps its pipeline storage and the driver's pipeline cache
// there, and no frame ends: what it stores is queued until the teardown or the exit handler writes it.
//   held         the renderer's thread is held inside a command when the renderer is torn down;
//   held_at_exit the same, when main returns: either way the process must end, with a non-zero code.
// Exit code 0 when every check passed; the parent reads every graphics-layer error, validation messages
// among them, and every sanitizer report on the standard error stream.
#include <dlfcn.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "drawpath_draw_fixture.h"
#include "gfx/messages.h"
#include "renderer.h"
#include "renderer_state.h"
#include "renderer_statics.h"
#include "storage.h"
#include "rex/graphics/draw_util.h"
#include "rex/graphics/gpu_register_info.h"
#include "runtime/logging.h"
#include "runtime/memory.h"

namespace {

namespace dza = devuvo_z_avezirod;
namespace renderer = devuvo_z_avezirod::renderer;

constexpr int kShaders = 48;  // pixel shaders new to the cache, each a translation for its workers

void WriteMessage(gfx::DEBUG_MESSAGE_SEVERITY severity, const char* message, const char*, const char*, int) {
    if (severity >= gfx::DEBUG_MESSAGE_SEVERITY_ERROR) std::fprintf(stderr, "graphics error: %s\n", message);
}

bool Check(bool condition, const char* what) {
    if (!condition) std::fprintf(stderr, "wrong state: %s\n", what);
    return condition;
}

// A 3-vertex auto-indexed triangle list into 8_8_8_8 colour and depth, as the draw path's tests set it.
void SetTriangleRegisters(rex::graphics::GpuRegisterFile& r) {
    namespace regs = rex::graphics::registers;
    namespace reg = rex::graphics::draw_util::reg;
    std::memset(r.values, 0, sizeof r.values);
    r[regs::RB_MODECONTROL] = rex::graphics::draw_util::kEdramModeColorDepth;
    r[regs::RB_SURFACE_INFO] = dza::test::kTargetSize;
    r[reg::RB_COLOR_INFO] = 0;
    r[reg::RB_COLOR_MASK] = 0xF;
    r[reg::RB_DEPTHCONTROL] = 0;
    r[0x2201] = 0x00010001;  // RB_BLENDCONTROL0: replace
    r[regs::VGT_DRAW_INITIATOR] = 4 | 2u << 6 | 3u << 16;
}

// The renderer's draw path over `memory`, made as the executor makes it at the first draw, and drawing
// with shaders its workers are given to translate; false when it could not be made or did not draw.
bool SetUpADrawingDrawPath(rex::memory::Memory& memory, const std::filesystem::path& storage_base) {
    const float scale[2] = {1, 1};
    gfx::RenderDevice* render_device = renderer::device->render_device.get();
    renderer::render_targets.Initialize(render_device, scale);
    renderer::resolved_textures.device = render_device;
    renderer::draw_path = std::make_unique<dza::DrawPath>();
    if (!Check(renderer::draw_path->Initialize(renderer::device.get(), renderer::register_file.get(), &memory,
                                               &renderer::resolved_textures, scale, storage_base),
               "the draw path is set up")) {
        return false;
    }
    SetTriangleRegisters(*renderer::register_file);
    dza::HostTarget* targets[5] = {};
    targets[0] = renderer::render_targets.Get({0x1000, dza::test::kTargetSize, 0, dza::test::kTargetSize,
                                               dza::test::kTargetSize, 0},
                                              dza::TargetKind::kRender);
    targets[4] = renderer::render_targets.Get({0x2000, dza::test::kTargetSize, 0x100, dza::test::kTargetSize,
                                               dza::test::kTargetSize, 1},
                                              dza::TargetKind::kRender);
    if (!Check(targets[0] && targets[4], "the draw's targets")) return false;
    const dza::ShaderProgram vertex = dza::test::ProgramOf(dza::test::VertexWords());
    for (std::uint32_t i = 0; i < kShaders; ++i) {
        const dza::ShaderProgram pixel = dza::test::ProgramOf(dza::test::PixelWords(i));
        renderer::draw_path->Draw(vertex, pixel, {}, targets, false);
    }
    return Check(renderer::draw_path->stats.draw_calls == kShaders, "the draws reached the draw path") &&
           Check(renderer::draw_path->stats.skipped_translating > 0, "draws waited for their translations");
}

// Draws the first shader again until its translation is no longer awaited, at most ten seconds.
void WaitForTheWorkers() {
    const dza::ShaderProgram vertex = dza::test::ProgramOf(dza::test::VertexWords());
    const dza::ShaderProgram pixel = dza::test::ProgramOf(dza::test::PixelWords(kShaders - 1));
    dza::HostTarget* targets[5] = {};
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
        const std::uint32_t skipped = renderer::draw_path->stats.skipped_translating;
        renderer::draw_path->Draw(vertex, pixel, {}, targets, false);
        if (renderer::draw_path->stats.skipped_translating == skipped) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// The renderer's thread, started as the renderer starts it, inside a command that never returns.
bool HoldTheRenderThread() {
    dza::RenderQueue& queue = renderer::State().queue;
    static std::atomic<bool> entered{false};
    queue.Start(true, [](dza::RenderCommand&) {
        entered.store(true);
        for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
    }, {});
    queue.Acquire();
    queue.Commit();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!entered.load() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return Check(entered.load(), "the renderer's thread runs the command");
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "exit";
    const std::filesystem::path storage_base =
        argc > 2 ? std::filesystem::path(argv[2]) / "devuvo_z_avezirod" / "51A70C3E" : std::filesystem::path();
    rex::InitLoggingEarly();
    bool ok = Check(!renderer::device && !renderer::draw_path && !renderer::register_file, "owners start empty");
    ok &= Check(renderer::overlay != nullptr, "the overlay is made before main");
    ok &= Check(&renderer::render_queue == &renderer::State().queue, "the queue is the state's");
    ok &= Check(renderer::storage_root.empty() && renderer::recorded_targets.empty() &&
                    renderer::overlay_motion_positions.empty() && renderer::upload_ahead_draws.empty(),
                "lists start empty");
    ok &= Check(!renderer::frame_time_queries.exist && renderer::frame_time_queries.sum_ms == 0.0 &&
                    !renderer::present_images.ring[0].texture,
                "no frame-time queries and no frame images");
    if (!ok) return 1;

    // Kept loaded to the end, so that the leak checker can name what the driver and the layer keep.
    for (const char* name : {"libvulkan_lvp.so", "libVkLayer_khronos_validation.so"}) {
        dlopen(name, RTLD_NOW | RTLD_NODELETE);
    }
    devuvo_z_avezirod::device_testing::SetCreateInfoHook(
        [](gfx::EngineVkCreateInfo& info) { info.EnableValidation = true; });
    renderer::device = std::make_unique<devuvo_z_avezirod::Device>();
    if (!Check(renderer::device->Create(nullptr, false, 1), "the device is made")) return 1;
    renderer::TearDownAtExitBeforeTheDriver();
    gfx::SetDebugMessageCallback(WriteMessage);

    gfx::RenderDevice& device = *renderer::device->render_device;
    gfx::DeviceContext& context = *renderer::device->context;
    if (!Check(renderer::occlusion_queries.Initialize(&device), "occlusion queries")) return 1;
    renderer::occlusion_queries.Begin(context);
    renderer::occlusion_queries.End(context, 0x1000);
    renderer::frame_time_queries.queries[0] = device.CreateQuery({"DevuvoZAvezirod frame time", gfx::QUERY_TYPE_DURATION});
    renderer::frame_time_queries.exist = bool(renderer::frame_time_queries.queries[0]);
    context.BeginQuery(renderer::frame_time_queries.queries[0].get());
    context.EndQuery(renderer::frame_time_queries.queries[0].get());
    context.Flush();
    renderer::register_file = std::make_unique<rex::graphics::GpuRegisterFile>();
    renderer::storage_root = "unused";
    if (!Check(renderer::frame_time_queries.exist, "a frame-time query")) return 1;

    if (mode == "exit") {
        renderer::draw_path = std::make_unique<devuvo_z_avezirod::DrawPath>();
        return 0;
    }
    if (mode == "held" || mode == "held_at_exit") {
        if (!HoldTheRenderThread()) return 1;
        if (mode == "held") renderer::Shutdown();
        return 0;  // only when nothing ended the process first
    }
    std::unique_ptr<rex::memory::Memory> memory = rex::memory::Memory::Create();
    if (!Check(memory != nullptr, "guest memory") || !SetUpADrawingDrawPath(*memory, storage_base)) return 1;
    if (mode == "teardown") {
        // Every shader the draws met is stored, the ones queued after the last frame end with them.
        const std::size_t shaders = renderer::draw_path->shader_count();
        renderer::Shutdown();
        if (!storage_base.empty()) {
            std::vector<dza::StoredShader> stored;
            std::vector<dza::StoredTranslation> translations;
            std::vector<dza::PipelineKey> pipelines;
            ok &= Check(dza::ReadPipelineStorage(storage_base.string() + ".pipelines", stored, translations, pipelines) &&
                            stored.size() == shaders && !translations.empty(),
                        "the storage holds the draws' shaders and translations");
            std::error_code error;
            ok &= Check(std::filesystem::file_size(storage_base.string() + ".vkcache", error) > 0 && !error,
                        "the driver's pipeline cache is saved");
        }
        ok = Check(!renderer::DestroyStatics(), "the teardown destroyed the statics");
        renderer::Shutdown();  // once only: the second finds nothing to do
        memory.reset();
        return ok ? 0 : 1;
    }
    if (mode == "memory_gone") {
        // Workers still translating would outlive everything else at exit; they are left idle.
        WaitForTheWorkers();
        memory.reset();
        return 0;
    }
    return Check(false, "a known mode") ? 0 : 1;
}
