/*
 * Translates the guest's register values and the available render targets into one host pipeline
 * description. It first settles which targets are bound and stops with a result code if there are
 * none or they cannot be used together. It then fills in rasterizer, depth, stencil and blend
 * state, with small helpers decoding the packed register fields. Blending comes late because it
 * uses the colour mask after missing targets were removed, and the alpha-to-coverage step then
 * changes only targets whose blending ended up off.
 */
#include "pipeline_description.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "rex/graphics/draw_util.h"

namespace devuvo_z_avezirod {

using namespace gfx;
namespace reg = rex::graphics::draw_util::reg;

namespace {

constexpr std::uint32_t RB_DEPTH_INFO = 0x2002;
constexpr std::uint32_t RB_STENCILREFMASK_BF = 0x210C;
constexpr std::uint32_t RB_STENCILREFMASK = 0x210D;
// The registers are not evenly spaced, so target i has to be looked up rather than computed.
constexpr std::uint32_t kBlendControlRegisters[4] = {0x2201, 0x2209, 0x220A, 0x220B};

// `count` must stay below 32, or the shift is undefined. Bits(0x150, 4, 3) shifts to 0x15 and
// keeps the low three bits, giving 5.
constexpr std::uint32_t Bits(std::uint32_t value, unsigned first, unsigned count) {
    return (value >> first) & ((1u << count) - 1u);
}
constexpr bool Bit(std::uint32_t value, unsigned bit) { return ((value >> bit) & 1u) != 0; }

// The table is indexed by the field's value, so 6 gives the source alpha. A 5-bit field can reach
// 31; values from 17 up become zero.
BLEND_FACTOR ColorFactor(std::uint32_t field) {
    static constexpr BLEND_FACTOR kMap[17] = {
        BLEND_FACTOR_ZERO,          BLEND_FACTOR_ONE,           BLEND_FACTOR_ZERO,
        BLEND_FACTOR_ZERO,          BLEND_FACTOR_SRC_COLOR,     BLEND_FACTOR_INV_SRC_COLOR,
        BLEND_FACTOR_SRC_ALPHA,     BLEND_FACTOR_INV_SRC_ALPHA, BLEND_FACTOR_DEST_COLOR,
        BLEND_FACTOR_INV_DEST_COLOR, BLEND_FACTOR_DEST_ALPHA,   BLEND_FACTOR_INV_DEST_ALPHA,
        BLEND_FACTOR_BLEND_FACTOR,  BLEND_FACTOR_INV_BLEND_FACTOR, BLEND_FACTOR_BLEND_FACTOR,
        BLEND_FACTOR_INV_BLEND_FACTOR, BLEND_FACTOR_SRC_ALPHA_SAT,
    };
    return field < 17 ? kMap[field] : BLEND_FACTOR_ZERO;
}

// The alpha channel has no colour factors: each stands for its alpha counterpart.
BLEND_FACTOR AlphaFactor(std::uint32_t field) {
    switch (field) {
        case 4: return BLEND_FACTOR_SRC_ALPHA;
        case 5: return BLEND_FACTOR_INV_SRC_ALPHA;
        case 8: return BLEND_FACTOR_DEST_ALPHA;
        case 9: return BLEND_FACTOR_INV_DEST_ALPHA;
        default: return ColorFactor(field);
    }
}

// Fields 5 to 7 fall back to addition, which is why Blend treats them like 0.
BLEND_OPERATION Operation(std::uint32_t field) {
    static constexpr BLEND_OPERATION kMap[8] = {
        BLEND_OPERATION_ADD, BLEND_OPERATION_SUBTRACT, BLEND_OPERATION_MIN, BLEND_OPERATION_MAX,
        BLEND_OPERATION_REV_SUBTRACT, BLEND_OPERATION_ADD, BLEND_OPERATION_ADD, BLEND_OPERATION_ADD,
    };
    return kMap[field & 7u];
}

PRIMITIVE_TOPOLOGY Topology(std::uint32_t host_primitive) {
    switch (host_primitive) {
        case 1: return PRIMITIVE_TOPOLOGY_POINT_LIST;
        case 2: return PRIMITIVE_TOPOLOGY_LINE_LIST;
        case 3: return PRIMITIVE_TOPOLOGY_LINE_STRIP;
        case 4: return PRIMITIVE_TOPOLOGY_TRIANGLE_LIST;
        case 6: return PRIMITIVE_TOPOLOGY_TRIANGLE_STRIP;
        default: return PRIMITIVE_TOPOLOGY_UNDEFINED;
    }
}

// Whether the polygon mode draws the faces that are not culled as points or lines.
bool DrawsWireframe(std::uint32_t mode_control) {
    // The per-face types count only when this field is 1.
    if (Bits(mode_control, 3, 2) != 1) return false;
    const bool cull_front = Bit(mode_control, 0);
    const bool cull_back = Bit(mode_control, 1);
    const std::uint32_t front = Bits(mode_control, 5, 3);
    // A culled front face is treated as type 2, filled, so it cannot turn wireframe on. Front 2
    // with back 1 gives a minimum of 1 and draws lines; with the back culled the result is 2 and
    // it does not.
    const std::uint32_t front_type = front < 2 && !cull_front ? front : 2;
    const std::uint32_t type = cull_back ? front_type : std::min(Bits(mode_control, 8, 3), front_type);
    return type != 2;
}

// The register fields count from 0 and the host enumerations one higher, hence each + 1. Starting
// at 8 this reads bits 8 to 19, starting at 20 bits 20 to 31.
StencilFaceDescription StencilFace(std::uint32_t d, unsigned first) {
    // Four 3-bit fields from `first`: comparison, fail, pass, depth fail.
    StencilFaceDescription face;
    face.function = COMPARISON_FUNCTION(Bits(d, first, 3) + 1);
    face.fail = STENCIL_OP(Bits(d, first + 3, 3) + 1);
    face.pass = STENCIL_OP(Bits(d, first + 6, 3) + 1);
    face.depth_fail = STENCIL_OP(Bits(d, first + 9, 3) + 1);
    return face;
}

// The offset's guest value in units of the depth format. The registers can hold any float, so the
// result saturates at the i32 range and a NaN gives no bias.
std::int32_t DepthBias(float offset, bool float_depth) {
    if (std::isnan(offset)) return 0;
    const double magnitude = std::fabs(double(offset));
    // Rounding up keeps the smallest nonzero offset from vanishing: 0.000001 gives 16.8, so 17
    // units, or with float depth 2.1, so 3 * 8 = 24.
    const double units = float_depth ? std::ceil(magnitude * 2097152.0) * 8.0 : std::ceil(magnitude * 16777215.0);
    constexpr double kLargest = std::numeric_limits<std::int32_t>::max();
    // The limit is applied in double because converting a larger value to an integer is undefined.
    // The sign is restored afterwards, so negative offsets also round away from zero.
    const std::int32_t bias = std::int32_t(std::min(units, kLargest));
    return offset < 0.0f ? -bias : bias;
}

// Settings that merely replace the target are reduced to blending off, so they all yield the same
// description. The value 0x00010001 (source one, destination zero, add, for colour and alpha) is
// such a case.
TargetBlendDescription Blend(std::uint32_t b, std::uint8_t write_mask) {
    TargetBlendDescription blend{};
    blend.write_mask = write_mask;
    blend.source_color = ColorFactor(Bits(b, 0, 5));
    blend.destination_color = ColorFactor(Bits(b, 8, 5));
    blend.color_operation = Operation(Bits(b, 5, 3));
    blend.source_alpha = AlphaFactor(Bits(b, 16, 5));
    blend.destination_alpha = AlphaFactor(Bits(b, 24, 5));
    blend.alpha_operation = Operation(Bits(b, 21, 3));
    const std::uint32_t color_field = Bits(b, 5, 3);
    // Works on the decoded factors, so fields that the table maps to zero count too. The source
    // alpha test here serves the alpha half as well.
    const bool color_replaces = blend.source_alpha == BLEND_FACTOR_ONE && blend.source_color == BLEND_FACTOR_ONE &&
                                blend.destination_color == BLEND_FACTOR_ZERO &&
                                (color_field == 0 || color_field >= 5);
    const std::uint32_t alpha_field = Bits(b, 21, 3);
    const bool alpha_replaces = blend.destination_alpha == BLEND_FACTOR_ZERO && (alpha_field == 0 || alpha_field >= 5);
    if (color_replaces && alpha_replaces) {
        blend = TargetBlendDescription{};
        blend.write_mask = write_mask;
    } else {
        blend.enable = 1;
    }
    return blend;
}

}  // namespace

// The register pointer must not be null. On an early return the description is only partly filled,
// so check the result before using it.
BuiltDescription BuildPipelineDescription(const DescriptionInputs& in) {
    const rex::graphics::GpuRegisterFile& regs = *in.registers;
    BuiltDescription built;
    GamePipelineDescription& d = built.description;
    // Whatever the branches below skip reads as 0, such as the stencil state when no depth target
    // is bound.
    std::memset(&d, 0, sizeof(d));
    d.vertex_shader = in.vertex_shader;
    d.pixel_shader = in.pixel_shader;

    // Colour targets: a written target that does not exist is not drawn to.
    std::uint32_t color_mask = in.pixel_shader ? in.color_mask : 0;
    std::uint8_t sample_count = 0;
    int reference = -1;  // the first bound colour target
    // The count reaches to the highest bound target, gaps included: a mask of 0x0F0F with both
    // targets present gives a count of 3 and bound bits 0 and 2.
    for (int i = 0; i < 4; ++i) {
        const std::uint32_t nibble = Bits(color_mask, 4 * i, 4);
        if (nibble == 0) continue;
        if (!in.color[i].exists) {
            // Dropping the nibble also keeps the blend loop further down from describing this
            // target.
            color_mask &= ~(0xFu << (4 * i));
            continue;
        }
        d.color_formats[i] = in.color[i].format;
        d.target_count = std::uint8_t(i + 1);
        sample_count = in.color[i].sample_count;
        built.bound_colors |= std::uint8_t(1u << i);
        if (reference < 0) reference = i;
    }

    const std::uint32_t depth_control = in.depth_control;
    // Bit 1 is the depth test and bit 0 the stencil test; with both off the depth target is left
    // unbound even if it exists.
    built.depth_bound = in.depth.exists && (Bit(depth_control, 1) || Bit(depth_control, 0));
    if (built.depth_bound) d.depth_format = in.depth.format;

    if (built.bound_colors == 0 && !built.depth_bound) {
        built.result = DescriptionResult::kNothingToDrawInto;
        return built;
    }
    // Without a colour target the depth target is its own reference, so the kind check below
    // passes trivially.
    const DescriptionTarget& reference_target = reference >= 0 ? in.color[reference] : in.depth;
    if (built.depth_bound) {
        if (built.bound_colors != 0 && in.depth.sample_count != sample_count) {
            built.result = DescriptionResult::kSampleCountsDiffer;
            return built;
        }
        if (in.depth.kind_flags != reference_target.kind_flags) {
            built.result = DescriptionResult::kKindsDiffer;
            return built;
        }
        if (built.bound_colors == 0) sample_count = in.depth.sample_count;
    }
    d.sample_count = sample_count;
    d.topology = Topology(in.host_primitive);

    const std::uint32_t mode_control = regs[reg::PA_SU_SC_MODE_CNTL];
    if (in.polygonal) {
        d.cull_mode = Bit(mode_control, 1) ? CULL_MODE_BACK : Bit(mode_control, 0) ? CULL_MODE_FRONT : CULL_MODE_NONE;
        d.front_counter_clockwise = !Bit(mode_control, 2);
        d.wireframe = in.wireframe_fill && DrawsWireframe(mode_control);
    } else {
        d.cull_mode = CULL_MODE_NONE;
    }
    // Without clipping the guest draws depth outside the range clamped, which the host does only with
    // depth clamping.
    d.depth_clip = !(Bit(regs[reg::PA_CL_CLIP_CNTL], 16) && in.depth_clamp);

    // Stays in place for a draw that uses only the stencil, so the comparison is defined even
    // without a depth test.
    d.depth_function = COMPARISON_FUNC_ALWAYS;
    if (built.depth_bound) {
        d.depth_test = Bit(depth_control, 1);
        // The write bit has no effect unless the depth test is on.
        d.depth_write = Bit(depth_control, 1) && Bit(depth_control, 2);
        if (d.depth_test) d.depth_function = COMPARISON_FUNCTION(Bits(depth_control, 4, 3) + 1);
        if (Bit(depth_control, 0)) {
            // Only polygons have a back face; for anything else, or with bit 7 clear, both faces
            // share the front settings.
            const bool back_face_stencil = in.polygonal && Bit(depth_control, 7);
            d.stencil_test = 1;
            d.front_stencil = StencilFace(depth_control, 8);
            d.back_stencil = back_face_stencil ? StencilFace(depth_control, 20) : d.front_stencil;
            // The reference (bits 0-7) is dynamic state: it stays out of the description.
            const std::uint32_t masks =
                regs[back_face_stencil && Bit(mode_control, 0) ? RB_STENCILREFMASK_BF : RB_STENCILREFMASK];
            // One set of masks serves both faces; the back face's register is read only when it
            // has its own stencil state and front faces are culled. A value of 0x00FF0F03 means
            // reference 3, read mask 0x0F and write mask 0xFF.
            built.stencil_reference = std::uint8_t(Bits(masks, 0, 8));
            d.stencil_read_mask = std::uint8_t(Bits(masks, 8, 8));
            d.stencil_write_mask = std::uint8_t(Bits(masks, 16, 8));
        }
        d.depth_bias = DepthBias(in.polygon_offset, Bit(regs[RB_DEPTH_INFO], 16));
        // The guest scale is divided by 16, then multiplied by the larger resolution scale: at 2 x
        // 1 the factor is 0.125.
        d.slope_scaled_depth_bias =
            in.polygon_offset_scale * 0.0625f * std::max(reference_target.scale_x, reference_target.scale_y);
    }

    for (int i = 0; i < 4; ++i) {
        // The mask now holds bound targets only; the others keep an all-zero blend entry, write
        // mask included.
        const std::uint8_t nibble = std::uint8_t(Bits(color_mask, 4 * i, 4));
        if (nibble != 0) d.blend[i] = Blend(regs[kBlendControlRegisters[i]], nibble);
    }

    const bool game_draws_msaa = Bits(in.game_msaa_samples, 0, 2) != 0;
    // Which permission applies depends on whether the game itself draws with several samples.
    // Without a pixel shader the feature stays off.
    built.alpha_to_coverage_by_blend = in.pixel_shader && Bit(regs[reg::RB_COLORCONTROL], 4) &&
                                       (game_draws_msaa ? in.atc_blend_allowed : in.atc_blend_always);
    if (built.alpha_to_coverage_by_blend) {
        for (int i = 0; i < 4; ++i) {
            TargetBlendDescription& blend = d.blend[i];
            // A target that already blends keeps its own factors, though the flag stays set for
            // the draw. The write mask is untouched.
            if ((built.bound_colors & (1u << i)) == 0 || blend.enable != 0) continue;
            blend.enable = 1;
            blend.source_color = blend.source_alpha = BLEND_FACTOR_SRC_ALPHA;
            blend.destination_color = blend.destination_alpha = BLEND_FACTOR_INV_SRC_ALPHA;
            blend.color_operation = blend.alpha_operation = BLEND_OPERATION_ADD;
        }
    }
    return built;
}

}  // namespace devuvo_z_avezirod
