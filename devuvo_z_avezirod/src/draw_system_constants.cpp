// A draw's XeSystemConstants, member by member, from the registers and what the draw found.
#include "draw.h"

#include <bit>
#include <cstring>

#include "rex/graphics/gpu_register_info.h"
#include "rex/graphics/texture_fetch.h"
#include "texture_bindings.h"

namespace devuvo_z_avezirod {

namespace regs = rex::graphics::registers;
using rex::graphics::PrimitiveProcessor;

namespace {

// Three registers are not known by number: each reads as an unwritten register would, or as its
// field's widest value where that keeps the feature working.
std::uint32_t RegisterOr(const rex::graphics::GpuRegisterFile& registers, std::optional<std::uint32_t> number,
                         std::uint32_t otherwise) {
    return number ? registers[*number] : otherwise;
}
constexpr std::uint32_t kPointLimitsWithoutRegister = 0xFFFF0000;  // 0 to 8191.875 pixels

// Reinterprets the register's bits instead of converting the number: 0x3F000000 becomes 0.5.
float AsFloat(std::uint32_t bits) { return std::bit_cast<float>(bits); }

}  // namespace

float ColorExponentBias(std::uint32_t color_info) {
    // The left shift puts bit 25 in the sign position and the arithmetic right shift then extends
    // it, so a field of 0x3E reads as -2.
    const std::int32_t exponent = static_cast<std::int32_t>(color_info << 6) >> 26;  // bits 20-25, signed
    // 0x3F800000 is 1.0f, and adding to its exponent field at bit 23 multiplies by a power of two.
    // For -2 this gives 0x3E800000, which is 0.25. The range -32 to 31 stays within normal floats.
    return std::bit_cast<float>(static_cast<std::uint32_t>(0x3F800000 + exponent * (1 << 23)));
}

void PlaceTextureSwizzle(rex::graphics::XeSystemConstants& constants, std::uint32_t index, std::uint32_t swizzle,
                         std::uint8_t signs) {
    // Four fetch constants' signs per dword, two fetch constants' swizzles per dword.
    std::uint32_t& sign_word = constants.texture_swizzled_signs[index >> 4][(index >> 2) & 3];
    // Index 7 goes to sign word [0][1] at shift 24 and to swizzle word [0][3] at shift 12.
    const std::uint32_t sign_shift = 8 * (index & 3);
    // The old field is cleared first, since the words persist between draws; the neighbouring
    // fetch constants' fields are kept.
    sign_word = (sign_word & ~(0xFFu << sign_shift)) | (std::uint32_t{signs} << sign_shift);
    std::uint32_t& swizzle_word = constants.texture_swizzles[index >> 3][(index >> 1) & 3];
    const std::uint32_t swizzle_shift = 12 * (index & 1);
    swizzle_word = (swizzle_word & ~(0xFFFu << swizzle_shift)) | ((swizzle & 0xFFF) << swizzle_shift);
}

// The registers, primitives and viewport pointers must all be set. The flags are completed first
// because later members depend on them, and the alpha function and reference are settled together
// before either is stored. Members skipped for this draw, such as the point sizes, keep their
// earlier values.
void FillSystemConstants(const SystemConstantInputs& in, rex::graphics::XeSystemConstants& constants) {
    const rex::graphics::GpuRegisterFile& r = *in.registers;
    const rex::graphics::ProcessedPrimitives& primitives = *in.primitives;

    std::uint32_t flags = 0;
    const std::uint32_t source = primitives.index_source;
    if (source == PrimitiveProcessor::kSourceGuestBuffer || source == PrimitiveProcessor::kSourceConverted ||
        source == PrimitiveProcessor::kSourceGuestBufferWithBuiltin) {
        flags |= 1u << 1;
        // Bits 2 and 3 are set only together with bit 1, that is, only for the index sources
        // tested above.
        if (r[regs::VGT_DRAW_INITIATOR] & (1u << 11)) flags |= 1u << 2;
        // The two expansion shader types leave the restart bit clear even with host restart
        // enabled, and the reset index below then becomes 0.
        if (primitives.host_restart_enabled &&
            primitives.host_vertex_shader_type != PrimitiveProcessor::kVsPointListExpansion &&
            primitives.host_vertex_shader_type != PrimitiveProcessor::kVsRectangleListExpansion) {
            flags |= 1u << 3;
        }
    }
    // Bits 8 to 10 have the same positions in the register and in the flags, so no shift is
    // needed.
    flags |= r[regs::PA_CL_VTE_CNTL] & (7u << 8);
    if (in.polygonal) flags |= 1u << 11;
    const std::uint32_t guest_type = primitives.guest_primitive_type;
    if (guest_type == 2 || guest_type == 3 || guest_type == 12 || guest_type == 21 ||
        (guest_type == 16 && (r[regs::VGT_OUTPUT_PATH_CNTL] & 3) == 1)) {
        flags |= 1u << 12;
    }
    // Moves register bits 16-17 to flag bits 13-14: a field of 2 becomes 0x4000.
    flags |= ((r[regs::RB_SURFACE_INFO] >> 16) & 3) << 13;
    flags |= ((r[regs::RB_DEPTH_INFO] >> 16) & 1) << 15;

    const std::uint32_t color_control = r[regs::RB_COLORCONTROL];
    // With bit 3 clear the function becomes 7, so the code below treats a disabled test and an
    // explicit 7 alike.
    std::uint32_t alpha_function = (color_control & (1u << 3)) ? color_control & 7 : 7;
    float alpha_reference = AsFloat(RegisterOr(r, regs::RB_ALPHA_REF, 0));
    if (in.alpha_to_coverage_by_blend && in.depth_tested_and_written) {
        // Blended coverage writes depth only where the alpha would have covered the pixel.
        if (alpha_function == 7) {
            alpha_function = 6;
            alpha_reference = 0.5f;
        } else if ((alpha_function == 4 || alpha_function == 6) && alpha_reference < 0.5f) {
            // Functions 4 and 6 keep their comparison and only have a low reference raised: 0.2
            // becomes 0.5, while 0.8 stays. The remaining functions are left as the registers give
            // them.
            alpha_reference = 0.5f;
        }
    }
    // The function is at most 7, so it fills bits 16-18 and stays clear of the per-target bits
    // from 19 up.
    flags |= alpha_function << 16;
    for (std::uint32_t i = 0; i < 4; ++i) {
        if (((r[rex::graphics::draw_util::kColorInfoRegisters[i]] >> 16) & 0xF) == 1) flags |= 1u << (19 + i);
    }
    constants.flags = flags;

    if (flags & (1u << 1)) constants.vertex_index_load_address = primitives.guest_index_address;
    constants.vertex_index_endian = primitives.host_index_endian;
    constants.line_loop_closing_index = primitives.line_loop_closing_index;
    // The offset is signed: a register of 0xFFFFFFFF means -1.
    constants.vertex_base_index = static_cast<std::int32_t>(r[regs::VGT_INDX_OFFSET]);
    // Only the low 24 bits take part, so a register of 0xFFFFFFFF gives 0xFFFFFF.
    constants.vertex_index_reset = (flags & (1u << 3)) ? r[regs::VGT_MULTI_PRIM_IB_RESET_INDX] & 0xFFFFFF : 0;
    constants.compute_memexport_vertex_count = 0;
    // If the register's number is not known, the minimum is 0 and excludes no index.
    constants.vertex_index_min = RegisterOr(r, regs::VGT_MIN_VTX_INDX, 0);
    constants.vertex_index_max = r[regs::VGT_MAX_VTX_INDX];

    const rex::graphics::draw_util::HostViewportParams& viewport = *in.viewport;
    std::memcpy(constants.ndc_scale, viewport.ndc_scale, sizeof(constants.ndc_scale));
    std::memcpy(constants.ndc_offset, viewport.ndc_offset, sizeof(constants.ndc_offset));

    if (guest_type == PrimitiveProcessor::kPointList) {
        const std::uint32_t limits = RegisterOr(r, regs::PA_SU_POINT_MINMAX, kPointLimitsWithoutRegister);
        // Point sizes are in eighths of a pixel, minimum in the low half and maximum in the high
        // half: 64 means 8 pixels.
        constants.point_vertex_diameter_min = float(limits & 0xFFFF) * 0.125f;
        constants.point_vertex_diameter_max = float(limits >> 16) * 0.125f;
        const std::uint32_t size = r[regs::PA_SU_POINT_SIZE];
        // Here the high half goes to element 0 and the low half to element 1: 0x00400080 gives 8
        // and 16.
        constants.point_constant_diameter[0] = float(size >> 16) * 0.125f;
        constants.point_constant_diameter[1] = float(size & 0xFFFF) * 0.125f;
        // A radius is half the diameter and normalized coordinates span 2 across the viewport, so
        // the two factors cancel to 1 / width. An empty viewport counts as 1 pixel to avoid
        // dividing by zero.
        constants.point_screen_diameter_to_ndc_radius[0] = 1.0f / float(viewport.width ? viewport.width : 1);
        constants.point_screen_diameter_to_ndc_radius[1] = 1.0f / float(viewport.height ? viewport.height : 1);
    }

    constants.texture_resolution_scale[0] = in.render_scale[0];
    constants.texture_resolution_scale[1] = in.render_scale[1];
    // The shader gets the scale and its reciprocal, such as 2 and 0.5, so neither render scale may
    // be zero.
    constants.texture_resolution_scale[2] = 1.0f / in.render_scale[0];
    constants.texture_resolution_scale[3] = 1.0f / in.render_scale[1];
    // Pixel positions use the reference target's scale, which is passed per draw, not the render
    // scale used for textures.
    constants.pixel_position_scale_reciprocal[0] = 1.0f / in.reference_scale[0];
    constants.pixel_position_scale_reciprocal[1] = 1.0f / in.reference_scale[1];
    constants.alpha_test_reference = alpha_reference;
    // Bit 8 marks the mask as active even when the register's top byte is 0: 0xE4000010 gives
    // 0x1E4. When blending does the coverage this stays 0, so it is not applied twice.
    constants.alpha_to_mask =
        ((color_control & (1u << 4)) && !in.alpha_to_coverage_by_blend) ? (color_control >> 24) | 0x100 : 0;
    for (std::uint32_t i = 0; i < 4; ++i) {
        constants.color_exp_bias[i] = ColorExponentBias(r[rex::graphics::draw_util::kColorInfoRegisters[i]]);
    }
}

void DrawPath::UpdateSystemConstants(const rex::graphics::GpuRegisterFile& registers,
                                     const rex::graphics::ProcessedPrimitives& primitives,
                                     const rex::graphics::draw_util::HostViewportParams& viewport, bool polygonal,
                                     std::uint32_t used_texture_mask, bool alpha_to_coverage_by_blend,
                                     bool depth_tested_and_written, const float reference_scale[2]) {
    // Holds pointers to the caller's arguments, so it must not outlive this call.
    SystemConstantInputs in;
    in.registers = &registers;
    in.primitives = &primitives;
    in.viewport = &viewport;
    in.polygonal = polygonal;
    in.alpha_to_coverage_by_blend = alpha_to_coverage_by_blend;
    in.depth_tested_and_written = depth_tested_and_written;
    in.reference_scale[0] = reference_scale[0];
    in.reference_scale[1] = reference_scale[1];
    in.render_scale[0] = render_scale_[0];
    in.render_scale[1] = render_scale_[1];
    // Runs before the texture part below, which adds the members this call leaves alone.
    FillSystemConstants(in, system_constant_values);

    const bool scaled = render_scale_[0] != 1.0f || render_scale_[1] != 1.0f;
    // Cleared before the early return, so bits from a previous draw cannot survive when there are
    // no texture bindings.
    system_constant_values.textures_resolution_scaled = 0;
    if (!texture_bindings_) return;
    // Each pass clears the lowest set bit: a mask of 0b101 visits fetch constants 0 and 2.
    // Swizzles and signs of unused ones keep their old values.
    for (std::uint32_t mask = used_texture_mask; mask; mask &= mask - 1) {
        const std::uint32_t index = static_cast<std::uint32_t>(std::countr_zero(mask));
        const auto fetch = rex::graphics::TextureFetchConstant::FromRegisters(registers, index);
        std::uint32_t swizzle = 0;
        std::uint8_t signs = 0;
        texture_bindings_->SwizzleFor(index, fetch, swizzle, signs);
        PlaceTextureSwizzle(system_constant_values, index, swizzle, signs);
        // At a scale of 1 on both axes the lookup is skipped and the mask stays 0.
        if (scaled && texture_bindings_->IsScaledResolved(index, fetch)) {
            system_constant_values.textures_resolution_scaled |= 1u << index;
        }
    }
}

}  // namespace devuvo_z_avezirod
