// The scalar half of an ALU instruction: operations 0-50 on the first and second selected
// components of its operand (or the constant-and-register pair), the previous scalar ps, and the
// guest's clamps of reciprocals and logarithms and its predicate-set counters.

#include <cmath>
#include <limits>

#include <glslang/SPIRV/GLSL.std.450.h>

#include "rex/graphics/spirv_builder.h"
#include "rex/graphics/spirv_shader_translator.h"
#include "rex/graphics/spirv_shader_translator_ids.h"

namespace rex::graphics {

namespace {

// Builds the SPIR-V for one scalar operation and returns the id of its float result. The lambdas
// do not compute values: each emits instructions at the builder's current position, so their call
// order becomes the execution order in the generated shader. A case of the switch loads its
// operands, emits the arithmetic and returns the id, while a0, the predicate and pixel kill change
// through stores or kill code emitted along the way. The previous scalar is read here but not
// written.
enum ScalarOpcode : std::uint32_t {
    kAdds = 0,
    kAddsPrev = 1,
    kMuls = 2,
    kMulsPrev = 3,
    kMulsPrev2 = 4,
    kMaxs = 5,
    kMins = 6,
    kSeqs = 7,
    kSgts = 8,
    kSges = 9,
    kSnes = 10,
    kFrcs = 11,
    kTruncs = 12,
    kFloors = 13,
    kExp = 14,
    kLogc = 15,
    kLog = 16,
    kRcpc = 17,
    kRcpf = 18,
    kRcp = 19,
    kRsqc = 20,
    kRsqf = 21,
    kRsq = 22,
    kMaxas = 23,
    kMaxasf = 24,
    kSubs = 25,
    kSubsPrev = 26,
    kSetpEq = 27,
    kSetpNe = 28,
    kSetpGt = 29,
    kSetpGe = 30,
    kSetpInv = 31,
    kSetpPop = 32,
    kSetpClr = 33,
    kSetpRstr = 34,
    kKillsEq = 35,
    kKillsGt = 36,
    kKillsGe = 37,
    kKillsNe = 38,
    kKillsOne = 39,
    kSqrt = 40,
    kUnknown41 = 41,
    kMulsc0 = 42,
    kMulsc1 = 43,
    kAddsc0 = 44,
    kAddsc1 = 45,
    kSubsc0 = 46,
    kSubsc1 = 47,
    kSin = 48,
    kCos = 49,
};

// Takes the place of infinity in the clamped operations; its negative is also the marker that
// kMulsPrev2 tests for and returns.
constexpr float kFloatMax = std::numeric_limits<float>::max();

}  // namespace

// The result is one float, or 0 both for an unknown opcode and for the one that retains the
// previous scalar, so 0 must not be used as an operand. predicate_written is set to true by the
// predicate cases and otherwise left untouched, so it must be initialized before the call.
spv::Id SpirvShaderTranslator::EmitScalarAluOperation(const UcodeAlu& alu, std::uint8_t export_data_written_before,
                                                      bool& predicate_written) {
    Ids& ids = *ids_;
    SpirvBuilder& b = *builder_;
    const std::uint32_t opcode = alu.scalar_opcode;
    // Opcode 41 lies inside the numeric range, so the upper bound alone would let it through to
    // the switch.
    if (opcode == kUnknown41 || opcode > kUcodeScalarRetainPrev) {
        EmitTranslationError("Unknown ALU scalar operation");
        return 0;
    }
    if (opcode == kUcodeScalarRetainPrev) {
        return 0;
    }
    const spv::Id f = ids.type_float;
    const UcodeOperand& source = alu.scalar_operands[0];
    // Emits a new load and extraction on every call, so a case that uses a value twice keeps its
    // id in a local instead of calling again.
    auto scalars = [&] { return ExtractOperandScalars(LoadOperandSource(source), source); };
    auto first = [&] { return scalars()[0]; };
    auto previous = [&] { return b.createLoad(ids.var_previous_scalar, spv::NoPrecision); };
    auto constant = [&](float value) { return b.makeFloatConstant(value); };
    // NoContraction forbids fusing a multiplication with a later addition, which would skip the
    // rounding between them and change the low bits of the result.
    auto op = [&](spv::Op code, spv::Id x, spv::Id y) { return b.MakeNoContractionOp(code, f, x, y); };
    auto builtin = [&](unsigned int instruction, spv::Id x) {
        return b.MakeBuiltinCall(f, ids.glsl_std_450, instruction, x);
    };
    auto compare = [&](spv::Op comparison, spv::Id x, spv::Id y) { return b.createBinOp(comparison, ids.type_bool, x, y); };
    auto pick = [&](spv::Id condition, spv::Id if_true, spv::Id if_false) {
        return b.createTriOp(spv::OpSelect, f, condition, if_true, if_false);
    };
    // The operands are passed along with the values because AbsoluteOfOperand takes both. The
    // plain IEEE product of 0 and infinity is NaN, which is the case the zero-product rule is
    // there for.
    auto ruled_product = [&](spv::Id x, spv::Id y, const UcodeOperand& x_operand, const UcodeOperand& y_operand) {
        return ApplyZeroProductRule(op(spv::OpFMul, x, y), AbsoluteOfOperand(x, x_operand),
                                    AbsoluteOfOperand(y, y_operand));
    };
    // Yields 1.0 or 0.0. A NaN fails the ordered comparisons and gives 0.0, but passes the
    // unordered not-equal of kSnes and gives 1.0.
    auto test_zero = [&](spv::Op comparison) {
        return pick(compare(comparison, first(), ids.const_float_0), ids.const_float_1, ids.const_float_0);
    };
    // Serves minimum as well, depending on the comparison. Equal ids denote the same value, so no
    // comparison is needed and a NaN survives; with different ids a NaN on either side makes the
    // ordered comparison false and selects y.
    auto maximum = [&](spv::Op comparison, spv::Id x, spv::Id y) {
        return x == y ? x : pick(compare(comparison, x, y), x, y);
    };
    // Clamping must precede the conversion, because converting a float outside the integer range
    // is undefined. NClamp turns NaN into the lower bound, -256. With rounding, 2.5 becomes
    // floor(3.0) = 3 and -1.5 becomes floor(-1.0) = -1; without it they become 2 and -2.
    auto store_address_register = [&](spv::Id value, bool round) {
        const spv::Id rounded = builtin(GLSLstd450Floor, round ? op(spv::OpFAdd, value, constant(0.5f)) : value);
        const spv::Id clamped =
            b.MakeBuiltinCall(f, ids.glsl_std_450, GLSLstd450NClamp, rounded, constant(-256.0f), constant(255.0f));
        b.createStore(b.createUnaryOp(spv::OpConvertFToS, ids.type_int, clamped), ids.var_address_register);
    };
    // The store and the flag belong together: the flag is how the caller learns that the predicate
    // variable has changed.
    auto set_predicate = [&](spv::Id predicate) {
        b.createStore(predicate, ids.var_predicate);
        predicate_written = true;
        return predicate;
    };
    // The returned value is inverted relative to the predicate: 0.0 when the test passes and 1.0
    // when it fails, so a zero counter goes with a true predicate.
    auto set_predicate_flag = [&](spv::Id predicate) {
        return pick(set_predicate(predicate), ids.const_float_0, ids.const_float_1);
    };
    // Replaces -inf by -FLT_MAX then +inf by FLT_MAX, or flushes both infinities to zeros of their sign.
    auto clamp_infinities = [&](spv::Id value) {
        // NaN equals neither infinity and passes through both selections unchanged.
        const spv::Id negative = pick(compare(spv::OpFOrdEqual, value, constant(-INFINITY)), constant(-kFloatMax), value);
        return pick(compare(spv::OpFOrdEqual, negative, constant(INFINITY)), constant(kFloatMax), negative);
    };
    auto flush_infinities = [&](spv::Id value) {
        // A quotient of -inf skips this first selection and becomes -0.0 in the second; the 0.0
        // written here cannot match -inf, so the two steps do not interfere.
        const spv::Id positive = pick(compare(spv::OpFOrdEqual, value, constant(INFINITY)), ids.const_float_0, value);
        return pick(compare(spv::OpFOrdEqual, positive, constant(-INFINITY)), constant(-0.0f), positive);
    };
    auto reciprocal = [&] { return op(spv::OpFDiv, ids.const_float_1, first()); };
    // Unlike the other two-input operations, which take both values from one operand, this takes
    // the first component of each of two separate operands.
    auto pair_operands = [&] {
        const UcodeOperand& k = alu.scalar_operands[0];
        const UcodeOperand& r = alu.scalar_operands[1];
        return std::pair{ExtractOperandScalars(LoadOperandSource(k), k)[0],
                         ExtractOperandScalars(LoadOperandSource(r), r)[0]};
    };
    // When a kill can have no effect, not even the operand is loaded. The operation's result is
    // 0.0 in either case and does not tell whether the pixel was killed.
    auto kill = [&](spv::Op comparison, float value) {
        if (PixelKillHasEffect(export_data_written_before)) {
            EmitPixelKill(compare(comparison, first(), constant(value)), export_data_written_before);
        }
        return ids.const_float_0;
    };

    switch (opcode) {
        case kAdds: {
            const auto [a, c] = scalars();
            return op(spv::OpFAdd, a, c);
        }
        case kAddsPrev:
            return op(spv::OpFAdd, first(), previous());
        case kMuls: {
            const auto [a, c] = scalars();
            // Equal ids mean a square, which can never be 0 times infinity, so the zero-product
            // rule is left out.
            return a == c ? op(spv::OpFMul, a, a) : ruled_product(a, c, source, source);
        }
        case kMulsPrev: {
            const spv::Id a = first();
            const spv::Id ps = previous();
            // ps comes from a variable and has no operand description, so its absolute value is
            // taken directly.
            return ApplyZeroProductRule(op(spv::OpFMul, a, ps), AbsoluteOfOperand(a, source),
                                        builtin(GLSLstd450FAbs, ps));
        }
        case kMulsPrev2: {
            const auto [a, c] = scalars();
            const spv::Id ps = previous();
            const spv::Id most_negative = constant(-kFloatMax);
            auto finite = [&](spv::Id negative_absolute) {
                return compare(spv::OpFOrdGreaterThanEqual, negative_absolute, most_negative);
            };
            auto all = [&](spv::Id p, spv::Id q) { return b.createBinOp(spv::OpLogicalAnd, ids.type_bool, p, q); };
            const spv::Id negative_abs_ps = b.MakeNoContractionOp(spv::OpFNegate, f, builtin(GLSLstd450FAbs, ps));
            const spv::Id negative_abs_c = b.MakeNoContractionOp(spv::OpFNegate, f, builtin(GLSLstd450FAbs, c));
            // The product is used only if ps and c are both finite, ps is not -FLT_MAX and c is
            // above zero. The finite test accepts -FLT_MAX itself, hence the separate inequality;
            // a NaN ps passes that inequality but fails the finite test. With a = 4, ps = 3 and c
            // = 2 the result is 12; with c = 0 it is -FLT_MAX.
            const spv::Id condition =
                all(all(compare(spv::OpFUnordNotEqual, ps, most_negative), finite(negative_abs_ps)),
                    all(finite(negative_abs_c), compare(spv::OpFOrdGreaterThan, c, ids.const_float_0)));
            SpirvBuilder::IfElseBlock block(condition, spv::SelectionControlMaskNone, b);
            // Emitted inside the conditional block, whereas a, c and ps were loaded before it. The
            // phi may only be made after End, once the merge block is current.
            const spv::Id product = ApplyZeroProductRule(op(spv::OpFMul, a, ps), AbsoluteOfOperand(a, source),
                                                         builtin(GLSLstd450FAbs, ps));
            block.End();
            return block.MakeMergePhi(product, most_negative);
        }
        case kMaxs: {
            const auto [a, c] = scalars();
            return maximum(spv::OpFOrdGreaterThanEqual, a, c);
        }
        case kMins: {
            const auto [a, c] = scalars();
            return maximum(spv::OpFOrdLessThan, a, c);
        }
        case kSeqs:
            return test_zero(spv::OpFOrdEqual);
        case kSgts:
            return test_zero(spv::OpFOrdGreaterThan);
        case kSges:
            return test_zero(spv::OpFOrdGreaterThanEqual);
        case kSnes:
            return test_zero(spv::OpFUnordNotEqual);
        case kFrcs:
            return builtin(GLSLstd450Fract, first());
        case kTruncs:
            return builtin(GLSLstd450Trunc, first());
        case kFloors:
            return builtin(GLSLstd450Floor, first());
        case kExp:
            return builtin(GLSLstd450Exp2, first());
        case kLogc: {
            const spv::Id l = builtin(GLSLstd450Log2, first());
            // Only -inf is replaced; +inf and NaN keep their values, unlike in the clamped
            // reciprocals.
            return pick(compare(spv::OpFOrdEqual, l, constant(-INFINITY)), constant(-kFloatMax), l);
        }
        case kLog:
            return builtin(GLSLstd450Log2, first());
        case kRcpc:
            return clamp_infinities(reciprocal());
        case kRcpf:
            return flush_infinities(reciprocal());
        case kRcp:
            return reciprocal();
        case kRsqc:
            return clamp_infinities(builtin(GLSLstd450InverseSqrt, first()));
        case kRsqf:
            return flush_infinities(builtin(GLSLstd450InverseSqrt, first()));
        case kRsq:
            return builtin(GLSLstd450InverseSqrt, first());
        case kMaxas:
        case kMaxasf: {
            const auto [a, c] = scalars();
            // a0 is taken from the first component alone, not from the maximum returned below.
            // kMaxas rounds to nearest, kMaxasf rounds down.
            store_address_register(a, opcode == kMaxas);
            return maximum(spv::OpFOrdGreaterThanEqual, a, c);
        }
        case kSubs: {
            const auto [a, c] = scalars();
            return op(spv::OpFSub, a, c);
        }
        case kSubsPrev:
            return op(spv::OpFSub, first(), previous());
        case kSetpEq:
            return set_predicate_flag(compare(spv::OpFOrdEqual, first(), ids.const_float_0));
        case kSetpNe:
            return set_predicate_flag(compare(spv::OpFUnordNotEqual, first(), ids.const_float_0));
        case kSetpGt:
            return set_predicate_flag(compare(spv::OpFOrdGreaterThan, first(), ids.const_float_0));
        case kSetpGe:
            return set_predicate_flag(compare(spv::OpFOrdGreaterThanEqual, first(), ids.const_float_0));
        case kSetpInv: {
            const spv::Id a = first();
            const spv::Id p = set_predicate(compare(spv::OpFOrdEqual, a, ids.const_float_1));
            // Swaps 0 and 1 and keeps other values: 1 gives a true predicate and 0.0, 0 gives
            // false and 1.0, and 3 gives false and 3.0.
            const spv::Id other = pick(compare(spv::OpFOrdEqual, a, ids.const_float_0), ids.const_float_1, a);
            return pick(p, ids.const_float_0, other);
        }
        case kSetpPop: {
            // Counts one level down and stops at zero: 3 gives 2.0 with a false predicate, while 1
            // and 0 both give 0.0 with a true one.
            const spv::Id d = op(spv::OpFSub, first(), ids.const_float_1);
            const spv::Id p = set_predicate(compare(spv::OpFOrdLessThanEqual, d, ids.const_float_0));
            return pick(p, ids.const_float_0, d);
        }
        case kSetpClr:
            set_predicate(b.makeBoolConstant(false));
            // The value is so large that subtracting 1 rounds back to it, so a later kSetpPop on
            // it still leaves the predicate false.
            return constant(kFloatMax);
        case kSetpRstr: {
            const spv::Id a = first();
            // Rebuilds the predicate from a saved counter without changing the count: 0 gives
            // true, and 2 gives false and stays 2.0.
            const spv::Id p = set_predicate(compare(spv::OpFOrdEqual, a, ids.const_float_0));
            return pick(p, ids.const_float_0, a);
        }
        case kKillsEq:
            return kill(spv::OpFOrdEqual, 0.0f);
        case kKillsGt:
            return kill(spv::OpFOrdGreaterThan, 0.0f);
        case kKillsGe:
            return kill(spv::OpFOrdGreaterThanEqual, 0.0f);
        case kKillsNe:
            return kill(spv::OpFUnordNotEqual, 0.0f);
        case kKillsOne:
            return kill(spv::OpFOrdEqual, 1.0f);
        case kSqrt:
            return builtin(GLSLstd450Sqrt, first());
        case kMulsc0:
        case kMulsc1: {
            const auto [k, r] = pair_operands();
            // Bit 0 stands for the first component, the only one read from each operand. If it is
            // identical in both, the product is a square and needs no zero-product rule.
            if (IdenticalOperandComponents(alu.scalar_operands[0], alu.scalar_operands[1]) & 1) {
                return op(spv::OpFMul, k, r);
            }
            return ruled_product(k, r, alu.scalar_operands[0], alu.scalar_operands[1]);
        }
        case kAddsc0:
        case kAddsc1: {
            const auto [k, r] = pair_operands();
            return op(spv::OpFAdd, k, r);
        }
        case kSubsc0:
        case kSubsc1: {
            const auto [k, r] = pair_operands();
            // Order matters: the second operand is subtracted from the first, whichever of the two
            // opcodes is used.
            return op(spv::OpFSub, k, r);
        }
        case kSin:
            return builtin(GLSLstd450Sin, first());
        case kCos:
            return builtin(GLSLstd450Cos, first());
        default:
            return 0;
    }
}

}  // namespace rex::graphics
