// The guest's depth and stencil test on the EDRAM depth surface, per guest sample: polygon offset,
// the sample positions, 24-bit unorm or 20e4 depth, the stencil test and operations, and the write
// of the result at once or deferred until the shader body has run.

#include <glslang/SPIRV/GLSL.std.450.h>

#include "rex/graphics/spirv_builder.h"
#include "rex/graphics/spirv_shader_translator.h"
#include "rex/graphics/spirv_shader_translator_ids.h"
#include "rex/graphics/spirv_shader_translator_texture.h"
#include "rex/graphics/xe_system_constants.h"

namespace rex::graphics {

namespace {
// Emits the test as nested selections: test enabled, optionally any coverage left, then one
// selection for each covered sample. Two pieces of state in the id record pass through them.
// `edram_coverage` holds the surviving samples in bits 0 to 3 and the samples with a pending write
// in bits 4 to 7, and `edram_deferred` holds the words to write. Ids made inside a selection
// cannot be used after it, so both are merged by phis on the way out, innermost selection first.
constexpr unsigned int kDontFlatten = spv::SelectionControlDontFlattenMask;
constexpr int kMemberPolyOffsetFrontScale = XeSystemConstantIndex("edram_poly_offset_front_scale");
constexpr int kMemberPolyOffsetBackScale = XeSystemConstantIndex("edram_poly_offset_back_scale");
constexpr int kMemberPolyOffsetFrontOffset = XeSystemConstantIndex("edram_poly_offset_front_offset");
constexpr int kMemberPolyOffsetBackOffset = XeSystemConstantIndex("edram_poly_offset_back_offset");
constexpr int kMemberStencilFront = XeSystemConstantIndex("edram_stencil_front");
constexpr int kMemberStencilBack = XeSystemConstantIndex("edram_stencil_back");
// `flags` bits of the test.
constexpr std::uint32_t kFlagDepthFloat24 = 15;
constexpr std::uint32_t kFlagDepthStencil = 23;
// First of three consecutive bits: less at 24, equal at 25, greater at 26. compare_terms relies on
// them being adjacent and in this order.
constexpr std::uint32_t kFlagDepthLess = 24;
constexpr std::uint32_t kFlagDepthWrite = 27;
constexpr std::uint32_t kFlagStencil = 28;
constexpr std::uint32_t kFlagEarlyWrite = 29;

// Guest sample positions in 1/16 pixel: one sample; two (on two host samples, else on four); four.
constexpr std::int8_t kPositionsOne[2] = {0, 0};
// Stored as x, y pairs, one pair after another for each sample.
constexpr std::int8_t kPositionsTwoOnTwo[4] = {-4, -4, 4, 4};
// The same places as the first and last samples of the four-sample pattern below.
constexpr std::int8_t kPositionsTwoOnFour[4] = {-2, -6, 2, 6};
constexpr std::int8_t kPositionsFour[8] = {-2, -6, -6, 2, 6, -2, 2, 6};
}  // namespace

// `code` gives the sample count: 0 for one, 1 for two, 2 or more for four. `guard` adds a
// selection that skips the whole test when no coverage is left.
void SpirvShaderTranslator::EdramDepthStencilTest(spv::Id code, bool guard) {
    Ids& ids = *ids_;
    SpirvBuilder& b = *builder_;
    const UcodeAnalysis& analysis = current_shader().analysis();
    const bool writes = analysis.writes_depth && !depth_only_translation_;
    const bool exports = analysis.export_data_written != 0;
    // Whether the new word may be left for later. If not, the sample loop stores it at once and
    // `edram_deferred` stays untouched.
    const bool deferrable = !depth_only_translation_ && !analysis.writes_depth && !exports;
    // A pixel killed in the shader body must not have written its depth beforehand, so a shader
    // that can kill gets no early store.
    const bool early_write_allowed = !analysis.kills_pixels && !analysis.writes_depth && !exports;
    auto u = [&](std::uint32_t value) { return b.makeUintConstant(value); };
    auto f = [&](float value) { return b.makeFloatConstant(value); };
    auto op = [&](spv::Op opcode, spv::Id x, spv::Id y) { return b.createBinOp(opcode, ids.type_uint, x, y); };
    auto logical = [&](spv::Op opcode, spv::Id x, spv::Id y) { return b.createBinOp(opcode, ids.type_bool, x, y); };
    auto bit = [&](spv::Id word, std::uint32_t index) {
        return logical(spv::OpINotEqual, op(spv::OpBitwiseAnd, word, u(1u << index)), u(0));
    };
    auto field = [&](spv::Id word, int offset, int bits) {
        return b.createTriOp(spv::OpBitFieldUExtract, ids.type_uint, word, b.makeIntConstant(offset),
                             b.makeIntConstant(bits));
    };
    auto select = [&](spv::Id type, spv::Id condition, spv::Id x, spv::Id y) {
        return b.createTriOp(spv::OpSelect, type, condition, x, y);
    };
    const spv::Id flags = ids.main_system_constant_flags;

    // Kept for the path on which the test is disabled: coverage then leaves the function as it
    // came in.
    const spv::Id coverage_outside = ids.edram_coverage;
    SpirvBuilder::IfElseBlock enabled(bit(flags, kFlagDepthStencil), kDontFlatten, b);
    spv::Id z, dzdx = ids.const_float_0, dzdy = ids.const_float_0;
    if (writes) {
        // Depth from the shader gets neither polygon offset nor a shift to the sample position.
        // The same value is tested at each covered sample.
        z = b.createLoad(ids.var_fragment_depth, spv::NoPrecision);
    } else {
        z = b.createCompositeExtract(b.createLoad(ids.input_frag_coord, spv::NoPrecision), ids.type_float, 2);
        b.addCapability(spv::CapabilityDerivativeControl);
        // Derivatives are defined just in uniform control flow, so they are taken before the guard
        // and the sample selections, whose conditions can differ between neighbouring pixels.
        dzdx = b.createUnaryOp(spv::OpDPdxCoarse, ids.type_float, z);
        dzdy = b.createUnaryOp(spv::OpDPdyCoarse, ids.type_float, z);
    }
    const spv::Id coverage_unguarded = ids.edram_coverage;
    // Held by pointer because the selection opens inside the `if` below but closes at the end of
    // the function. Null means that there is no guard to close.
    std::unique_ptr<SpirvBuilder::IfElseBlock> guarded;
    if (guard) {
        guarded = std::make_unique<SpirvBuilder::IfElseBlock>(logical(spv::OpINotEqual, ids.edram_coverage, u(0)),
                                                              kDontFlatten, b);
    }

    // Also true for four samples, which is why `position` tests `four` first.
    const spv::Id two = logical(spv::OpUGreaterThanEqual, code, u(1));
    const spv::Id four = logical(spv::OpUGreaterThanEqual, code, u(2));
    const spv::Id front = b.createLoad(ids.input_front_facing, spv::NoPrecision);
    auto by_facing = [&](int front_member, int back_member) {
        return select(ids.type_float, front, SystemConstant(front_member), SystemConstant(back_member));
    };
    // Word by word: a vector select on one condition needs a later SPIR-V.
    auto stencil_word_by_facing = [&](std::uint32_t word) {
        return select(ids.type_uint, front, SystemConstantElement(kMemberStencilFront, {word}),
                      SystemConstantElement(kMemberStencilBack, {word}));
    };
    const spv::Id stencil_0 = stencil_word_by_facing(0);
    const spv::Id stencil_1 = stencil_word_by_facing(1);
    // Word 0 holds the reference in bits 0 to 7, the read mask in 8 to 15 and the write mask in 16
    // to 23. Both masks are therefore at most 255, and the masking further down depends on that.
    const spv::Id reference = field(stencil_0, 0, 8);
    const spv::Id read_mask = field(stencil_0, 8, 8);
    const spv::Id write_mask = field(stencil_0, 16, 8);
    // Id 0 means that an early store is ruled out while translating. Otherwise this is a run-time
    // condition, and the sample loop emits both the storing and the deferring form.
    const spv::Id early = deferrable && early_write_allowed ? bit(flags, kFlagEarlyWrite) : 0;
    if (!writes) {
        // The steeper of the two depth slopes scales the polygon offset. Slopes of 0.002 and
        // -0.005 give 0.005.
        const spv::Id slope =
            b.MakeBuiltinCall(ids.type_float, ids.glsl_std_450, GLSLstd450FMax,
                              b.MakeBuiltinCall(ids.type_float, ids.glsl_std_450, GLSLstd450FAbs, dzdx),
                              b.MakeBuiltinCall(ids.type_float, ids.glsl_std_450, GLSLstd450FAbs, dzdy));
        const spv::Id scaled = b.MakeNoContractionOp(
            spv::OpFMul, ids.type_float, slope, by_facing(kMemberPolyOffsetFrontScale, kMemberPolyOffsetBackScale));
        // Adds the scaled slope and then the constant offset. The operations are marked against
        // contraction, so a driver may not fuse them into one with different rounding.
        z = b.MakeNoContractionOp(spv::OpFAdd, ids.type_float,
                                  b.MakeNoContractionOp(spv::OpFAdd, ids.type_float, z, scaled),
                                  by_facing(kMemberPolyOffsetFrontOffset, kMemberPolyOffsetBackOffset));
    }
    const bool two_on_two = parameters_.msaa2_on_two_samples_edram != 0;
    // Offset of sample `s` from the pixel centre, along x for axis 0 and y for axis 1. Sample 1 of
    // four is (-6, 2), so x gives -0.375 and y gives 0.125.
    auto position = [&](std::uint32_t s, unsigned axis) {
        if (s >= 2) {
            // Samples 2 and 3 exist just in the four-sample pattern, so no run-time selection is
            // needed.
            return f(kPositionsFour[2 * s + axis] / 16.0f);
        }
        const float one = kPositionsOne[axis] / 16.0f;
        const float pair = (two_on_two ? kPositionsTwoOnTwo : kPositionsTwoOnFour)[2 * s + axis] / 16.0f;
        return select(ids.type_float, four, f(kPositionsFour[2 * s + axis] / 16.0f),
                      select(ids.type_float, two, f(pair), f(s == 0 ? one : pair)));
    };

    // The loop runs while translating and emits the code four times. Each pass starts from the
    // coverage that the one before it left.
    for (std::uint32_t s = 0; s < 4; ++s) {
        const spv::Id coverage_before = ids.edram_coverage;
        SpirvBuilder::IfElseBlock sample(bit(coverage_before, s), kDontFlatten, b);
        const spv::Id address = EdramSampleAddress(ids.edram_depth_address, s);
        // The word holds depth in its upper 24 bits and stencil in its lower 8.
        const spv::Id old = b.createLoad(EdramPointer(address), spv::NoPrecision);
        spv::Id zs = z;
        if (!writes) {
            // The interpolated depth belongs to the pixel centre. Moving along the derivatives
            // gives the depth at the sample itself.
            const spv::Id x_term = b.MakeNoContractionOp(spv::OpFMul, ids.type_float, position(s, 0), dzdx);
            const spv::Id y_term = b.MakeNoContractionOp(spv::OpFMul, ids.type_float, position(s, 1), dzdy);
            zs = b.MakeNoContractionOp(spv::OpFAdd, ids.type_float,
                                       b.MakeNoContractionOp(spv::OpFAdd, ids.type_float, z, x_term), y_term);
        }
        // Offsets can push depth out of 0 to 1, which would overflow the 24 bits below. NClamp
        // also turns NaN into 0.
        zs = b.MakeBuiltinCall(ids.type_float, ids.glsl_std_450, GLSLstd450NClamp, zs, ids.const_float_0,
                               ids.const_float_1);
        SpirvBuilder::IfElseBlock float24(bit(flags, kFlagDepthFloat24), kDontFlatten, b);
        const spv::Id depth_float24 = EmitFloatTo20e4(zs, true, false, ids.glsl_std_450);
        float24.BeginElse();
        // 16777215 is 2^24 - 1, so depth 1 fills the field exactly. Ties go to the even code: 0.5
        // gives 8388607.5 and becomes 8388608.
        const spv::Id depth_unorm24 =
            b.createUnaryOp(spv::OpConvertFToU, ids.type_uint,
                            b.MakeBuiltinCall(ids.type_float, ids.glsl_std_450, GLSLstd450RoundEven,
                                              b.MakeNoContractionOp(spv::OpFMul, ids.type_float, zs, f(16777215.0f))));
        float24.End();
        const spv::Id depth = float24.MakeMergePhi(depth_float24, depth_unorm24);

        const spv::Id stored = op(spv::OpShiftRightLogical, old, u(8));
        // Ors together the comparisons whose bits are set, so three bits express eight functions.
        // Less and equal together mean less-or-equal, no bits never pass, and three bits pass for
        // each pair of integers.
        auto compare_terms = [&](spv::Id function_word, std::uint32_t first_bit, spv::Id x, spv::Id y) {
            const std::pair<std::uint32_t, spv::Op> terms[] = {
                {0, spv::OpULessThan}, {1, spv::OpIEqual}, {2, spv::OpUGreaterThan}};
            spv::Id passes = 0;
            for (const auto& [offset, compare] : terms) {
                const spv::Id term =
                    logical(spv::OpLogicalAnd, bit(function_word, first_bit + offset), logical(compare, x, y));
                passes = passes == 0 ? term : logical(spv::OpLogicalOr, passes, term);
            }
            return passes;
        };
        const spv::Id depth_passes = compare_terms(flags, kFlagDepthLess, depth, stored);

        SpirvBuilder::IfElseBlock stencil(bit(flags, kFlagStencil), kDontFlatten, b);
        spv::Id stencil_passes_tested, stencil_word;
        {
            // The reference is the left operand, so "less" passes when the reference is below the
            // stored value. The read mask also strips the depth bits from `old`.
            const spv::Id passes = compare_terms(stencil_1, 0, op(spv::OpBitwiseAnd, reference, read_mask),
                                                 op(spv::OpBitwiseAnd, old, read_mask));
            // Word 1 holds the compare bits in 0 to 2, then three 3-bit operations: stencil failed
            // at 3, both passed at 6, and depth failed after stencil passed at 9.
            const spv::Id operation =
                select(ids.type_uint, passes,
                       select(ids.type_uint, depth_passes, field(stencil_1, 6, 3), field(stencil_1, 9, 3)),
                       field(stencil_1, 3, 3));
            // The saturating operations need the stencil byte alone, because depth bits above it
            // would upset the minimum and maximum.
            const spv::Id low_byte = op(spv::OpBitwiseAnd, old, u(255));
            std::vector<std::pair<spv::Id, spv::Id>> values;
            auto here = [&]() { return b.getBuildPoint()->getId(); };
            SpirvBuilder::SwitchBlock operations(operation, kDontFlatten, b);
            const std::pair<std::uint32_t, std::function<spv::Id()>> cases[] = {
                {1, [&] { return u(0); }},
                {2, [&] { return reference; }},
                {3,
                 [&] {
                     // Clamping before the addition avoids a wrap: 255 becomes 254 and then 255
                     // again, while 7 becomes 8.
                     return op(spv::OpIAdd,
                               b.MakeBuiltinCall(ids.type_uint, ids.glsl_std_450, GLSLstd450UMin, low_byte, u(254)),
                               u(1));
                 }},
                {4,
                 [&] {
                     // Likewise at the lower end: 0 becomes 1 and then 0 again.
                     return op(spv::OpISub,
                               b.MakeBuiltinCall(ids.type_uint, ids.glsl_std_450, GLSLstd450UMax, low_byte, u(1)),
                               u(1));
                 }},
                {5, [&] { return b.createUnaryOp(spv::OpNot, ids.type_uint, old); }},
                {6, [&] { return op(spv::OpIAdd, old, u(1)); }},
                {7, [&] { return op(spv::OpISub, old, u(1)); }},
            };
            for (const auto& [literal, value] : cases) {
                operations.BeginCase(literal);
                values.emplace_back(value(), here());
            }
            operations.BeginDefault();
            // Operation 0 has no case and keeps the stored value.
            values.emplace_back(old, here());
            operations.End();
            const spv::Id value = MakePhi(b, ids.type_uint, values);
            // Takes the new stencil where the write mask is set and the old word elsewhere. The
            // mask covers at most the low byte, so the old depth comes through intact.
            stencil_word = op(spv::OpBitwiseOr, op(spv::OpBitwiseAnd, value, write_mask),
                              op(spv::OpBitwiseAnd, old, b.createUnaryOp(spv::OpNot, ids.type_uint, write_mask)));
            stencil_passes_tested = passes;
        }
        stencil.End();
        // With stencil off, the sample counts as passed and its word stays as loaded.
        const spv::Id stencil_passes = stencil.MakeMergePhi(stencil_passes_tested, b.makeBoolConstant(true));
        const spv::Id word = stencil.MakeMergePhi(stencil_word, old);

        const spv::Id passes = logical(spv::OpLogicalAnd, depth_passes, stencil_passes);
        // A failed sample loses its own bit and the others are left alone. For sample 2, 0b0111
        // becomes 0b0011.
        spv::Id coverage =
            select(ids.type_uint, passes, coverage_before, op(spv::OpBitwiseAnd, coverage_before, u(~(1u << s))));
        // Puts the new depth in bits 8 to 31 above the stencil byte. Depth 0x800000 over stencil 5
        // gives 0x80000005.
        const spv::Id with_depth = b.createOp(spv::OpBitFieldInsert, ids.type_uint,
                                              {word, depth, b.makeIntConstant(8), b.makeIntConstant(24)});
        // Depth is replaced when the sample passes and depth writes are on. Otherwise the result
        // is `word`, so the stencil operations for a failed test still reach the surface.
        const spv::Id result =
            select(ids.type_uint, logical(spv::OpLogicalAnd, passes, bit(flags, kFlagDepthWrite)), with_depth, word);
        // An unchanged word needs neither a store nor a pending bit.
        const spv::Id changed = logical(spv::OpINotEqual, result, old);
        auto store_if = [&](spv::Id condition) {
            SpirvBuilder::IfElseBlock store(condition, kDontFlatten, b);
            b.createStore(result, EdramPointer(address));
            store.End();
        };
        auto defer_if = [&](spv::Id condition) {
            // Marks sample `s` in bit 4 + s, so sample 2 sets 64. The bit is independent of
            // coverage bit `s`: a sample that failed can still have a stencil update to write.
            coverage = select(ids.type_uint, condition, op(spv::OpBitwiseOr, coverage, u(1u << (4 + s))), coverage);
        };
        if (!deferrable) {
            store_if(changed);
        } else if (early != 0) {
            // The two conditions exclude each other, so a changed word is either left pending or
            // stored here, but not both.
            defer_if(logical(spv::OpLogicalAnd, changed, b.createUnaryOp(spv::OpLogicalNot, ids.type_bool, early)));
            store_if(logical(spv::OpLogicalAnd, changed, early));
        } else {
            defer_if(changed);
        }
        sample.End();
        ids.edram_coverage = sample.MakeMergePhi(coverage, coverage_before);
        if (deferrable) {
            // Uncovered samples get 0. The stored word matters where the pending bit is set, as it
            // is recorded even if nothing changed.
            ids.edram_deferred[s] = sample.MakeMergePhi(result, u(0));
        }
    }

    // Closes a selection and carries coverage and the deferred words out of it. On the path around
    // the selection the coverage is the one given and the deferred words are 0.
    auto merge = [&](SpirvBuilder::IfElseBlock& selection, spv::Id coverage_else) {
        const spv::Id coverage_then = ids.edram_coverage;
        selection.End();
        ids.edram_coverage = selection.MakeMergePhi(coverage_then, coverage_else);
        if (deferrable) {
            for (spv::Id& deferred : ids.edram_deferred) {
                deferred = selection.MakeMergePhi(deferred, u(0));
            }
        }
    };
    // The guard lies inside `enabled`, so it is closed first. Its phi results are what the outer
    // merge then takes in.
    if (guarded) {
        merge(*guarded, coverage_unguarded);
    }
    merge(enabled, coverage_outside);
}

}  // namespace rex::graphics
