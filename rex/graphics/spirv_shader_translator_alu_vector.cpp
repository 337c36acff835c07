// The vector half of an ALU instruction: operations 0-29 on the used result components only, with
// the guest's rules for products with a zero factor, selections by ordered comparisons and the
// side effects on a0, p0 and pixel kill.

#include <bit>
#include <vector>

#include <glslang/SPIRV/GLSL.std.450.h>

#include "rex/graphics/spirv_builder.h"
#include "rex/graphics/spirv_shader_translator.h"
#include "rex/graphics/spirv_shader_translator_ids.h"

namespace rex::graphics {

namespace {

// Emits SPIR-V for one vector operation and returns its result packed, meaning that only the
// components in the used mask are present, in x to w order. Masks describe the unpacked positions,
// and small helpers translate them to packed positions when a subset has to be taken out, treated
// differently and put back. Each operand's source is loaded at most once per operation, then
// modified and swizzled for the mask requested. Dot products, the four-way maximum, predicate
// pushes and kills return a single float however many components are used. Cube mapping has its
// own method because it needs branches and phis.
enum VectorOpcode : std::uint32_t {
    kAdd = 0,
    kMul = 1,
    kMax = 2,
    kMin = 3,
    kSeq = 4,
    kSgt = 5,
    kSge = 6,
    kSne = 7,
    kFrc = 8,
    kTrunc = 9,
    kFloor = 10,
    kMad = 11,
    kCndEq = 12,
    kCndGe = 13,
    kCndGt = 14,
    kDp4 = 15,
    kDp3 = 16,
    kDp2Add = 17,
    kCube = 18,
    kMax4 = 19,
    kSetpEqPush = 20,
    kSetpNePush = 21,
    kSetpGtPush = 22,
    kSetpGePush = 23,
    kKillEq = 24,
    kKillGt = 25,
    kKillGe = 26,
    kKillNe = 27,
    kDst = 28,
    kMaxA = 29,
};

// Position of component `c` among the packed components of `mask`.
unsigned int PackedPosition(std::uint32_t mask, std::uint32_t c) {
    // Counts the mask bits below c. For mask 0b1011 and c = 3 the bits below are 0b011, so w sits
    // at packed position 2. The answer is a real position only if bit c is set in the mask.
    return static_cast<unsigned int>(std::popcount(mask & ((1u << c) - 1)));
}

}  // namespace

// Returns 0 when there is no value: for an unknown opcode, or when no component is used. Otherwise
// the id is a scalar or a packed vector, so its width need not equal the number of used
// components. predicate_written is only ever raised to true, and has to be initialized by the
// caller.
spv::Id SpirvShaderTranslator::EmitVectorAluOperation(const UcodeAlu& alu, std::uint8_t export_data_written_before,
                                                      bool& predicate_written) {
    Ids& ids = *ids_;
    SpirvBuilder& b = *builder_;
    const std::uint32_t opcode = alu.vector_opcode;
    // Must come before the opcode indexes kUcodeVectorOpInfo below.
    if (opcode >= 30) {
        EmitTranslationError("Unknown ALU vector operation");
        return 0;
    }
    const std::uint32_t used = alu.vector_and_constant_result.UsedComponents();
    // An operation with no used component still has to run if it changes state, such as a kill or
    // a write to a0. The cases for those operations therefore handle used == 0 themselves.
    if (used == 0 && kUcodeVectorOpInfo[opcode].changed_state == 0) {
        return 0;
    }
    const auto count = std::popcount(used);
    const spv::Id float_types[] = {ids.type_float, ids.type_float2, ids.type_float3, ids.type_float4};
    const spv::Id bool_types[] = {ids.type_bool, ids.type_bool2, ids.type_bool3, ids.type_bool4};
    const spv::Id zeros[] = {ids.const_float_0, ids.const_float2_0, ids.const_float3_0, ids.const_float4_0};
    const spv::Id ones[] = {ids.const_float_1, ids.const_float2_1, ids.const_float3_1, ids.const_float4_1};
    // With no used component, count - 1 would index before the arrays, so the ids stay 0 and must
    // not be used by a case that can run in that state.
    const spv::Id type = count == 0 ? 0 : float_types[count - 1];
    const spv::Id bool_type = count == 0 ? 0 : bool_types[count - 1];
    const spv::Id zero = count == 0 ? 0 : zeros[count - 1];
    const spv::Id one = count == 0 ? 0 : ones[count - 1];
    const auto& operands = alu.vector_operands;
    // An id of 0 marks an operand that has not been loaded yet.
    spv::Id storage[3] = {};
    auto load = [&](std::uint32_t i) {
        if (storage[i] == 0) {
            storage[i] = LoadOperandSource(operands[i]);
        }
        return storage[i];
    };
    // The source load is shared, but modifiers and swizzle are emitted anew for each call. The
    // mask names result components, and the returned value is packed to them.
    auto operand = [&](std::uint32_t i, std::uint32_t mask) { return LoadModifiedComponents(load(i), operands[i], mask); };
    auto builtin = [&](spv::Id result_type, unsigned int instruction, spv::Id x) {
        return b.MakeBuiltinCall(result_type, ids.glsl_std_450, instruction, x);
    };
    // Widths come from the arguments rather than from the used mask, because maximum also calls
    // this on a subset of the components.
    auto select = [&](spv::Op comparison, spv::Id x, spv::Id y, spv::Id if_true, spv::Id if_false) {
        const spv::Id result_type = b.getTypeId(if_true);
        const int width = b.getNumComponents(x);
        return b.createTriOp(spv::OpSelect, result_type, b.createBinOp(comparison, bool_types[width - 1], x, y),
                             if_true, if_false);
    };
    // The components of `value` (packed by `mask`) at the packed positions of `subset`.
    auto extract = [&](spv::Id value, std::uint32_t mask, std::uint32_t subset) {
        std::vector<unsigned int> positions;
        for (std::uint32_t c = 0; c < 4; ++c) {
            if (subset & (1u << c)) {
                positions.push_back(PackedPosition(mask, c));
            }
        }
        // As the subset lies within the mask, equal counts mean equal sets.
        if (std::popcount(mask) == static_cast<int>(positions.size())) {
            return value;
        }
        // SPIR-V has no one-component vectors, so a single component has to be extracted as a
        // scalar.
        if (positions.size() == 1) {
            return b.createCompositeExtract(value, ids.type_float, positions[0]);
        }
        return b.MakeVectorShuffle(float_types[positions.size() - 1], value, value, positions);
    };
    // `whole` (packed by `mask`) with the components `subset` taken from `part` (packed by `subset`).
    auto merge = [&](spv::Id whole, spv::Id part, std::uint32_t mask, std::uint32_t subset) {
        if (subset == mask) {
            return part;
        }
        // A lone component is a scalar and cannot be a shuffle operand. The whole is a vector
        // here, since a one-component mask would have equalled the subset above.
        if (std::popcount(subset) == 1) {
            return b.createCompositeInsert(part, whole, b.getTypeId(whole),
                                           PackedPosition(mask, static_cast<std::uint32_t>(std::countr_zero(subset))));
        }
        // The shuffle's second vector is `part`: its components follow those of `whole`.
        std::vector<unsigned int> positions;
        const auto width = static_cast<unsigned int>(std::popcount(mask));
        for (std::uint32_t c = 0; c < 4; ++c) {
            if (mask & (1u << c)) {
                // For mask 0b1011 and subset 0b1010 the width is 3 and the positions are 0, 3, 4:
                // x from the whole, then y and w from the part.
                positions.push_back(subset & (1u << c) ? width + PackedPosition(subset, c) : PackedPosition(mask, c));
            }
        }
        return b.MakeVectorShuffle(b.getTypeId(whole), whole, part, positions);
    };
    // a * b over the components `mask`, with the zero-product rule where the factors differ.
    auto multiply = [&](std::uint32_t i, std::uint32_t j, std::uint32_t mask, spv::Id x, spv::Id y) {
        // The plain product covers the whole mask first; the components that need the rule are
        // then replaced in it. If the mask is 0b1111 and the operands agree in x and y, ruled is
        // 0b1100 and only z and w are corrected.
        const spv::Id product = b.MakeNoContractionOp(spv::OpFMul, b.getTypeId(x), x, y);
        const std::uint32_t ruled = mask & ~IdenticalOperandComponents(operands[i], operands[j]);
        if (ruled == 0) {
            return product;  // x * x is never 0 * inf
        }
        const spv::Id rule = ApplyZeroProductRule(extract(product, mask, ruled),
                                                  AbsoluteOfOperand(extract(x, mask, ruled), operands[i]),
                                                  AbsoluteOfOperand(extract(y, mask, ruled), operands[j]));
        return merge(product, rule, mask, ruled);
    };
    // max(x, x) is x, NaN included: only the components whose operands differ are compared.
    auto maximum = [&](spv::Op comparison, std::uint32_t mask) {
        // The first operand is the result wherever both operands agree, so the second is not even
        // loaded if they agree everywhere. Elsewhere a NaN on either side fails the ordered
        // comparison and selects the second operand. The same code gives the minimum when passed
        // less-than.
        const spv::Id a = operand(0, mask);
        const std::uint32_t compared = mask & ~IdenticalOperandComponents(operands[0], operands[1]);
        if (compared == 0) {
            return a;
        }
        const spv::Id a_compared = extract(a, mask, compared);
        const spv::Id c = extract(operand(1, mask), mask, compared);
        return merge(a, select(comparison, a_compared, c, a_compared, c), mask, compared);
    };
    // Rounds to nearest by adding 0.5 and flooring, so 2.5 gives 3, then limits the value to -256
    // to 255 before the conversion, which is undefined for floats outside the integer range. NaN
    // ends up as -256 through NClamp.
    auto store_address_register = [&](spv::Id value) {
        const spv::Id rounded =
            builtin(ids.type_float, GLSLstd450Floor,
                    b.MakeNoContractionOp(spv::OpFAdd, ids.type_float, value, b.makeFloatConstant(0.5f)));
        const spv::Id clamped = b.MakeBuiltinCall(ids.type_float, ids.glsl_std_450, GLSLstd450NClamp, rounded,
                                                  b.makeFloatConstant(-256.0f), b.makeFloatConstant(255.0f));
        b.createStore(b.createUnaryOp(spv::OpConvertFToS, ids.type_int, clamped), ids.var_address_register);
    };
    // Works on one component at a time because the zero-product rule must act on each product
    // before the sum: a single NaN from 0 times infinity would make the total NaN. The additions
    // run strictly from x upwards, and NoContraction keeps them unfused, so the rounding order is
    // fixed.
    auto dot = [&](std::uint32_t length) {
        const std::uint32_t identical = IdenticalOperandComponents(operands[0], operands[1]);
        spv::Id sum = 0;
        for (std::uint32_t i = 0; i < length; ++i) {
            const spv::Id x = operand(0, 1u << i);
            const spv::Id y = operand(1, 1u << i);
            spv::Id product = b.MakeNoContractionOp(spv::OpFMul, ids.type_float, x, y);
            if (!(identical & (1u << i))) {
                product = ApplyZeroProductRule(product, AbsoluteOfOperand(x, operands[0]),
                                               AbsoluteOfOperand(y, operands[1]));
            }
            // The test is on the id, not on a run-time value: the first product starts the sum, so
            // no addition to a constant zero is emitted.
            sum = sum == 0 ? product : b.MakeNoContractionOp(spv::OpFAdd, ids.type_float, sum, product);
        }
        return sum;
    };

    switch (opcode) {
        case kAdd:
            return b.MakeNoContractionOp(spv::OpFAdd, type, operand(0, used), operand(1, used));
        case kMul:
            return multiply(0, 1, used, operand(0, used), operand(1, used));
        case kMax:
            return maximum(spv::OpFOrdGreaterThanEqual, used);
        case kMin:
            return maximum(spv::OpFOrdLessThan, used);
        case kSeq:
            // NaN gives 0.0 in this and the next two comparisons; kSne is unordered, so NaN gives
            // 1.0 there.
            return select(spv::OpFOrdEqual, operand(0, used), operand(1, used), one, zero);
        case kSgt:
            return select(spv::OpFOrdGreaterThan, operand(0, used), operand(1, used), one, zero);
        case kSge:
            return select(spv::OpFOrdGreaterThanEqual, operand(0, used), operand(1, used), one, zero);
        case kSne:
            return select(spv::OpFUnordNotEqual, operand(0, used), operand(1, used), one, zero);
        case kFrc:
            return builtin(type, GLSLstd450Fract, operand(0, used));
        case kTrunc:
            return builtin(type, GLSLstd450Trunc, operand(0, used));
        case kFloor:
            return builtin(type, GLSLstd450Floor, operand(0, used));
        case kMad: {
            // Product and sum are two separately rounded steps, and the zero-product rule takes
            // effect before the third operand is added.
            const spv::Id product = multiply(0, 1, used, operand(0, used), operand(1, used));
            return b.MakeNoContractionOp(spv::OpFAdd, type, product, operand(2, used));
        }
        case kCndEq:
        case kCndGe:
        case kCndGt: {
            const spv::Op comparison = opcode == kCndEq   ? spv::OpFOrdEqual
                                       : opcode == kCndGe ? spv::OpFOrdGreaterThanEqual
                                                          : spv::OpFOrdGreaterThan;
            // Only the first operand is tested, component by component against zero. For kCndEq
            // with a = (0, 5) the result takes x from the second operand and y from the third; a
            // NaN fails all three comparisons and takes the third.
            const spv::Id a = operand(0, used);
            return b.createTriOp(spv::OpSelect, type, b.createBinOp(comparison, bool_type, a, zero), operand(1, used),
                                 operand(2, used));
        }
        case kDp4:
            return dot(4);
        case kDp3:
            return dot(3);
        case kDp2Add:
            // The addend is the third operand's component for result x, whichever result
            // components are used.
            return b.MakeNoContractionOp(spv::OpFAdd, ids.type_float, dot(2), operand(2, 1));
        case kCube:
            return EmitCube(alu, used);
        case kMax4: {
            const UcodeOperand& source = operands[0];
            // Modifiers are applied to the whole source without swizzling, so the components
            // extracted below are addressed by their position in the source.
            const spv::Id value = ApplySourceModifiers(load(0), source);
            // A short swizzle repeats its last entry, and a count of 0 is treated as 1. With the
            // two entries x and y the loop reads x, y, y, y and referenced becomes 0b0011, so one
            // comparison is enough.
            const std::uint32_t last = std::max(source.component_count, 1u) - 1;
            std::uint32_t referenced = 0;
            for (std::uint32_t c = 0; c < 4; ++c) {
                referenced |= 1u << (static_cast<std::uint32_t>(source.components[std::min(c, last)]) & 3);
            }
            spv::Id result = 0;
            for (unsigned int c = 0; c < 4; ++c) {
                if (referenced & (1u << c)) {
                    const spv::Id component = b.createCompositeExtract(value, ids.type_float, c);
                    // Each referenced component enters once, since repeats cannot change a
                    // maximum. NMax prefers a number over NaN, so the result is NaN only if all
                    // referenced components are.
                    result = result == 0 ? component
                                         : b.MakeBuiltinCall(ids.type_float, ids.glsl_std_450, GLSLstd450NMax, result,
                                                             component);
                }
            }
            return result;
        }
        case kSetpEqPush:
        case kSetpNePush:
        case kSetpGtPush:
        case kSetpGePush: {
            const spv::Op comparison = opcode == kSetpEqPush   ? spv::OpFOrdEqual
                                       : opcode == kSetpNePush ? spv::OpFUnordNotEqual
                                       : opcode == kSetpGtPush ? spv::OpFOrdGreaterThan
                                                               : spv::OpFOrdGreaterThanEqual;
            // True when the first operand's component is zero and the second's passes the
            // comparison with zero. Used twice: on w for the predicate and on x for the counter.
            auto test = [&](std::uint32_t component) {
                const spv::Id a = operand(0, 1u << component);
                const spv::Id c = operand(1, 1u << component);
                const spv::Id a_zero = b.createBinOp(spv::OpFOrdEqual, ids.type_bool, a, ids.const_float_0);
                const spv::Id c_test = b.createBinOp(comparison, ids.type_bool, c, ids.const_float_0);
                return std::pair{a, b.createBinOp(spv::OpLogicalAnd, ids.type_bool, a_zero, c_test)};
            };
            // The predicate is stored before the early return because it must change even if the
            // counter is not used.
            b.createStore(test(3).second, ids.var_predicate);
            predicate_written = true;
            if (used == 0) {
                return 0;
            }
            const auto [a, counter_test] = test(0);
            // Selecting -1 and then adding 1 gives 0 when the test passes; otherwise the count
            // goes up by one. With a.x = 0 the result is 0.0 on a pass and 1.0 on a failure, and
            // a.x = 2 gives 3.0.
            const spv::Id counter =
                b.createTriOp(spv::OpSelect, ids.type_float, counter_test, b.makeFloatConstant(-1.0f), a);
            return b.MakeNoContractionOp(spv::OpFAdd, ids.type_float, counter, ids.const_float_1);
        }
        case kKillEq:
        case kKillGt:
        case kKillGe:
        case kKillNe: {
            const spv::Op comparison = opcode == kKillEq   ? spv::OpFOrdEqual
                                       : opcode == kKillGt ? spv::OpFOrdGreaterThan
                                       : opcode == kKillGe ? spv::OpFOrdGreaterThanEqual
                                                           : spv::OpFUnordNotEqual;
            if (PixelKillHasEffect(export_data_written_before)) {
                // All four components are compared whatever the used mask says, and one passing
                // component is enough to kill. NaN passes only the unordered comparison of
                // kKillNe.
                const spv::Id test = b.createBinOp(comparison, ids.type_bool4, operand(0, 0xF), operand(1, 0xF));
                EmitPixelKill(b.createUnaryOp(spv::OpAny, ids.type_bool, test), export_data_written_before);
            }
            return used == 0 ? 0 : ids.const_float_0;
        }
        case kDst: {
            // The full result is (1, a.y * c.y, a.z, c.w). Components are appended in x to w
            // order, which is the packed order, and only the used ones are evaluated.
            std::vector<spv::Id> components;
            if (used & 1) {
                components.push_back(ids.const_float_1);
            }
            if (used & 2) {
                const spv::Id a = operand(0, 2);
                const spv::Id c = operand(1, 2);
                components.push_back(multiply(0, 1, 2, a, c));
            }
            if (used & 4) {
                components.push_back(operand(0, 4));
            }
            if (used & 8) {
                components.push_back(operand(1, 8));
            }
            // A composite needs at least two components, so a single one is returned as the scalar
            // it is.
            return components.size() == 1 ? components[0] : b.createCompositeConstruct(type, components);
        }
        case kMaxA: {
            // a0 is taken from w of the first operand and written even if no result component is
            // used; maximum must not run in that case, as it needs a non-empty mask.
            store_address_register(operand(0, 8));
            return used == 0 ? 0 : maximum(spv::OpFOrdGreaterThanEqual, used);
        }
        default:
            return 0;
    }
}

// Picks the axis of largest magnitude and returns t, s, twice the signed major coordinate and the
// face index as x, y, z and w, packed to the used mask. For (x, y, z) = (1, -3, 2) the y axis
// wins: t = -z = -2, s = x = 1, the third value is -6 and the index is 3.
spv::Id SpirvShaderTranslator::EmitCube(const UcodeAlu& alu, std::uint32_t used) {
    Ids& ids = *ids_;
    SpirvBuilder& b = *builder_;
    const UcodeOperand& source = alu.vector_operands[0];
    const spv::Id storage = LoadOperandSource(source);
    // The swizzle components of result x, z and w give z, x and y (zzxy reads the register's x, y, z).
    const spv::Id z = LoadModifiedComponents(storage, source, 1);
    const spv::Id x = LoadModifiedComponents(storage, source, 4);
    const spv::Id y = LoadModifiedComponents(storage, source, 8);
    // Computed before any branch, because the comparisons both outside and inside the else branch
    // use them.
    const spv::Id abs_x = AbsoluteOfOperand(x, source);
    const spv::Id abs_y = AbsoluteOfOperand(y, source);
    const spv::Id abs_z = AbsoluteOfOperand(z, source);
    auto negate = [&](spv::Id v) { return b.MakeNoContractionOp(spv::OpFNegate, ids.type_float, v); };
    // -0.0 is not below zero, so it counts as positive and selects the even face index.
    auto less_than_zero = [&](spv::Id v) {
        return b.createBinOp(spv::OpFOrdLessThan, ids.type_bool, v, ids.const_float_0);
    };
    auto pick = [&](spv::Id condition, spv::Id if_true, spv::Id if_false) {
        return b.createTriOp(spv::OpSelect, ids.type_float, condition, if_true, if_false);
    };
    auto constant = [&](float value) { return b.makeFloatConstant(value); };
    auto at_least = [&](spv::Id p, spv::Id q) { return b.createBinOp(spv::OpFOrdGreaterThanEqual, ids.type_bool, p, q); };
    // One face: t, s, the major coordinate and the face index, each only when used.
    struct Face {
        spv::Id t = 0, s = 0, major = 0, index = 0;
    };
    // Emits code into whichever branch is current, so it has to be called between the start and
    // the end of that branch. The major coordinate is kept even if unused, since the sign test for
    // the index needs it.
    auto face = [&](spv::Id t, spv::Id s, spv::Id major, spv::Id negative_index, float positive) {
        Face f;
        f.t = used & 1 ? t : 0;
        f.s = used & 2 ? s : 0;
        f.major = major;
        f.index = used & 8 ? pick(less_than_zero(major), negative_index, constant(positive)) : 0;
        return f;
    };
    // Phis belong at the start of the merge block, so this must follow End on the block directly.
    // Unused outputs stay 0 on both sides and get no phi.
    auto merge = [&](const SpirvBuilder::IfElseBlock& block, const Face& then_face, const Face& else_face) {
        Face f;
        f.t = used & 1 ? block.MakeMergePhi(then_face.t, else_face.t) : 0;
        f.s = used & 2 ? block.MakeMergePhi(then_face.s, else_face.s) : 0;
        f.major = used & 4 ? block.MakeMergePhi(then_face.major, else_face.major) : 0;
        f.index = used & 8 ? block.MakeMergePhi(then_face.index, else_face.index) : 0;
        return f;
    };

    // Ties go to z first, then to y over x: (1, -2, 2) is a z face with t = 2, s = 1 and index 4.
    // A NaN makes its comparisons false and moves the choice on to the next axis.
    const spv::Id z_major = b.createBinOp(spv::OpLogicalAnd, ids.type_bool, at_least(abs_z, abs_x), at_least(abs_z, abs_y));
    SpirvBuilder::IfElseBlock z_block(z_major, spv::SelectionControlMaskNone, b);
    const Face z_face = face(used & 1 ? negate(y) : 0, used & 2 ? pick(less_than_zero(z), negate(x), x) : 0, z,
                             constant(5.0f), 4.0f);
    z_block.BeginElse();
    SpirvBuilder::IfElseBlock y_block(at_least(abs_y, abs_x), spv::SelectionControlMaskNone, b);
    const Face y_face = face(used & 1 ? pick(less_than_zero(y), negate(z), z) : 0, x, y, constant(3.0f), 2.0f);
    y_block.BeginElse();
    const Face x_face = face(used & 1 ? negate(y) : 0, used & 2 ? pick(less_than_zero(x), z, negate(z)) : 0, x,
                             constant(1.0f), 0.0f);
    y_block.End();
    // The inner phis must be made before the outer block ends, because they belong to its else
    // branch and feed the outer phis.
    const Face y_or_x = merge(y_block, y_face, x_face);
    z_block.End();
    const Face chosen = merge(z_block, z_face, y_or_x);

    std::vector<spv::Id> components;
    if (used & 1) {
        components.push_back(chosen.t);
    }
    if (used & 2) {
        components.push_back(chosen.s);
    }
    if (used & 4) {
        // Doubled after the merge, so one multiplication serves all three axes; the sign of the
        // coordinate is kept.
        components.push_back(b.MakeNoContractionOp(spv::OpFMul, ids.type_float, constant(2.0f), chosen.major));
    }
    if (used & 8) {
        components.push_back(chosen.index);
    }
    if (components.size() == 1) {
        return components[0];
    }
    return b.createCompositeConstruct(b.makeVectorType(ids.type_float, static_cast<int>(components.size())),
                                      components);
}

}  // namespace rex::graphics
