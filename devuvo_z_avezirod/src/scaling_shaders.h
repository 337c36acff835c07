#pragma once
// The GLSL texts of the scaling passes: a portability prelude, a wrapper that binds the pass to the
// renderer's resources, each pass's callbacks, its filter library and its main; the NIS passes as
// compute shaders. The filters are this project's own implementations of the published algorithms.
#include <cstdint>
#include <string>
#include <string_view>

#include "scaling.h"

namespace devuvo_z_avezirod {

// The full-screen triangle of the graphics passes, without outputs.
std::string_view ScalingVertexShaderSource();
// kEasu, kRcas and kCas; empty for the compute passes.
std::string ScalingPixelShaderSource(ScalingPass pass);
// kNisScaler and kNisSharpen, with their block and group sizes; empty for the other passes.
std::string NisShaderSource(ScalingPass pass, std::uint32_t block_width, std::uint32_t block_height,
                            std::uint32_t thread_group_size);

}  // namespace devuvo_z_avezirod
