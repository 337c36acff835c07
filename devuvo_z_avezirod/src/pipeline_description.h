#pragma once
// Building a draw's GamePipelineDescription from the guest's registers and the draw's host targets.
// A pure function: the draw path hands in what it read of the device, the targets and the draw
// utilities, and gets the description together with which targets to bind.
#include <cstdint>

#include "pipeline_key.h"
#include "rex/graphics/gpu_register_file.h"

namespace devuvo_z_avezirod {

// Kind flags of a host target; a draw's depth target must be of its colour targets' kind.
inline constexpr std::uint8_t kTargetReduced = 1;
inline constexpr std::uint8_t kTargetShadowMap = 2;
inline constexpr std::uint8_t kTargetNativeReducedCopy = 4;

// What the description takes of one host target.
struct DescriptionTarget {
    bool exists = false;
    gfx::TEXTURE_FORMAT format = gfx::TEX_FORMAT_UNKNOWN;
    std::uint8_t sample_count = 1;
    std::uint8_t kind_flags = 0;
    float scale_x = 1.0f;
    float scale_y = 1.0f;
};

struct DescriptionInputs {
    const rex::graphics::GpuRegisterFile* registers = nullptr;
    bool polygonal = true;
    // The processed primitive's host type: 1 point list, 2 line list, 3 line strip, 4 triangle list,
    // 6 triangle strip. The caller refuses other types; they give an undefined topology here.
    std::uint32_t host_primitive = 4;
    gfx::Shader* vertex_shader = nullptr;
    gfx::Shader* pixel_shader = nullptr;
    DescriptionTarget color[4];
    DescriptionTarget depth;
    std::uint32_t color_mask = 0;     // the effective colour mask, 4 bits per target
    std::uint32_t depth_control = 0;  // the effective RB_DEPTHCONTROL
    float polygon_offset_scale = 0.0f;
    float polygon_offset = 0.0f;
    bool wireframe_fill = false;  // device features
    bool depth_clamp = false;
    // RB_SURFACE_INFO bits 16-17 as the game set them, before any override of the draw.
    std::uint32_t game_msaa_samples = 0;
    bool atc_blend_allowed = false;  // alpha to coverage by blending on surfaces the game draws with MSAA
    bool atc_blend_always = false;   // and on those it draws at 1x
};

enum class DescriptionResult : std::uint8_t {
    kDrawn,
    kNothingToDrawInto,
    kSampleCountsDiffer,
    kKindsDiffer,
};

struct BuiltDescription {
    GamePipelineDescription description;
    DescriptionResult result = DescriptionResult::kDrawn;
    std::uint8_t bound_colors = 0;  // bit i: colour target i is bound
    bool depth_bound = false;
    // Alpha to mask is drawn by blending, which also turns the alpha test into one for alpha >= 0.5.
    bool alpha_to_coverage_by_blend = false;
    // Bits 0-7 of the stencil register the description took its masks from; dynamic state.
    std::uint8_t stencil_reference = 0;
};

BuiltDescription BuildPipelineDescription(const DescriptionInputs& inputs);

}  // namespace devuvo_z_avezirod
