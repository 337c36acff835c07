#pragma once
// The one pass over a shader's microcode that fills its UcodeAnalysis and its disassembly text.

#include <string>
#include <vector>

#include "rex/graphics/shader.h"

namespace rex::graphics {

// Fills `analysis`, using `scratch` for the disassembly. Returns an empty text on success, else what
// is malformed and where (the analysis is then incomplete and must be discarded).
std::string AnalyzeMicrocode(ShaderType type, const std::vector<std::uint32_t>& microcode,
                             rex::string::StringBuffer& scratch, UcodeAnalysis& analysis);

}  // namespace rex::graphics
