// The end of the main 3D view: the scene upscaled, and the reduced targets it did not take copied up
// into their render-scale twins.
#include <algorithm>

#include "executor.h"
#include "post_processing.h"
#include "renderer_present.h"
#include "renderer_state.h"
#include "renderer_statics.h"

namespace devuvo_z_avezirod::renderer {
void CopyReducedTargetsUp(HostTarget* except) {
    ExecutorState& e = Executor();
    if (e.reduced_targets.empty()) return;
    for (const ReducedTarget& entry : e.reduced_targets) {
        if (entry.target == except) continue;
        HostTarget* twin = render_targets.Get(entry.surface, TargetKind::kRender);
        if (!twin || entry.target->sample_count > 1) continue;
        const HostTarget& reduced = *entry.target;
        Post().Blit(device->context.get(), reduced.shader_view, reduced.depth ? BlitMode::kDepthToDepth : BlitMode::kScaled,
                    {0, 0, static_cast<std::int32_t>(reduced.host_width), static_cast<std::int32_t>(reduced.host_height)},
                    twin->target_view, {0, 0, twin->host_width, twin->host_height}, BlitOptions{});
        twin->write_stamp = ++e.write_counter;
    }
    e.reduced_targets.clear();
    InvalidateDrawPathState();
}

namespace {

constexpr float kFullDepthRange[2] = {0, 1};

// The scene drawn into the main view's targets, upscaled into its render-scale twin when it was drawn
// reduced, else in place; true when the upscaler did it.
bool Upscale(HostTarget& input, HostTarget& depth) {
    ExecutorState& e = Executor();
    HostTarget* output = &input;
    if (input.reduced) output = render_targets.Get(e.main_view_surface, TargetKind::kRender);
    if (!output) return false;
    const float* range = draw_path ? draw_path->jittered_depth_range : kFullDepthRange;
    gfx::TextureView* depth_view = depth.shader_view;
    const Upscaler::ObjectMotion motion = [depth_view](gfx::TextureView* motion_target) {
        if (draw_path) draw_path->DrawMotion(motion_target, depth_view);
    };
    PostProcessing& post = Post();
    if (!post.ApplyUpscaler(device->context.get(), input.texture.get(), depth.texture.get(), depth_view,
                            output->texture.get(), e.view_hook_matrix, range[0], range[1], motion, nullptr)) {
        return false;
    }
    output->write_stamp = ++e.write_counter;
    const double difference = post.upscaler_view_difference();
    if (difference >= 0) {
        CameraStats& camera = e.camera_stats;
        ++camera.compared;
        camera.difference_sum += difference;
        camera.difference_max = std::max(camera.difference_max, difference);
    }
    const FrameGenerationInputs* produced = post.upscaler_motion();
    if (State().frame_generation && produced) {
        present_images.generation_inputs = *produced;
        e.generation_inputs_this_frame = true;
    }
    InvalidateDrawPathState();
    return true;
}

}  // namespace

void UpscaleScene() {
    ExecutorState& e = Executor();
    if (!e.in_main_view) return;
    const std::int64_t start = NowNs();
    e.in_main_view = false;
    e.after_upscale_point = true;
    const RendererState& state = State();
    HostTarget* input = e.main_view_color;
    HostTarget* depth = e.main_view_depth;
    const bool ready = !state.upscaling || (input && input->reduced);
    // An open occlusion query would be ended by the upscaler's passes.
    const bool query_open = state.occlusion_queries_measured && occlusion_queries.query_current();
    HostTarget* upscaled = nullptr;
    if (state.upscaler_on && ready && input && depth && depth->shader_view && !query_open && Upscale(*input, *depth)) {
        upscaled = input;
    }
    CopyReducedTargetsUp(upscaled);
    e.main_view_color = e.main_view_depth = nullptr;
    e.cpu_time_ms += static_cast<double>(NowNs() - start) / 1e6;
}

}  // namespace devuvo_z_avezirod::renderer
