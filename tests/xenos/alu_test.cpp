// ALU operations of translated shaders: each case runs in the compute harness on lavapipe and in the
// reference interpreter, which must agree bit for bit, and against the value the guest gives; the
// translated modules are also checked for what they must not contain (kills outside pixel shaders,
// rules emitted where they cannot change a result).

#include <bit>
#include <cmath>
#include <limits>

#include <fmt/format.h>
#include <glslang/SPIRV/GLSL.std.450.h>
#include <glslang/SPIRV/spirv.hpp>
#include <gtest/gtest.h>

#include "tests/xenos/support/alu_program_generator.h"
#include "tests/xenos/support/gpu_test_fixture.h"
#include "tests/xenos/support/shader_fixtures.h"
#include "tests/xenos/support/spirv_check.h"
#include "tests/xenos/support/spirv_translate.h"

namespace {

using namespace rex::graphics;
using namespace xenos_test;

constexpr float kInf = std::numeric_limits<float>::infinity();
// Held as bits because the cases compare bit patterns: an expected NaN has to come out as exactly
// this pattern, with the sign clear and no extra payload, not merely as some NaN.
constexpr std::uint32_t kNaN = 0x7FC00000;
// FLT_MAX and, below, its negative. They are what the clamping operations in these tests return
// where the plain operation gives an infinity, so an expected value of kInf and one of
// kFloatMaxBits are different claims.
constexpr std::uint32_t kFloatMaxBits = 0x7F7FFFFF;
constexpr std::uint32_t kNegativeFloatMaxBits = 0xFF7FFFFF;
// Feature flags of the harness: host_full_indices, and with it fp32_preserve_special.
constexpr std::uint32_t kPlainFlags = 0x001;
constexpr std::uint32_t kSpecialFlags = 0x041;

// The bits keep apart what a float comparison would merge: B(-0.0f) is 0x80000000 and B(0.0f) is
// 0, though the two floats compare equal, and a NaN can equal itself.
std::uint32_t B(float value) { return std::bit_cast<std::uint32_t>(value); }

using Bits4 = std::array<std::uint32_t, 4>;

// r0-r2 = c0-c2 (max of a constant with itself copies it, NaN included), then `tested`.
std::vector<std::uint32_t> Program(const std::vector<Alu>& tested) {
    // The result has two exec clauses: the copies from constants to registers, then the tested
    // instructions in the clause that ends the program. Tested code therefore reads its inputs
    // from r0-r2, and a case can overwrite them without touching the constants.
    UcodeAssembler a;
    std::vector<ClauseInstruction> clause;
    for (std::uint32_t r = 0; r < 3; ++r) {
        clause.push_back(InClause(Alu().Vector("max").VectorDest(r).VectorMask(0xF).Source(1, Const(r)).Source(2, Const(r))));
    }
    a.Exec(clause);
    clause.clear();
    for (const Alu& alu : tested) {
        clause.push_back(InClause(alu));
    }
    a.ExecEnd(clause);
    return a.Words();
}

// An argument left out gives a constant of four +0.0 values, so a case that does not name c1 or c2
// runs with r1 or r2 cleared by Program's copies.
GuestState Inputs(const Bits4& c0, const Bits4& c1 = {}, const Bits4& c2 = {}) {
    GuestState state;
    state.float_constants[0] = c0;
    state.float_constants[1] = c1;
    state.float_constants[2] = c2;
    return state;
}

// Reads the first invocation's registers. A run without registers, or a register beyond its count,
// yields 0xDEAD in each component, which no case here expects; a failed run then shows up as
// mismatches and not as an access out of range.
Bits4 RegisterBits(const ShaderRun& run, std::uint32_t r) {
    return r < run.register_count && !run.registers.empty() ? run.registers[r] : Bits4{0xDEAD, 0xDEAD, 0xDEAD, 0xDEAD};
}

// A vector operation into r3 (all four components) on r0, r1, r2.
Alu Vector3(const char* name, std::uint32_t operands = 2) {
    // Sources beyond `operands` are left unset, so a one-operand operation such as frc or max4 is
    // encoded with r0 alone, and only three-operand ones such as mad and cndeq name r2.
    Alu alu = Alu().Vector(name).VectorDest(3).VectorMask(0xF).Source(1, Reg(0));
    if (operands >= 2) {
        alu.Source(2, Reg(1));
    }
    if (operands >= 3) {
        alu.Source(3, Reg(2));
    }
    return alu;
}

// A scalar operation into r`dest` on `source`, whose swizzle is cut to the components it reads.
Alu ScalarOp(std::string_view name, std::uint32_t dest, std::uint32_t mask, AluSource source) {
    // The operation table decides how many letters stay: one, plus extra_component. With an
    // extra_component of 0, Reg(0, "xy") becomes "x"; with 1 it keeps both letters. `source` is a
    // copy, so the caller's value does not change. A name that is not in the table goes on to the
    // assembler with its swizzle uncut.
    for (const UcodeScalarOpInfo& info : kUcodeScalarOpInfo) {
        if (info.name == name) {
            source.swizzle = source.swizzle.substr(0, 1 + info.extra_component);
            // An operation without an operand is encoded with no scalar source at all; the
            // `source` the caller had to pass is dropped.
            if (info.operand_kind == 0) {
                return Alu().Scalar(name).ScalarDest(dest).ScalarMask(mask);
            }
        }
    }
    return Alu().Scalar(name).ScalarDest(dest).ScalarMask(mask).ScalarSource(source);
}

// The same into r4.x.
Alu Scalar4(std::string_view name, AluSource source = Reg(0, "xy")) { return ScalarOp(name, 4, 1, source); }

// One row of a table: c0-c2 reach the program as r0-r2, and one result register is checked against
// `expected`. The rows are brace-initialised by position, so a new field belongs at the end with a
// default, or the existing rows change meaning.
struct LiteralCase {
    const char* what;
    std::vector<Alu> program;
    Bits4 c0, c1, c2;
    std::uint32_t result_register;
    Bits4 expected;
    std::uint32_t compared = 0xF;  // components of the result register
    bool special = false;          // has NaN, infinities or signed zeros: only with fp32_preserve_special
};

// Fixture of the tests below. The table-driven tests hand their rows to RunLiteralCases; those
// that need another program shape, another check than exact bits, or only the translated module do
// their own runs.
class XenosAlu : public XenosGpuTest {
protected:
    // Runs each case on the GPU and the interpreter and checks the given components.
    static void RunLiteralCases(const std::vector<LiteralCase>& cases) {
    for (const LiteralCase& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<std::uint32_t> words = Program(c.program);
        // An ordinary case runs twice and must give the same bits under both flag sets. A case
        // marked special runs once, because without fp32_preserve_special the host need not keep
        // NaNs, infinities or the sign of zero.
        for (const std::uint32_t flags : {kSpecialFlags, kPlainFlags}) {
            if (flags == kPlainFlags && c.special) {
                continue;
            }
            SCOPED_TRACE(flags == kSpecialFlags ? "special values kept" : "all features off");
            ComputeOptions options;
            options.feature_flags = flags;
            const ShaderRun run = RunBoth(words, Inputs(c.c0, c.c1, c.c2), 1, options);
            const Bits4 got = RegisterBits(run, c.result_register);
            for (std::uint32_t i = 0; i < 4; ++i) {
                // Bit 0 stands for x and bit 3 for w. A mask of 0x3 checks x and y only, so the
                // entries of `expected` for z and w are then placeholders.
                if (c.compared & (1u << i)) {
                    // The comparison is on the integers; the floats appear only in the message. +0
                    // against -0 therefore fails, although both sides are equal as floats.
                    EXPECT_EQ(got[i], c.expected[i])
                        << "component " << i << ": " << std::bit_cast<float>(got[i]) << " instead of "
                        << std::bit_cast<float>(c.expected[i]);
                }
            }
        }
    }
}
};

// A product with a zero factor is +0 whatever the other factor is: 0 x inf and 0 x NaN do not
// become NaN as in IEEE arithmetic, and -0 x 5 gives +0, not -0. NaN x NaN has no zero factor and
// stays NaN.
TEST_F(XenosAlu, ProductsFollowTheZeroFactorRule) {
    // Paired with `others` component by component: 0 x inf, 0 x NaN, -0 x 5 and NaN x NaN. The mul
    // and mad cases share the pairs, so mad's expected values are the same products plus 1, 2, 3
    // and 4.
    const Bits4 zeros = {B(0.0f), B(0.0f), B(-0.0f), kNaN};
    const Bits4 others = {B(kInf), kNaN, B(5.0f), kNaN};
    // The sums are picked so that order and operands show. dp4 from left to right is 1e30 + 1 =
    // 1e30, then 0, then 1; adding in pairs would give 0. dp3 is 4 + 10 + 18 = 32, without the 100
    // x 100 of w. dp2add is 0 + 6 + 0.5 = 6.5. dst gives 1, a.y x b.y, a.z and b.w. In the
    // muls_prev cases "adds" first doubles c0.y into ps, so 2 becomes 4 and 3 x 4 = 12.
    RunLiteralCases({
        {"mul: 0 x inf, 0 x NaN, -0 x 5, NaN x NaN", {Vector3("mul")}, zeros, others, {}, 3,
         {B(0.0f), B(0.0f), B(0.0f), kNaN}, 0xF, true},
        {"mul: 2 x 3", {Vector3("mul")}, {B(2.0f), B(-1.5f), B(0.5f), B(4.0f)}, {B(3.0f), B(2.0f), B(8.0f), B(0.25f)},
         {}, 3, {B(6.0f), B(-3.0f), B(4.0f), B(1.0f)}},
        {"mad: the rule, then the sum", {Vector3("mad", 3)}, zeros, others,
         {B(1.0f), B(2.0f), B(3.0f), B(4.0f)}, 3, {B(1.0f), B(2.0f), B(3.0f), kNaN}, 0xF, true},
        {"mul of a register with itself needs no rule", {Alu().Vector("mul").VectorDest(3).VectorMask(0xF).Source(1, Reg(0)).Source(2, Reg(0))},
         {B(0.0f), B(kInf), B(-3.0f), kNaN}, {}, {}, 3, {B(0.0f), B(kInf), B(9.0f), kNaN}, 0xF, true},
        {"muls: 0 x inf", {Scalar4("muls")}, {B(0.0f), B(kInf)}, {}, {}, 4, {B(0.0f)}, 1, true},
        {"muls: the same component twice", {Scalar4("muls", Reg(0, "yy"))}, {B(0.0f), B(kInf)}, {}, {}, 4,
         {B(kInf)}, 1, true},
        {"muls_prev: 0 x ps = inf", {Scalar4("adds", Reg(0, "yy")), Scalar4("muls_prev", Reg(0, "xx"))},
         {B(0.0f), B(kInf)}, {}, {}, 4, {B(0.0f)}, 1, true},
        {"muls_prev: 3 x ps of 4", {Scalar4("adds", Reg(0, "yy")), Scalar4("muls_prev", Reg(0, "xx"))},
         {B(3.0f), B(2.0f)}, {}, {}, 4, {B(12.0f)}, 1},
        {"mulsc: constant 0 x register inf",
         {Alu().Scalar("mulsc").ScalarDest(4).ScalarMask(1).ScalarConstantAndRegister(Const(0, "x"), 1, 'x')},
         {B(0.0f)}, {B(kInf)}, {}, 4, {B(0.0f)}, 1, true},
        {"dst: y is a product with the rule", {Vector3("dst")}, {B(9.0f), B(0.0f), B(7.0f), B(9.0f)},
         {B(9.0f), B(kInf), B(9.0f), B(6.0f)}, {}, 3, {B(1.0f), B(0.0f), B(7.0f), B(6.0f)}, 0xF, true},
        {"dp4 adds left to right", {Vector3("dp4")}, {B(1e30f), B(1.0f), B(-1e30f), B(1.0f)},
         {B(1.0f), B(1.0f), B(1.0f), B(1.0f)}, {}, 3, {B(1.0f), B(1.0f), B(1.0f), B(1.0f)}},
        {"dp3 ignores w", {Vector3("dp3")}, {B(1.0f), B(2.0f), B(3.0f), B(100.0f)},
         {B(4.0f), B(5.0f), B(6.0f), B(100.0f)}, {}, 3, {B(32.0f), B(32.0f), B(32.0f), B(32.0f)}},
        {"dp2add: 0 x inf + c.x", {Vector3("dp2add", 3)}, {B(0.0f), B(2.0f), B(0.0f), B(0.0f)},
         {B(kInf), B(3.0f), B(0.0f), B(0.0f)}, {B(0.5f), B(9.0f), B(9.0f), B(9.0f)}, 3,
         {B(6.5f), B(6.5f), B(6.5f), B(6.5f)}, 0xF, true},
    });
}

// Ordered comparisons are false when an operand is NaN, and the selection then falls to the second
// operand. So max of 1 and NaN is NaN, while max of NaN and 2 is 2; the order of the operands
// matters.
TEST_F(XenosAlu, SelectionsCompareOrdered) {
    // Tested against zero by the three conditional moves. Both zeros count as equal to 0, so cndeq
    // and cndge pick `yes` for them and cndgt picks `no`; NaN and -1 pick `no` in all three.
    const Bits4 signed_values = {B(0.0f), B(-0.0f), kNaN, B(-1.0f)};
    // Each component has its own number, so a result such as 22 tells both which operand was
    // chosen and that it came from the right component.
    const Bits4 yes = {B(10.0f), B(11.0f), B(12.0f), B(13.0f)};
    const Bits4 no = {B(20.0f), B(21.0f), B(22.0f), B(23.0f)};
    // Where both operands name the same component it is copied, NaN included; with "xyzz" only w
    // is really compared, 3 with 5, giving 5. In the min case y compares 1 with the NaN of x and
    // so returns NaN. The chain of previous-scalar operations goes 5 - 2 = 3, 5 + 3 = 8, 2 - 8 =
    // -6, each reading the ps its predecessor left, so those three cannot be reordered. Results
    // put into r4 or r5 beside a checked r3, and r5 beside r4, have no literal here.
    RunLiteralCases({
        {"max of a register with itself copies it", {Alu().Vector("max").VectorDest(3).VectorMask(0xF).Source(1, Reg(0)).Source(2, Reg(0))},
         {kNaN, B(-0.0f), B(1.0f), B(-2.0f)}, {}, {}, 3, {kNaN, B(-0.0f), B(1.0f), B(-2.0f)}, 0xF, true},
        {"max with some components identical", {Alu().Vector("max").VectorDest(3).VectorMask(0xF).Source(1, Reg(0)).Source(2, Reg(0, "xyzz"))},
         {kNaN, B(1.0f), B(5.0f), B(3.0f)}, {}, {}, 3, {kNaN, B(1.0f), B(5.0f), B(5.0f)}, 0xF, true},
        {"min with some components identical", {Alu().Vector("min").VectorDest(3).VectorMask(0xB).Source(1, Reg(0)).Source(2, Reg(0, "xxzz"))},
         {kNaN, B(1.0f), B(5.0f), B(3.0f)}, {}, {}, 3, {kNaN, kNaN, 0, B(3.0f)}, 0xB, true},
        {"max: NaN in a gives b, NaN in b gives b", {Vector3("max")}, {kNaN, B(1.0f), B(3.0f), B(-1.0f)},
         {B(2.0f), kNaN, B(2.0f), B(-0.5f)}, {}, 3, {B(2.0f), kNaN, B(3.0f), B(-0.5f)}, 0xF, true},
        {"min: NaN in a gives b", {Vector3("min")}, {kNaN, B(1.0f), B(3.0f), B(-1.0f)},
         {B(2.0f), kNaN, B(2.0f), B(-0.5f)}, {}, 3, {B(2.0f), kNaN, B(2.0f), B(-1.0f)}, 0xF, true},
        {"sne with NaN is 1", {Vector3("sne")}, {kNaN, B(1.0f), B(1.0f), B(0.0f)}, {B(1.0f), B(1.0f), kNaN, B(-0.0f)},
         {}, 3, {B(1.0f), B(0.0f), B(1.0f), B(0.0f)}, 0xF, true},
        {"seq with NaN is 0", {Vector3("seq")}, {kNaN, B(1.0f), B(1.0f), B(0.0f)}, {B(1.0f), B(1.0f), kNaN, B(-0.0f)},
         {}, 3, {B(0.0f), B(1.0f), B(0.0f), B(1.0f)}, 0xF, true},
        {"sgt, sge", {Vector3("sgt"), Alu().Vector("sge").VectorDest(5).VectorMask(0xF).Source(1, Reg(0)).Source(2, Reg(1))},
         {B(1.0f), B(2.0f), B(3.0f), B(-4.0f)}, {B(2.0f), B(2.0f), B(2.0f), B(-5.0f)}, {}, 3,
         {B(0.0f), B(0.0f), B(1.0f), B(1.0f)}},
        {"cndeq on +0, -0, NaN, -1", {Vector3("cndeq", 3)}, signed_values, yes, no, 3,
         {B(10.0f), B(11.0f), B(22.0f), B(23.0f)}, 0xF, true},
        {"cndge on +0, -0, NaN, -1", {Vector3("cndge", 3)}, signed_values, yes, no, 3,
         {B(10.0f), B(11.0f), B(22.0f), B(23.0f)}, 0xF, true},
        {"cndgt on +0, -0, NaN, -1", {Vector3("cndgt", 3)}, signed_values, yes, no, 3,
         {B(20.0f), B(21.0f), B(22.0f), B(23.0f)}, 0xF, true},
        {"maxs, mins", {Scalar4("maxs"), ScalarOp("mins", 4, 2, Reg(0, "xy"))},
         {B(-1.0f), B(2.0f)}, {}, {}, 4, {B(2.0f), B(-1.0f)}, 0x3},
        {"frc, trunc, floor", {Vector3("frc", 1), Alu().Vector("trunc").VectorDest(4).VectorMask(0xF).Source(1, Reg(0)),
                               Alu().Vector("floor").VectorDest(5).VectorMask(0xF).Source(1, Reg(0))},
         {B(-1.25f), B(2.75f), B(0.0f), B(-3.0f)}, {}, {}, 3, {B(0.75f), B(0.75f), B(0.0f), B(0.0f)}},
        {"scalar tests on 0", {Scalar4("seqs"), ScalarOp("sgts", 4, 2, Reg(0, "xy")),
                               ScalarOp("sges", 4, 4, Reg(0, "yy")),
                               ScalarOp("snes", 4, 8, Reg(0, "yy"))},
         {B(0.0f), kNaN}, {}, {}, 4, {B(1.0f), B(0.0f), B(0.0f), B(1.0f)}, 0xF, true},
        {"adds_prev, subs, subs_prev, addsc, subsc",
         {Scalar4("subs"), ScalarOp("adds_prev", 4, 2, Reg(0, "xx")),
          ScalarOp("subs_prev", 4, 4, Reg(0, "yy")),
          Alu().Scalar("addsc").ScalarDest(5).ScalarMask(1).ScalarConstantAndRegister(Const(1, "x"), 0, 'y'),
          Alu().Scalar("subsc").ScalarDest(4).ScalarMask(8).ScalarConstantAndRegister(Const(1, "x"), 0, 'y')},
         {B(5.0f), B(2.0f)}, {B(10.0f)}, {}, 4, {B(3.0f), B(8.0f), B(-6.0f), B(8.0f)}},
    });
}

// Three treatments of an infinite result: the c forms clamp it to FLT_MAX with its sign, the f
// forms flush it to zero with its sign, the plain forms return the infinity. For -0 that is
// -FLT_MAX from rcpc and -0 from rcpf.
TEST_F(XenosAlu, ReciprocalsAndLogarithmsClampOrFlush) {
    // The other inputs have exact results, which is what allows a bit comparison: 1 / 4, 1 / -4,
    // log2 of 8 = 3, 1 / sqrt(4), 2 to the 3rd = 8 and sqrt(16). Inputs without exact results are
    // left to the test with tolerances.
    RunLiteralCases({
        {"rcpc +0, -0", {Scalar4("rcpc", Reg(0, "xx")), ScalarOp("rcpc", 4, 2, Reg(0, "yy"))},
         {B(0.0f), B(-0.0f)}, {}, {}, 4, {kFloatMaxBits, kNegativeFloatMaxBits}, 0x3, true},
        {"rcpf +0, -0, 4", {Scalar4("rcpf", Reg(0, "xx")), ScalarOp("rcpf", 4, 2, Reg(0, "yy")),
                            ScalarOp("rcpf", 4, 4, Reg(0, "zz"))},
         {B(0.0f), B(-0.0f), B(4.0f)}, {}, {}, 4, {B(0.0f), B(-0.0f), B(0.25f)}, 0x7, true},
        {"rcp +0, -4", {Scalar4("rcp", Reg(0, "xx")), ScalarOp("rcp", 4, 2, Reg(0, "zz"))},
         {B(0.0f), B(0.0f), B(-4.0f)}, {}, {}, 4, {B(kInf), B(-0.25f)}, 0x3, true},
        {"logc 0, log 0, logc 8", {Scalar4("logc", Reg(0, "xx")), ScalarOp("log", 4, 2, Reg(0, "xx")),
                                   ScalarOp("logc", 4, 4, Reg(0, "yy"))},
         {B(0.0f), B(8.0f)}, {}, {}, 4, {kNegativeFloatMaxBits, B(-kInf), B(3.0f)}, 0x7, true},
        {"rsqc 0, rsqf 0, rsq 4", {Scalar4("rsqc", Reg(0, "xx")), ScalarOp("rsqf", 4, 2, Reg(0, "xx")),
                                   ScalarOp("rsq", 4, 4, Reg(0, "yy"))},
         {B(0.0f), B(4.0f)}, {}, {}, 4, {kFloatMaxBits, B(0.0f), B(0.5f)}, 0x7, true},
        {"exp 3, sqrt 16", {Scalar4("exp", Reg(0, "xx")), ScalarOp("sqrt", 4, 2, Reg(0, "yy"))},
         {B(3.0f), B(16.0f)}, {}, {}, 4, {B(8.0f), B(4.0f)}, 0x3},
    });
}

// Inside its domain the operation is ps x a, with b only checked and not multiplied in: the
// ordinary case is (1.5 + 1.5) x 4 = 12 although b is 2. A ps of -FLT_MAX or infinity, or a b that
// is NaN, zero or negative, gives -FLT_MAX instead.
TEST_F(XenosAlu, MulsPrev2GivesMostNegativeOutsideItsDomain) {
    // ps comes from "adds ps = c0.x + c0.x"; the tested "muls_prev2" reads a = c0.z, b = c0.w.
    struct Case {
        const char* what;
        // Half of the wanted ps, since "adds" on "xx" doubles it. Halving and doubling are exact
        // for -FLT_MAX, so that case reaches ps = -FLT_MAX without overflowing.
        float ps_half;
        float b;
        std::uint32_t expected;
    };
    const Case cases[] = {
        {"ordinary", 1.5f, 2.0f, B(12.0f)},
        {"ps = -FLT_MAX", -std::numeric_limits<float>::max() / 2, 2.0f, kNegativeFloatMaxBits},
        {"ps infinite", kInf, 2.0f, kNegativeFloatMaxBits},
        {"b NaN", 1.5f, std::bit_cast<float>(kNaN), kNegativeFloatMaxBits},
        {"b zero", 1.5f, 0.0f, kNegativeFloatMaxBits},
        {"b negative", 1.5f, -2.0f, kNegativeFloatMaxBits},
    };
    std::vector<LiteralCase> table;
    for (const Case& c : cases) {
        // The "adds" must come directly before the tested operation: any scalar operation in
        // between would replace ps. The rows are all marked special, including the ordinary one,
        // so this table runs only with the special values kept.
        table.push_back({c.what, {Scalar4("adds", Reg(0, "xx")), Scalar4("muls_prev2", Reg(0, "zw"))},
                         {B(c.ps_half), 0, B(4.0f), B(c.b)}, {}, {}, 4, {c.expected}, 1, true});
    }
    RunLiteralCases(table);
}

// maxa and maxas store floor(value + 0.5) in a0 and maxasf stores floor(value), each limited to
// -256..255. An empty write mask suppresses the register result but not the write of a0.
TEST_F(XenosAlu, AddressRegisterIsRoundedClampedAndWrittenWithoutAResult) {
    // c[n] = n; a0 is observed through c[a0 + 255] copied into r5 (a0 = -256 reads the clamped c0).
    struct Case {
        const char* what;
        Alu setter;
        float value;
        float observed;
    };
    // Traced: -250.3 + 0.5 rounds down to -250, so c[5] is read. -252.5 gives -252 and c[3] with
    // maxas, but -253 and c[2] with maxasf. -254.2 gives -255 and c[0]. -1000 is limited to -256,
    // whose index of -1 reads c0; 300.7 is limited to 255, whose index of 510 reads c255.
    const Case cases[] = {
        {"maxa 300.7", Alu().Vector("maxa").VectorDest(3).VectorMask(0xF).Source(1, Reg(0, "wwww")).Source(2, Reg(0, "wwww")), 300.7f, 255.0f},
        {"maxa -1000", Alu().Vector("maxa").VectorDest(3).VectorMask(0xF).Source(1, Reg(0, "wwww")).Source(2, Reg(0, "wwww")), -1000.0f, 0.0f},
        {"maxa -250.3 with an empty write mask", Alu().Vector("maxa").Source(1, Reg(0, "wwww")).Source(2, Reg(0, "wwww")), -250.3f, 5.0f},
        {"maxas -252.5", Scalar4("maxas", Reg(0, "ww")), -252.5f, 3.0f},
        {"maxasf -252.5", Scalar4("maxasf", Reg(0, "ww")), -252.5f, 2.0f},
        {"maxasf -254.2 with an empty write mask", ScalarOp("maxasf", 0, 0, Reg(0, "ww")), -254.2f, 0.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        GuestState state;
        // With its own number in x, each constant identifies itself, so the value read back is the
        // index that was really used.
        for (std::uint32_t n = 0; n < 256; ++n) {
            state.SetFloat(n, static_cast<float>(n), 0.0f, 0.0f, 0.0f);
        }
        // This has to follow the loop, which would otherwise reset c0.w to 0. x stays 0, so c0
        // still identifies itself while w carries the value for a0.
        state.SetFloat(0, 0.0f, 0.0f, 0.0f, c.value);
        // The setter and the relative read are separate instructions, the setter first; the read
        // then sees the new a0. Max of the same relative constant with itself is a plain copy into
        // r5.x.
        const auto words = Program({c.setter, Alu().Vector("max").VectorDest(5).VectorMask(1).Source(1, Const(255).RelA0()).Source(2, Const(255).RelA0())});
        ComputeOptions options;
        const ShaderRun run = RunBoth(words, state, 1, options);
        EXPECT_EQ(Register(run, 0, 5), c.observed);
    }
    // maxa 2.5: floor(3.0) = 3, read as c[a0] directly.
    GuestState state;
    // Here the setter reads r0 without a swizzle and only w is nonzero, so the result also shows
    // that a0 is taken from w: x would give c[0]. Rounding a half to even would give 2 and not 3.
    for (std::uint32_t n = 0; n < 256; ++n) {
        state.SetFloat(n, static_cast<float>(n), 0.0f, 0.0f, 0.0f);
    }
    state.SetFloat(0, 0.0f, 0.0f, 0.0f, 2.5f);
    const auto words = Program({Alu().Vector("maxa").VectorDest(3).VectorMask(0xF).Source(1, Reg(0)).Source(2, Reg(0)),
                                Alu().Vector("max").VectorDest(5).VectorMask(1).Source(1, Const(0).RelA0()).Source(2, Const(0).RelA0())});
    EXPECT_EQ(Register(RunBoth(words, state), 0, 5), 3.0f);
}

// A set operation has two outputs, the predicate p0 and a number in its destination. The number is
// 0 when p0 becomes true in these cases, and otherwise a count derived from the input, for example
// 3 - 1 = 2 for setp_pop and 4 + 1 = 5 for setp_ne_push.
TEST_F(XenosAlu, PredicateSetsAreSeenByTheNextPredicatedExec) {
    struct Case {
        const char* what;
        Alu setter;
        float input;
        bool p0;
        std::uint32_t result;  // r4.x
    };
    // The push forms take p0 from the w components and the number from x, which is why the input
    // is put in both. setp_gt_push with 0 and 2 is true since the first is 0 and 2 > 0;
    // setp_ge_push with 0 and -2 is false and returns 0 + 1. With the empty mask r4 is not
    // written, and the expected 0 is its untouched content.
    const Case cases[] = {
        {"setp_pop 1", Scalar4("setp_pop", Reg(0, "xx")), 1.0f, true, B(0.0f)},
        {"setp_pop 3", Scalar4("setp_pop", Reg(0, "xx")), 3.0f, false, B(2.0f)},
        {"setp_inv 1", Scalar4("setp_inv", Reg(0, "xx")), 1.0f, true, B(0.0f)},
        {"setp_inv 0", Scalar4("setp_inv", Reg(0, "xx")), 0.0f, false, B(1.0f)},
        {"setp_inv 5", Scalar4("setp_inv", Reg(0, "xx")), 5.0f, false, B(5.0f)},
        {"setp_clr", Scalar4("setp_clr", Reg(0, "xx")), 0.0f, false, kFloatMaxBits},
        {"setp_rstr 0", Scalar4("setp_rstr", Reg(0, "xx")), 0.0f, true, B(0.0f)},
        {"setp_rstr 6", Scalar4("setp_rstr", Reg(0, "xx")), 6.0f, false, B(6.0f)},
        {"setp_gt 1", Scalar4("setp_gt", Reg(0, "xx")), 1.0f, true, B(0.0f)},
        {"setp_ge -1", Scalar4("setp_ge", Reg(0, "xx")), -1.0f, false, B(1.0f)},
        // x and w of r0 are the input; r1 = 0, r2 = (2, 0, 0, 2).
        {"setp_eq_push with an empty mask", Alu().Vector("setp_eq_push").Source(1, Reg(0)).Source(2, Reg(1)), 0.0f, true, B(0.0f)},
        {"setp_gt_push 0, 2", Alu().Vector("setp_gt_push").VectorDest(4).VectorMask(1).Source(1, Reg(0)).Source(2, Reg(2)), 0.0f,
         true, B(0.0f)},
        {"setp_ne_push 4", Alu().Vector("setp_ne_push").VectorDest(4).VectorMask(1).Source(1, Reg(0)).Source(2, Reg(2)), 4.0f,
         false, B(5.0f)},
        {"setp_ge_push 0, -2", Alu().Vector("setp_ge_push").VectorDest(4).VectorMask(1).Source(1, Reg(0)).Source(2, Reg(2).Neg()),
         0.0f, false, B(1.0f)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Program() cannot be used here: its tested clause ends the program, and this test needs
        // another clause after the setter, whose execution depends on the predicate.
        UcodeAssembler a;
        a.Exec({InClause(Alu().Vector("max").VectorDest(0).VectorMask(0xF).Source(1, Const(0)).Source(2, Const(0))),
                InClause(Alu().Vector("max").VectorDest(1).VectorMask(0xF).Source(1, Const(1)).Source(2, Const(1))),
                InClause(Alu().Vector("max").VectorDest(2).VectorMask(0xF).Source(1, Const(2)).Source(2, Const(2))),
                InClause(c.setter)});
        // Runs only if p0 is true and then writes 7 to r5.x. Nothing else writes r5, so 7 or 0
        // there shows which way the predicate went.
        a.Exec(UcodeCfOpcode::kPredExec,
               {InClause(Alu().Vector("max").VectorDest(5).VectorMask(1).Source(1, Const(3)).Source(2, Const(3)))},
               ExecOptions{.yield = false, .predicate_clean = true, .bool_constant = 0, .condition = true, .address = {}, .count = {}});
        a.ExecEnd({});
        GuestState state;
        state.SetFloat(0, c.input, 0.0f, 0.0f, c.input);
        state.SetFloat(1, 0.0f, 0.0f, 0.0f, 0.0f);
        // The 2 sits in x and w because the push forms read both. Negated by the setter, the same
        // constant serves as -2 in the setp_ge_push case.
        state.SetFloat(2, 2.0f, 0.0f, 0.0f, 2.0f);
        state.SetFloat(3, 7.0f, 0.0f, 0.0f, 0.0f);
        const ShaderRun run = RunBoth(a.Words(), state);
        EXPECT_EQ(Register(run, 0, 5), c.p0 ? 7.0f : 0.0f) << "p0";
        EXPECT_EQ(RegisterBits(run, 4)[0], c.result);
    }
}

// Cube returns the two face coordinates in x and y, twice the major axis with its sign in z, and
// the face number in w: 0 and 1 for +x and -x, 2 and 3 for y, 4 and 5 for z. On equal magnitudes z
// wins over y, and y over x.
TEST_F(XenosAlu, CubeChoosesTheMajorAxisAndMax4TheReferencedComponents) {
    // The operation relies on this pair of swizzles to see the vector (x, y, z): the first source
    // supplies z, z, x, y and the second y, x, z, z. Other swizzles would feed it different axes.
    auto cube = [] {
        return Alu().Vector("cube").VectorDest(3).VectorMask(0xF).Source(1, Reg(0, "zzxy")).Source(2, Reg(0, "yxzz"));
    };
    // For (0.5, -2, 1) the axis is y and negative, so the result is -z = -1, x = 0.5, 2 x -2 = -4
    // and face 3. With only z and w written, x and y are still compared and must be 0, so the
    // write mask is checked too. For max4, "xzzx" leaves out y = 7 and w = 30, and the larger of 1
    // and -9 is 1.
    RunLiteralCases({
        {"cube (0.5, -2, 1): the y axis", {cube()}, {B(0.5f), B(-2.0f), B(1.0f), 0}, {}, {}, 3,
         {B(-1.0f), B(0.5f), B(-4.0f), B(3.0f)}},
        {"cube (0, 0, 0): the z axis", {cube()}, {B(0.0f), B(0.0f), B(0.0f), 0}, {}, {}, 3,
         {B(-0.0f), B(0.0f), B(0.0f), B(4.0f)}, 0xF, true},
        {"cube ties of z with y choose z", {cube()}, {B(1.0f), B(-2.0f), B(-2.0f), 0}, {}, {}, 3,
         {B(2.0f), B(-1.0f), B(-4.0f), B(5.0f)}},
        {"cube ties of y with x choose y", {cube()}, {B(-3.0f), B(3.0f), B(1.0f), 0}, {}, {}, 3,
         {B(1.0f), B(-3.0f), B(6.0f), B(2.0f)}},
        {"cube x axis", {cube()}, {B(-3.0f), B(1.0f), B(2.0f), 0}, {}, {}, 3,
         {B(-1.0f), B(2.0f), B(-6.0f), B(1.0f)}},
        {"cube with only z and w written", {Alu().Vector("cube").VectorDest(3).VectorMask(0xC).Source(1, Reg(0, "zzxy")).Source(2, Reg(0, "yxzz"))},
         {B(4.0f), B(-2.0f), B(1.0f), 0}, {}, {}, 3, {0, 0, B(8.0f), B(0.0f)}},
        {"max4 over all four", {Vector3("max4", 1)}, {B(1.0f), B(7.0f), B(-9.0f), B(3.0f)}, {}, {}, 3,
         {B(7.0f), B(7.0f), B(7.0f), B(7.0f)}},
        {"max4 over the referenced x and z only", {Alu().Vector("max4").VectorDest(3).VectorMask(0xF).Source(1, Reg(0, "xzzx"))},
         {B(1.0f), B(7.0f), B(-9.0f), B(30.0f)}, {}, {}, 3, {B(1.0f), B(1.0f), B(1.0f), B(1.0f)}},
        {"max4 of negated values", {Alu().Vector("max4").VectorDest(3).VectorMask(0xF).Source(1, Reg(0).Neg())},
         {B(1.0f), B(7.0f), B(-9.0f), B(3.0f)}, {}, {}, 3, {B(9.0f), B(9.0f), B(9.0f), B(9.0f)}},
    });
}

// Both halves of an instruction take their operands before either one writes. ps is separate
// state: it is updated by a scalar operation even with an empty mask, and retain_prev leaves it as
// it was.
TEST_F(XenosAlu, PairsReadBeforeEitherHalfStores) {
    // In the first case the vector half turns r0 into (101, 102), but the scalar half must still
    // add the old 1 + 2 = 3, not 203. In the other two ps is 3 from 1 + 2, and adds_prev gives 1 +
    // 3 = 4 only if the instruction before it left that 3 in place.
    RunLiteralCases({
        {"the scalar half reads the old r0",
         {Alu().Vector("add").VectorDest(0).VectorMask(0xF).Source(1, Reg(0)).Source(2, Reg(1))
              .Scalar("adds").ScalarDest(4).ScalarMask(1).ScalarSource(Reg(0, "xy"))},
         {B(1.0f), B(2.0f), 0, 0}, {B(100.0f), B(100.0f), 0, 0}, {}, 4, {B(3.0f)}, 1},
        {"retain_prev stores ps and keeps it",
         {Scalar4("adds", Reg(0, "xy")), Alu().Scalar("retain_prev").ScalarDest(5).ScalarMask(0x3),
          ScalarOp("adds_prev", 4, 2, Reg(0, "xx"))},
         {B(1.0f), B(2.0f), 0, 0}, {}, {}, 4, {B(3.0f), B(4.0f)}, 0x3},
        {"an empty scalar mask still updates ps",
         {ScalarOp("adds", 0, 0, Reg(0, "xy")), Scalar4("adds_prev", Reg(0, "xx"))},
         {B(1.0f), B(2.0f), 0, 0}, {}, {}, 4, {B(4.0f)}, 1},
    });
}

// Translations for module checks.
Translated TranslateWith(ShaderType type, const std::vector<std::uint32_t>& words, std::uint32_t host_stage,
                         bool demote) {
    auto features = CacheFeatures();
    // Set in both directions, so the outcome does not depend on what CacheFeatures() returns for
    // it.
    features.kill_by_demote = demote ? 1 : 0;
    SpirvShaderTranslator translator(features, CacheParameters());
    const auto shader = AnalyzedShader(type, words);
    // `host_stage` matters for vertex shaders only; a pixel shader ignores it, which is why
    // callers pass 0 there.
    const std::uint64_t modification = type == ShaderType::kPixel ? translator.DefaultPixelModification(8)
                                                                  : translator.DefaultVertexModification(8, host_stage);
    return Translate(translator, *shader, modification);
}

// No copies from constants, unlike Program(): these words are translated and inspected but not
// run, and extra instructions would blur the counts.
std::vector<std::uint32_t> OneInstruction(const Alu& alu) {
    UcodeAssembler a;
    a.ExecEnd({InClause(alu)});
    return a.Words();
}

// A pixel shader kills either by a demote instruction or, without that feature, by setting a flag
// variable; exactly one of the two must be in the module. Other stages have no pixel to kill and
// must not contain the demote, which SPIR-V allows only in fragment shaders.
TEST_F(XenosAlu, KillsDemoteOnlyInPixelShaders) {
    const Alu kills[] = {
        Alu().Vector("kill_gt").Source(1, Reg(0)).Source(2, Reg(1)),
        Alu().Vector("kill_ne").Source(1, Reg(0)).Source(2, Reg(1)),
        ScalarOp("kills_eq", 0, 0, Reg(0, "xx")),
        ScalarOp("kills_one", 0, 0, Reg(0, "xx")),
    };
    for (const Alu& kill : kills) {
        const auto words = OneInstruction(kill);
        for (const bool demote : {false, true}) {
            SCOPED_TRACE(demote ? "with demote" : "without demote");
            const Translated pixel = TranslateWith(ShaderType::kPixel, words, 0, demote);
            ASSERT_TRUE(pixel.valid);
            EXPECT_EQ(ValidateSpirv(pixel.words), "");
            const SpirvModule module(pixel.words);
            EXPECT_EQ(module.Count(spv::OpDemoteToHelperInvocationEXT), demote ? 1u : 0u);
            // IdNamed gives 0 for a name that is not in the module, so this requires the flag
            // variable without demote and forbids it with demote.
            EXPECT_EQ(module.IdNamed("xe_var_kill_pixel") != 0, !demote);
            EXPECT_GE(module.Count(spv::OpSelectionMerge), 1u) << "the kill is inside a selection";
            if (!demote) {
                EXPECT_EQ(module.Count(spv::OpStore) >= 2, true) << "the flag is set";
            }
            // Vertex shaders, their compute form and their tessellation form kill nothing.
            for (const std::uint32_t stage : {0u, 8u, 9u}) {
                SCOPED_TRACE(stage);
                const Translated vertex = TranslateWith(ShaderType::kVertex, words, stage, demote);
                EXPECT_TRUE(vertex.valid);
                EXPECT_EQ(ValidateSpirv(vertex.words), "");
                EXPECT_EQ(SpirvModule(vertex.words).Count(spv::OpDemoteToHelperInvocationEXT), 0u);
            }
        }
    }
    // In the compute form the shader goes on after a kill and its result is 0.
    const auto words = Program({Alu().Vector("kill_ge").VectorDest(3).VectorMask(0xF).Source(1, Reg(0)).Source(2, Reg(1))
                                    .Scalar("kills_ge").ScalarDest(4).ScalarMask(1).ScalarSource(Reg(0, "x")),
                                Vector3("add")});
    const ShaderRun run = RunBoth(words, Inputs({B(1.0f), 0, 0, 0}, {B(2.0f), 0, 0, 0}));
    EXPECT_EQ(Register(run, 0, 3), 3.0f);
    EXPECT_EQ(Register(run, 0, 4), 0.0f);
}

// An opcode the translator does not know is recorded as a fatal error and makes the translation
// return false, yet a module is still produced and can be examined.
TEST_F(XenosAlu, UnknownOperationsAreFatalAndTheRestIsEmitted) {
    struct Case {
        const char* what;
        std::uint32_t vector_opcode;  // the raw field, or 2 (max)
        std::uint32_t scalar_opcode;  // the raw field, or 0 (adds)
        const char* message;
    };
    const Case cases[] = {
        {"vector 30", 30, 0, "Unknown ALU vector operation"},
        {"vector 31", 31, 0, "Unknown ALU vector operation"},
        {"scalar 41", 2, 41, "Unknown ALU scalar operation"},
        {"scalar 51", 2, 51, "Unknown ALU scalar operation"},
        {"scalar 63", 2, 63, "Unknown ALU scalar operation"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The assembler takes operations by name and so cannot express an unknown one. A valid
        // pair is encoded first, and the raw opcode fields are then patched in the encoded words.
        UcodeSlot slot = Alu().Vector("add").VectorDest(1).VectorMask(0xF).Source(1, Reg(0)).Source(2, Reg(0))
                             .Scalar("adds").ScalarDest(2).ScalarMask(1).ScalarSource(Reg(0, "xy")).Encode();
        // The vector opcode is the five bits from bit 24 of the third word, the scalar opcode the
        // six bits from bit 26 of the first. Each field is cleared before the new value is put in,
        // and the neighbouring bits stay as encoded.
        slot[2] = (slot[2] & ~(31u << 24)) | (c.vector_opcode << 24);
        slot[0] = (slot[0] & ~(63u << 26)) | (c.scalar_opcode << 26);
        UcodeAssembler a;
        a.ExecEnd({RawAlu(slot)});
        SpirvShaderTranslator translator(CacheFeatures(), CacheParameters());
        const auto shader = AnalyzedShader(ShaderType::kVertex, a.Words());
        Shader::Translation& translation = shader->FindOrAddTranslation(translator.DefaultVertexModification(8, 8));
        EXPECT_FALSE(translator.TranslateAnalyzedShader(translation));
        bool found = false;
        for (const TranslationError& error : translation.errors()) {
            // The errors are searched for the wanted one, so further errors in the list do not
            // fail the case; the match has to be fatal as well as have the exact text.
            found |= error.is_fatal && error.message == c.message;
        }
        EXPECT_TRUE(found) << c.message;
        // The other half's operation is still emitted: add or max on the vector side, adds on the scalar.
        const SpirvModule module(WordsOf(translation.translated_binary()));
        EXPECT_GE(module.Count(spv::OpFAdd) + module.Count(spv::OpSelect), 1u);
    }
}

// Instructions of one opcode, or of one GLSL.std.450 instruction, in a translated compute form.
struct Counts {
    // `vector_compare` is the part of `compare` whose result is a vector. The numbers cover the
    // whole module, including what the translator emits around the instruction, so they mean
    // something mainly in relation to a baseline.
    std::uint32_t select, compare, vector_compare, nmin, loads_of_previous;
};

Counts CountsOf(const std::vector<std::uint32_t>& words) {
    const SpirvModule module(words);
    Counts counts{};
    counts.select = module.Count(spv::OpSelect);
    counts.compare = module.Count(spv::OpFOrdGreaterThanEqual) + module.Count(spv::OpFOrdLessThan) +
                     module.Count(spv::OpFOrdEqual);
    for (const spv::Op op : {spv::OpFOrdGreaterThanEqual, spv::OpFOrdLessThan, spv::OpFOrdEqual}) {
        for (const auto& compare : module.Instructions(op)) {
            // Word 1 of a result-producing SPIR-V instruction is its type id, and the low 16 bits
            // of an instruction's first word are its opcode. A type whose definition is not found
            // counts as not being a vector.
            const auto& type = module.Definition(compare[1]);
            counts.vector_compare += !type.empty() && (type[0] & 0xFFFFu) == spv::OpTypeVector;
        }
    }
    for (const auto& inst : module.Instructions(spv::OpExtInst)) {
        // In OpExtInst, word 3 names the instruction set and word 4 the instruction within it.
        counts.nmin += inst[4] == GLSLstd450NMin;
    }
    const std::uint32_t previous = module.IdNamed("xe_var_previous_scalar");
    for (const auto& load : module.Instructions(spv::OpLoad)) {
        // Word 3 of OpLoad is the pointer loaded from. If the variable is not in the module,
        // `previous` is 0, which is no valid id, and nothing is counted.
        counts.loads_of_previous += load[3] == previous;
    }
    return counts;
}

// The zero-factor rule appears in the module as an NMin, and the ordered selection as a comparison
// with a select. Counting them shows whether the translator leaves them out where operands are
// identical and the result would be the same without them.
TEST_F(XenosAlu, RulesAreEmittedOnlyWhereTheyCanChangeAResult) {
    auto translate = [](const Alu& alu) {
        const Translated translated = TranslateWith(ShaderType::kVertex, OneInstruction(alu), 8, false);
        EXPECT_TRUE(translated.valid);
        EXPECT_EQ(ValidateSpirv(translated.words), "");
        return CountsOf(translated.words);
    };
    // An add needs neither rule, so its counts are what any such module contains. The cases below
    // are measured against them where a count need not be zero.
    const Counts baseline = translate(Alu().Vector("add").VectorDest(0).VectorMask(0xF).Source(1, Reg(1)).Source(2, Reg(2)));
    // A value times itself cannot be zero times infinity or NaN, so the product needs no
    // correction.
    const Counts square = translate(Alu().Vector("mul").VectorDest(0).VectorMask(0xF).Source(1, Reg(1)).Source(2, Reg(1)));
    EXPECT_EQ(square.nmin, 0u);
    EXPECT_EQ(square.select, baseline.select);
    const Counts product = translate(Alu().Vector("mul").VectorDest(0).VectorMask(0xF).Source(1, Reg(1)).Source(2, Reg(2)));
    EXPECT_EQ(product.nmin, 1u) << "one four-wide rule";
    const Counts copy = translate(Alu().Vector("max").VectorDest(0).VectorMask(0xF).Source(1, Reg(1)).Source(2, Reg(1)));
    EXPECT_EQ(copy.compare, baseline.compare);
    EXPECT_EQ(copy.select, baseline.select);
    // x, y and z are the same in both operands and are copied; only w against z is left, which
    // adds one scalar comparison and no four-wide one.
    const Counts partly = translate(Alu().Vector("max").VectorDest(0).VectorMask(0xF).Source(1, Reg(1)).Source(2, Reg(1, "xyzz")));
    EXPECT_EQ(partly.compare, baseline.compare + 1);
    EXPECT_EQ(partly.vector_compare, baseline.vector_compare) << "only w is compared";
    EXPECT_EQ(baseline.loads_of_previous, 0u);
    // Only operations that use ps may load it: one load for adds_prev here, none for muls below,
    // which still needs the zero-factor rule because its two components differ.
    const Counts previous = translate(ScalarOp("adds_prev", 0, 1, Reg(1, "xx")));
    EXPECT_EQ(previous.loads_of_previous, 1u);
    const Counts no_previous = translate(ScalarOp("muls", 0, 1, Reg(1, "xy")));
    EXPECT_EQ(no_previous.loads_of_previous, 0u);
    EXPECT_EQ(no_previous.nmin, 1u);

    // A write of x only: the product is a scalar multiplication.
    const Translated x_only = TranslateWith(
        ShaderType::kVertex,
        OneInstruction(Alu().Vector("mul").VectorDest(0).VectorMask(1).Source(1, Reg(1)).Source(2, Reg(2))), 8, false);
    const SpirvModule module(x_only.words);
    std::uint32_t vector_products = 0;
    for (const auto& mul : module.Instructions(spv::OpFMul)) {
        const auto& type = module.Definition(mul[1]);
        vector_products += !type.empty() && (type[0] & 0xFFFFu) == spv::OpTypeVector;
    }
    // Exactly one multiplication is required first; without that, a module with none would also
    // satisfy the check for zero vector products.
    EXPECT_EQ(module.Count(spv::OpFMul), 1u);
    EXPECT_EQ(vector_products, 0u);
}

// The host computes these functions approximately, so the two runs are made separately and
// compared within a tolerance, not bit for bit.
TEST_F(XenosAlu, TranscendentalsAgreeWithinTheirTolerance) {
    struct Case {
        const char* name;
        float input;
        // The relative bound is 4 x 4e-7 = 1.6e-6. For exp of 1.7, about 3.25, that allows roughly
        // 5e-6. Sine and cosine are bounded absolutely because a relative bound shrinks to nothing
        // where the result nears 0.
        double tolerance;  // relative, or absolute for sin and cos
        bool absolute;
    };
    const Case cases[] = {
        {"exp", 1.7f, 4e-7 * 4, false},    {"exp", -3.3f, 4e-7 * 4, false}, {"log", 9.5f, 4e-7 * 4, false},
        {"logc", 0.01f, 4e-7 * 4, false},  {"rsq", 7.0f, 4e-7 * 4, false},  {"rsqc", 1e4f, 4e-7 * 4, false},
        {"rsqf", 0.3f, 4e-7 * 4, false},   {"sqrt", 2.0f, 4e-7 * 4, false}, {"sin", 6.0f, 2e-4, true},
        {"cos", -5.5f, 2e-4, true},        {"sin", 0.5f, 2e-4, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto words = Program({Scalar4(c.name, Reg(0, "xx"))});
        const GuestState state = Inputs({B(c.input), 0, 0, 0});
        ComputeOptions options;
        options.feature_flags = kSpecialFlags;
        const ShaderRun gpu = RunOnGpu(device(), words, state, 1, options);
        const ShaderRun reference = RunOnInterpreter(words, state, 1, options);
        // Both runs must have succeeded before their registers are read; ASSERT leaves the test
        // here, where EXPECT would go on.
        ASSERT_TRUE(gpu.ok) << gpu.error;
        ASSERT_TRUE(reference.ok) << reference.error;
        const double got = Register(gpu, 0, 4);
        const double expected = Register(reference, 0, 4);
        // The magnitude is needed because the expected value can be negative: log2 of 0.01 is
        // about -6.64, and a negative tolerance could not be met.
        EXPECT_NEAR(got, expected, c.absolute ? c.tolerance : std::fabs(expected) * c.tolerance);
    }
}

// The first register that differs between the runs, empty when they agree; NaNs match NaNs, since
// which operand's payload an operation keeps is the host's choice.
std::string FirstDifference(const ShaderRun& gpu, const ShaderRun& reference) {
    // Checked first because the loop runs over the GPU's registers and indexes the reference with
    // the same number.
    if (gpu.registers.size() != reference.registers.size()) {
        return "register counts differ";
    }
    auto same = [](std::uint32_t x, std::uint32_t y) {
        // Apart from NaNs the match is on bits, so +0 against -0 counts as a difference.
        return x == y || (std::isnan(std::bit_cast<float>(x)) && std::isnan(std::bit_cast<float>(y)));
    };
    for (std::size_t i = 0; i < gpu.registers.size(); ++i) {
        const auto& g = gpu.registers[i];
        const auto& r = reference.registers[i];
        for (std::uint32_t c = 0; c < 4; ++c) {
            if (!same(g[c], r[c])) {
                // The registers of the invocations lie one after another, so the remainder is the
                // register's number within its invocation. Both bits and floats are printed, since
                // differing bits can print as the same number.
                return fmt::format("r{}.{}: GPU {:08X} ({}), interpreter {:08X} ({})", i % gpu.register_count, "xyzw"[c],
                                   g[c], std::bit_cast<float>(g[c]), r[c], std::bit_cast<float>(r[c]));
            }
        }
    }
    return "";
}

// Runs the two sides itself so that FirstDifference can accept NaNs with different payloads, and
// so that each message names the seed to run again.
TEST_F(XenosAlu, RandomProgramsRunAsInterpreted) {
    for (std::uint32_t seed = 1; seed <= 12; ++seed) {
        AluProgramOptions program_options;
        // Seeds 3, 6, 9 and 12 run without special values and the other eight with them. The
        // feature flags below follow the same choice, so special values are generated only where
        // the host is told to keep them.
        program_options.special_values = seed % 3 != 0;
        AluProgramGenerator generator(seed, program_options);
        const std::vector<std::uint32_t> words = generator.Generate();
        const GuestState state = generator.State();
        const auto shader = AnalyzedShader(ShaderType::kVertex, words);
        // A generated program that cannot be analysed is a failure of the generator, and stops the
        // test before anything is translated or run.
        ASSERT_TRUE(shader->is_ucode_analyzed()) << "seed " << seed << ": " << shader->analysis_error();
        ComputeOptions options;
        options.register_count = 8;  // lavapipe compiles big register arrays slowly
        options.feature_flags = program_options.special_values ? kSpecialFlags : kPlainFlags;
        const ShaderRun gpu = RunOnGpu(device(), words, state, 1, options);
        const ShaderRun reference = RunOnInterpreter(words, state, 1, options);
        ASSERT_TRUE(gpu.ok) << "seed " << seed << ": " << gpu.error;
        ASSERT_TRUE(reference.ok) << "seed " << seed << ": " << reference.error;
        const std::string difference = FirstDifference(gpu, reference);
        EXPECT_EQ(difference, "") << "seed " << seed << ":\n" << shader->ucode_disassembly();
    }
}

}  // namespace
