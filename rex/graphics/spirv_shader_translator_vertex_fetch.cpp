// Vertex fetch: there is no host vertex input, so every attribute is read from guest memory by the
// shader itself. Only the dwords that the written components need are loaded, swapped as the fetch
// constant says, unpacked by the element format and converted to floats.

#include <array>
#include <bit>
#include <cmath>

#include <glslang/SPIRV/GLSL.std.450.h>

#include "rex/graphics/spirv_builder.h"
#include "rex/graphics/spirv_shader_translator.h"
#include "rex/graphics/spirv_shader_translator_ids.h"

namespace rex::graphics {

namespace {

// Sorts the formats by how element words become components. In the two 32-bit kinds component c is
// simply word c; packed and half components are narrower than a word and need a field to say where
// they lie.
enum class VertexFormatKind { kPacked, kHalf, kInteger32, kFloat32 };

// A bit field of a packed format: in element word `word`, `width` bits from bit `offset`.
struct VertexField {
    // Offsets count from the least significant bit of the word after its endian swap. No field
    // crosses a word boundary, so each one can be extracted from a single word.
    std::uint32_t word, offset, width;
};

struct VertexFormatInfo {
    std::uint32_t code;
    VertexFormatKind kind;
    std::uint32_t component_count;
    // Left empty for the 32-bit kinds, which must not be looked up here. For half formats only the
    // word numbers matter, to decide what to load; the unpacking works on whole words.
    std::array<VertexField, 4> fields;  // packed and half formats
};

// The format names list the widths from the high bits down while the fields are in component order
// from the low bits up. k_10_11_11 thus has 11 bits for x, 11 for y and 10 for z.
constexpr VertexFormatInfo kVertexFormats[] = {
    {6, VertexFormatKind::kPacked, 4, {{{0, 0, 8}, {0, 8, 8}, {0, 16, 8}, {0, 24, 8}}}},       // k_8_8_8_8
    {7, VertexFormatKind::kPacked, 4, {{{0, 0, 10}, {0, 10, 10}, {0, 20, 10}, {0, 30, 2}}}},   // k_2_10_10_10
    {16, VertexFormatKind::kPacked, 3, {{{0, 0, 11}, {0, 11, 11}, {0, 22, 10}}}},              // k_10_11_11
    {17, VertexFormatKind::kPacked, 3, {{{0, 0, 10}, {0, 10, 11}, {0, 21, 11}}}},              // k_11_11_10
    {25, VertexFormatKind::kPacked, 2, {{{0, 0, 16}, {0, 16, 16}}}},                           // k_16_16
    {26, VertexFormatKind::kPacked, 4, {{{0, 0, 16}, {0, 16, 16}, {1, 0, 16}, {1, 16, 16}}}},  // k_16_16_16_16
    {31, VertexFormatKind::kHalf, 2, {{{0, 0, 16}, {0, 16, 16}}}},                             // k_16_16_FLOAT
    {32, VertexFormatKind::kHalf, 4, {{{0, 0, 16}, {0, 16, 16}, {1, 0, 16}, {1, 16, 16}}}},    // k_16_16_16_16_FLOAT
    {33, VertexFormatKind::kInteger32, 1, {}},                                                 // k_32
    {34, VertexFormatKind::kInteger32, 2, {}},                                                 // k_32_32
    {35, VertexFormatKind::kInteger32, 4, {}},                                                 // k_32_32_32_32
    {36, VertexFormatKind::kFloat32, 1, {}},                                                   // k_32_FLOAT
    {37, VertexFormatKind::kFloat32, 2, {}},                                                   // k_32_32_FLOAT
    {38, VertexFormatKind::kFloat32, 4, {}},                                                   // k_32_32_32_32_FLOAT
    {57, VertexFormatKind::kFloat32, 3, {}},                                                   // k_32_32_32_FLOAT
};

// Null for a format that has no components (nothing is loaded, the result is constants).
const VertexFormatInfo* FindVertexFormat(std::uint32_t code) {
    for (const VertexFormatInfo& format : kVertexFormats) {
        if (format.code == code) {
            return &format;
        }
    }
    return nullptr;
}

}  // namespace

// Returns a mask of the element words to load, bit w for word w, or 0 if no used component comes
// from memory. For format 26 with y and w in use, y lies in word 0 and w in word 1, so the result
// is 3.
std::uint32_t SpirvShaderTranslator::NeededVertexWords(std::uint32_t data_format, std::uint32_t used_components) {
    const VertexFormatInfo* format = FindVertexFormat(data_format);
    used_components &= 0xF;
    if (format == nullptr || used_components == 0) {
        return 0;
    }
    // Drops components the format does not have. A two-component format asked only for z and w
    // gives 0, and nothing is loaded.
    const std::uint32_t format_components = (1u << format->component_count) - 1;
    if (format->kind == VertexFormatKind::kInteger32 || format->kind == VertexFormatKind::kFloat32) {
        return used_components & format_components;
    }
    std::uint32_t words = 0;
    for (std::uint32_t c = 0; c < format->component_count; ++c) {
        if (used_components & (1u << c)) {
            words |= 1u << format->fields[c].word;
        }
    }
    return words;
}

// Gives the guest address of the element in dwords, without the attribute's own offset. A full
// fetch computes and stores it; a mini fetch reads it back, so a full fetch must have run before
// on the same path.
spv::Id SpirvShaderTranslator::VertexElementAddress(const UcodeVertexFetch& fetch) {
    Ids& ids = *ids_;
    SpirvBuilder& b = *builder_;
    if (fetch.is_mini) {
        return b.createLoad(ids.var_vfetch_address, spv::NoPrecision);
    }
    const std::uint32_t constant = fetch.operands[1].storage_index;
    // A vertex fetch constant takes two dwords, and the address is in the first. The shift drops
    // the two low bits, which are not part of it, and leaves a dword address: 0x1003 becomes
    // 0x400. It becomes signed to match the index arithmetic.
    spv::Id address = b.createUnaryOp(spv::OpBitcast, ids.type_int,
                                      b.createBinOp(spv::OpShiftRightLogical, ids.type_uint,
                                                    LoadFetchConstantDword(2 * constant), b.makeUintConstant(2)));
    const UcodeVertexAttributes& attributes = fetch.attributes;
    // With a stride of 0 every index leads to the same element, so the index operand is not even
    // loaded.
    if (attributes.stride != 0) {
        const UcodeOperand& operand = fetch.operands[0];
        spv::Id index = ApplySourceModifiers(SelectOperandComponents(LoadOperandSource(operand), operand, 1), operand);
        if (attributes.is_index_rounded) {
            index = b.MakeNoContractionOp(spv::OpFAdd, ids.type_float, index, b.makeFloatConstant(0.5f));
        }
        // The conversion alone truncates towards zero, so the floor matters for negative values:
        // -0.5 must give -1, not 0. With rounding, the added half turns 2.7 into 3 where the floor
        // alone gives 2.
        index = b.createUnaryOp(spv::OpConvertFToS, ids.type_int,
                                b.MakeBuiltinCall(ids.type_float, ids.glsl_std_450, GLSLstd450Floor, index));
        // The stride counts dwords, like the address. The multiplication is left out for a stride
        // of 1.
        if (attributes.stride > 1) {
            index =
                b.createBinOp(spv::OpIMul, ids.type_int, index, b.makeIntConstant(static_cast<int>(attributes.stride)));
        }
        address = b.createBinOp(spv::OpIAdd, ids.type_int, address, index);
    }
    // Stored without the attribute offset, so that each mini fetch can add its own. It goes
    // through a variable because the later fetch may be in a block that this one does not
    // dominate.
    b.createStore(address, ids.var_vfetch_address);
    return address;
}

namespace {

// Scalar for one component, else a vector of `count` of `scalar_type`.
spv::Id TypeOfCount(SpirvBuilder& b, spv::Id scalar_type, std::uint32_t count) {
    return count == 1 ? scalar_type : b.makeVectorType(scalar_type, static_cast<int>(count));
}

// SPIR-V has no one-component vectors, so a single part is returned as the scalar it is. The list
// must not be empty.
spv::Id Gather(SpirvBuilder& b, spv::Id scalar_type, const std::vector<spv::Id>& parts) {
    return parts.size() == 1 ? parts[0]
                             : b.createCompositeConstruct(
                                   TypeOfCount(b, scalar_type, static_cast<std::uint32_t>(parts.size())), parts);
}

spv::Id FloatVector(SpirvBuilder& b, spv::Id type_float, const std::vector<float>& values) {
    std::vector<spv::Id> constants;
    for (float value : values) {
        constants.push_back(b.makeFloatConstant(value));
    }
    return constants.size() == 1
               ? constants[0]
               : b.makeCompositeConstant(TypeOfCount(b, type_float, static_cast<std::uint32_t>(constants.size())),
                                         constants);
}

}  // namespace

// Turns the loaded words into floats. The input holds only the words in word_mask, packed together
// in ascending order; the result likewise holds only the used components that the format has, and
// is a scalar if there is one. The format must be in the table and the mask must come from
// NeededVertexWords for the same components.
spv::Id SpirvShaderTranslator::ConvertVertexWords(const UcodeVertexAttributes& attributes, spv::Id words,
                                                  std::uint32_t word_mask, std::uint32_t used) {
    Ids& ids = *ids_;
    SpirvBuilder& b = *builder_;
    const VertexFormatInfo& format = *FindVertexFormat(attributes.data_format);
    const std::uint32_t loaded = static_cast<std::uint32_t>(std::popcount(word_mask));
    // The loaded word that holds word `w` of the element.
    auto word = [&](std::uint32_t w, spv::Id scalar_type, spv::Id value) {
        // A single loaded word arrives as a scalar, from which nothing can be extracted.
        if (loaded == 1) {
            return value;
        }
        // The position is the number of loaded words below w, as skipped words leave no gap. With
        // mask 0b11, word 1 is at position 1.
        const auto position = static_cast<unsigned>(std::popcount(word_mask & ((1u << w) - 1)));
        return b.createCompositeExtract(value, scalar_type, position);
    };
    std::vector<std::uint32_t> components;
    for (std::uint32_t c = 0; c < format.component_count; ++c) {
        if (used & (1u << c)) {
            components.push_back(c);
        }
    }
    const auto m = static_cast<std::uint32_t>(components.size());
    const spv::Id float_type = TypeOfCount(b, ids.type_float, m);
    const bool is_signed = attributes.is_signed;

    switch (format.kind) {
        case VertexFormatKind::kPacked: {
            const spv::Id scalar_type = is_signed ? ids.type_int : ids.type_uint;
            const spv::Id signed_words =
                is_signed ? b.createUnaryOp(spv::OpBitcast, TypeOfCount(b, ids.type_int, loaded), words) : words;
            std::vector<spv::Id> fields;
            for (std::uint32_t c : components) {
                const VertexField& field = format.fields[c];
                // The signed extraction copies the field's top bit upwards, so 0x3FF in a 10-bit
                // field becomes -1, where the unsigned one gives 1023.
                fields.push_back(b.createTriOp(is_signed ? spv::OpBitFieldSExtract : spv::OpBitFieldUExtract,
                                               scalar_type, word(field.word, scalar_type, signed_words),
                                               b.makeIntConstant(static_cast<int>(field.offset)),
                                               b.makeIntConstant(static_cast<int>(field.width))));
            }
            spv::Id value = b.createUnaryOp(is_signed ? spv::OpConvertSToF : spv::OpConvertUToF, float_type,
                                            Gather(b, scalar_type, fields));
            // Integer attributes keep their magnitude as floats, so an unsigned 8-bit 200 stays
            // 200.0.
            if (attributes.is_integer) {
                return value;
            }
            std::vector<float> scales, offsets;
            for (std::uint32_t c : components) {
                const std::uint32_t width = format.fields[c].width;
                if (!is_signed) {
                    // Scales differ per component because widths can: in k_2_10_10_10 the first
                    // three unsigned components are divided by 1023 and the last by 3.
                    scales.push_back(1.0f / static_cast<float>((1u << width) - 1));
                } else if (attributes.signed_rf_mode == 0) {
                    // Zero stays exactly zero in this mode, at the price of one code too many on
                    // the negative side: for 8 bits 127 gives 1, but -128 gives about -1.008. The
                    // maximum with -1 below removes that excess.
                    scales.push_back(1.0f / static_cast<float>((1u << (width - 1)) - 1));
                } else {
                    // The other mode maps a value v to (v + 0.5) / (2^(width-1) - 0.5). For 8 bits
                    // -128 gives -1 and 127 gives 1 without a clamp, but 0 becomes about 0.004.
                    // The division is split into a scale and an offset, both constants.
                    const float half_range = static_cast<float>(1u << (width - 1)) - 0.5f;
                    scales.push_back(1.0f / half_range);
                    offsets.push_back(0.5f / half_range);
                }
            }
            value = b.MakeNoContractionOp(spv::OpFMul, float_type, value, FloatVector(b, ids.type_float, scales));
            if (is_signed && attributes.signed_rf_mode == 0) {
                value = b.MakeBuiltinCall(float_type, ids.glsl_std_450, GLSLstd450FMax, value,
                                          BroadcastToType(b.makeFloatConstant(-1.0f), float_type));
            } else if (is_signed) {
                value = b.MakeNoContractionOp(spv::OpFAdd, float_type, value, FloatVector(b, ids.type_float, offsets));
            }
            return value;
        }
        case VertexFormatKind::kHalf: {
            std::vector<spv::Id> halves;
            for (std::uint32_t w = 0; w < 2; ++w) {
                const std::uint32_t format_used = used & ((1u << format.component_count) - 1);
                // Two bits that say which halves of word w are used. With x and w in use, word 0
                // gives 1 and word 1 gives 2, so the low half of the first word and the high half
                // of the second are kept. A word with neither is skipped, as it was not loaded.
                const std::uint32_t pair = (format_used >> (2 * w)) & 3;
                if (pair == 0) {
                    continue;
                }
                spv::Id unpacked = b.MakeBuiltinCall(ids.type_float2, ids.glsl_std_450, GLSLstd450UnpackHalf2x16,
                                                     word(w, ids.type_uint, words));
                if (pair != 3) {
                    unpacked = b.createCompositeExtract(unpacked, ids.type_float, pair == 1 ? 0 : 1);
                }
                halves.push_back(unpacked);
            }
            // A composite may mix scalars and vectors, so a lone x and a zw pair join directly
            // into a three-component vector, still in component order.
            return halves.size() == 1 ? halves[0] : b.createCompositeConstruct(float_type, halves);
        }
        case VertexFormatKind::kInteger32: {
            // No extraction is needed, since for 32-bit formats the word mask equals the used
            // components and the loaded words are the components already, in order.
            spv::Id value =
                is_signed ? b.createUnaryOp(spv::OpConvertSToF, float_type,
                                            b.createUnaryOp(spv::OpBitcast, TypeOfCount(b, ids.type_int, m), words))
                          : b.createUnaryOp(spv::OpConvertUToF, float_type, words);
            if (attributes.is_integer) {
                return value;
            }
            // The signed divisor is 2^31, not 2^31 - 1, which a 32-bit float cannot hold and
            // rounds to 2^31 anyway. The lowest integer therefore maps to exactly -1 and no clamp
            // is needed.
            const float scale = is_signed ? 0x1p-31f : 0x1p-32f;
            value = b.MakeNoContractionOp(spv::OpFMul, float_type, value,
                                          BroadcastToType(b.makeFloatConstant(scale), float_type));
            // Adds half a step before scaling, in effect: (v + 0.5) / 2^31 equals v * 2^-31 +
            // 2^-32.
            if (is_signed && attributes.signed_rf_mode != 0) {
                value = b.MakeNoContractionOp(spv::OpFAdd, float_type, value,
                                              BroadcastToType(b.makeFloatConstant(0x1p-32f), float_type));
            }
            return value;
        }
        case VertexFormatKind::kFloat32:
            return b.createUnaryOp(spv::OpBitcast, float_type, words);
    }
    return 0;
}

// Works out which words are needed, gets the address, loads and swaps the words, converts them,
// then applies the exponent and fills up with zeros. The order matters: fields and halves can be
// located only in swapped words, and the scale is applied while the value holds nothing but real
// components.
void SpirvShaderTranslator::EmitVertexFetch(const UcodeVertexFetch& fetch) {
    Ids& ids = *ids_;
    SpirvBuilder& b = *builder_;
    OpenInstructionPredicate(fetch.is_predicated, fetch.predicate_condition);
    const UcodeVertexAttributes& attributes = fetch.attributes;
    const std::uint32_t used = fetch.result.UsedComponents();
    const std::uint32_t word_mask = NeededVertexWords(attributes.data_format, used);
    // A mini fetch that loads nothing has no effect on the address either, so storing the result
    // is all that remains.
    if (word_mask == 0 && fetch.is_mini) {
        StoreInstructionResult(fetch.result, 0);
        return;
    }
    StartBlockIfTerminated();
    // A full fetch always sets the address: a later mini fetch may need it.
    const spv::Id address = VertexElementAddress(fetch);
    if (word_mask == 0) {
        StoreInstructionResult(fetch.result, 0);
        return;
    }

    std::vector<spv::Id> loaded;
    // Ascending order is what ConvertVertexWords relies on when it finds a word by counting the
    // loaded ones below it.
    for (std::uint32_t w = 0; w < 4; ++w) {
        if (!(word_mask & (1u << w))) {
            continue;
        }
        // The attribute offset counts dwords and is signed, so the sum is made in signed
        // arithmetic. An offset of 0 reuses the address without emitting an addition.
        const std::int32_t offset = attributes.offset + static_cast<std::int32_t>(w);
        const spv::Id word_address =
            offset == 0 ? address : b.createBinOp(spv::OpIAdd, ids.type_int, address, b.makeIntConstant(offset));
        loaded.push_back(ReadGuestMemoryDword(word_address));
    }
    spv::Id words = Gather(b, ids.type_uint, loaded);
    // The swap mode is in the two low bits of the constant's second dword. It is read in the
    // shader, so one translation serves whatever mode the guest sets.
    const spv::Id endian =
        b.createBinOp(spv::OpBitwiseAnd, ids.type_uint, LoadFetchConstantDword(2 * fetch.operands[1].storage_index + 1),
                      b.makeUintConstant(3));
    // All loaded words are swapped together as one value, in place of one swap for each word.
    words = SwapEndian32(words, endian);

    spv::Id value = ConvertVertexWords(attributes, words, word_mask, used);
    const VertexFormatInfo& format = *FindVertexFormat(attributes.data_format);
    const std::uint32_t format_count =
        static_cast<std::uint32_t>(std::popcount(used & ((1u << format.component_count) - 1)));
    // The factor is a constant worked out during translation: an adjustment of -3 multiplies by
    // 0.125. Integer attributes are scaled as well.
    if (attributes.exp_adjust != 0) {
        const spv::Id type = b.getTypeId(value);
        value =
            b.MakeNoContractionOp(spv::OpFMul, type, value,
                                  BroadcastToType(b.makeFloatConstant(std::ldexp(1.0f, attributes.exp_adjust)), type));
    }
    const auto used_count = static_cast<std::uint32_t>(std::popcount(used));
    // Components that the format lacks are always the highest ones, so zeros appended at the end
    // keep the order. With two format components and all four used, the index is 4 - 2 - 1 = 1, a
    // pair of zeros. It cannot pass 2, since a nonzero word mask means at least one real
    // component.
    if (used_count > format_count) {
        const spv::Id zeros[] = {ids.const_float_0, ids.const_float2_0, ids.const_float3_0};
        value = b.createCompositeConstruct(TypeOfCount(b, ids.type_float, used_count),
                                           {value, zeros[used_count - format_count - 1]});
    }
    StoreInstructionResult(fetch.result, value);
}

}  // namespace rex::graphics
