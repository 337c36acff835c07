// The end of the main 3D view: the scene upscaled, and the reduced targets it did not take copied up
// into their render-scale twins.
#include <algorithm>

#include "executor.h"
#include "post_processing.h"
#include "renderer_present.h"
#include "renderer_state.h"
#include "renderer_statics.h"
#include "runtime/logging.h"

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

// The frame's camera vote taken into the draw path and reset for the next frame; true with a winner.
bool TakeCameraVote(std::uint32_t& votes, std::uint32_t& offers) {
    DrawPath& path = *draw_path;
    Matrix4 winner;
    votes = offers = 0;
    path.camera_winner_valid = path.camera_vote_state.Winner(winner, votes, offers);
    path.camera_winner = path.camera_winner_valid ? winner : Matrix4{};
    path.camera_vote_state.Reset();
    return path.camera_winner_valid;
}

// The camera of the main view's projection as the draws found it, for frame generation.
void CameraFromFoundView(FrameGenerationInputs& inputs) {
    // The draw path keeps column-vector matrices; the camera is read from the row-vector layout.
    float projection[16];
    for (int r = 0; r < 4; ++r) {
        for (int c = 0; c < 4; ++c) projection[4 * r + c] = static_cast<float>(draw_path->view_matrix.m[c][r]);
    }
    CameraFromProjection(projection, inputs.near_plane, inputs.far_plane, inputs.vertical_fov);
    bool& given = Executor().camera_line_given;
    if (given) return;
    given = true;
    REX_LOG_INFO("[devuvo_z_avezirod] frame generation: the camera from the view's first draw: near {:.3f}, far "
                 "{:.1f}, vertical field of view {:.1f} degrees (D124)",
                 inputs.near_plane, inputs.far_plane, inputs.vertical_fov * 57.29578);
}

// The scene drawn into the main view's targets, upscaled into its render-scale twin when it was drawn
// reduced, else in place; true when the upscaler did it.
bool Upscale(HostTarget& input, HostTarget& depth) {
    ExecutorState& e = Executor();
    HostTarget* output = &input;
    if (input.reduced) output = render_targets.Get(e.main_view_surface, TargetKind::kRender);
    if (!output) return false;
    const float* range = draw_path ? draw_path->jittered_depth_range : kFullDepthRange;
    const double* vote = nullptr;
    if (State().camera_vote && draw_path) {
        CameraStats& camera = e.camera_stats;
        std::uint32_t votes = 0, offers = 0;
        ++camera.views;
        if (TakeCameraVote(votes, offers)) {
            ++camera.voted;
            camera.offers_sum += offers;
            camera.votes_sum += votes;
            vote = &draw_path->camera_winner.m[0][0];
        }
    }
    gfx::TextureView* depth_view = depth.shader_view;
    const Upscaler::ObjectMotion motion = [depth_view](gfx::TextureView* motion_target) {
        if (draw_path) draw_path->DrawMotion(motion_target, depth_view);
    };
    PostProcessing& post = Post();
    if (!post.ApplyUpscaler(device->context.get(), input.texture.get(), depth.texture.get(), depth_view,
                            output->texture.get(), e.view_hook_matrix, range[0], range[1], motion, vote)) {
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
        if (State().views_from_draws && draw_path) CameraFromFoundView(present_images.generation_inputs);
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
    if (!ready && state.camera_vote && draw_path) {
        std::uint32_t votes = 0, offers = 0;
        TakeCameraVote(votes, offers);
    }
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
