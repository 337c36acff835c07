// The end of a pixel shader that writes host render targets: the deferred kill, the alpha test,
// alpha to coverage into the sample mask, the exponent bias and gamma of each colour, and the guest's
// 24-bit float depth; with the emitters of the guest's small float formats (7e3 and 20e4).

#include <glslang/SPIRV/GLSL.std.450.h>

#include "rex/graphics/spirv_builder.h"
#include "rex/graphics/spirv_shader_translator.h"
#include "rex/graphics/spirv_shader_translator_ids.h"
#include "rex/graphics/xe_system_constants.h"

namespace rex::graphics {

namespace {
// Member indices passed to SystemConstant or used as access chain indices, not byte offsets.
constexpr int kMemberAlphaTestReference = XeSystemConstantIndex("alpha_test_reference");
constexpr int kMemberAlphaToMask = XeSystemConstantIndex("alpha_to_mask");
// An array with one entry for each of the four colour targets. The entry is multiplied straight
// into the colour, so it holds a scale factor, not an exponent.
constexpr int kMemberColorExpBias = XeSystemConstantIndex("color_exp_bias");
// Fields of `flags` read here.
constexpr int kFlagSampleCountShift = 13;
// The alpha function takes three bits, 16 to 18, so the gamma bits start right after it: bit 19 +
// i belongs to colour target i.
constexpr int kFlagAlphaTestShift = 16;
constexpr std::uint32_t kFlagGammaShift = 19;
constexpr std::uint32_t kAlphaTestAlways = 7;
// Less (1) and greater (4) together. EmitAlphaTestPasses still handles it apart from the other
// codes because of NaN.
constexpr std::uint32_t kAlphaTestNotEqual = 5;
}  // namespace

// Emits the test of one guest sample and returns the updated mask, so calls are chained by feeding
// each result into the next. The sample passes when alpha >= threshold - dither * step; the
// comparison is ordered, so a NaN alpha fails. With threshold 1.0 and step 0.25, dither 0 needs
// alpha 1.0 and dither 3 needs 0.25.
spv::Id SpirvShaderTranslator::EmitAlphaToCoverageSample(const AlphaToCoverageContext& context, spv::Id mask,
                                                         std::uint32_t sample, std::uint32_t host_bit, float threshold,
                                                         float step) {
    SpirvShaderTranslator& t = context.translator;
    Ids& ids = *t.ids_;
    SpirvBuilder& b = *t.builder_;
    const spv::Id limit =
        b.createBinOp(spv::OpFSub, ids.type_float, b.makeFloatConstant(threshold),
                      b.createBinOp(spv::OpFMul, ids.type_float, context.dither, b.makeFloatConstant(step)));
    const spv::Id passes = b.createBinOp(spv::OpFOrdGreaterThanEqual, ids.type_bool, context.alpha, limit);
    // The two paths work in opposite directions: here the mask comes in with coverage and failing
    // samples are cleared from it, while the host path below sets bits for the samples that pass.
    if (t.EdramPath()) {
        // The coverage word in guest sample order: a failing sample drops its coverage and its deferred
        // depth and stencil write.
        const spv::Id dropped =
            b.createBinOp(spv::OpBitwiseAnd, ids.type_uint, mask, b.makeUintConstant(~(0x11u << sample)));
        return b.createTriOp(spv::OpSelect, ids.type_uint, passes, mask, dropped);
    }
    // Guest and host sample order differ, so the bit set is the host's, not the guest sample
    // number.
    const spv::Id set = b.createBinOp(spv::OpBitwiseOr, ids.type_uint, mask, b.makeUintConstant(1u << host_bit));
    return b.createTriOp(spv::OpSelect, ids.type_uint, passes, set, mask);
}

// Returns the coverage mask for a sample count known only when the shader runs. Code 1 is two
// samples, code 2 is four, and other codes take the single-sample default. For four samples,
// dither 0 and alpha 0.6, the limits 0.25 and 0.5 pass, which are guest samples 1 and 2, so the
// host mask is binary 0110.
spv::Id SpirvShaderTranslator::EmitAlphaToCoverageMask(spv::Id sample_count_code, spv::Id dither, spv::Id alpha,
                                                       spv::Id start) {
    Ids& ids = *ids_;
    SpirvBuilder& b = *builder_;
    // A zero id means no incoming coverage, which suits the host path that adds bits. The EDRAM
    // path can only clear bits, so its caller has to pass the starting word or the result stays
    // empty.
    if (start == 0) {
        start = ids.const_uint_0;
    }
    const AlphaToCoverageContext context{*this, dither, alpha};
    const bool two_on_two = parameters_.msaa2_on_two_samples != 0;
    SpirvBuilder::SwitchBlock samples(sample_count_code, spv::SelectionControlDontFlattenMask, b);
    samples.BeginDefault();
    const spv::Id one = EmitAlphaToCoverageSample(context, start, 0, 0, 1.0f, 0.25f);
    // The phi needs the block that branches to the merge, so the build point is read after the
    // case's code is emitted and before the next case begins.
    const spv::Id one_parent = b.getBuildPoint()->getId();
    samples.BeginCase(1);
    // Two guest samples go to host samples 1 and 0 when the host has real two-sample targets,
    // otherwise to samples 0 and 3 of a larger host pattern.
    spv::Id two = EmitAlphaToCoverageSample(context, start, 0, two_on_two ? 1 : 0, 0.5f, 0.125f);
    two = EmitAlphaToCoverageSample(context, two, 1, two_on_two ? 0 : 3, 1.0f, 0.125f);
    const spv::Id two_parent = b.getBuildPoint()->getId();
    samples.BeginCase(2);
    spv::Id four = EmitAlphaToCoverageSample(context, start, 0, 0, 0.75f, 0.0625f);
    // Guest samples 1 and 2 swap places on the host. The thresholds are spread in quarters, and
    // the step of a sixteenth lets dither 0 to 3 fill the gaps between them.
    four = EmitAlphaToCoverageSample(context, four, 1, 2, 0.25f, 0.0625f);
    four = EmitAlphaToCoverageSample(context, four, 2, 1, 0.5f, 0.0625f);
    four = EmitAlphaToCoverageSample(context, four, 3, 3, 1.0f, 0.0625f);
    const spv::Id four_parent = b.getBuildPoint()->getId();
    samples.End();
    // A phi must come before the other instructions of its block, so it is added directly after
    // the switch ends. Its operands are pairs of value and parent block.
    auto phi = std::make_unique<spv::Instruction>(b.getUniqueId(), ids.type_uint, spv::OpPhi);
    for (const spv::Id operand : {one, one_parent, two, two_parent, four, four_parent}) {
        phi->addIdOperand(operand);
    }
    const spv::Id mask = phi->getResultId();
    b.getBuildPoint()->addInstruction(std::move(phi));
    return mask;
}

// Emits a boolean that is true when alpha passes. The function code is a set of bits, 1 for less,
// 2 for equal and 4 for greater, so 6 means greater or equal and 0 passes nothing. Code 7 would
// reject NaN here, since the three comparisons are ordered, so FinishPixelOutputs skips the test
// for it.
spv::Id SpirvShaderTranslator::EmitAlphaTestPasses(spv::Id alpha, spv::Id function) {
    Ids& ids = *ids_;
    SpirvBuilder& b = *builder_;
    constexpr unsigned int kDontFlatten = spv::SelectionControlDontFlattenMask;
    const spv::Id reference = SystemConstant(kMemberAlphaTestReference);
    SpirvBuilder::IfElseBlock not_equal(
        b.createBinOp(spv::OpIEqual, ids.type_bool, function, b.makeUintConstant(kAlphaTestNotEqual)), kDontFlatten, b,
        1, 2);
    // Unordered, so a NaN alpha passes "not equal". Building code 5 from ordered less and greater
    // would make it fail.
    const spv::Id passes_not_equal = b.createBinOp(spv::OpFUnordNotEqual, ids.type_bool, alpha, reference);
    not_equal.BeginElse();
    spv::Id passes = 0;
    const std::pair<std::uint32_t, spv::Op> terms[] = {
        {1, spv::OpFOrdLessThan}, {2, spv::OpFOrdEqual}, {4, spv::OpFOrdGreaterThan}};
    for (const auto& [bit, compare] : terms) {
        const spv::Id enabled = b.createBinOp(
            spv::OpINotEqual, ids.type_bool,
            b.createBinOp(spv::OpBitwiseAnd, ids.type_uint, function, b.makeUintConstant(bit)), ids.const_uint_0);
        const spv::Id term = b.createBinOp(spv::OpLogicalAnd, ids.type_bool, enabled,
                                           b.createBinOp(compare, ids.type_bool, alpha, reference));
        passes = passes == 0 ? term : b.createBinOp(spv::OpLogicalOr, ids.type_bool, passes, term);
    }
    not_equal.End();
    return not_equal.MakeMergePhi(passes_not_equal, passes);
}

// Picks one of four 2-bit dither values from alpha_to_mask by the pixel's place in a 2x2 block,
// and returns it as a float from 0 to 3. The bit offset is 2 * (x parity + 2 * y parity): pixel
// (5, 2) has parities 1 and 0 and reads bits 2 and 3.
spv::Id SpirvShaderTranslator::AlphaToMaskDither(spv::Id alpha_to_mask) {
    Ids& ids = *ids_;
    SpirvBuilder& b = *builder_;
    const spv::Id coord = b.createLoad(ids.input_frag_coord, spv::NoPrecision);
    auto parity = [&](unsigned axis) {
        return b.createBinOp(
            spv::OpBitwiseAnd, ids.type_uint,
            b.createUnaryOp(spv::OpConvertFToU, ids.type_uint, b.createCompositeExtract(coord, ids.type_float, axis)),
            b.makeUintConstant(1));
    };
    const spv::Id field = b.createBinOp(
        spv::OpShiftLeftLogical, ids.type_uint,
        b.createBinOp(spv::OpIAdd, ids.type_uint, parity(0),
                      b.createBinOp(spv::OpShiftLeftLogical, ids.type_uint, parity(1), b.makeUintConstant(1))),
        b.makeUintConstant(1));
    const spv::Id dither = b.createUnaryOp(
        spv::OpConvertUToF, ids.type_float,
        b.createTriOp(spv::OpBitFieldUExtract, ids.type_uint, alpha_to_mask, field, b.makeIntConstant(2)));
    return dither;
}

// Runs once the shader's outputs hold their final guest values. The order matters: the alpha test
// and alpha to coverage read target 0's alpha before the colour loop overwrites it with the biased
// value. On the EDRAM path the work goes to FinishEdramPixelOutputs instead.
void SpirvShaderTranslator::FinishPixelOutputs() {
    Ids& ids = *ids_;
    SpirvBuilder& b = *builder_;
    const ShaderModification modification = current_modification();
    const UcodeAnalysis& analysis = current_shader().analysis();
    if (EdramPath()) {
        FinishEdramPixelOutputs();
        return;
    }
    constexpr unsigned int kDontFlatten = spv::SelectionControlDontFlattenMask;
    // OpKill ends its block, so code emitted after the call runs only for pixels where the
    // condition was false.
    auto kill_if = [&](spv::Id condition) {
        SpirvBuilder::IfElseBlock kill(condition, kDontFlatten, b);
        b.createNoResultOp(spv::OpKill);
        kill.End();
    };
    auto flag_field = [&](int shift, int bits) {
        return b.createTriOp(spv::OpBitFieldUExtract, ids.type_uint, ids.main_system_constant_flags,
                             b.makeIntConstant(shift), b.makeIntConstant(bits));
    };

    if (ids.var_kill_pixel != 0) {
        kill_if(b.createLoad(ids.var_kill_pixel, spv::NoPrecision));
    }

    if (ColorTarget0Counts() && ids.output_fragment_data[0] != 0) {
        const spv::Id sample_mask =
            ids.output_sample_mask != 0
                ? b.MakeAccessChain(spv::StorageClassOutput, ids.output_sample_mask, {ids.const_int_0})
                : 0;
        // An output left unwritten has an undefined value, so full coverage is stored first; the
        // alpha to coverage branch replaces it when enabled.
        if (sample_mask != 0) {
            b.createStore(b.makeIntConstant(-1), sample_mask);
        }
        // Emits a new load at each use. A value loaded inside the alpha test's branch would not
        // dominate the coverage branch, and using it there would be invalid SPIR-V.
        auto alpha_0 = [&]() {
            return b.createCompositeExtract(b.createLoad(ids.output_fragment_data[0], spv::NoPrecision), ids.type_float,
                                            3);
        };

        const spv::Id function = flag_field(kFlagAlphaTestShift, 3);
        SpirvBuilder::IfElseBlock tested(
            b.createBinOp(spv::OpINotEqual, ids.type_bool, function, b.makeUintConstant(kAlphaTestAlways)),
            kDontFlatten, b);
        {
            const spv::Id alpha = alpha_0();
            kill_if(b.createUnaryOp(spv::OpLogicalNot, ids.type_bool, EmitAlphaTestPasses(alpha, function)));
        }
        tested.End();

        if (sample_mask != 0) {
            const spv::Id alpha_to_mask = SystemConstant(kMemberAlphaToMask);
            SpirvBuilder::IfElseBlock covered(
                b.createBinOp(spv::OpINotEqual, ids.type_bool, alpha_to_mask, ids.const_uint_0), kDontFlatten, b);
            {
                const spv::Id alpha = alpha_0();
                const spv::Id dither = AlphaToMaskDither(alpha_to_mask);
                const spv::Id mask = EmitAlphaToCoverageMask(flag_field(kFlagSampleCountShift, 2), dither, alpha);
                // With no sample covered the pixel is discarded outright. Alpha 0 always ends
                // here, because the lowest limit, at dither 3, is still above zero: 0.25, 0.125
                // and 0.0625 for one, two and four samples.
                kill_if(b.createBinOp(spv::OpIEqual, ids.type_bool, mask, ids.const_uint_0));
                // The mask is computed as unsigned, but the output's elements are signed, so the
                // bits are reinterpreted.
                b.createStore(b.createUnaryOp(spv::OpBitcast, ids.type_int, mask), sample_mask);
            }
            covered.End();
        }
    }

    for (std::uint32_t i = 0; i < 4; ++i) {
        const spv::Id output = ids.output_fragment_data[i];
        // No variable exists for this target, so there is nothing to convert.
        if (output == 0) {
            continue;
        }
        const spv::Id bias = b.createLoad(
            b.MakeAccessChain(spv::StorageClassUniform, ids.uniform_system_constants,
                              {b.makeIntConstant(kMemberColorExpBias), b.makeIntConstant(static_cast<int>(i))}),
            spv::NoPrecision);
        // The scale covers alpha as well as colour, and comes before gamma so that the curve is
        // applied to the biased value. NoContraction keeps the driver from fusing the multiply
        // with later arithmetic.
        const spv::Id color = b.MakeNoContractionOp(spv::OpVectorTimesScalar, ids.type_float4,
                                                    b.createLoad(output, spv::NoPrecision), bias);
        // Taken outside the gamma branch because the merge phi also needs it when the branch is
        // skipped.
        const spv::Id rgb = b.MakeVectorShuffle(ids.type_float3, color, color, {0, 1, 2});
        SpirvBuilder::IfElseBlock gamma(SystemConstantFlag(kFlagGammaShift + i), kDontFlatten, b);
        const spv::Id converted = LinearToGammaPwl(rgb, false);
        gamma.End();
        // Indices 0 to 2 pick the merged colour. The second vector's components start at 3, so 6
        // is its alpha, which stays out of the gamma conversion.
        b.createStore(b.MakeVectorShuffle(ids.type_float4, gamma.MakeMergePhi(converted, rgb), color, {0, 1, 2, 6}),
                      output);
    }

    const std::uint32_t depth_mode = modification.ps_depth_mode();
    // Mode 2 truncates to the 24-bit format and mode 3 rounds to nearest even.
    if (ids.output_frag_depth != 0 && (depth_mode == 2 || depth_mode == 3)) {
        spv::Id z;
        // A depth written by the shader is used as stored, while the rasterizer's depth is at half
        // the guest's scale and has to be doubled first.
        if (analysis.writes_depth) {
            z = b.createLoad(ids.output_frag_depth, spv::NoPrecision);
        } else {
            const spv::Id host_z =
                b.createCompositeExtract(b.createLoad(ids.input_frag_coord, spv::NoPrecision), ids.type_float, 2);
            // NClamp also turns NaN into 0, and the limit of 1 keeps the value inside the range
            // EmitFloatTo20e4 can encode.
            z = b.MakeBuiltinCall(ids.type_float, ids.glsl_std_450, GLSLstd450NClamp,
                                  b.MakeNoContractionOp(spv::OpFMul, ids.type_float, host_z, b.makeFloatConstant(2.0f)),
                                  ids.const_float_0, ids.const_float_1);
        }
        // The round trip leaves only values that 20e4 can represent, and decoding as halved
        // returns to the host's scale. Depth 0.75 becomes code 0xE80000 and is stored as 0.375.
        const spv::Id code = EmitFloatTo20e4(z, depth_mode == 3, false, ids.glsl_std_450);
        b.createStore(Emit20e4ToFloat(code, 0, true, false, ids.glsl_std_450), ids.output_frag_depth);
    }
}

namespace {

// The integer steps the two float formats share: from float bits to a code, and back.
struct SmallFloat {
    SpirvBuilder& b;
    spv::Id uint_type;
    spv::Id bool_type;
    spv::Id glsl;

    spv::Id U(std::uint32_t value) const { return b.makeUintConstant(value); }
    spv::Id Op(spv::Op op, spv::Id x, spv::Id y) const { return b.createBinOp(op, uint_type, x, y); }
    spv::Id Less(spv::Id x, std::uint32_t y) const { return b.createBinOp(spv::OpULessThan, bool_type, x, U(y)); }
    spv::Id Select(spv::Id condition, spv::Id x, spv::Id y) const {
        return b.createTriOp(spv::OpSelect, uint_type, condition, x, y);
    }

    // The float's bits with the exponent rebased by `bias` (the format's bias minus 127), or for
    // values below the format's smallest normal the mantissa with its leading 1 shifted into place;
    // the format's mantissa then starts at bit 23 - `mantissa_bits`.
    spv::Id Rebased(spv::Id bits, std::uint32_t rebase, std::uint32_t smallest_exponent) const {
        // Replaces sign and exponent with a single 1 at bit 23, making the implicit leading 1
        // explicit.
        const spv::Id mantissa =
            b.createOp(spv::OpBitFieldInsert, uint_type, {bits, U(1), b.makeIntConstant(23), b.makeIntConstant(9)});
        // For normal values the subtraction can wrap to a huge number, and tiny ones can give
        // shifts of 32 or more, which SPIR-V leaves undefined. The cap of 24 already clears the
        // 24-bit mantissa.
        const spv::Id shift =
            b.MakeBuiltinCall(uint_type, glsl, GLSLstd450UMin,
                              Op(spv::OpISub, U(smallest_exponent), Op(spv::OpShiftRightLogical, bits, U(23))), U(24));
        const spv::Id small = Op(spv::OpShiftRightLogical, mantissa, shift);
        const spv::Id normal = Op(spv::OpISub, bits, U(rebase << 23));
        // The comparison is unsigned on raw bits, so the input must not be negative: a set sign
        // bit would make it look like a large normal value.
        return Select(Less(bits, smallest_exponent << 23), small, normal);
    }

    // Float bits of the code field at `offset` with `mantissa_bits` and `exponent_bits`; `bias` is
    // what the format's exponent adds to reach the float's.
    spv::Id Decoded(spv::Id word, std::uint32_t offset, std::uint32_t mantissa_bits, std::uint32_t exponent_bits,
                    std::uint32_t bias) const {
        const spv::Id m =
            b.createTriOp(spv::OpBitFieldUExtract, uint_type, word, b.makeIntConstant(static_cast<int>(offset)),
                          b.makeIntConstant(static_cast<int>(mantissa_bits)));
        const spv::Id e = b.createTriOp(spv::OpBitFieldUExtract, uint_type, word,
                                        b.makeIntConstant(static_cast<int>(offset + mantissa_bits)),
                                        b.makeIntConstant(static_cast<int>(exponent_bits)));
        // FindUMsb gives -1 for a zero mantissa; the selects below discard what is derived from
        // it.
        const spv::Id msb = b.MakeBuiltinCall(uint_type, glsl, GLSLstd450FindUMsb, m);
        const spv::Id normal = b.createBinOp(spv::OpINotEqual, bool_type, e, U(0));
        const spv::Id nonzero = b.createBinOp(spv::OpINotEqual, bool_type, m, U(0));
        // A denormal's leading 1 moves to the implicit bit, and its exponent falls with it.
        const spv::Id denormal_exponent = Op(spv::OpISub, msb, U(mantissa_bits - 1));
        const spv::Id denormal_mantissa = Op(spv::OpShiftLeftLogical, m, Op(spv::OpISub, U(mantissa_bits), msb));
        // Zero gets the negated bias, which the later addition cancels to an exponent of 0.
        // Denormal exponents may wrap below zero in the same way and come right once the bias is
        // added.
        const spv::Id exponent = Select(normal, e, Select(nonzero, denormal_exponent, U(0u - bias)));
        const spv::Id mantissa = Select(normal, m, Select(nonzero, denormal_mantissa, U(0)));
        // Inserting the exponent overwrites the denormal's shifted leading 1. For 7e3 mantissa 64
        // with exponent 0, the shift gives 128, that bit is replaced by exponent 124, and the
        // result is 0.125.
        const spv::Id merged = b.createOp(spv::OpBitFieldInsert, uint_type,
                                          {mantissa, Op(spv::OpIAdd, exponent, U(bias)),
                                           b.makeIntConstant(static_cast<int>(mantissa_bits)), b.makeIntConstant(8)});
        return Op(spv::OpShiftLeftLogical, merged, U(23 - mantissa_bits));
    }
};

}  // namespace

// Takes a float or its bits, which must lie in 0 to 31.875, since larger values would wrap in the
// final mask. 1.0 rebases to 0x01800000 and gives code 0x180.
spv::Id SpirvShaderTranslator::EmitFloatTo7e3InRange(spv::Id value, spv::Id glsl) {
    Ids& ids = *ids_;
    SpirvBuilder& b = *builder_;
    const SmallFloat f{b, ids.type_uint, ids.type_bool, glsl};
    const spv::Id bits =
        b.getTypeId(value) == ids.type_uint ? value : b.createUnaryOp(spv::OpBitcast, ids.type_uint, value);
    const spv::Id t = f.Rebased(bits, 124, 125);
    // To nearest, ties to even, over the 16 dropped bits.
    const spv::Id odd = f.Op(spv::OpBitwiseAnd, f.Op(spv::OpShiftRightLogical, t, f.U(16)), f.U(1));
    // A tie (0x8000 in the dropped bits) carries only when the kept part is odd. A carry out of
    // the mantissa moves into the exponent, which is the correct next value.
    const spv::Id rounded = f.Op(spv::OpIAdd, f.Op(spv::OpIAdd, t, f.U(0x7FFF)), odd);
    return f.Op(spv::OpBitwiseAnd, f.Op(spv::OpShiftRightLogical, rounded, f.U(16)), f.U(0x3FF));
}

// Clamps before encoding, so negative values and NaN become 0 and large ones the format's maximum,
// 31.875, which is code 0x3FF.
spv::Id SpirvShaderTranslator::EmitFloatTo7e3(spv::Id value, spv::Id glsl) {
    Ids& ids = *ids_;
    SpirvBuilder& b = *builder_;
    if (b.getTypeId(value) != ids.type_float) {
        value = b.createUnaryOp(spv::OpBitcast, ids.type_float, value);
    }
    return EmitFloatTo7e3InRange(b.MakeBuiltinCall(ids.type_float, glsl, GLSLstd450NClamp, value, ids.const_float_0,
                                                   b.makeFloatConstant(31.875f)),
                                 glsl);
}

// Decodes the 10-bit field at bit_offset and ignores the rest of the word. Code 0x180 has exponent
// 3, and 3 + 124 = 127 gives 1.0.
spv::Id SpirvShaderTranslator::Emit7e3ToFloat(spv::Id word, std::uint32_t bit_offset, bool as_bits, spv::Id glsl) {
    Ids& ids = *ids_;
    SpirvBuilder& b = *builder_;
    const spv::Id bits = SmallFloat{b, ids.type_uint, ids.type_bool, glsl}.Decoded(word, bit_offset, 7, 3, 124);
    return as_bits ? bits : b.createUnaryOp(spv::OpBitcast, ids.type_float, bits);
}

// Encodes a non-negative depth below 2 without clamping; anything larger wraps in the 24-bit mask.
// With `halved` the input is half the guest depth, so the rebase is one less and the code comes
// out the same: 1.0, or 0.5 when halved, gives 0xF00000.
spv::Id SpirvShaderTranslator::EmitFloatTo20e4(spv::Id value, bool round_to_nearest_even, bool halved, spv::Id glsl) {
    Ids& ids = *ids_;
    SpirvBuilder& b = *builder_;
    const SmallFloat f{b, ids.type_uint, ids.type_bool, glsl};
    const spv::Id bits =
        b.getTypeId(value) == ids.type_uint ? value : b.createUnaryOp(spv::OpBitcast, ids.type_uint, value);
    const std::uint32_t rebase = halved ? 111 : 112;
    spv::Id t = f.Rebased(bits, rebase, rebase + 1);
    if (round_to_nearest_even) {
        const spv::Id odd = f.Op(spv::OpBitwiseAnd, f.Op(spv::OpShiftRightLogical, t, f.U(3)), f.U(1));
        // The 7e3 rounding again, over three dropped bits: a tie of 4 plus 3 stays below 8 unless
        // the odd bit is added. Without this step the shift truncates toward zero.
        t = f.Op(spv::OpIAdd, f.Op(spv::OpIAdd, t, f.U(3)), odd);
    }
    return f.Op(spv::OpBitwiseAnd, f.Op(spv::OpShiftRightLogical, t, f.U(3)), f.U(0xFFFFFF));
}

// The inverse of EmitFloatTo20e4 for the field at bit_offset. `halved` lowers the exponent by one,
// so 0xF00000 decodes to 0.5 instead of 1.0 without a separate multiply; zero still decodes to
// zero.
spv::Id SpirvShaderTranslator::Emit20e4ToFloat(spv::Id word, std::uint32_t bit_offset, bool halved, bool as_bits,
                                               spv::Id glsl) {
    Ids& ids = *ids_;
    SpirvBuilder& b = *builder_;
    const spv::Id bits =
        SmallFloat{b, ids.type_uint, ids.type_bool, glsl}.Decoded(word, bit_offset, 20, 4, halved ? 111 : 112);
    return as_bits ? bits : b.createUnaryOp(spv::OpBitcast, ids.type_float, bits);
}

}  // namespace rex::graphics
