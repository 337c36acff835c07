#pragma once
// The shaders and settings that the conformance tests translate: assembled fixtures across host
// stages, SPIR-V versions, storage-buffer ranges, features, parameters and modifications.

#include <cstdint>
#include <string>
#include <vector>

#include "tests/xenos/support/guest_state.h"
#include "tests/xenos/support/spirv_translate.h"

namespace xenos_test {

struct TranslatorFixture {
    std::string name;
    rex::graphics::ShaderType type;
    std::vector<std::uint32_t> words;
};

std::vector<TranslatorFixture> TranslatorFixtures();

// Control-flow fixtures that the GPU tests also run, each with the state it is meant for.
// A loop over loop constant 0 that counts in r0.x and copies the count to r[aL + 1]; after the loop,
// r5 = c1 marks that the program went on at the skip address.
std::vector<std::uint32_t> LoopFixture();
// Loop constant 0: count 3, start 2, step -1; c0 = 1, c1 = 7.
GuestState LoopFixtureState();
// Outer loop over constant 1 and, inside, a repeat loop over constant 2 that counts in r0.x and
// copies the count to r[aL].
std::vector<std::uint32_t> NestedRepeatLoopFixture();
// A loop over constant 3 counting in r0.x, with r1.x counting down from c2 and p0 = (r1.x == 0);
// its end breaks on p0 == `condition`.
std::vector<std::uint32_t> PredicatedBreakFixture(bool condition);
// An unconditional jump over an exec that ends in another jump (recorded from dead code).
std::vector<std::uint32_t> DeadJumpFixture();
// A predicated instruction and a whole loop after an unconditional jump.
std::vector<std::uint32_t> DeadLoopFixture();

struct MatrixEntry {
    std::string description;
    const TranslatorFixture* fixture;
    SpirvShaderTranslator::HostFeatures features;
    SpirvShaderTranslator::Parameters parameters;
    std::uint64_t modification;
};

// Every value of every axis appears; every host stage with every version and range.
std::vector<MatrixEntry> ConformanceMatrix(const std::vector<TranslatorFixture>& fixtures);

// The host feature flags in the order of their bits (xe_shader_tool --flags).
extern std::uint8_t SpirvShaderTranslator::HostFeatures::* const kFeatureFlags[12];

inline constexpr std::uint32_t kVersions[] = {0x10000, 0x10300, 0x10400, 0x10500};
inline constexpr std::uint32_t kRanges[] = {0x08000000, 0x0FFFFFFF, 0x10000000, 0x1FFFFFFF, 0x20000000, 0xFFFFFFFF};
inline constexpr std::uint32_t kHostStages[] = {0, 1, 2, 3, 4, 5, 6, 8, 9, 10};

}  // namespace xenos_test
