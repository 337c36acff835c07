// The host target of a guest surface, chosen by its size and use, and the clears of host targets.
#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "executor.h"
#include "renderer_state.h"
#include "renderer_statics.h"
#include "runtime/logging.h"

namespace devuvo_z_avezirod::renderer {
namespace {

// A copy of the screen divided by a whole number m on both axes, give or take less than m pixels (D127).
bool IsScreenFraction(const GuestSurface& surface, const Profile& profile) {
    // Zero sizes leave before h becomes a divisor, and so does a surface larger than half the
    // output on either axis, since the smallest accepted m is 2.
    const std::uint32_t w = surface.width;
    const std::uint32_t h = surface.height;
    if (w == 0 || h == 0 || profile.output_height < 2 * h || profile.output_width < 2 * w) return false;
    // Adding h / 2 rounds the division to the nearest whole number. For a 1280x720 output and a
    // 426x240 surface, m is (720 + 120) / 240 = 3; the width gives 426 * 3 = 1278, which is 2
    // short and less than 3, so the surface counts as a third of the screen.
    const std::int64_t m = (profile.output_height + h / 2) / h;
    return m > 1 && std::llabs(std::int64_t{w} * m - profile.output_width) < m &&
           std::llabs(std::int64_t{h} * m - profile.output_height) < m;
}

// A depth pass with no colour target that is not of the screen's size is a shadow map (D92), reported
// once when first drawn.
bool IsShadowMap(const GuestSurface& surface, std::uint8_t usage) {
    // The key is remembered in shadow_maps, so a surface once drawn without colour stays a shadow
    // map for later calls whose usage does not tell. That also keeps the log line to one per key.
    const SurfaceKey key = RenderTargets::KeyFor(surface);
    if (render_targets.shadow_maps.contains(key)) return true;
    if (usage != kUsageNoColor) return false;
    render_targets.shadow_maps.insert(key);
    REX_LOG_INFO(
        "[devuvo_z_avezirod] shadow map: the {}x{} depth surface at EDRAM base {} (pitch {}), drawn with no color "
        "target, at the shadow scale {:.4f} (D92)",
        surface.width, surface.height, key.edram_base, key.pitch, State().shadow_scale[0]);
    return true;
}

// Clamps the rectangle to the target's guest size; true when it covers the whole target.
bool ClampToTarget(const HostTarget& target, ClearRect& rect) {
    // The sums are done in 64 bits, because the position plus the size of a guest rectangle can
    // exceed 32 bits.
    const auto width = static_cast<std::int64_t>(target.guest_width);
    const auto height = static_cast<std::int64_t>(target.guest_height);
    const std::int64_t x0 = std::min(width, std::max<std::int64_t>(rect.x, 0));
    // The lower bound x0 turns a negative width, or a rectangle wholly outside, into an empty one.
    // On a target 1280 wide, x = -10 with width 50 gives x0 = 0 and x1 = 40, so the width becomes
    // 40.
    const std::int64_t x1 = std::min(width, std::max<std::int64_t>(std::int64_t{rect.x} + rect.width, x0));
    const std::int64_t y0 = std::min(height, std::max<std::int64_t>(rect.y, 0));
    const std::int64_t y1 = std::min(height, std::max<std::int64_t>(std::int64_t{rect.y} + rect.height, y0));
    rect = {static_cast<std::int32_t>(x0), static_cast<std::int32_t>(y0), static_cast<std::int32_t>(x1 - x0),
            static_cast<std::int32_t>(y1 - y0)};
    return x0 == 0 && y0 == 0 && x1 == width && y1 == height;
}

// The part of the rectangle, in host pixels, that a fill covers; empty when none may be filled.
bool HostFillRect(const HostTarget& target, const ClearRect& rect, BlitTargetRect& host) {
    // The empty test comes before FillableTarget, so a rectangle with nothing to fill does not use
    // up the one warning.
    if (rect.width == 0 || rect.height == 0 || !FillableTarget(target)) return false;
    // Both edges are scaled and rounded, and the size is their difference, so rectangles that
    // touch in guest pixels also touch in host pixels. At scale 1.5, x = 1 with width 1 covers 2
    // to 3, and its neighbour at x = 2 starts at 3.
    const auto scaled = [](std::int32_t value, float scale) {
        return static_cast<std::int32_t>(std::floor(value * double{scale} + 0.5));
    };
    host.x = scaled(rect.x, target.scale[0]);
    host.y = scaled(rect.y, target.scale[1]);
    host.width = static_cast<std::uint32_t>(scaled(rect.x + rect.width, target.scale[0]) - host.x);
    host.height = static_cast<std::uint32_t>(scaled(rect.y + rect.height, target.scale[1]) - host.y);
    return true;
}

// The target was written outside the draw path, whose idea of the context's state is then stale.
void AfterClear(HostTarget& target) {
    // The counter is shared by all targets cleared here, so a higher stamp means a later write.
    target.write_stamp = ++Executor().write_counter;
    // Without a draw path there is no cached state to drop.
    if (!draw_path) return;
    draw_path->targets_valid = false;
    draw_path->viewport_valid = false;
    draw_path->last_committed = nullptr;
}

}  // namespace

HostTarget* TargetFor(const GuestSurface& surface, std::uint8_t usage) { return TargetFor(State(), surface, usage); }

// Picks one kind per surface in the order reduced, fraction, shadow, plain. The kind goes into the
// look-up together with the surface, so a change of these rules changes which host target the same
// surface gets.
HostTarget* TargetFor(const RendererState& state, const GuestSurface& surface, std::uint8_t usage) {
    ExecutorState& e = Executor();
    const Profile& profile = *state.profile;
    // Address 0 means no surface: every test below is then false and the kind falls through to
    // kRender.
    const bool exists = surface.address != 0;
    const bool full_screen =
        exists && surface.width == profile.output_width && surface.height == profile.output_height;
    const bool fraction = state.reduced_copies && exists && !full_screen && IsScreenFraction(surface, profile);
    // IsShadowMap stands last because it records the surface and logs; the earlier conditions must
    // hold before that happens.
    const bool shadow = state.shadow_maps_scaled && exists && !fraction && surface.is_depth && !full_screen &&
                        usage != kUsageWithColor && IsShadowMap(surface, usage);
    // Only full-size surfaces can be reduced, so this never competes with a fraction or a shadow
    // map, which both exclude them.
    const bool reduced = state.upscaling && full_screen && (e.in_main_view || e.reduced_last_frame);
    const TargetKind kind = reduced    ? TargetKind::kReduced
                            : fraction ? TargetKind::kNative
                            : shadow   ? TargetKind::kShadow
                                       : TargetKind::kRender;
    HostTarget* target = render_targets.Get(surface, kind);
    // Each reduced target is listed once with its surface, however often it is asked for;
    // CopyReducedTargetsUp empties the list.
    if (reduced && target &&
        std::none_of(e.reduced_targets.begin(), e.reduced_targets.end(),
                     [target](const ReducedTarget& kept) { return kept.target == target; })) {
        e.reduced_targets.push_back({surface, target});
    }
    return target;
}

// Asked only for partial fills; a clear of the whole target takes the other branch and works with
// any sample count.
bool FillableTarget(const HostTarget& target) {
    if (target.sample_count <= 1) return true;
    ExecutorState& e = Executor();
    if (!e.multisampled_clear_warned) {
        e.multisampled_clear_warned = true;
        REX_LOG_WARN("[devuvo_z_avezirod] a clear of part of a {}x{} target with {} samples was skipped: not supported",
                     target.guest_width, target.guest_height, target.sample_count);
    }
    return false;
}

// The caller's rectangle is clamped in place. A rectangle that covers the target uses the
// context's own clear, a smaller one is drawn by the blitter.
void ClearColor(HostTarget& target, ClearRect& rect, const float color[4]) {
    gfx::DeviceContext& context = *device->context;
    BlitTargetRect host;
    if (ClampToTarget(target, rect)) {
        gfx::TextureView* view = target.target_view;
        // This replaces the render targets bound to the context, which is one reason why
        // AfterClear must run at the end.
        context.SetRenderTargets(1, &view, nullptr, gfx::RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
        context.ClearRenderTarget(view, color, gfx::RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
    } else if (HostFillRect(target, rect, host)) {
        blitter.FillColor(&context, target.target_view, host, color);
    }
    AfterClear(target);
}

void ClearDepth(HostTarget& target, ClearRect& rect, bool clear_depth, float depth, bool clear_stencil,
                std::uint8_t stencil) {
    gfx::DeviceContext& context = *device->context;
    BlitTargetRect host;
    if (ClampToTarget(target, rect)) {
        context.SetRenderTargets(0, nullptr, target.target_view, gfx::RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
        // Only the requested parts get a flag, so a depth clear leaves the stencil values alone
        // and the other way round.
        const auto flags = static_cast<gfx::CLEAR_DEPTH_STENCIL_FLAGS>((clear_depth ? gfx::CLEAR_DEPTH_FLAG : 0) |
                                                                       (clear_stencil ? gfx::CLEAR_STENCIL_FLAG : 0));
        context.ClearDepthStencil(target.target_view, flags, depth, stencil,
                                  gfx::RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
    } else if (HostFillRect(target, rect, host)) {
        blitter.FillDepthStencil(&context, target.target_view, host, clear_depth, depth, clear_stencil, stencil);
    }
    AfterClear(target);
}

}  // namespace devuvo_z_avezirod::renderer
