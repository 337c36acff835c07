#pragma once
// The modification words a draw translates its two shaders with, from the guest's registers, the
// shaders' analyses and the processed primitives. Pure functions: the draw path hands in the
// translator's default words and gets the draw's.
#include <cstdint>

#include "rex/graphics/gpu_register_file.h"
#include "rex/graphics/primitive_processor.h"
#include "rex/graphics/shader.h"
#include "rex/graphics/shader_modification.h"

namespace devuvo_z_avezirod {

// No parameter-generation interpolator.
inline constexpr std::int32_t kNoParamGen = -1;

// The register count a translation must provide: 0 unless the shader addresses registers dynamically,
// then the larger of its static bound and the count the game gives (`program_count_field` + 1).
std::uint32_t DynamicRegisterCount(const rex::graphics::UcodeAnalysis& shader, std::uint32_t program_count_field);

// `default_modification` is the translator's for the vertex shader's dynamic register count and the
// host vertex-shader type.
rex::graphics::ShaderModification VertexModification(std::uint64_t default_modification,
                                                     const rex::graphics::GpuRegisterFile& registers,
                                                     const rex::graphics::UcodeAnalysis& vertex_shader,
                                                     const rex::graphics::ProcessedPrimitives& primitives,
                                                     std::uint32_t interpolator_mask, std::int32_t param_gen);

// `default_modification` is the translator's for the pixel shader's dynamic register count; the
// registers are those the draw sees, with its MSAA override.
rex::graphics::ShaderModification PixelModification(std::uint64_t default_modification,
                                                    const rex::graphics::GpuRegisterFile& registers,
                                                    const rex::graphics::UcodeAnalysis& pixel_shader,
                                                    std::uint32_t guest_primitive_type,
                                                    std::uint32_t interpolator_mask, std::int32_t param_gen);

}  // namespace devuvo_z_avezirod
