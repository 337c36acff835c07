// The guest's blend equation as the EDRAM emulation runs it in the pixel shader: sixteen factors, five
// operations, colour and alpha apart, and the clamping of fixed-point targets.

#include <array>
#include <functional>
#include <vector>

#include <glslang/SPIRV/GLSL.std.450.h>

#include "rex/graphics/spirv_builder.h"
#include "rex/graphics/spirv_shader_translator.h"
#include "rex/graphics/spirv_shader_translator_ids.h"
#include "rex/graphics/spirv_shader_translator_texture.h"

namespace rex::graphics {

namespace {
// Emits the shader code that blends one colour with the value already in the target.
// PrepareEdramBlend turns the source colour and the blend constant into two operand sets, colour
// first and alpha second. EmitEdramBlend then adds a destination to a copy of those sets, decodes
// the control word and runs the equation once for colour and once for alpha. EmitBlendEquation
// either takes a plain minimum or maximum, or builds a source and a destination term and adds or
// subtracts them. Each result from a branch is carried out by a phi, so it is recorded together
// with the block that was current when it was made.
constexpr unsigned int kDontFlatten = spv::SelectionControlDontFlattenMask;

// Blend operations.
constexpr std::uint32_t kBlendSubtract = 1;
constexpr std::uint32_t kBlendMinimum = 2;
constexpr std::uint32_t kBlendMaximum = 3;
constexpr std::uint32_t kBlendReverseSubtract = 4;

// Blend factor codes.
enum : std::uint32_t {
    kFactorSourceColor = 4,
    kFactorOneMinusSourceColor = 5,
    kFactorSourceAlpha = 6,
    kFactorOneMinusSourceAlpha = 7,
    kFactorDestinationColor = 8,
    kFactorOneMinusDestinationColor = 9,
    kFactorDestinationAlpha = 10,
    kFactorOneMinusDestinationAlpha = 11,
    kFactorConstantColor = 12,
    kFactorOneMinusConstantColor = 13,
    kFactorConstantAlpha = 14,
    kFactorOneMinusConstantAlpha = 15,
    kFactorSourceAlphaSaturate = 16,
};
}  // namespace

// On a fixed-point target the value is clamped to the range, and on others it passes through
// unchanged by way of the phi. `minimum` and `maximum` must have the type of `value`, float3 or
// float, because FClamp takes operands of one type.
spv::Id SpirvShaderTranslator::PrepareBlendOperand(spv::Id value, spv::Id fixed, spv::Id minimum, spv::Id maximum) {
    Ids& ids = *ids_;
    SpirvBuilder& b = *builder_;
    const spv::Id type = b.getTypeId(value);
    const bool vector = type == ids.type_float3;
    SpirvBuilder::IfElseBlock clamped(fixed, kDontFlatten, b);
    const spv::Id nan = b.createUnaryOp(spv::OpIsNan, vector ? ids.type_bool3 : ids.type_bool, value);
    // FClamp leaves its result undefined for NaN, so NaN components become 0 first. The select
    // works component by component: (NaN, 2, 0.5) in the range 0 to 1 gives (0, 1, 0.5).
    const spv::Id number =
        b.createTriOp(spv::OpSelect, type, nan, vector ? ids.const_float3_0 : ids.const_float_0, value);
    const spv::Id result = b.MakeBuiltinCall(type, ids.glsl_std_450, GLSLstd450FClamp, number, minimum, maximum);
    clamped.End();
    return clamped.MakeMergePhi(result, value);
}

namespace {

// One blend term: `value` times the factor that a switch on its code selects.
struct BlendTermEmitter {
    SpirvBuilder& b;
    spv::Id type;         // of the value (float3 colour, float alpha)
    spv::Id one;          // 1 of that type
    spv::Id scalar_type;  // float
    // Equals `one` in an alpha term. In a colour term it is the scalar counterpart that OneMinus
    // needs for alpha operands.
    spv::Id scalar_one;
    // Pairs of product and the block it came from, one for each way into the merge block. Nothing
    // clears the list, so an emitter serves a single Product call.
    std::vector<std::pair<spv::Id, spv::Id>> incoming;

    // Reads the build point after the product has been emitted, because a phi must name the block
    // that really branches to the merge.
    void Record(spv::Id product) { incoming.emplace_back(product, b.getBuildPoint()->getId()); }
    // The switch over the factor codes: each case's literals multiply the value by what it gives,
    // any other code leaves the value as it is; the product merged.
    struct Case {
        // The two codes are equal when a case has one literal. Product then skips the second,
        // since a SPIR-V switch may not repeat a literal.
        std::uint32_t code, same_code;
        // A callback rather than an id, so that its instructions land inside the case block that
        // Product has just begun.
        std::function<spv::Id()> multiplier;
    };
    spv::Id Product(spv::Id value, spv::Id factor, const std::vector<Case>& cases) {
        SpirvBuilder::SwitchBlock factors(factor, kDontFlatten, b);
        for (const Case& c : cases) {
            factors.BeginCase(c.code);
            if (c.same_code != c.code) {
                factors.AddCaseLiteral(c.same_code);
            }
            Record(Times(value, c.multiplier()));
        }
        factors.BeginDefault();
        // The default edge needs its own phi entry too. It is how factor 1 multiplies by one
        // without a multiplication.
        Record(value);
        factors.End();
        return MakePhi(b, type, incoming);
    }
    // Picks the 1 that matches the operand: in a colour term a float3 is taken from the vector 1
    // and an alpha from the scalar 1.
    spv::Id OneMinus(spv::Id x) {
        const spv::Id x_type = b.getTypeId(x);
        return b.MakeNoContractionOp(spv::OpFSub, x_type, x_type == type ? one : scalar_one, x);
    }
    // value times x, x being of the value's type or a scalar.
    spv::Id Times(spv::Id value, spv::Id x) {
        // True just for an alpha operand in a colour term. In an alpha term both are floats, so
        // the plain multiplication is used.
        const bool by_scalar = b.getTypeId(x) != type;
        return b.MakeNoContractionOp(by_scalar ? spv::OpVectorTimesScalar : spv::OpFMul, type, value, x);
    }
};

}  // namespace

spv::Id SpirvShaderTranslator::EmitColorBlendTerm(spv::Id value, const BlendInputs& inputs, spv::Id factor) {
    return EmitBlendTerm(value, inputs, factor, true);
}

spv::Id SpirvShaderTranslator::EmitAlphaBlendTerm(spv::Id value, const BlendInputs& inputs, spv::Id factor) {
    return EmitBlendTerm(value, inputs, factor, false);
}

// Builds factor times value and clamps the product again for fixed-point targets, so each term is
// back in range before the two are combined.
spv::Id SpirvShaderTranslator::EmitBlendTerm(spv::Id value, const BlendInputs& inputs, spv::Id factor, bool color) {
    Ids& ids = *ids_;
    SpirvBuilder& b = *builder_;
    BlendTermEmitter e{b,
                       color ? ids.type_float3 : ids.type_float,
                       color ? ids.const_float3_1 : ids.const_float_1,
                       ids.type_float,
                       ids.const_float_1,
                       {}};
    // Factor 0 bypasses the multiplication and yields a constant zero. An infinite or NaN value
    // therefore contributes nothing, where multiplying it by 0 would give NaN.
    SpirvBuilder::IfElseBlock nonzero(b.createBinOp(spv::OpINotEqual, ids.type_bool, factor, ids.const_uint_0),
                                      kDontFlatten, b);
    // Code by code: what a colour factor multiplies by, and the alpha it names. The alpha term shares
    // one case between the codes that name the same alpha.
    struct Factor {
        std::uint32_t code;
        spv::Id color, alpha;
        bool one_minus;
    };
    // The order of the rows matters: the loop below finds the alpha partner of a row two places
    // further on. In an alpha run the colour ids of the source and constant rows are 0, which does
    // no harm because just the `alpha` column is read.
    const Factor table[] = {
        {kFactorSourceColor, inputs.source_color, inputs.source_alpha, false},
        {kFactorOneMinusSourceColor, inputs.source_color, inputs.source_alpha, true},
        {kFactorSourceAlpha, inputs.source_alpha, inputs.source_alpha, false},
        {kFactorOneMinusSourceAlpha, inputs.source_alpha, inputs.source_alpha, true},
        {kFactorDestinationColor, inputs.destination_color, inputs.destination_alpha, false},
        {kFactorOneMinusDestinationColor, inputs.destination_color, inputs.destination_alpha, true},
        {kFactorDestinationAlpha, inputs.destination_alpha, inputs.destination_alpha, false},
        {kFactorOneMinusDestinationAlpha, inputs.destination_alpha, inputs.destination_alpha, true},
        {kFactorConstantColor, inputs.constant_color, inputs.constant_alpha, false},
        {kFactorOneMinusConstantColor, inputs.constant_color, inputs.constant_alpha, true},
        {kFactorConstantAlpha, inputs.constant_alpha, inputs.constant_alpha, false},
        {kFactorOneMinusConstantAlpha, inputs.constant_alpha, inputs.constant_alpha, true},
    };
    std::vector<BlendTermEmitter::Case> cases;
    for (std::size_t i = 0; i < std::size(table); ++i) {
        const Factor& f = table[i];
        // Alpha: codes 4 to 7, 8 to 11 and 12 to 15 pair up, the colour form with the alpha form.
        const bool alpha_form = (i / 2) % 2 == 1;
        // Rows 2, 3, 6, 7, 10 and 11 are already covered by the second literal of the row two
        // before them. A case of their own would repeat that literal.
        if (!color && alpha_form) {
            continue;
        }
        // For alpha, row 0 pairs code 4 with 6, row 1 pairs 5 with 7, and row 4 pairs 8 with 10.
        // For colour the code is its own partner, which means one literal.
        const std::uint32_t same_code = color ? f.code : table[i + 2].code;
        const spv::Id operand = color ? f.color : f.alpha;
        // `operand` and `one_minus` are copied because the callback runs after this loop iteration
        // has ended. `e` can be a reference, as Product is called further down in this same
        // function.
        cases.push_back({f.code, same_code,
                         [&e, operand, one_minus = f.one_minus] { return one_minus ? e.OneMinus(operand) : operand; }});
    }
    // The smaller of source alpha and one minus destination alpha. With 0.5 and 0.75 that is
    // min(0.5, 0.25) = 0.25, a scalar that scales the three colour channels alike.
    cases.push_back({kFactorSourceAlphaSaturate, kFactorSourceAlphaSaturate, [&] {
                         return b.MakeBuiltinCall(ids.type_float, ids.glsl_std_450, GLSLstd450FMin, inputs.source_alpha,
                                                  e.OneMinus(inputs.destination_alpha));
                     }});
    const spv::Id product = e.Product(value, factor, cases);
    const spv::Id term = PrepareBlendOperand(product, inputs.fixed, inputs.minimum, inputs.maximum);
    nonzero.End();
    // The phi joins the clamped term with the zero of the skipped path, so the zero must have the
    // type of the term.
    return nonzero.MakeMergePhi(term, color ? ids.const_float3_0 : ids.const_float_0);
}

// Operation 0 and codes without a case of their own fall through both switches to the addition.
// The two terms are emitted once, in the outer default, and the inner switch just chooses how to
// combine them.
spv::Id SpirvShaderTranslator::EmitBlendEquation(const BlendInputs& inputs, spv::Id operation, spv::Id source_factor,
                                                 spv::Id destination_factor) {
    Ids& ids = *ids_;
    SpirvBuilder& b = *builder_;
    // Id 0 is no valid SPIR-V id and marks an operand that is absent. A set without a source
    // colour is thus an alpha set.
    const bool color = inputs.source_color != 0;
    const spv::Id type = color ? ids.type_float3 : ids.type_float;
    const spv::Id source = color ? inputs.source_color : inputs.source_alpha;
    const spv::Id destination = color ? inputs.destination_color : inputs.destination_alpha;
    std::vector<std::pair<spv::Id, spv::Id>> results;
    auto here = [&]() { return b.getBuildPoint()->getId(); };

    // Minimum and maximum take the operands without their factors.
    SpirvBuilder::SwitchBlock by_operation(operation, kDontFlatten, b);
    by_operation.BeginCase(kBlendMinimum);
    results.emplace_back(b.MakeBuiltinCall(type, ids.glsl_std_450, GLSLstd450FMin, source, destination), here());
    by_operation.BeginCase(kBlendMaximum);
    results.emplace_back(b.MakeBuiltinCall(type, ids.glsl_std_450, GLSLstd450FMax, source, destination), here());
    by_operation.BeginDefault();
    {
        // Both terms open blocks of their own, so they are finished before the inner switch starts
        // and both are visible in its cases.
        const spv::Id s = color ? EmitColorBlendTerm(source, inputs, source_factor)
                                : EmitAlphaBlendTerm(source, inputs, source_factor);
        const spv::Id d = color ? EmitColorBlendTerm(destination, inputs, destination_factor)
                                : EmitAlphaBlendTerm(destination, inputs, destination_factor);
        std::vector<std::pair<spv::Id, spv::Id>> combined;
        SpirvBuilder::SwitchBlock by_sign(operation, kDontFlatten, b);
        by_sign.BeginCase(kBlendSubtract);
        combined.emplace_back(b.MakeNoContractionOp(spv::OpFSub, type, s, d), here());
        by_sign.BeginCase(kBlendReverseSubtract);
        // Operands swapped: destination minus source. With s = 0.25 and d = 0.75 this gives 0.5,
        // where kBlendSubtract gives -0.5.
        combined.emplace_back(b.MakeNoContractionOp(spv::OpFSub, type, d, s), here());
        by_sign.BeginDefault();
        combined.emplace_back(b.MakeNoContractionOp(spv::OpFAdd, type, s, d), here());
        by_sign.End();
        // The block recorded here is the merge block of the inner switch, since that is the one
        // that leads to the outer merge.
        results.emplace_back(MakePhi(b, type, combined), here());
    }
    by_operation.End();
    return MakePhi(b, type, results);
}

// Does the part of the blend that does not depend on the destination. `clamp` holds colour
// minimum, alpha minimum, colour maximum and alpha maximum, in that order.
std::array<SpirvShaderTranslator::BlendInputs, 2> SpirvShaderTranslator::PrepareEdramBlend(spv::Id color,
                                                                                           spv::Id format,
                                                                                           spv::Id clamp,
                                                                                           spv::Id constant) {
    Ids& ids = *ids_;
    SpirvBuilder& b = *builder_;
    auto flag = [&](std::uint32_t bit) {
        return b.createBinOp(spv::OpINotEqual, ids.type_bool,
                             b.createBinOp(spv::OpBitwiseAnd, ids.type_uint, format, b.makeUintConstant(bit)),
                             ids.const_uint_0);
    };
    auto rgb = [&](spv::Id vector) { return b.MakeVectorShuffle(ids.type_float3, vector, vector, {0, 1, 2}); };
    auto repeated = [&](unsigned component) {
        return b.MakeVectorShuffle(ids.type_float3, clamp, clamp, {component, component, component});
    };
    auto alpha = [&](spv::Id vector, unsigned component) {
        return b.createCompositeExtract(vector, ids.type_float, component);
    };
    // Bit 32 of the format word marks fixed-point colour and bit 64 fixed-point alpha. Word 67 has
    // 64 but not 32, so its alpha is clamped and its colour is not. The zeros are ids filled in
    // below or by EmitEdramBlend.
    BlendInputs color_inputs{flag(32), repeated(0), repeated(2), 0, 0, 0, 0, 0, 0};
    BlendInputs alpha_inputs{flag(64), alpha(clamp, 1), alpha(clamp, 3), 0, 0, 0, 0, 0, 0};
    auto prepared = [&](const BlendInputs& in, spv::Id value) {
        return PrepareBlendOperand(value, in.fixed, in.minimum, in.maximum);
    };
    color_inputs.constant_color = prepared(color_inputs, rgb(constant));
    alpha_inputs.constant_alpha = prepared(alpha_inputs, alpha(constant, 3));
    color_inputs.source_color = prepared(color_inputs, rgb(color));
    alpha_inputs.source_alpha = prepared(alpha_inputs, alpha(color, 3));
    // Colour factors that name an alpha read the alpha operands of the colour's set-up.
    color_inputs.source_alpha = alpha_inputs.source_alpha;
    // These alphas were clamped with the alpha range and flag, not with those of colour, which
    // matters where the two differ.
    color_inputs.constant_alpha = alpha_inputs.constant_alpha;
    return {color_inputs, alpha_inputs};
}

// `inputs` is taken by value, so the destination ids set here stay out of the caller's sets and
// the same prepared sets can be used again with another destination.
spv::Id SpirvShaderTranslator::EmitEdramBlend(std::array<BlendInputs, 2> inputs, spv::Id destination, spv::Id control) {
    Ids& ids = *ids_;
    SpirvBuilder& b = *builder_;
    auto field = [&](int offset, int bits) {
        return b.createTriOp(spv::OpBitFieldUExtract, ids.type_uint, control, b.makeIntConstant(offset),
                             b.makeIntConstant(bits));
    };
    const spv::Id destination_rgb = b.MakeVectorShuffle(ids.type_float3, destination, destination, {0, 1, 2});
    const spv::Id destination_alpha = b.createCompositeExtract(destination, ids.type_float, 3);
    for (BlendInputs& in : inputs) {
        in.destination_color = destination_rgb;
        in.destination_alpha = destination_alpha;
    }
    // Source factor in bits 0 to 4, operation in 5 to 7, destination factor in 8 to 12. 0x706
    // therefore reads as factor 6, operation 0 and factor 7: source times its alpha plus
    // destination times one minus that alpha.
    const spv::Id color = EmitBlendEquation(inputs[0], field(5, 3), field(0, 5), field(8, 5));
    // Keeps EmitBlendEquation on its alpha path, which it chooses by this id.
    inputs[1].source_color = 0;
    // The same layout as for colour, 16 bits higher.
    const spv::Id alpha = EmitBlendEquation(inputs[1], field(21, 3), field(16, 5), field(24, 5));
    // A vector shuffle takes no scalar operand, so alpha is spread over a vector first. Index 3
    // below is that vector's first component, the colour having just three.
    const spv::Id alpha4 = b.createCompositeConstruct(ids.type_float4, {alpha, alpha, alpha, alpha});
    return b.MakeVectorShuffle(ids.type_float4, color, alpha4, {0, 1, 2, 3});
}

}  // namespace rex::graphics
