// Memory export: the stream description in eA and the values pending in eM0-eM4 become stores into
// guest memory, each value converted to the stream's element format and byte order. Partial dwords
// (1- and 2-byte elements) are merged atomically so that neighbouring elements stay intact.

#include <array>
#include <optional>

#include <glslang/SPIRV/GLSL.std.450.h>

#include "rex/graphics/spirv_builder.h"
#include "rex/graphics/spirv_shader_translator.h"
#include "rex/graphics/spirv_shader_translator_ids.h"

namespace rex::graphics {

namespace {

// Emits the SPIR-V that packs pending export values and stores them, driven by one table of
// element formats. ExportToMemory reads the stream description at run time, switches over the
// table rows, and in each case has PackExportValue turn the pending registers into uint4 values,
// with PackExportInteger doing the integer rows. Phis carry the packed values and the element size
// out of that switch. The endian swap then works on whole dwords, so it must come after packing
// and before StoreExportElement places an element inside a dword. A mask known at build time
// decides which stores are emitted, a mask in the shader which of them run.
enum class ExportKind { kPacked, kPacked16x4, kHalf, kFloat32 };

// One row of the element formats: the format numbers, bits per component and the element size as a
// power of two of bytes.
struct ExportFormat {
    // These become the case literals of the format switch. The first is used without a check, so
    // each row needs one, and no number may stand in two rows, because a SPIR-V switch cannot
    // repeat a literal.
    std::array<std::uint32_t, 3> codes;  // 0 after the last
    ExportKind kind;
    // Widths in the order x, y, z, w, with x in the lowest bits. A zero ends the list, so no width
    // may follow one.
    std::array<std::uint32_t, 4> bits;
    // Runs from 0 (1 byte) to 4 (16 bytes). It also serves as the shift that turns the element
    // index into a byte offset.
    std::uint32_t size_code;
};

// PackExportValue finds its row by position in this table. The widths of a row must add up to 8 <<
// size_code bits, as in 10 + 10 + 10 + 2 = 32 = 8 << 2; otherwise the stores would cut the element
// or write too much.
constexpr ExportFormat kExportFormats[] = {
    {{2, 8, 9}, ExportKind::kPacked, {8, 0, 0, 0}, 0},     // k_8, k_8_A, k_8_B
    {{3}, ExportKind::kPacked, {5, 5, 5, 1}, 1},           // k_1_5_5_5
    {{4}, ExportKind::kPacked, {5, 6, 5, 0}, 1},           // k_5_6_5
    {{5}, ExportKind::kPacked, {5, 5, 6, 0}, 1},           // k_6_5_5
    {{6, 14, 50}, ExportKind::kPacked, {8, 8, 8, 8}, 2},   // k_8_8_8_8 and its forms
    {{7, 54}, ExportKind::kPacked, {10, 10, 10, 2}, 2},    // k_2_10_10_10 and its 16-bit form
    {{10}, ExportKind::kPacked, {8, 8, 0, 0}, 1},          // k_8_8
    {{15}, ExportKind::kPacked, {4, 4, 4, 4}, 1},          // k_4_4_4_4
    {{16, 55}, ExportKind::kPacked, {11, 11, 10, 0}, 2},   // k_10_11_11
    {{17, 56}, ExportKind::kPacked, {10, 11, 11, 0}, 2},   // k_11_11_10
    {{24}, ExportKind::kPacked, {16, 0, 0, 0}, 1},         // k_16
    {{25}, ExportKind::kPacked, {16, 16, 0, 0}, 2},        // k_16_16
    {{26}, ExportKind::kPacked16x4, {16, 16, 16, 16}, 3},  // k_16_16_16_16
    {{30}, ExportKind::kHalf, {16, 0, 0, 0}, 1},           // k_16_FLOAT
    {{31}, ExportKind::kHalf, {16, 16, 0, 0}, 2},          // k_16_16_FLOAT
    {{32}, ExportKind::kHalf, {16, 16, 16, 16}, 3},        // k_16_16_16_16_FLOAT
    {{36}, ExportKind::kFloat32, {32, 0, 0, 0}, 2},        // k_32_FLOAT
    {{37}, ExportKind::kFloat32, {32, 32, 0, 0}, 3},       // k_32_32_FLOAT
    {{38}, ExportKind::kFloat32, {32, 32, 32, 32}, 4},     // k_32_32_32_32_FLOAT
};

// One past the largest size code, so it matches no case of the size switch: a format outside the
// table stores nothing. It also bounds the loop that emits those cases, so a larger element would
// need a higher value here.
constexpr std::uint32_t kNoElementSize = 5;

// Counts up to the first zero width: {5, 6, 5, 0} gives 3. The n < 4 test comes first and keeps a
// full row such as {8, 8, 8, 8} from being read past its end.
std::uint32_t ComponentCount(const ExportFormat& format) {
    std::uint32_t n = 0;
    while (n < 4 && format.bits[n] != 0) {
        ++n;
    }
    return n;
}

}  // namespace

// Converts the first `count` components of a float4 to integers, giving a uint for a count of 1
// and a uint vector otherwise. Signedness and normalization are known only at run time, so all
// variants are emitted and branches choose. The results are not cut to their widths: a negative
// field keeps its sign bits above them, and the caller's bit field inserts and store masks remove
// those. `count` must be 1 to 4, as it indexes the type arrays.
spv::Id SpirvShaderTranslator::PackExportInteger(spv::Id value, const std::array<std::uint32_t, 4>& bits,
                                                 std::uint32_t count, spv::Id is_signed, spv::Id is_normalized) {
    Ids& ids = *ids_;
    SpirvBuilder& b = *builder_;
    const spv::Id float_types[] = {ids.type_float, ids.type_float2, ids.type_float3, ids.type_float4};
    const spv::Id int_types[] = {ids.type_int, ids.type_int2, ids.type_int3, ids.type_int4};
    const spv::Id uint_types[] = {ids.type_uint, ids.type_uint2, ids.type_uint3, ids.type_uint4};
    const spv::Id bool_types[] = {ids.type_bool, ids.type_bool2, ids.type_bool3, ids.type_bool4};
    const spv::Id type = float_types[count - 1];
    auto floats = [&](auto of_component) {
        std::vector<spv::Id> parts;
        for (std::uint32_t i = 0; i < count; ++i) {
            parts.push_back(b.makeFloatConstant(of_component(i)));
        }
        return count == 1 ? parts[0] : b.makeCompositeConstant(type, parts);
    };
    const spv::Id zero = BroadcastToType(ids.const_float_0, type);
    const spv::Id one = BroadcastToType(ids.const_float_1, type);

    // Narrowing first gives every later operation operands of one width. SPIR-V has no vector of
    // one component, so a count of 1 extracts x where the others shuffle.
    if (count < 4) {
        std::vector<unsigned int> first;
        for (std::uint32_t i = 0; i < count; ++i) {
            first.push_back(i);
        }
        value = count == 1 ? b.createCompositeExtract(value, ids.type_float, 0)
                           : b.MakeVectorShuffle(type, value, value, first);
    }
    // NaN has no integer: it is stored as zero.
    value =
        b.createTriOp(spv::OpSelect, type, b.createUnaryOp(spv::OpIsNan, bool_types[count - 1], value), zero, value);

    // Clamps to [low, 1] and scales only for normalized streams; other values pass through
    // unclamped. The merge phi has to come after End, since it belongs at the start of the block
    // where both paths meet.
    auto normalized = [&](spv::Id low, spv::Id scale) {
        SpirvBuilder::IfElseBlock normalize(is_normalized, spv::SelectionControlDontFlattenMask, b);
        const spv::Id scaled = b.MakeNoContractionOp(
            spv::OpFMul, type, b.MakeBuiltinCall(type, ids.glsl_std_450, GLSLstd450FClamp, value, low, one), scale);
        normalize.End();
        return normalize.MakeMergePhi(scaled, value);
    };

    SpirvBuilder::IfElseBlock signedness(is_signed, spv::SelectionControlDontFlattenMask, b);
    spv::Id signed_bits;
    {
        // The scale is the largest positive value of the width: 127 for 8 bits, so -1.0 becomes
        // -127 and not -128. A width of 1 gives a scale of 0, so the last component of {5, 5, 5,
        // 1} is stored as 0 when signed and normalized.
        const spv::Id v =
            normalized(BroadcastToType(b.makeFloatConstant(-1.0f), type),
                       floats([&](std::uint32_t i) { return static_cast<float>((1u << (bits[i] - 1)) - 1); }));
        // The conversion truncates toward zero, so half a unit with the sign of the value is added
        // to round to nearest: -2.6 becomes -3.1 and then -3. Adding +0.5 to it would end at -2.
        const spv::Id half = b.createTriOp(
            spv::OpSelect, type, b.createBinOp(spv::OpFOrdLessThan, bool_types[count - 1], v, zero),
            BroadcastToType(b.makeFloatConstant(-0.5f), type), BroadcastToType(b.makeFloatConstant(0.5f), type));
        // The bitcast gives this branch the same uint type as the unsigned one, which the merge
        // phi requires.
        signed_bits = b.createUnaryOp(spv::OpBitcast, uint_types[count - 1],
                                      b.createUnaryOp(spv::OpConvertFToS, int_types[count - 1],
                                                      b.MakeNoContractionOp(spv::OpFAdd, type, v, half)));
    }
    signedness.BeginElse();
    spv::Id unsigned_bits;
    {
        // Here the scale uses the full width, 255 for 8 bits: 0.5 becomes 127.5, then 128 with the
        // half added. Normalized values are clamped at zero first, so a half of one sign is enough
        // for them.
        const spv::Id v = normalized(
            zero, floats([&](std::uint32_t i) { return static_cast<float>((std::uint64_t{1} << bits[i]) - 1); }));
        unsigned_bits = b.createUnaryOp(
            spv::OpConvertFToU, uint_types[count - 1],
            b.MakeNoContractionOp(spv::OpFAdd, type, v, BroadcastToType(b.makeFloatConstant(0.5f), type)));
    }
    signedness.End();
    return signedness.MakeMergePhi(signed_bits, unsigned_bits);
}

// Gives a uint4 with the element in its leading dwords. StoreExportElement reads only as many
// dwords as the size code covers, so the unused ones never reach memory, even in the kFloat32
// rows, where all four components are passed on.
spv::Id SpirvShaderTranslator::PackExportValue(std::uint32_t format_row, spv::Id value, spv::Id is_signed,
                                               spv::Id is_normalized) {
    Ids& ids = *ids_;
    SpirvBuilder& b = *builder_;
    const ExportFormat& format = kExportFormats[format_row];
    const std::uint32_t count = ComponentCount(format);
    // With a single component PackExportInteger returns a scalar, from which nothing can be
    // extracted.
    auto component = [&](spv::Id vector, std::uint32_t i) {
        return count == 1 ? vector : b.createCompositeExtract(vector, ids.type_uint, i);
    };
    // Only the low `width` bits of the field are taken, so a negative one cannot spill into its
    // neighbours: -1 at width 5 adds just five ones.
    auto insert = [&](spv::Id base, spv::Id field, std::uint32_t offset, std::uint32_t width) {
        return b.MakeFourOperandOp(spv::OpBitFieldInsert, ids.type_uint, base, field,
                                   b.makeIntConstant(static_cast<int>(offset)),
                                   b.makeIntConstant(static_cast<int>(width)));
    };
    // PackHalf2x16 puts x into the low 16 bits and y into the high ones; without a pair the high
    // half is zero.
    auto pack_half = [&](std::uint32_t first, bool pair) {
        const spv::Id x = b.createCompositeExtract(value, ids.type_float, first);
        const spv::Id y = pair ? b.createCompositeExtract(value, ids.type_float, first + 1) : ids.const_float_0;
        return b.MakeBuiltinCall(ids.type_uint, ids.glsl_std_450, GLSLstd450PackHalf2x16,
                                 b.createCompositeConstruct(ids.type_float2, {x, y}));
    };
    switch (format.kind) {
        case ExportKind::kPacked: {
            const spv::Id packed = PackExportInteger(value, format.bits, count, is_signed, is_normalized);
            spv::Id word = component(packed, 0);
            // The first component is the base word itself, so the fields start behind it. For {5,
            // 6, 5, 0}, y goes in at bit 5, z at bit 11, and the offset ends at 16.
            std::uint32_t offset = format.bits[0];
            for (std::uint32_t i = 1; i < count; ++i) {
                word = insert(word, component(packed, i), offset, format.bits[i]);
                offset += format.bits[i];
            }
            return b.createCompositeConstruct(ids.type_uint4,
                                              {word, ids.const_uint_0, ids.const_uint_0, ids.const_uint_0});
        }
        case ExportKind::kPacked16x4: {
            // Four 16-bit fields exceed one word, so x and y fill the first dword and z and w the
            // second, the earlier component in the low half.
            const spv::Id packed = PackExportInteger(value, format.bits, 4, is_signed, is_normalized);
            return b.createCompositeConstruct(
                ids.type_uint4,
                {insert(component(packed, 0), component(packed, 1), 16, 16),
                 insert(component(packed, 2), component(packed, 3), 16, 16), ids.const_uint_0, ids.const_uint_0});
        }
        case ExportKind::kHalf:
            // The half rows have 1, 2 or 4 components. The second dword is filled for exactly 4,
            // so a row of 3 would lose its z.
            return b.createCompositeConstruct(
                ids.type_uint4, {pack_half(0, count >= 2), count == 4 ? pack_half(2, true) : ids.const_uint_0,
                                 ids.const_uint_0, ids.const_uint_0});
        case ExportKind::kFloat32:
            return b.createUnaryOp(spv::OpBitcast, ids.type_uint4, value);
    }
    return ids.const_uint4_0;
}

// Stores element k behind the byte `address`. Memory is addressed in dwords, so the byte address
// is shifted down, and bits below the unit are dropped: bit 0 for 2-byte elements, bits 0 and 1
// for larger ones.
void SpirvShaderTranslator::StoreExportElement(std::uint32_t size_code, spv::Id packed, spv::Id address,
                                               std::uint32_t k) {
    Ids& ids = *ids_;
    SpirvBuilder& b = *builder_;
    auto u = [&](std::uint32_t value) { return b.makeUintConstant(value); };
    auto op = [&](spv::Op opcode, spv::Id x, spv::Id y) { return b.createBinOp(opcode, ids.type_uint, x, y); };
    auto as_int = [&](spv::Id x) { return b.createUnaryOp(spv::OpBitcast, ids.type_int, x); };
    auto word = [&](std::uint32_t i) { return b.createCompositeExtract(packed, ids.type_uint, i); };
    // Passing a mask selects the atomic merge in WriteGuestMemoryDword, which also cuts off value
    // bits that lie outside the element.
    auto partial = [&](spv::Id dword, spv::Id shift, std::uint32_t bits) {
        WriteGuestMemoryDword(op(spv::OpShiftLeftLogical, word(0), shift), as_int(dword),
                              op(spv::OpShiftLeftLogical, u(bits), shift));
    };
    switch (size_code) {
        case 0: {
            // With address 0x1002 and k = 4 the byte is 0x1006: dword 0x401, shift (6 & 3) * 8 =
            // 16, mask 0xFF0000.
            const spv::Id byte = op(spv::OpIAdd, address, u(k));
            partial(op(spv::OpShiftRightLogical, byte, u(2)),
                    op(spv::OpShiftLeftLogical, op(spv::OpBitwiseAnd, byte, u(3)), u(3)), 0xFF);
            break;
        }
        case 1: {
            // With address 0x1002 and k = 2 the half index is 0x801 + 2 = 0x803: dword 0x401,
            // shift 16, mask 0xFFFF0000.
            const spv::Id half = op(spv::OpIAdd, op(spv::OpShiftRightLogical, address, u(1)), u(k));
            partial(op(spv::OpShiftRightLogical, half, u(1)),
                    op(spv::OpShiftLeftLogical, op(spv::OpBitwiseAnd, half, u(1)), u(4)), 0xFFFF);
            break;
        }
        default: {
            // Size codes 2, 3 and 4 give 1, 2 and 4 dwords. These elements own their dwords
            // entirely, so plain stores without a mask are enough. For 8-byte elements at 0x1000,
            // k = 1 starts at dword 0x400 + 2.
            const std::uint32_t words = 1u << (size_code - 2);
            const spv::Id first = op(spv::OpIAdd, op(spv::OpShiftRightLogical, address, u(2)), u(words * k));
            for (std::uint32_t i = 0; i < words; ++i) {
                WriteGuestMemoryDword(word(i), as_int(i == 0 ? first : op(spv::OpIAdd, first, u(i))));
            }
            break;
        }
    }
}

// Bit k stands for eMk. The result is also 0 when there is no address variable, and ExportToMemory
// then emits nothing.
std::uint8_t SpirvShaderTranslator::ExportableRegisters(std::uint8_t mask) const {
    // Only registers the shader writes have variables; without the variables the stage cannot store.
    std::uint8_t registers = 0;
    for (std::uint32_t k = 0; k < ids_->var_memexport_data.size(); ++k) {
        if ((mask & (1u << k)) && ids_->var_memexport_data[k] != 0) {
            registers |= static_cast<std::uint8_t>(1u << k);
        }
    }
    return ids_->var_memexport_address != 0 ? registers : 0;
}

// Emits, from the outside in, the export condition, the kill test, the check of eA, the format
// switch and the size switch. The written mask is read here but not cleared. Once the first gate
// is open, the method has to run to its end, or the selections would stay unclosed.
void SpirvShaderTranslator::ExportToMemory(std::uint8_t mask) {
    Ids& ids = *ids_;
    SpirvBuilder& b = *builder_;
    const std::uint8_t registers = ExportableRegisters(mask);
    if (registers == 0) {
        return;
    }
    StartBlockIfTerminated();
    constexpr unsigned int kDontFlatten = spv::SelectionControlDontFlattenMask;
    auto u = [&](std::uint32_t value) { return b.makeUintConstant(value); };
    auto uint_op = [&](spv::Op opcode, spv::Id x, spv::Id y) { return b.createBinOp(opcode, ids.type_uint, x, y); };
    auto extract_bits = [&](spv::Id x, int offset, int count) {
        return b.createTriOp(spv::OpBitFieldUExtract, ids.type_uint, x, b.makeIntConstant(offset),
                             b.makeIntConstant(count));
    };
    auto bit_set = [&](spv::Id x, std::uint32_t bit) {
        return b.createBinOp(spv::OpINotEqual, ids.type_bool, uint_op(spv::OpBitwiseAnd, x, u(bit)), ids.const_uint_0);
    };

    // Optional, so that a gate is emitted only when its condition exists, yet stays open until the
    // end of the method.
    std::optional<SpirvBuilder::IfElseBlock> condition_gate, kill_gate;
    if (memory_export_condition() != 0) {
        condition_gate.emplace(memory_export_condition(), kDontFlatten, b);
    }
    // A pixel killed before this point exports nothing; a kill that follows this export does not
    // undo it.
    if (ids.var_kill_pixel != 0) {
        kill_gate.emplace(
            b.createUnaryOp(spv::OpLogicalNot, ids.type_bool, b.createLoad(ids.var_kill_pixel, spv::NoPrecision)),
            kDontFlatten, b);
    }

    const spv::Id ea =
        b.createUnaryOp(spv::OpBitcast, ids.type_uint4, b.createLoad(ids.var_memexport_address, spv::NoPrecision));
    // In y, z and w the test wants a sign of 0 and a biased exponent of 150, that of 2^23, so the
    // 23 mantissa bits hold a plain integer: 0x4B000005 carries 5. An eA of all zeros fails
    // already on x and stores nothing.
    const spv::Id markers = b.createBinOp(spv::OpShiftRightLogical, ids.type_uint4, ea,
                                          b.makeCompositeConstant(ids.type_uint4, {u(30), u(23), u(23), u(23)}));
    const spv::Id valid =
        b.createUnaryOp(spv::OpAll, ids.type_bool,
                        b.createBinOp(spv::OpIEqual, ids.type_bool4, markers,
                                      b.makeCompositeConstant(ids.type_uint4, {u(1), u(150), u(150), u(150)})));
    SpirvBuilder::IfElseBlock validity(valid, kDontFlatten, b, 2, 1);

    const spv::Id ea_x = b.createCompositeExtract(ea, ids.type_uint, 0);
    const spv::Id ea_y = b.createCompositeExtract(ea, ids.type_uint, 1);
    const spv::Id ea_z = b.createCompositeExtract(ea, ids.type_uint, 2);
    const spv::Id ea_w = b.createCompositeExtract(ea, ids.type_uint, 3);
    // Bit 19 exchanges the first and third components, so (1, 2, 3, 4) becomes (3, 2, 1, 4). It
    // happens before packing, so it applies to every format alike.
    const spv::Id swap = bit_set(ea_z, 0x80000);
    const spv::Id swap4 = b.createCompositeConstruct(ids.type_bool4, {swap, swap, swap, swap});
    std::array<spv::Id, 5> values{};
    for (std::uint32_t k = 0; k < 5; ++k) {
        if (registers & (1u << k)) {
            const spv::Id value = b.createLoad(ids.var_memexport_data[k], spv::NoPrecision);
            values[k] = b.createTriOp(spv::OpSelect, ids.type_float4, swap4,
                                      b.MakeVectorShuffle(ids.type_float4, value, value, {2, 1, 0, 3}), value);
        }
    }
    // A set bit 16 means signed. Bit 17 works the other way round: normalized is when it is clear.
    const spv::Id is_signed = bit_set(ea_z, 0x10000);
    const spv::Id is_normalized = b.createUnaryOp(spv::OpLogicalNot, ids.type_bool, bit_set(ea_z, 0x20000));

    // The format switch: a packed value per register and the element size, as phis over the cases.
    std::array<std::vector<spv::Id>, 5> packed_phis;
    std::vector<spv::Id> size_phi;
    {
        SpirvBuilder::SwitchBlock formats(extract_bits(ea_z, 8, 6), kDontFlatten, b);
        for (std::uint32_t row = 0; row < std::size(kExportFormats); ++row) {
            const ExportFormat& format = kExportFormats[row];
            formats.BeginCase(format.codes[0]);
            // The size test comes first because a row may use all three codes and then has no
            // terminating 0.
            for (std::uint32_t i = 1; i < format.codes.size() && format.codes[i] != 0; ++i) {
                formats.AddCaseLiteral(format.codes[i]);
            }
            std::array<spv::Id, 5> packed{};
            for (std::uint32_t k = 0; k < 5; ++k) {
                if (registers & (1u << k)) {
                    packed[k] = PackExportValue(row, values[k], is_signed, is_normalized);
                }
            }
            // Packing can open blocks of its own, so the phi's parent is the block where the case
            // ends up. Taken before the packing loop, it could name a block that does not lead to
            // the merge.
            const spv::Id parent = b.getBuildPoint()->getId();
            for (std::uint32_t k = 0; k < 5; ++k) {
                if (registers & (1u << k)) {
                    packed_phis[k].insert(packed_phis[k].end(), {packed[k], parent});
                }
            }
            size_phi.insert(size_phi.end(), {u(format.size_code), parent});
        }
        formats.End();
        // Formats without a case arrive over this edge. They need phi operands too: zeros, and a
        // size that selects no store.
        const spv::Id none = formats.default_phi_parent();
        for (std::uint32_t k = 0; k < 5; ++k) {
            if (registers & (1u << k)) {
                packed_phis[k].insert(packed_phis[k].end(), {ids.const_uint4_0, none});
            }
        }
        size_phi.insert(size_phi.end(), {u(kNoElementSize), none});
    }
    // Every phi first: the swaps open blocks of their own.
    std::array<spv::Id, 5> packed{};
    for (std::uint32_t k = 0; k < 5; ++k) {
        if (registers & (1u << k)) {
            packed[k] = b.createOp(spv::OpPhi, ids.type_uint4, packed_phis[k]);
        }
    }
    // This phi has to stay above the endian extraction, since SPIR-V allows phis only at the start
    // of a block.
    const spv::Id size_code = b.createOp(spv::OpPhi, ids.type_uint, size_phi);
    const spv::Id endian = extract_bits(ea_z, 0, 3);
    for (std::uint32_t k = 0; k < 5; ++k) {
        if (registers & (1u << k)) {
            packed[k] = SwapEndian128(packed[k], endian);
        }
    }

    // Only elements below the stream's count, and only registers written since the last export.
    const spv::Id index = extract_bits(ea_y, 0, 23);
    const spv::Id count = extract_bits(ea_w, 0, 23);
    // With count 100 and index 98, two elements are left, so only eM0 and eM1 may store. An index
    // at or past the count gives a negative difference, clamped to 0; both fields have 23 bits, so
    // the signed subtraction cannot overflow.
    const spv::Id left =
        b.MakeBuiltinCall(ids.type_int, ids.glsl_std_450, GLSLstd450SClamp,
                          b.createBinOp(spv::OpISub, ids.type_int, b.createUnaryOp(spv::OpBitcast, ids.type_int, count),
                                        b.createUnaryOp(spv::OpBitcast, ids.type_int, index)),
                          ids.const_int_0, b.makeIntConstant(5));
    // Extracting the low `left` bits keeps bit k only if eMk was written and its element lies
    // below the count; a length of 0 yields 0.
    const spv::Id store_mask =
        b.createTriOp(spv::OpBitFieldUExtract, ids.type_uint,
                      b.createLoad(ids.var_memexport_data_written, spv::NoPrecision), ids.const_int_0, left);
    // The marker bits shift out of the byte address.
    const spv::Id address = uint_op(spv::OpIAdd, uint_op(spv::OpShiftLeftLogical, ea_x, u(2)),
                                    uint_op(spv::OpShiftLeftLogical, index, size_code));

    {
        SpirvBuilder::SwitchBlock sizes(size_code, kDontFlatten, b);
        for (std::uint32_t size = 0; size < kNoElementSize; ++size) {
            sizes.BeginCase(size);
            for (std::uint32_t k = 0; k < 5; ++k) {
                if (!(registers & (1u << k))) {
                    continue;
                }
                SpirvBuilder::IfElseBlock store(bit_set(store_mask, 1u << k), kDontFlatten, b, 2, 1);
                StoreExportElement(size, packed[k], address, k);
                store.End();
            }
        }
        sizes.End();
    }

    // Selections close in reverse order of opening: the kill gate lies inside the condition gate.
    validity.End();
    if (kill_gate) {
        kill_gate->End();
    }
    if (condition_gate) {
        condition_gate->End();
    }
}

}  // namespace rex::graphics
