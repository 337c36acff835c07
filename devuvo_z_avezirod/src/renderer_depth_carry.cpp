// A depth target takes the depth that the game wrote as k_8_8_8_8 words through a colour target at
// the same EDRAM base, drawn after the depth target.
#include <algorithm>
#include <cmath>

#include "executor.h"
#include "post_processing.h"
#include "renderer_present.h"
#include "renderer_statics.h"
#include "runtime/logging.h"

namespace devuvo_z_avezirod::renderer {
namespace {

// Copies depth into a depth target from a colour target at the same EDRAM base that was written
// later. CarryColorIntoDepth looks for a newer target of the same kind, limits the copy to the
// guest size both share, then blits either the resolved depth the words were read from or the
// packed words themselves. Source and destination rectangles are scaled separately, since the two
// sides may have different host scales. The depth target then gets a fresh write stamp, which the
// next lookup compares against.
TargetKind KindOf(const HostTarget& target) {
    if (target.reduced) return TargetKind::kReduced;
    if (target.shadow) return TargetKind::kShadow;
    if (target.native) return TargetKind::kNative;
    return TargetKind::kRender;
}

// Rounds to the nearest pixel, halves upwards: 45 guest pixels at scale 0.5 give 22.5, plus 0.5 is
// 23.0, so 23.
std::uint32_t Scaled(std::uint32_t guest, float scale) {
    return static_cast<std::uint32_t>(std::floor(static_cast<float>(guest) * scale + 0.5f));
}

BlitSourceRect SourceRect(std::uint32_t width, std::uint32_t height, const float scale[2]) {
    return {0, 0, static_cast<std::int32_t>(Scaled(width, scale[0])), static_cast<std::int32_t>(Scaled(height, scale[1]))};
}

}  // namespace

void CarryColorIntoDepth(const GuestSurface& depth_surface, HostTarget& depth_target) {
    HostTarget* color = render_targets.FindNewerAtBase(depth_surface, KindOf(depth_target), depth_target.write_stamp);
    if (!color) return;
    std::uint32_t width = std::min(color->guest_width, depth_target.guest_width);
    std::uint32_t height = std::min(color->guest_height, depth_target.guest_height);

    ResolvedTexture* resolved =
        color->source_resolve_address != 0 ? resolved_textures.FindCurrent(color->source_resolve_address) : nullptr;
    // The resolved texture stands in for the words only while its stamp equals the generation the
    // colour target recorded. A later resolve to the same address changes the stamp, and the copy
    // then falls back to unpacking the colour target.
    const bool from_resolve = resolved && resolved->write_stamp == color->source_resolve_generation &&
                              resolved->sample_view && !resolved->shadow;
    gfx::DeviceContext* context = device->context.get();
    if (from_resolve) {
        width = std::min(width, resolved->guest_width);
        height = std::min(height, resolved->guest_height);
        Post().Blit(context, resolved->sample_view, BlitMode::kDepthToDepth, SourceRect(width, height, resolved->scale),
                    depth_target.target_view,
                    {0, 0, Scaled(width, depth_target.scale[0]), Scaled(height, depth_target.scale[1])}, BlitOptions{});
    } else {
        BlitOptions options;
        options.float24_depth = depth_target.float_depth;
        options.tile_scale = color->scale[0];
        Post().Blit(context, color->shader_view, BlitMode::kPackedToDepth, SourceRect(width, height, color->scale),
                    depth_target.target_view,
                    {0, 0, Scaled(width, depth_target.scale[0]), Scaled(height, depth_target.scale[1])}, options);
    }
    ExecutorState& e = Executor();
    depth_target.write_stamp = ++e.write_counter;
    // The blit bound its own targets and pipeline, so the draw path must not assume that its last
    // bindings still hold.
    InvalidateDrawPathState();
    // One log line per path for the whole run, however often depth is carried.
    const int variant = from_resolve ? 0 : 1;
    if (!e.carry_line_given[variant]) {
        e.carry_line_given[variant] = true;
        REX_LOG_INFO("[devuvo_z_avezirod] the {}x{} depth at EDRAM base {} takes the words a {}x{} k_8_8_8_8 color "
                     "target drawn at the same base wrote: {} (D113)",
                     depth_target.guest_width, depth_target.guest_height, depth_surface.color_depth_info & 0xFFF,
                     color->guest_width, color->guest_height,
                     from_resolve ? "the depth of the resolve those words were read from"
                                  : "the words' depth, tile halves swapped");
    }
}

}  // namespace devuvo_z_avezirod::renderer
