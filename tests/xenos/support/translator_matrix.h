#pragma once
// The shaders and settings that the conformance tests translate: assembled fixtures across host
// stages, SPIR-V versions, storage-buffer ranges, features, parameters and modifications.

#include <cstdint>
#include <string>
#include <vector>

#include "tests/xenos/support/spirv_translate.h"

namespace xenos_test {

struct TranslatorFixture {
    std::string name;
    rex::graphics::ShaderType type;
    std::vector<std::uint32_t> words;
};

std::vector<TranslatorFixture> TranslatorFixtures();

struct MatrixEntry {
    std::string description;
    const TranslatorFixture* fixture;
    SpirvShaderTranslator::HostFeatures features;
    SpirvShaderTranslator::Parameters parameters;
    std::uint64_t modification;
};

// Every value of every axis appears; every host stage with every version and range.
std::vector<MatrixEntry> ConformanceMatrix(const std::vector<TranslatorFixture>& fixtures);

inline constexpr std::uint32_t kVersions[] = {0x10000, 0x10300, 0x10400, 0x10500};
inline constexpr std::uint32_t kRanges[] = {0x08000000, 0x0FFFFFFF, 0x10000000, 0x1FFFFFFF, 0x20000000, 0xFFFFFFFF};
inline constexpr std::uint32_t kHostStages[] = {0, 1, 2, 3, 4, 5, 6, 8, 9, 10};

}  // namespace xenos_test
