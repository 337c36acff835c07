/*
 * Supplies tests with SPIR-V modules and ways to examine them. Words come from fixture files,
 * assembled text or the real translator, and can then be validated or searched for an opcode.
 * Failures to load, assemble or translate are reported as non-fatal gtest failures, so the caller
 * carries on with whatever was returned.
 */
#include "spirv_fixtures.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>

#include <spirv-tools/libspirv.hpp>

#include "tests/xenos/support/spirv_translate.h"

namespace shader_pass_test {

std::vector<std::uint32_t> LoadFixture(const std::string& file, const std::string& version) {
    // For example, "motion.vert" with "1.5" reads motion.vert.1.5.spv.
    const std::string path = std::string(SHADER_PASS_FIXTURE_DIR) + "/" + file + "." + version + ".spv";
    std::ifstream stream(path, std::ios::binary);
    const std::vector<char> bytes((std::istreambuf_iterator<char>(stream)), std::istreambuf_iterator<char>());
    EXPECT_FALSE(bytes.empty()) << "no fixture " << path;
    std::vector<std::uint32_t> words(bytes.size() / 4);
    std::memcpy(words.data(), bytes.data(), words.size() * 4);
    return words;
}

std::string FixtureSource(const std::string& file) {
    const std::string path = std::string(SHADER_PASS_SOURCE_DIR) + "/" + file;
    std::ifstream stream(path);
    std::string text((std::istreambuf_iterator<char>(stream)), std::istreambuf_iterator<char>());
    EXPECT_FALSE(text.empty()) << "no fixture source " << path;
    return text;
}

std::vector<std::uint32_t> Assemble(const std::string& text, spv_target_env environment) {
    spvtools::SpirvTools tools(environment);
    std::string messages;
    tools.SetMessageConsumer(
        [&messages](spv_message_level_t, const char*, const spv_position_t& position, const char* message) {
            // SPIRV-Tools counts lines from zero, so one is added.
            messages += "line " + std::to_string(position.line + 1) + ": " + message + "\n";
        });
    std::vector<std::uint32_t> words;
    // Numeric ids in the text keep their values, so a test can refer to %5 as id 5 in the words.
    EXPECT_TRUE(tools.Assemble(text, &words, SPV_TEXT_TO_BINARY_OPTION_PRESERVE_NUMERIC_IDS)) << messages << text;
    return words;
}

std::string ValidateIn(const std::vector<std::uint32_t>& words, spv_target_env environment) {
    spvtools::SpirvTools tools(environment);
    std::string messages;
    tools.SetMessageConsumer([&messages](spv_message_level_t, const char*, const spv_position_t&, const char* text) {
        messages += text;
        messages += '\n';
    });
    // An empty string means the module is valid.
    return tools.Validate(words) ? std::string() : messages;
}

std::vector<std::uint32_t> TranslatedVertexShaderWithoutFloatConstants() {
    using namespace xenos_test;
    UcodeAssembler assembler;
    // The maximum of register 0 with itself is a plain copy to the export, so no float constant is
    // read.
    assembler.ExecEnd({InClause(Alu().Vector("max").Source(1, Reg(0)).Source(2, Reg(0)).Export(62).VectorMask(0xF))});
    const auto shader = AnalyzedShader(rex::graphics::ShaderType::kVertex, assembler);
    EXPECT_TRUE(shader->is_ucode_analyzed()) << shader->analysis_error();
    SpirvShaderTranslator translator(CacheFeatures(), CacheParameters());
    const Translated translated = Translate(translator, *shader, 0);
    EXPECT_TRUE(translated.valid);
    return translated.words;
}

std::vector<std::size_t> InstructionsAt(const std::vector<std::uint32_t>& words, std::uint32_t opcode) {
    std::vector<std::size_t> found;
    // Starts after the five-word header. Each instruction's first word holds its length in the
    // high half and its opcode in the low half: 0x00040015 is opcode 21 with four words, so the
    // next one is at i + 4. A length of zero ends the walk, which would otherwise never advance.
    for (std::size_t i = 5; i < words.size() && (words[i] >> 16) != 0; i += words[i] >> 16) {
        if ((words[i] & 0xFFFF) == opcode)
            found.push_back(i);
    }
    return found;
}

}  // namespace shader_pass_test
