/*
 * Draws random microcode, and the guest constants it reads, from one random stream. Generate loads
 * the registers from constants, then emits clauses until the instruction budget is spent; Clause
 * fills them through RandomAlu, which retries DrawAlu, which takes operands from RandomSource.
 * State and Generate share random_, so the order in which they are called changes what both
 * produce. The in_loop flag travels down that chain because registers are indexed by the loop
 * counter only inside a loop.
 */
#include "tests/xenos/support/alu_program_generator.h"

#include <bit>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string_view>

#include "rex/graphics/ucode.h"

namespace xenos_test {

using namespace rex::graphics;

namespace {

bool IsTranscendental(std::string_view name) {
    for (const std::string_view t : {"exp", "log", "logc", "rsq", "rsqc", "rsqf", "sqrt", "sin", "cos"}) {
        if (name == t) {
            return true;
        }
    }
    return false;
}

// Generate initialises exactly these registers. The count has to be a multiple of four, since each
// half is written in pairs: 6 would give halves of 3 and a write to register 6.
constexpr std::uint32_t kRegisters = 8;

}  // namespace

float AluProgramGenerator::RandomValue() {
    if (options_.special_values && Pick(5) == 0) {
        const float specials[] = {0.0f, -0.0f, INFINITY, -INFINITY, std::numeric_limits<float>::quiet_NaN(), 1.0f};
        return specials[Pick(6)];
    }
    // Small integers and halves meet the comparisons' edges; the rest spread over ±1e4.
    if (Pick(2) == 0) {
        // The cast to int precedes the subtraction so that the result can go negative: picks 0 to
        // 8 become -2.0 to 2.0, and 3 gives -0.5.
        return static_cast<float>(static_cast<int>(Pick(9)) - 4) * 0.5f;
    }
    float value = std::uniform_real_distribution<float>(-1e4f, 1e4f)(random_);
    return std::fabs(value) < 1e-30f ? 0.0f : value;
}

GuestState AluProgramGenerator::State() {
    GuestState state;
    // All 256 are filled, not just the 16 that RandomSource names, since relative addressing can
    // land further on and Generate reads constant 255.
    for (std::uint32_t c = 0; c < 256; ++c) {
        const float x = RandomValue(), y = RandomValue(), z = RandomValue(), w = RandomValue();
        state.SetFloat(c, x, y, z, w);
    }
    state.SetLoop(0, 1 + Pick(3), Pick(3), 1);
    return state;
}

AluSource AluProgramGenerator::RandomSource(std::uint32_t letters, bool in_loop) {
    static const char* const kSwizzles[] = {"xyzw", "yyyy", "wzyx", "xxzz", "zwxy", "zzxy", "wxyz", "xzyw"};
    static const char* const kPairs[] = {"xy", "zz", "wx", "yz", "xx", "zw"};
    std::string_view swizzle = letters == 4 ? kSwizzles[Pick(8)] : kPairs[Pick(6)];
    // For a single letter the pair is cut to its first, so "wx" becomes "w".
    swizzle = swizzle.substr(0, letters);
    AluSource source = Pick(2) ? Reg(Pick(kRegisters), swizzle) : Const(Pick(16), swizzle);
    if (Pick(3) == 0) {
        source.Neg();
    }
    if (Pick(4) == 0) {
        source.Abs();
    }
    if (Pick(6) == 0) {
        // Constants may be relative anywhere. A register outside a loop stays direct, though the
        // draw is spent.
        if (!source.is_register) {
            Pick(2) ? source.RelA0() : source.RelLoop();
        } else if (in_loop) {
            source.RelLoop();
        }
    }
    return source;
}

Alu AluProgramGenerator::DrawAlu(bool in_loop) {
    Alu alu;
    const std::uint32_t vector = Pick(30);
    alu.Vector(kUcodeVectorOpInfo[vector].name)
        .VectorDest(Pick(kRegisters), in_loop && Pick(6) == 0)
        .VectorMask(Pick(16));
    for (std::uint32_t i = 1; i <= kUcodeVectorOpInfo[vector].OperandCount(); ++i) {
        alu.Source(i, RandomSource(4, in_loop));
    }
    std::uint32_t scalar;
    // Redraws until the opcode is allowed: index 41 is always refused, the transcendental ones
    // unless the options ask for them.
    do {
        scalar = Pick(51);
    } while (scalar == 41 || (!options_.transcendentals && IsTranscendental(kUcodeScalarOpInfo[scalar].name)));
    const UcodeScalarOpInfo& info = kUcodeScalarOpInfo[scalar];
    alu.Scalar(info.name).ScalarDest(Pick(kRegisters)).ScalarMask(Pick(16));
    if (info.operand_kind == 1) {
        alu.ScalarSource(RandomSource(1 + info.extra_component, in_loop));
    } else if (info.operand_kind == 2) {
        const char letters[] = {'x', 'y', 'z', 'w'};
        AluSource constant = Const(Pick(16), std::string_view("xyzw").substr(Pick(4), 1));
        if (Pick(3) == 0) {
            constant.Neg();
        }
        alu.ScalarConstantAndRegister(constant, Pick(kRegisters), letters[Pick(4)]);
    }
    if (Pick(2) == 0) {
        alu.VectorClamp();
    }
    if (Pick(3) == 0) {
        alu.ScalarClamp();
    }
    if (Pick(4) == 0) {
        alu.Predicated(Pick(2) != 0);
    }
    return alu;
}

// Draws until the encoding takes the operands (constants of one instruction share some bits).
ClauseInstruction AluProgramGenerator::RandomAlu(bool in_loop) {
    // A refused instruction is redrawn whole from further along the stream, so everything after it
    // changes too. Other exceptions pass through.
    for (;;) {
        try {
            return InClause(DrawAlu(in_loop));
        } catch (const std::out_of_range&) {
        }
    }
}

std::vector<ClauseInstruction> AluProgramGenerator::Clause(std::uint32_t count, bool in_loop) {
    std::vector<ClauseInstruction> clause;
    for (std::uint32_t i = 0; i < count; ++i) {
        clause.push_back(RandomAlu(in_loop));
    }
    return clause;
}

std::vector<std::uint32_t> AluProgramGenerator::Generate() {
    UcodeAssembler a;
    // Every register starts from a constant, so that no operation reads only zeros.
    for (std::uint32_t half = 0; half < kRegisters; half += kRegisters / 2) {
        std::vector<ClauseInstruction> copies;
        for (std::uint32_t r = half; r < half + kRegisters / 2; r += 2) {
            copies.push_back(InClause(Alu()
                                          .Vector("max")
                                          .VectorDest(r)
                                          .VectorMask(0xF)
                                          .Source(1, Const(r))
                                          .Source(2, Const(r))
                                          .Scalar("retain_prev")));
            // Even registers get a plain copy, the max of a constant with itself. Odd ones get a
            // sum: register 1 starts as constant 1 plus the x of constant 255.
            copies.push_back(InClause(Alu()
                                          .Vector("add")
                                          .VectorDest(r + 1)
                                          .VectorMask(0xF)
                                          .Source(1, Const(r + 1))
                                          .Source(2, Const(255, "xxxx"))));
        }
        a.Exec(copies);
    }
    std::uint32_t left = std::max(options_.instructions, 1u);
    const std::uint32_t clauses = 1 + Pick(3);
    // Runs until both the clause count and the budget are met. With 12 instructions and two
    // clauses, counts of 5 and 6 leave 1, so a third clause follows; with 1 instruction and three
    // clauses, each still gets one.
    for (std::uint32_t k = 0; k < clauses || left > 0; ++k) {
        const std::uint32_t count = std::min<std::uint32_t>(left == 0 ? 1 : left, 1 + Pick(6));
        left -= std::min(left, count);
        const std::uint32_t form = Pick(3);
        if (form == 0) {
            const auto body = a.NewLabel();
            const auto skip = a.NewLabel();
            // The skip label is used here but bound only after the loop end, where it lies. Loop
            // constant 0 is the one State sets.
            a.LoopStart(skip, 0);
            a.Bind(body);
            a.Exec(Clause(count, true));
            a.LoopEnd(body, 0);
            a.Bind(skip);
        } else if (form == 1) {
            ExecOptions options;
            options.condition = Pick(2) != 0;
            a.Exec(UcodeCfOpcode::kPredExec, Clause(count, false), options);
        } else {
            a.Exec(Clause(count, false));
        }
    }
    a.ExecEnd({});
    return a.Words();
}

}  // namespace xenos_test
