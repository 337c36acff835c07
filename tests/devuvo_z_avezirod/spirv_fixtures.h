#pragma once
// Modules for the tests of the SPIR-V passes: GLSL compiled at build time, SPIR-V assembly assembled
// here, translations of assembled microcode, and what the tests read back from the words.
#include <cstdint>
#include <string>
#include <vector>

#include <spirv-tools/libspirv.h>

namespace shader_pass_test {

// A fixture shader compiled at build time: `file` as in tests/devuvo_z_avezirod/shaders, `version`
// "1.3" or "1.5". Fails the test when it cannot be read.
std::vector<std::uint32_t> LoadFixture(const std::string& file, const std::string& version);

// The GLSL text of a fixture shader, for the renderer's own compiler.
std::string FixtureSource(const std::string& file);

// Assembles SPIR-V assembly text; fails the test on an error.
std::vector<std::uint32_t> Assemble(const std::string& text, spv_target_env environment = SPV_ENV_UNIVERSAL_1_5);

// Empty when the module validates in `environment`; else the validator's messages. For fixtures that
// deliberately break the Vulkan rules (a resource without its decorations).
std::string ValidateIn(const std::vector<std::uint32_t>& words, spv_target_env environment);

// A vertex shader that reads no float constant, translated as the shader cache translates it.
std::vector<std::uint32_t> TranslatedVertexShaderWithoutFloatConstants();

// Word index of every instruction with `opcode`, in module order.
std::vector<std::size_t> InstructionsAt(const std::vector<std::uint32_t>& words, std::uint32_t opcode);

}  // namespace shader_pass_test
