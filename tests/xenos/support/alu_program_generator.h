#pragma once
// Seeded random ALU programs: one to three exec clauses (one of them possibly in a loop or on the
// predicate), every ALU operation with random swizzles, modifiers, write masks, clamps, predication
// and relative constants and registers, and the guest state they read.

#include <cstdint>
#include <random>
#include <vector>

#include "tests/xenos/support/guest_state.h"
#include "tests/xenos/support/ucode_assembler.h"

namespace xenos_test {

struct AluProgramOptions {
    std::uint32_t instructions = 12;  // about as many random ALU instructions
    bool transcendentals = false;     // exp, log, logc, rsq*, sqrt, sin, cos (not exact across hosts)
    bool special_values = true;       // ±0, ±inf and NaN among the inputs
};

class AluProgramGenerator {
public:
    AluProgramGenerator(std::uint32_t seed, const AluProgramOptions& options) : random_(seed), options_(options) {}

    std::vector<std::uint32_t> Generate();
    // Float constants finite within ±1e4 without denormals (and the special values when asked),
    // loop constant 0 counting 1-3 from 0-2.
    GuestState State();

private:
    std::uint32_t Pick(std::uint32_t n) { return std::uniform_int_distribution<std::uint32_t>(0, n - 1)(random_); }
    float RandomValue();
    AluSource RandomSource(std::uint32_t letters, bool in_loop);
    Alu DrawAlu(bool in_loop);
    ClauseInstruction RandomAlu(bool in_loop);
    std::vector<ClauseInstruction> Clause(std::uint32_t count, bool in_loop);

    std::mt19937 random_;
    AluProgramOptions options_;
};

}  // namespace xenos_test
