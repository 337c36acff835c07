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

// ALU rows with known values (the state of AluTableFixtureState):
//   r3 = mul (0, 0, -0, 2) x (inf, NaN, 5, 3) = (0, 0, +0, 6);   r4.x = rcpc +0 = 0x7F7FFFFF;
//   r5 = cube of (0.5, -2, 1) = (-1, 0.5, -4, 3);                 r4.y = setp_pop 1 = 0, p0 set;
//   maxa of 300.7 sets a0 255, so r7.x = c[a0].x = 255;           r4.z = adds of the old r0.x and r0.w = 2,
//   co-issued with a vector add into r0 = (inf, NaN, 5, 5);        r6.x = 7, written under p0.
std::vector<std::uint32_t> AluTableFixture();
// The state file of AluTableFixture, as xe_shader_tool reads it.
extern const char kAluTableFixtureState[];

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
