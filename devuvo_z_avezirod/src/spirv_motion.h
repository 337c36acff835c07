#pragma once
// The motion variant of a translated vertex shader: the same shader run twice per vertex, once with the
// previous frame's float constants and once with the current ones, writing both positions to two extra
// outputs, from which the motion pass draws per-pixel motion vectors. A pure function over words.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace devuvo_z_avezirod {

// The previous frame's float constants: the motion pipelines bind their buffer under this block name.
inline constexpr char kSpirvPreviousFloatConstantsBlock[] = "XeFloatConstantsPrevious";
inline constexpr char kSpirvPreviousFloatConstantsVariable[] = "xe_uniform_float_constants_previous";
inline constexpr char kSpirvMotionPreviousOutput[] = "xe_out_motion_previous";
inline constexpr char kSpirvMotionCurrentOutput[] = "xe_out_motion_current";
// The output locations of the two positions in the variants the shader cache makes; the motion pixel
// shader reads them there.
inline constexpr std::uint32_t kMotionPreviousLocation = 30, kMotionCurrentLocation = 31;

// The variant, with a second float-constants block in the same descriptor set at the binding after its
// highest, the position computed with the previous constants at output `previous_location` and the one
// computed with the current constants at `current_location`. Empty (never a partial module) when the
// module is older than SPIR-V 1.4, cannot be read, lacks a part of the translated vertex shader's
// layout, never reads its float constants, uses them other than through loaded access chains, or
// already has an output at either location.
std::vector<std::uint32_t> SpirvMakeMotionVariant(const std::uint32_t* words, std::size_t word_count,
                                                  std::uint32_t previous_location, std::uint32_t current_location);

}  // namespace devuvo_z_avezirod
