// The guest's colour render-target formats as the EDRAM stores them: one sample is one 32-bit word,
// or two for the 64-bit formats. The format word selects the layout at run time, so one translation
// serves every target format.

#include <array>
#include <bit>
#include <vector>

#include <glslang/SPIRV/GLSL.std.450.h>

#include "rex/graphics/spirv_builder.h"
#include "rex/graphics/spirv_shader_translator.h"
#include "rex/graphics/spirv_shader_translator_ids.h"
#include "rex/graphics/spirv_shader_translator_texture.h"

namespace rex::graphics {

namespace {
// Format words (the format code with its 64-bit and fixed-point flags).
constexpr std::uint32_t kWord8888 = 96;
constexpr std::uint32_t kWord8888Gamma = 97;
constexpr std::uint32_t kWord2101010 = 98;
// Adds 8 to the word above. Both code paths treat the two words as the same layout.
constexpr std::uint32_t kWord2101010As10101010 = 106;
constexpr std::uint32_t kWord2101010Float = 67;
constexpr std::uint32_t kWord2101010FloatAs16161616 = 76;
constexpr std::uint32_t kWord1616 = 100;
// The flags add up: 64 for fixed-point alpha, 32 for fixed-point colour, 16 for two words a
// sample, and code 5, giving 117. The blend tests the first two of these bits.
constexpr std::uint32_t kWord16161616 = 117;
constexpr std::uint32_t kWord1616Float = 6;
constexpr std::uint32_t kWord16161616Float = 23;
constexpr std::uint32_t kWord3232Float = 31;

// Lets a scale be given by its exact bit pattern, so that no decimal rounding can shift its last
// bit.
float FloatOfBits(std::uint32_t bits) {
    return std::bit_cast<float>(bits);
}

// The pieces the format cases share (over the translator's id record).
template <typename Ids>
struct FormatEmitter {
    SpirvBuilder& b;
    Ids& ids;

    spv::Id Int(int value) const { return b.makeIntConstant(value); }
    spv::Id Float4(float x, float y, float z, float w) const {
        return b.makeCompositeConstant(ids.type_float4, {b.makeFloatConstant(x), b.makeFloatConstant(y),
                                                         b.makeFloatConstant(z), b.makeFloatConstant(w)});
    }
    spv::Id Component(spv::Id vector, spv::Id type, unsigned index) const {
        return b.createCompositeExtract(vector, type, index);
    }
    // unsigned(NClamp(color, 0, 1) * scale + 0.5), truncated.
    spv::Id UnormCodes(spv::Id color, spv::Id scale) const {
        // NClamp sends NaN to 0. That and the range matter because converting an out-of-range
        // float to an integer is undefined.
        const spv::Id clamped = b.MakeBuiltinCall(ids.type_float4, ids.glsl_std_450, GLSLstd450NClamp, color,
                                                  ids.const_float4_0, ids.const_float4_1);
        const spv::Id scaled = b.MakeNoContractionOp(spv::OpFMul, ids.type_float4, clamped, scale);
        // Adding a half before the truncation rounds to nearest. With scale 255, an input of 0.5
        // gives 127.5 + 0.5 = 128, and 1 gives 255.5, cut to 255.
        const spv::Id rounded =
            b.MakeNoContractionOp(spv::OpFAdd, ids.type_float4, scaled, Float4(0.5f, 0.5f, 0.5f, 0.5f));
        return b.createUnaryOp(spv::OpConvertFToU, ids.type_uint4, rounded);
    }
    // Fields inserted into one word from bit 0 up, `widths[i]` bits each.
    spv::Id Joined(const std::array<spv::Id, 4>& fields, const std::array<int, 4>& widths, unsigned count) const {
        // The first field goes in without a mask. Its excess bits are overwritten by later fields
        // as far as those reach, so -1 followed by 5 in 16-bit fields gives 0x0005FFFF. The widths
        // may add up to at most 32.
        spv::Id word = fields[0];
        int offset = widths[0];
        for (unsigned i = 1; i < count; ++i) {
            word = b.createOp(spv::OpBitFieldInsert, ids.type_uint, {word, fields[i], Int(offset), Int(widths[i])});
            offset += widths[i];
        }
        return word;
    }
    std::array<spv::Id, 4> Components(spv::Id vector, spv::Id type) const {
        return {Component(vector, type, 0), Component(vector, type, 1), Component(vector, type, 2),
                Component(vector, type, 3)};
    }
    // `color` with each NaN replaced by zero.
    spv::Id WithoutNan(spv::Id color) const {
        const spv::Id nan = b.createUnaryOp(spv::OpIsNan, ids.type_bool4, color);
        return b.createTriOp(spv::OpSelect, ids.type_float4, nan, ids.const_float4_0, color);
    }
    // FClamp is undefined for NaN, so callers pass the colour through WithoutNan first. Infinities
    // end at plus or minus the limit.
    spv::Id Clamp(spv::Id color, float limit) const {
        return b.MakeBuiltinCall(ids.type_float4, ids.glsl_std_450, GLSLstd450FClamp, color,
                                 Float4(-limit, -limit, -limit, -limit), Float4(limit, limit, limit, limit));
    }
    spv::Id Field(spv::Id word, int offset, int bits) const {
        return b.createTriOp(spv::OpBitFieldUExtract, ids.type_uint, word, Int(offset), Int(bits));
    }
    spv::Id Scaled(spv::Id field, float scale) const {
        return b.MakeNoContractionOp(spv::OpFMul, ids.type_float,
                                     b.createUnaryOp(spv::OpConvertUToF, ids.type_float, field),
                                     b.makeFloatConstant(scale));
    }
    // Two signed 16-bit fields of `word` as floats in [-32, 32].
    std::array<spv::Id, 2> Snorm16Pair(spv::Id word) const {
        // Signed extraction must give back the type of its base, so the word is reinterpreted as
        // int before the fields are sign-extended.
        const spv::Id signed_word = b.createUnaryOp(spv::OpBitcast, ids.type_int, word);
        std::array<spv::Id, 2> values{};
        for (int i = 0; i < 2; ++i) {
            const spv::Id field =
                b.createTriOp(spv::OpBitFieldSExtract, ids.type_int, signed_word, Int(16 * i), Int(16));
            // The scale undoes the 32767 / 32 of the packing side, so 32767 returns as 32.
            const spv::Id scaled = b.MakeNoContractionOp(spv::OpFMul, ids.type_float,
                                                         b.createUnaryOp(spv::OpConvertSToF, ids.type_float, field),
                                                         b.makeFloatConstant(FloatOfBits(0x3A800100u)));
            // The code -32768 would come out just below -32, so it shares -32 with -32767.
            values[i] = b.MakeBuiltinCall(ids.type_float, ids.glsl_std_450, GLSLstd450FMax, scaled,
                                          b.makeFloatConstant(-32.0f));
        }
        return values;
    }
    // The low 16 bits give the first value, matching the order in which PackHalf2x16 stores them.
    std::array<spv::Id, 2> HalfPair(spv::Id word) const {
        const spv::Id pair = b.MakeBuiltinCall(ids.type_float2, ids.glsl_std_450, GLSLstd450UnpackHalf2x16, word);
        return {Component(pair, ids.type_float, 0), Component(pair, ids.type_float, 1)};
    }
    spv::Id Float4Of(spv::Id r, spv::Id g, spv::Id bl, spv::Id a) const {
        return b.createCompositeConstruct(ids.type_float4, {r, g, bl, a});
    }
    spv::Id AsFloat(spv::Id word) const { return b.createUnaryOp(spv::OpBitcast, ids.type_float, word); }
    // The current block, which the phis after a format switch need as the origin of each value.
    spv::Id Here() const { return b.getBuildPoint()->getId(); }
};

}  // namespace

// Returns the low and the high word. Some cases serve both a one-word and a two-word format and
// fill the high word regardless, so it has meaning just for the two-word formats.
std::array<spv::Id, 2> SpirvShaderTranslator::PackEdramColor(spv::Id color, spv::Id format) {
    Ids& ids = *ids_;
    SpirvBuilder& b = *builder_;
    const FormatEmitter f{b, ids};
    std::vector<std::pair<spv::Id, spv::Id>> low, high;
    // Notes both words with the block they come from. It must be called once in each case, after
    // the case has emitted its code, or the phis would miss an edge.
    auto done = [&](spv::Id low_word, spv::Id high_word) {
        low.emplace_back(low_word, f.Here());
        high.emplace_back(high_word, f.Here());
    };
    auto unorm8 = [&](spv::Id rgba) {
        const spv::Id u = f.UnormCodes(rgba, f.Float4(255.0f, 255.0f, 255.0f, 255.0f));
        return f.Joined(f.Components(u, ids.type_uint), {8, 8, 8, 8}, 4);
    };

    SpirvBuilder::SwitchBlock formats(format, spv::SelectionControlDontFlattenMask, b);
    formats.BeginCase(kWord8888);
    done(unorm8(color), ids.const_uint_0);

    formats.BeginCase(kWord8888Gamma);
    {
        // The curve is applied before quantising, so the 8-bit codes are spaced along the gamma
        // curve. Alpha stays linear.
        const spv::Id rgb = LinearToGammaPwl(b.MakeVectorShuffle(ids.type_float3, color, color, {0, 1, 2}), false);
        const spv::Id alpha =
            b.MakeBuiltinCall(ids.type_float, ids.glsl_std_450, GLSLstd450NClamp, f.Component(color, ids.type_float, 3),
                              ids.const_float_0, ids.const_float_1);
        const spv::Id alpha4 = b.createCompositeConstruct(ids.type_float4, {alpha, alpha, alpha, alpha});
        // Index 3 is the first component of the alpha vector, since the colour supplies indices 0
        // to 2.
        done(unorm8(b.MakeVectorShuffle(ids.type_float4, rgb, alpha4, {0, 1, 2, 3})), ids.const_uint_0);
    }

    formats.BeginCase(kWord2101010);
    formats.AddCaseLiteral(kWord2101010As10101010);
    {
        // Alpha has two bits and so scales by 3: 0.5 gives 1.5 + 0.5 = 2.
        const spv::Id u = f.UnormCodes(color, f.Float4(1023.0f, 1023.0f, 1023.0f, 3.0f));
        done(f.Joined(f.Components(u, ids.type_uint), {10, 10, 10, 2}, 4), ids.const_uint_0);
    }

    formats.BeginCase(kWord2101010Float);
    formats.AddCaseLiteral(kWord2101010FloatAs16161616);
    {
        // Alpha is unorm here although the colour is floating point. The codes are computed for
        // four components, but just the last is used.
        const spv::Id alpha = f.UnormCodes(color, f.Float4(3.0f, 3.0f, 3.0f, 3.0f));
        const std::array<spv::Id, 4> fields = {EmitFloatTo7e3(f.Component(color, ids.type_float, 0), ids.glsl_std_450),
                                               EmitFloatTo7e3(f.Component(color, ids.type_float, 1), ids.glsl_std_450),
                                               EmitFloatTo7e3(f.Component(color, ids.type_float, 2), ids.glsl_std_450),
                                               f.Component(alpha, ids.type_uint, 3)};
        done(f.Joined(fields, {10, 10, 10, 2}, 4), ids.const_uint_0);
    }

    formats.BeginCase(kWord1616);
    formats.AddCaseLiteral(kWord16161616);
    {
        // Maps -32 to 32 onto -32767 to 32767, so the code -32768 is not produced. A colour of 1
        // gives 1023.97 and is stored as 1024.
        const spv::Id v =
            b.MakeNoContractionOp(spv::OpVectorTimesScalar, ids.type_float4, f.Clamp(f.WithoutNan(color), 32.0f),
                                  b.makeFloatConstant(32767.0f / 32.0f));
        // Half away from zero before the truncating conversion.
        const spv::Id negative = b.createBinOp(spv::OpFOrdLessThan, ids.type_bool4, v, ids.const_float4_0);
        // The conversion truncates toward zero, so the half must take the sign of the value: -1.6
        // becomes -2.1 and then -2, where adding +0.5 would give -1.
        const spv::Id half = b.createTriOp(spv::OpSelect, ids.type_float4, negative,
                                           f.Float4(-0.5f, -0.5f, -0.5f, -0.5f), f.Float4(0.5f, 0.5f, 0.5f, 0.5f));
        const spv::Id s =
            b.createUnaryOp(spv::OpBitcast, ids.type_uint4,
                            b.createUnaryOp(spv::OpConvertFToS, ids.type_int4,
                                            b.MakeNoContractionOp(spv::OpFAdd, ids.type_float4, v, half)));
        const std::array<spv::Id, 4> words = f.Components(s, ids.type_uint);
        // Red and green share the low word, blue and alpha the high word. The sign bits of red
        // above bit 15 are overwritten when green is inserted.
        done(f.Joined({words[0], words[1]}, {16, 16}, 2), f.Joined({words[2], words[3]}, {16, 16}, 2));
    }

    formats.BeginCase(kWord1616Float);
    formats.AddCaseLiteral(kWord16161616Float);
    {
        // 65504 is the largest finite half float. Clamping to it keeps large values and infinities
        // from being stored as infinity.
        const spv::Id v = f.Clamp(f.WithoutNan(color), 65504.0f);
        auto packed = [&](unsigned first) {
            return b.MakeBuiltinCall(ids.type_uint, ids.glsl_std_450, GLSLstd450PackHalf2x16,
                                     b.MakeVectorShuffle(ids.type_float2, v, v, {first, first + 1}));
        };
        done(packed(0), packed(2));
    }

    formats.BeginDefault();
    // Reached by kWord3232Float and by words without a case. Red and green are stored bit for bit,
    // with no clamp and no replacement of NaN.
    done(b.createUnaryOp(spv::OpBitcast, ids.type_uint, f.Component(color, ids.type_float, 0)),
         b.createUnaryOp(spv::OpBitcast, ids.type_uint, f.Component(color, ids.type_float, 1)));
    formats.End();
    return {MakePhi(b, ids.type_uint, low), MakePhi(b, ids.type_uint, high)};
}

// The reverse of PackEdramColor. It returns four separate floats, with channels that the format
// does not store filled in as 0, or 1 for alpha.
std::array<spv::Id, 4> SpirvShaderTranslator::UnpackEdramColor(spv::Id low, spv::Id high, spv::Id format) {
    Ids& ids = *ids_;
    SpirvBuilder& b = *builder_;
    const FormatEmitter f{b, ids};
    std::vector<std::pair<spv::Id, spv::Id>> colors;
    auto done = [&](spv::Id rgba) { colors.emplace_back(rgba, f.Here()); };
    auto unorm8 = [&]() {
        std::array<spv::Id, 4> channels{};
        for (int i = 0; i < 4; ++i) {
            // Close to 1/255, so code 255 comes back as 1 and 0 as 0.
            channels[i] = f.Scaled(f.Field(low, 8 * i, 8), FloatOfBits(0x3B808081u));
        }
        return f.Float4Of(channels[0], channels[1], channels[2], channels[3]);
    };
    // The top two bits, scaled by about a third: codes 0 to 3 give 0, 1/3, 2/3 and 1.
    auto alpha2 = [&]() { return f.Scaled(f.Field(low, 30, 2), FloatOfBits(0x3EAAAAABu)); };

    SpirvBuilder::SwitchBlock formats(format, spv::SelectionControlDontFlattenMask, b);
    formats.BeginCase(kWord8888);
    done(unorm8());

    formats.BeginCase(kWord8888Gamma);
    {
        const spv::Id rgba = unorm8();
        const spv::Id rgb = GammaPwlToLinear(b.MakeVectorShuffle(ids.type_float3, rgba, rgba, {0, 1, 2}), true);
        // The shuffle numbers both inputs in one sequence: 0 to 2 are the converted colour and 3
        // to 6 the original vector, so 6 is its alpha, which had no gamma applied.
        done(b.MakeVectorShuffle(ids.type_float4, rgb, rgba, {0, 1, 2, 6}));
    }

    formats.BeginCase(kWord2101010);
    formats.AddCaseLiteral(kWord2101010As10101010);
    {
        // Close to 1/1023, the top code of a 10-bit channel.
        const float scale = FloatOfBits(0x3A802008u);
        done(f.Float4Of(f.Scaled(f.Field(low, 0, 10), scale), f.Scaled(f.Field(low, 10, 10), scale),
                        f.Scaled(f.Field(low, 20, 10), scale), alpha2()));
    }

    formats.BeginCase(kWord2101010Float);
    formats.AddCaseLiteral(kWord2101010FloatAs16161616);
    {
        // Each colour channel is a 10-bit float at bit 0, 10 or 20. Alpha above them is decoded as
        // unorm.
        auto channel = [&](int offset) { return Emit7e3ToFloat(f.Field(low, offset, 10), 0, false, ids.glsl_std_450); };
        done(f.Float4Of(channel(0), channel(10), channel(20), alpha2()));
    }

    // Formats of two channels a word: the low word's pair, and the high word's or blue 0, alpha 1.
    auto pairs = [&](const auto& decode, bool wide) {
        const auto rg = decode(low);
        if (!wide) {
            done(f.Float4Of(rg[0], rg[1], ids.const_float_0, ids.const_float_1));
            return;
        }
        const auto ba = decode(high);
        done(f.Float4Of(rg[0], rg[1], ba[0], ba[1]));
    };
    auto snorm16 = [&](spv::Id word) { return f.Snorm16Pair(word); };
    auto half = [&](spv::Id word) { return f.HalfPair(word); };
    // Unlike in packing, the one-word and two-word forms need separate cases, because blue and
    // alpha come from constants in one and from the high word in the other.
    formats.BeginCase(kWord1616);
    pairs(snorm16, false);
    formats.BeginCase(kWord16161616);
    pairs(snorm16, true);
    formats.BeginCase(kWord1616Float);
    pairs(half, false);
    formats.BeginCase(kWord16161616Float);
    pairs(half, true);

    formats.BeginCase(kWord3232Float);
    // Both words are raw floats. This needs its own case, as the default ignores the high word.
    done(f.Float4Of(f.AsFloat(low), f.AsFloat(high), ids.const_float_0, ids.const_float_1));

    formats.BeginDefault();
    // A single float channel: the word is red, green and blue are 0 and alpha is 1.
    done(f.Float4Of(f.AsFloat(low), ids.const_float_0, ids.const_float_0, ids.const_float_1));
    formats.End();
    // Merging whole vectors takes one phi instead of four. The components are split off in the
    // merge block, where they stay usable for the caller.
    const spv::Id rgba = MakePhi(b, ids.type_float4, colors);
    return f.Components(rgba, ids.type_float);
}

}  // namespace rex::graphics
