#pragma once
// Shaders made from assembled microcode, analysed, for the tests of later stages.

#include <memory>
#include <vector>

#include "rex/graphics/spirv_shader.h"
#include "tests/xenos/support/ucode_assembler.h"

namespace xenos_test {

// A shader holding `words` as they are (host order).
std::unique_ptr<rex::graphics::SpirvShader> MakeShader(rex::graphics::ShaderType type,
                                                       const std::vector<std::uint32_t>& words,
                                                       std::uint64_t hash = 0);
// The same, analysed.
std::unique_ptr<rex::graphics::SpirvShader> AnalyzedShader(rex::graphics::ShaderType type,
                                                           const std::vector<std::uint32_t>& words,
                                                           std::uint64_t hash = 0);
inline std::unique_ptr<rex::graphics::SpirvShader> AnalyzedShader(rex::graphics::ShaderType type,
                                                                  const UcodeAssembler& assembler,
                                                                  std::uint64_t hash = 0) {
    return AnalyzedShader(type, assembler.Words(), hash);
}

}  // namespace xenos_test
