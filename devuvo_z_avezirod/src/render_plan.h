#pragma once
// The renderer's start-up decisions as functions of their inputs alone: the render scale, the shadow
// scale, the reduced copies of the screen and the choice of antialiasing, upscaler and frame
// generation. Each gives its values and the lines to log, so the initialisation only carries them out.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "profile.h"

namespace devuvo_z_avezirod::renderer {

struct PlanLine {
    enum Level : std::uint8_t { kInfo, kWarning };
    Level level = kInfo;
    std::string text;
    bool operator==(const PlanLine&) const = default;
};
using PlanLines = std::vector<PlanLine>;

struct RenderScaleInputs {
    std::uint32_t game_width = 1280;  // the profile's back buffer
    std::uint32_t game_height = 720;
    std::uint32_t output_width = 0;  // the swap chain's
    std::uint32_t output_height = 0;
    bool profile_widens = false;  // the game's hooks can widen its cameras
    bool fill_screen = true;      // devuvo_z_avezirod_fill_screen
    double aspect = 0;            // devuvo_z_avezirod_aspect
    double resolution_scale = 0;  // devuvo_z_avezirod_resolution_scale
    std::uint32_t largest_texture = 0;  // the device's largest 2D texture dimension; 0 unknown
};

struct RenderScale {
    float horizontal = 1.0f;
    float vertical = 1.0f;
    double camera_widening = 1.0;  // horizontal / vertical
    bool filling = false;
    PlanLines lines;
};

RenderScale PlanRenderScale(const RenderScaleInputs& in);

struct ShadowScale {
    bool scaled = false;
    float scale = 1.0f;
    PlanLines lines;
};

// `key` is devuvo_z_avezirod_shadow_scale.
ShadowScale PlanShadowScale(double key, std::uint32_t largest_texture, float horizontal, float vertical);

struct ReducedCopies {
    bool on = false;
    PlanLines lines;
};

// `key` is devuvo_z_avezirod_unscaled_screen_fractions.
ReducedCopies PlanReducedCopies(const Profile& profile, bool key, float horizontal, float vertical);

// What the upscaler of a mode is asked for, and its answer.
struct UpscalerRequest {
    std::uint32_t output_width = 0;
    std::uint32_t output_height = 0;
    std::uint32_t quality = 0;
    std::uint32_t provider = 0;  // 0 DLSS, 1 FSR 3.1
    bool frame_generation_requested = false;
};
struct UpscalerAnswer {
    bool on = false;
    std::uint32_t render_width = 0;
    std::uint32_t render_height = 0;
};

struct SelectionInputs {
    std::string antialiasing;      // devuvo_z_avezirod_antialiasing
    std::string views;             // devuvo_z_avezirod_views
    bool object_motion = true;     // devuvo_z_avezirod_object_motion
    bool camera_vote = false;      // devuvo_z_avezirod_camera_vote
    bool frame_generation = false; // devuvo_z_avezirod_frame_generation
    const Profile* profile = nullptr;
    float horizontal = 1.0f;  // the render scale
    float vertical = 1.0f;
    // Started on demand: the upscaler of the mode named, and frame generation's library.
    std::function<UpscalerAnswer(const UpscalerRequest&)> start_upscaler;
    std::function<bool()> load_frame_generation;
};

struct Selection {
    bool upscaler_on = false;
    bool upscaling = false;  // the 3D view drawn smaller than the output
    float reduced_scale[2] = {1.0f, 1.0f};
    bool object_motion = false;
    bool camera_vote = false;
    bool views_from_draws = false;
    bool frame_generation = false;
    std::string antialiasing;  // the text the antialiasing mode is parsed from
    PlanLines lines;
};

Selection PlanSelection(const SelectionInputs& in);

}  // namespace devuvo_z_avezirod::renderer
