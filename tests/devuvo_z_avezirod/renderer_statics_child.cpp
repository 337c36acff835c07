// The renderer's statics as a program sees them: checks their state after construction, gives the
// long-lived ones GPU objects as the renderer's initialisation would, and returns from main, so that
// the statics are destroyed in their order at exit. Exit code 0 when every check passed; the parent
// reads every graphics-layer error, validation messages among them, on the standard error stream.
#include <dlfcn.h>

#include <cstdio>

#include "gfx/messages.h"
#include "renderer_state.h"
#include "renderer_statics.h"

namespace {

namespace renderer = devuvo_z_avezirod::renderer;

void WriteMessage(gfx::DEBUG_MESSAGE_SEVERITY severity, const char* message, const char*, const char*, int) {
    if (severity >= gfx::DEBUG_MESSAGE_SEVERITY_ERROR) std::fprintf(stderr, "graphics error: %s\n", message);
}

bool Check(bool condition, const char* what) {
    if (!condition) std::fprintf(stderr, "wrong state: %s\n", what);
    return condition;
}

}  // namespace

int main() {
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
    renderer::draw_path = std::make_unique<devuvo_z_avezirod::DrawPath>();
    renderer::storage_root = "unused";
    return Check(renderer::frame_time_queries.exist, "a frame-time query") ? 0 : 1;
}
