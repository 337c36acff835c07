#pragma once
// Translating assembled shaders with the SPIR-V translator, the way the shader cache does.

#include <cstdint>
#include <vector>

#include "rex/graphics/spirv_shader_translator.h"
#include "tests/xenos/support/shader_fixtures.h"

namespace xenos_test {

using rex::graphics::SpirvShaderTranslator;

// The shader cache's features: all off, then version, range and host_full_indices.
SpirvShaderTranslator::HostFeatures CacheFeatures(std::uint32_t version_word = 0x10500,
                                                  std::uint32_t range = 0x08000000);
SpirvShaderTranslator::Parameters CacheParameters(bool scale_in_constants = true);

struct Translated {
    bool valid = false;
    std::vector<std::uint32_t> words;
};

Translated Translate(SpirvShaderTranslator& translator, rex::graphics::Shader& shader, std::uint64_t modification);

}  // namespace xenos_test
