// The end of the main 3D view: the scene's reduced targets copied up into their render-scale twins.
#include "executor.h"
#include "renderer_present.h"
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
        blitter.Blit(device->context.get(), reduced.shader_view, reduced.depth ? BlitMode::kDepthToDepth : BlitMode::kScaled,
                     {0, 0, static_cast<std::int32_t>(reduced.host_width), static_cast<std::int32_t>(reduced.host_height)},
                     twin->target_view, {0, 0, twin->host_width, twin->host_height}, BlitOptions{});
        twin->write_stamp = ++e.write_counter;
    }
    e.reduced_targets.clear();
    InvalidateDrawPathState();
}

// Without an upscaler on this platform the scene stays at its drawn resolution: what was drawn
// reduced is copied up whole.
void UpscaleScene() {
    ExecutorState& e = Executor();
    if (!e.in_main_view) return;
    const std::int64_t start = NowNs();
    e.in_main_view = false;
    e.after_upscale_point = true;
    CopyReducedTargetsUp(nullptr);
    e.main_view_color = e.main_view_depth = nullptr;
    e.cpu_time_ms += static_cast<double>(NowNs() - start) / 1e6;
}

}  // namespace devuvo_z_avezirod::renderer
