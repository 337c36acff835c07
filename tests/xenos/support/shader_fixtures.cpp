/*
 * Builds shaders straight from microcode words, and runs the ucode analysis on them where a test
 * needs its results.
 */
#include "tests/xenos/support/shader_fixtures.h"

namespace xenos_test {

std::unique_ptr<rex::graphics::SpirvShader> MakeShader(rex::graphics::ShaderType type,
                                                       const std::vector<std::uint32_t>& words, std::uint64_t hash) {
    // The length passed is in 32-bit words, not bytes.
    return std::make_unique<rex::graphics::SpirvShader>(type, hash, words.data(), words.size(), false);
}

std::unique_ptr<rex::graphics::SpirvShader> AnalyzedShader(rex::graphics::ShaderType type,
                                                           const std::vector<std::uint32_t>& words,
                                                           std::uint64_t hash) {
    auto shader = MakeShader(type, words, hash);
    // Needed for the call alone; it is gone on return.
    rex::string::StringBuffer scratch;
    shader->AnalyzeUcode(scratch);
    return shader;
}

}  // namespace xenos_test
