/*
 * Works out the render scale, shadow scale, reduced copies and antialiasing choice, and queues the
 * log lines that explain them. The render scale comes first, since the other three take its
 * horizontal and vertical values. Nothing is kept between calls. Only the selection acts on the
 * outside, through the two callbacks that start the upscaler and load frame generation, and it
 * calls them only when the settings need them.
 */
#include "render_plan.h"

#include <algorithm>
#include <cmath>
#include <fmt/format.h>

#include "upscaler.h"

namespace devuvo_z_avezirod::renderer {
namespace {

// The aspects the launcher's options offer; past them the widening leaves every host target either
// wider than the device allows or a pixel wide.
constexpr double kLeastAspect = 0.1;
constexpr double kGreatestAspect = 10.0;

// Rounds to the nearest pixel but never below 1, so no target gets an empty side: 1.5 times 1280
// is 1920, while 0.25 times 1 is 1.
std::uint32_t HostPixels(double scale, std::uint32_t guest) {
    return static_cast<std::uint32_t>(std::max(1.0, std::floor(scale * guest + 0.5)));
}

const char* ProviderName(std::uint32_t provider) { return provider == 1 ? "FSR 3.1" : "DLSS"; }

}  // namespace

RenderScale PlanRenderScale(const RenderScaleInputs& in) {
    RenderScale out;
    // A size of 0 would divide by zero in the aspect and the fit below.
    const std::uint32_t game_width = std::max<std::uint32_t>(in.game_width, 1);
    const std::uint32_t game_height = std::max<std::uint32_t>(in.game_height, 1);
    const double wg = game_width;
    const double hg = game_height;
    const double wo = in.output_width;
    const double ho = in.output_height;
    const double game_aspect = wg / hg;
    const bool may_fill = in.profile_widens && in.fill_screen;

    double aspect_key = in.aspect;
    if (may_fill && aspect_key > 0 &&
        (!std::isfinite(aspect_key) || aspect_key < kLeastAspect || aspect_key > kGreatestAspect)) {
        // The key is judged only when filling is possible. Setting it to 0 sends the next step to
        // the output's own aspect; a key that is not a number gets there without a warning, as it
        // fails the test for being above 0.
        out.lines.push_back({PlanLine::kWarning,
                             fmt::format("[devuvo_z_avezirod] devuvo_z_avezirod_aspect {} is not an aspect ratio "
                                         "from 0.1 to 10: the output's",
                                         aspect_key)});
        aspect_key = 0;
    }
    // An output without height has no aspect, so the game's stands in and nothing is widened.
    const double aspect = aspect_key > 0 ? aspect_key : (ho == 0 ? game_aspect : wo / ho);

    // The 1% tolerance keeps near matches unwidened: 1366x768 is about 0.05% off 16:9, while 16:10
    // is 10% off and is filled.
    out.filling = may_fill && std::fabs(aspect / game_aspect - 1.0) > 0.01;
    const double widening = out.filling ? aspect / game_aspect : 1.0;
    // When filling, the widened frame is what must fit. A 1280x720 game on 3440x1440 has a
    // widening of 1.34375 and a fit of 2, so it renders at 3440x1440. Without filling, the tighter
    // side decides: 1920x1200 gives 1.5, not 1.667.
    const double fit = out.filling ? std::min(wo / (aspect * hg), ho / hg) : std::min(wo / wg, ho / hg);
    // The longer side at this scale just reaches the device's limit: 16384 over 1280 is 12.8. An
    // unknown limit allows only 1.
    const double largest = in.largest_texture == 0
                               ? 1.0
                               : std::max(1.0, in.largest_texture / std::max(hg, std::max(1.0, widening) * wg));
    // Neither axis should drop below the game's own resolution. A widening of 0.9 shrinks the
    // width, so the scale must be at least 1.1111 to bring the horizontal scale back to 1. The
    // device's limit still wins over this.
    const double least = std::min(largest, 1.0 / std::min(1.0, widening));
    const double wanted = in.resolution_scale > 0 ? in.resolution_scale : fit;
    // The argument order matters: std::max returns its first argument when the comparison fails,
    // so a wanted scale that is not a number becomes the least one.
    const double scale = wanted > largest ? largest : std::max(least, wanted);
    // A scale the device cannot render the game at, or no scale at all, is not what was asked for: said
    // once, with the scale used in its place.
    if (std::isnan(in.resolution_scale) || in.resolution_scale < 0) {
        out.lines.push_back({PlanLine::kWarning,
                             fmt::format("[devuvo_z_avezirod] devuvo_z_avezirod_resolution_scale {} is not a render "
                                         "scale (0, from the output, or one from {:.4f} to {:.4f}): from the output, "
                                         "{:.4f}",
                                         in.resolution_scale, least, largest, scale)});
    } else if (in.resolution_scale > 0 && scale != in.resolution_scale) {
        out.lines.push_back({PlanLine::kWarning,
                             fmt::format("[devuvo_z_avezirod] devuvo_z_avezirod_resolution_scale {} is outside the "
                                         "render scales from {:.4f} to {:.4f} this device allows: {:.4f}",
                                         in.resolution_scale, least, largest, scale)});
    }

    out.vertical = static_cast<float>(scale);
    out.horizontal = static_cast<float>(scale * widening);
    // Taken from the stored floats, not from the widening itself, so that it agrees exactly with
    // the two scales handed out.
    out.camera_widening = double{out.horizontal} / double{out.vertical};
    const std::string fill_text =
        out.filling ? fmt::format(", filling it: the game's cameras widened by {:.4f}", widening) : std::string();
    out.lines.push_back(
        {PlanLine::kInfo,
         fmt::format("[devuvo_z_avezirod] render scale {:.4f} x {:.4f} ({}{}): the game's {}x{} rendered at {}x{}, "
                     "for a {}x{} output",
                     out.horizontal, out.vertical,
                     in.resolution_scale > 0 ? "devuvo_z_avezirod_resolution_scale" : "from the output", fill_text,
                     game_width, game_height, HostPixels(out.horizontal, game_width),
                     HostPixels(out.vertical, game_height), in.output_width, in.output_height)});
    return out;
}

ShadowScale PlanShadowScale(double key, std::uint32_t largest_texture, float horizontal, float vertical) {
    ShadowScale out;
    // A device limit of 8192 allows a shadow scale up to 4; an unknown limit allows 1.
    const double limit = largest_texture == 0 ? 1.0 : largest_texture / 2048.0;
    // A key that is not a number stays one, and is then never larger than the render scale.
    const double shadow = std::min(key, limit);
    // Written as a negation so that a key that is not a number returns here too; a plain
    // less-or-equal test would let it through. A key equal to the larger render scale also leaves
    // the maps unscaled.
    if (!(shadow > std::max(horizontal, vertical))) return out;
    out.scaled = true;
    out.scale = static_cast<float>(shadow);
    const std::uint32_t map = HostPixels(out.scale, 1024);
    out.lines.push_back(
        {PlanLine::kInfo,
         fmt::format("[devuvo_z_avezirod] shadow maps at scale {:.4f} (devuvo_z_avezirod_shadow_scale; the render "
                     "scale is {:.4f} x {:.4f}): a 1024x1024 map is {}x{} on the host",
                     out.scale, horizontal, vertical, map, map)});
    return out;
}

ReducedCopies PlanReducedCopies(const Profile& profile, bool key, float horizontal, float vertical) {
    ReducedCopies out;
    // At exactly 1 by 1 everything is already at the game's resolution, so there is nothing to
    // keep apart. One differing axis is enough to turn this on.
    out.on = profile.unscaled_screen_fractions && key && !(horizontal == 1.0f && vertical == 1.0f);
    if (!out.on) return out;
    const std::uint32_t w = profile.output_width;
    const std::uint32_t h = profile.output_height;
    out.lines.push_back(
        {PlanLine::kInfo,
         fmt::format("[devuvo_z_avezirod] reduced copies of the screen at the game's resolution (D127): the surfaces "
                     "of the {}x{} output divided by a whole number ({}x{}, {}x{}...) and the textures resolved "
                     "through them at scale 1",
                     w, h, w / 2, h / 2, w / 4, h / 4)});
    return out;
}

Selection PlanSelection(const SelectionInputs& in) {
    Selection out;
    out.antialiasing = in.antialiasing;
    const UpscalerMode* mode = FindUpscalerMode(in.antialiasing);
    // The profile must not be null, even when no upscaler mode is chosen.
    const Profile& profile = *in.profile;
    // For a text that names no upscaler mode, the antialiasing passes through unchanged and the
    // upscaler is never started.
    if (mode) {
        const std::uint32_t wg = std::max<std::uint32_t>(profile.output_width, 1);
        const std::uint32_t hg = std::max<std::uint32_t>(profile.output_height, 1);
        UpscalerRequest request;
        // The target is the game's size at the render scale, not the swap chain's: 1280x720 at 1.5
        // asks for 1920x1080.
        request.output_width = HostPixels(in.horizontal, wg);
        request.output_height = HostPixels(in.vertical, hg);
        request.quality = mode->quality;
        request.provider = mode->provider;
        request.frame_generation_requested = in.frame_generation;
        // Without a callback the answer stays off, which leads to the same SMAA fallback as a
        // refusal.
        const UpscalerAnswer answer = in.start_upscaler ? in.start_upscaler(request) : UpscalerAnswer{};
        out.upscaler_on = answer.on;
        out.object_motion = out.upscaler_on && in.object_motion;
        out.camera_vote = out.upscaler_on && in.camera_vote;

        // "auto" always takes the views from the draws and "hooks" never does; any other text
        // leaves it to the profile.
        const bool from_draws = in.views == "auto" ? true : in.views == "hooks" ? false : !profile.views_by_hooks;
        const char* display_name = Upscaler::QualityName(mode->provider, mode->quality);
        if (out.upscaler_on && from_draws) {
            if (profile.upscale_resolve_caller != 0) {
                out.views_from_draws = true;
                // Views found from the draws bring the camera vote with them, even when its own
                // setting is off.
                out.camera_vote = true;
            } else {
                out.lines.push_back(
                    {PlanLine::kWarning,
                     fmt::format("[devuvo_z_avezirod] {}: the game marks no views and its profile names no upscale "
                                 "point (D119): SMAA instead",
                                 display_name)});
                out.upscaler_on = false;
            }
        }
        // Repeated here because the check above may have turned the upscaler off after these were
        // set. The views flag needs no reset, as it is set only where the upscaler stays on.
        if (!out.upscaler_on) out.object_motion = out.camera_vote = false;
        // With the upscaler on, no other antialiasing pass is selected.
        out.antialiasing = out.upscaler_on ? "off" : "smaa";

        std::string description;
        if (!out.upscaler_on) {
            description = fmt::format("{} not available, SMAA instead", ProviderName(mode->provider));
        } else if (answer.render_width != request.output_width || answer.render_height != request.output_height) {
            out.upscaling = true;
            // Relative to the game's size, not the upscaler's target: for a 1280x720 game, an
            // answer of 1280x720 to a request for 1920x1080 gives 1.0. When the answer equals the
            // request, both scales keep their default of 1 and upscaling stays false.
            out.reduced_scale[0] = static_cast<float>(answer.render_width) / static_cast<float>(wg);
            out.reduced_scale[1] = static_cast<float>(answer.render_height) / static_cast<float>(hg);
            description = fmt::format(
                "{} (experimental, D53): the 3D view drawn at {}x{} (scale {:.3f}x{:.3f}), upscaled to {}x{} by {}",
                display_name, answer.render_width, answer.render_height, out.reduced_scale[0], out.reduced_scale[1],
                request.output_width, request.output_height, ProviderName(mode->provider));
        } else {
            description = mode->provider == 1 ? "FSR 3.1 Native AA (AMD FSR 3.1 at the render resolution)"
                                              : "DLAA (NVIDIA DLSS at the render resolution)";
        }
        const char* motion = !out.upscaler_on  ? ""
                             : out.object_motion ? ", with the motion of objects that move on their own"
                                                 : ", with the camera's motion only";
        const char* views = out.views_from_draws
                                ? "; the main 3D view and the camera's motion found from the draws (D118, D119)"
                            : out.camera_vote ? "; the camera's motion from a vote of the main view's draws (D118)"
                                              : "";
        out.lines.push_back(
            {PlanLine::kInfo, fmt::format("[devuvo_z_avezirod] antialiasing: {}{}{}", description, motion, views)});
    }

    if (in.frame_generation) {
        // Must follow the fallback above, since it relies on the final state of the upscaler. The
        // library is loaded only with the upscaler on; if loading fails, frame generation stays
        // off and no line is added here.
        if (!out.upscaler_on) {
            out.lines.push_back({PlanLine::kWarning,
                                 "[devuvo_z_avezirod] frame generation needs DLSS or FSR 3.1 on (their 3D view and "
                                 "motion vectors): off"});
        } else if (in.load_frame_generation && in.load_frame_generation()) {
            out.frame_generation = true;
            out.lines.push_back({PlanLine::kInfo,
                                 "[devuvo_z_avezirod] frame generation: AMD FSR 3.1's, a frame between each two of "
                                 "the game's, with V-Sync (D123)"});
        }
    }
    return out;
}

}  // namespace devuvo_z_avezirod::renderer
