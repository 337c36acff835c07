/*
 * Decodes shader microcode into plain records and answers questions about the decoded
 * instructions. Control-flow parsers turn one instruction and its index into a record; the fetch
 * and ALU parsers read the three words of a slot and share helpers for results, operands and
 * swizzles. No state is kept between calls, so a mini vertex fetch needs the preceding full fetch
 * passed in, and an ALU export needs the shader type to find its destination. The member functions
 * work on finished records: they reduce write masks to what the target can hold and recognise
 * instructions without effect.
 */
#include "rex/graphics/ucode.h"

#include "rex/graphics/gpu_log.h"

namespace rex::graphics {
namespace {

// The count must stay below 32, since the mask is built by shifting 1u by it. Bits(0xABCD, 4, 8)
// gives 0xBC.
constexpr std::uint32_t Bits(std::uint32_t word, unsigned first, unsigned count) {
    return (word >> first) & ((1u << count) - 1);
}

constexpr bool Bit(std::uint32_t word, unsigned bit) { return ((word >> bit) & 1) != 0; }

// Sign-extends by flipping the sign bit and subtracting its weight. For 5 bits, 0x1F becomes 15 -
// 16 = -1 and 0x0F becomes 31 - 16 = 15.
constexpr std::int32_t SignedBits(std::uint32_t word, unsigned first, unsigned count) {
    const std::uint32_t value = Bits(word, first, count);
    const std::uint32_t sign = 1u << (count - 1);
    return static_cast<std::int32_t>(value ^ sign) - static_cast<std::int32_t>(sign);
}

constexpr bool CfBit(UcodeCfInstruction instruction, unsigned bit) { return UcodeCfBits(instruction, bit, 1) != 0; }

// The fields that the three exec formats share.
void ParseExecCommon(UcodeCfInstruction instruction, std::uint32_t cf_index, UcodeExec& exec) {
    exec.cf_index = cf_index;
    exec.opcode = UcodeCfOpcodeOf(instruction);
    exec.instruction_address = UcodeCfBits(instruction, 0, 12);
    exec.instruction_count = UcodeCfBits(instruction, 12, 3);
    exec.is_yield = CfBit(instruction, 15);
    exec.sequence = UcodeCfBits(instruction, 16, 12);
}

// Calls and jumps share one encoding, so one template fills either record through equally named
// fields. Bit 13 takes precedence over bit 14: an unconditional transfer returns early and leaves
// the condition and constant index at the record's defaults.
template <typename Record>
Record ParseCallOrJump(UcodeCfInstruction instruction, std::uint32_t cf_index) {
    Record record;
    record.cf_index = cf_index;
    record.target_address = UcodeCfBits(instruction, 0, 13);
    if (CfBit(instruction, 13)) {
        record.kind = UcodeExecKind::kUnconditional;
        return record;
    }
    if (CfBit(instruction, 14)) {
        record.kind = UcodeExecKind::kPredicated;
    } else {
        record.kind = UcodeExecKind::kConditional;
        // Read only for the conditional kind, as a predicated transfer tests the predicate and has
        // no constant to name.
        record.bool_constant_index = UcodeCfBits(instruction, 34, 8);
    }
    record.condition = CfBit(instruction, 42);
    return record;
}

// These tables are indexed by the two-bit dimension field, so their four entries cover each
// possible value and lookups need no range check.
constexpr std::string_view kTextureFetchNames[] = {"tfetch1D", "tfetch2D", "tfetch3D", "tfetchCube"};
constexpr std::string_view kGetBcfNames[] = {"getBCF1D", "getBCF2D", "getBCF3D", "getBCFCube"};
constexpr std::string_view kGetCompTexLodNames[] = {"getCompTexLOD1D", "getCompTexLOD2D", "getCompTexLOD3D",
                                                    "getCompTexLODCube"};
constexpr std::string_view kGetWeightsNames[] = {"getWeights1D", "getWeights2D", "getWeights3D", "getWeightsCube"};
constexpr std::uint32_t kComponentsByDimension[] = {1, 2, 3, 3};

// The destination of an export number in a shader of `shader_type`; false when it cannot write it.
bool ExportTarget(std::uint32_t v, ShaderType shader_type, UcodeStorageTarget& target, std::uint32_t& index) {
    // Targets without numbered elements, such as depth or position, report index 0.
    index = 0;
    if (v == 32) {
        target = UcodeStorageTarget::kExportAddress;
        return true;
    }
    // Tested before the shader type, so memory export data is open to either kind of shader:
    // export 35 is data element 2.
    if (v >= 33 && v <= 37) {
        target = UcodeStorageTarget::kExportData;
        index = v - 33;
        return true;
    }
    if (shader_type == ShaderType::kPixel) {
        if (v <= 3) {
            target = UcodeStorageTarget::kColor;
            index = v;
            return true;
        }
        if (v == 61) {
            target = UcodeStorageTarget::kDepth;
            return true;
        }
    } else if (shader_type == ShaderType::kVertex) {
        if (v <= 15) {
            target = UcodeStorageTarget::kInterpolator;
            index = v;
            return true;
        }
        if (v == 62) {
            target = UcodeStorageTarget::kPosition;
            return true;
        }
        if (v == 63) {
            target = UcodeStorageTarget::kPointSizeEdgeFlagKillVertex;
            return true;
        }
    }
    // Reached for an export number that the shader type does not have, for example 62 in a pixel
    // shader. The caller gets a target that holds no components.
    target = UcodeStorageTarget::kNone;
    return false;
}

// Addressing of a constant operand in constant slot `slot` (0 or 1).
UcodeAddressing ConstantAddressing(const UcodeSlot& slot, std::uint32_t constant_slot) {
    // Each constant slot has its own relative flag, but bit 29, which picks the address register,
    // is shared. Two relative constants in one instruction therefore use the same register.
    if (!Bit(slot[1], constant_slot == 0 ? 31 : 30)) {
        return UcodeAddressing::kStatic;
    }
    return Bit(slot[1], 29) ? UcodeAddressing::kA0Relative : UcodeAddressing::kLoopRelative;
}

bool OperandIsRegister(const UcodeSlot& slot, std::uint32_t operand_number) {
    return Bit(slot[2], 32 - operand_number);  // Operand 1 bit 31, 2 bit 30, 3 bit 29.
}

// Constant slots are handed out in operand order: the first constant operand takes slot 0 and
// later ones take slot 1. If operand 1 is a register and operand 2 a constant, operand 2 gets slot
// 0; if both are constants, operand 2 gets slot 1. Operand 3 gets slot 0 only when both others are
// registers.
std::uint32_t ConstantSlotOf(const UcodeSlot& slot, std::uint32_t operand_number) {
    switch (operand_number) {
        case 1: return 0;
        case 2: return OperandIsRegister(slot, 1) ? 0 : 1;
        default: return OperandIsRegister(slot, 1) && OperandIsRegister(slot, 2) ? 0 : 1;
    }
}

// The mask lets callers pass unmasked shifts and sums: 3 + 2 wraps to component 1, which the
// relative ALU swizzles depend on.
constexpr UcodeSwizzleSource Swizzle(std::uint32_t component) {
    return static_cast<UcodeSwizzleSource>(component & 3);
}

}  // namespace

std::uint32_t UcodeStorageTargetComponentCount(UcodeStorageTarget target) {
    // Indexed by the numeric value of the target, so the counts must stay in the order of the
    // enum. A value past the end counts as having no components.
    constexpr std::uint32_t kCounts[] = {0, 4, 4, 4, 3, 4, 4, 4, 1};
    const auto index = static_cast<std::uint32_t>(target);
    return index < std::size(kCounts) ? kCounts[index] : 0;
}

std::uint32_t UcodeResult::UsedWriteMask() const {
    // Drops mask bits that the target cannot store. A target of one component keeps only bit 0,
    // and one without components gives 0 whatever the instruction asked for.
    return original_write_mask & ((1u << UcodeStorageTargetComponentCount(storage_target)) - 1);
}

std::uint32_t UcodeResult::UsedComponents() const {
    const std::uint32_t mask = UsedWriteMask();
    std::uint32_t used = 0;
    for (std::uint32_t i = 0; i < 4; ++i) {
        // Literal 0 and 1 sort after kW and read nothing from the result. With mask xyz and
        // swizzle x, x, z the answer is 0x5, since x counts once however often it is used.
        if ((mask & (1u << i)) && components[i] <= UcodeSwizzleSource::kW) {
            used |= 1u << static_cast<std::uint32_t>(components[i]);
        }
    }
    return used;
}

// Starts from the components that the opcode can produce as non-zero and keeps those that the
// destination swizzle really reads. Opcodes outside the cases contribute 0, so their answer is 0.
std::uint32_t UcodeTextureFetch::NonZeroResultComponents() const {
    std::uint32_t components = 0;
    switch (static_cast<UcodeFetchOpcode>(opcode)) {
        case UcodeFetchOpcode::kTextureFetch:
        case UcodeFetchOpcode::kGetGradients:
            components = 0xF;
            break;
        case UcodeFetchOpcode::kGetBorderColorFraction:
        case UcodeFetchOpcode::kGetComputedTexLod:
            components = 0x1;
            break;
        case UcodeFetchOpcode::kGetWeights: {
            // One mask per dimension: 1D gives x and w, 2D and cube give x, y and w, and 3D gives
            // all four. The mip filter test below can remove w again.
            constexpr std::uint32_t kByDimension[] = {0x9, 0xB, 0xF, 0xB};
            components = kByDimension[dimension & 3];
            if (mip_filter == 0 || mip_filter == 2) {
                components &= ~0x8u;
            }
            break;
        }
        default:
            break;
    }
    return components & result.UsedComponents();
}

// Recognises the exact encoding of an idle scalar half, not just any operation without effect. A
// register destination must also be the plain r0, because another index, although unwritten, would
// be lost if the half were treated as absent.
bool UcodeAlu::IsScalarNop() const {
    return scalar_opcode == kUcodeScalarRetainPrev && scalar_result.original_write_mask == 0 &&
           !scalar_result.is_clamped &&
           (scalar_result.storage_target != UcodeStorageTarget::kRegister ||
            (scalar_result.storage_index == 0 && scalar_result.addressing == UcodeAddressing::kStatic));
}

// The idle vector half is a max of r0 with itself: no modifiers, the standard swizzle and nothing
// written. Any deviation counts as a real instruction, even if its result would be dropped.
bool UcodeAlu::IsVectorNop() const {
    const UcodeResult& result = vector_and_constant_result;
    if (vector_opcode != kUcodeVectorMax || result.original_write_mask != 0 || result.is_clamped) {
        return false;
    }
    for (std::uint32_t i = 0; i < 2; ++i) {
        const UcodeOperand& operand = vector_operands[i];
        if (operand.storage_source != UcodeStorageSource::kRegister || operand.storage_index != 0 ||
            operand.addressing != UcodeAddressing::kStatic || operand.is_negated || operand.is_absolute_value ||
            !operand.IsStandardSwizzle()) {
            return false;
        }
    }
    if (result.storage_target == UcodeStorageTarget::kRegister) {
        return result.storage_index == 0 && result.addressing == UcodeAddressing::kStatic;
    }
    // For an export the target itself carries information, so both halves must not be reported as
    // idle at once. The vector half counts as a nop only when the scalar half is there to show the
    // export.
    return !IsScalarNop();
}

// Asks about effect, not encoding. It uses the reduced write masks, so writes that the target
// cannot hold do not count, and it still refuses vector opcodes that change other state. The
// scalar half must be the retain-previous opcode.
bool UcodeAlu::IsNop() const {
    return scalar_opcode == kUcodeScalarRetainPrev && vector_and_constant_result.UsedWriteMask() == 0 &&
           scalar_result.UsedWriteMask() == 0 && kUcodeVectorOpInfo[vector_opcode & 31].changed_state == 0;
}

// Recognises an export address computed as a multiply-add whose third operand is a plain float
// constant, and answers that constant's index. The index must be static to be known from the code
// alone, and the constant must be unmodified for its contents to be used as they stand. Any
// mismatch gives 0xFFFFFFFF, which cannot be a real index because the selector has only 8 bits.
std::uint32_t UcodeAlu::MemExportStreamConstant() const {
    const UcodeResult& result = vector_and_constant_result;
    const UcodeOperand& stream = vector_operands[2];
    if (result.storage_target == UcodeStorageTarget::kExportAddress && vector_opcode == kUcodeVectorMad &&
        result.UsedComponents() == 0xF && !result.is_clamped &&
        stream.storage_source == UcodeStorageSource::kConstantFloat &&
        stream.addressing == UcodeAddressing::kStatic && stream.IsStandardSwizzle() && !stream.is_negated &&
        !stream.is_absolute_value) {
        return stream.storage_index;
    }
    return 0xFFFFFFFFu;
}

UcodeExec ParseExec(UcodeCfInstruction instruction, std::uint32_t cf_index) {
    UcodeExec exec;
    ParseExecCommon(instruction, cf_index, exec);
    exec.is_end = exec.opcode == UcodeCfOpcode::kExecEnd;
    exec.opcode_name = exec.is_end ? "exece" : "exec";
    exec.kind = UcodeExecKind::kUnconditional;
    // Read here and in ParsePredExec from bit 41. ParseCondExec does not read that bit, because
    // there the opcode decides.
    exec.is_predicate_clean = CfBit(instruction, 41);
    return exec;
}

UcodeExec ParseCondExec(UcodeCfInstruction instruction, std::uint32_t cf_index) {
    UcodeExec exec;
    ParseExecCommon(instruction, cf_index, exec);
    exec.is_end = exec.opcode == UcodeCfOpcode::kCondExecEnd || exec.opcode == UcodeCfOpcode::kCondExecPredCleanEnd;
    exec.opcode_name = exec.is_end ? "cexece" : "cexec";
    exec.kind = UcodeExecKind::kConditional;
    exec.bool_constant_index = UcodeCfBits(instruction, 34, 8);
    exec.condition = CfBit(instruction, 42);
    // These two opcodes are the forms that do not leave the predicate clean. For the others
    // handled here the field keeps the record's default.
    if (exec.opcode == UcodeCfOpcode::kCondExec || exec.opcode == UcodeCfOpcode::kCondExecEnd) {
        exec.is_predicate_clean = false;
    }
    return exec;
}

UcodeExec ParsePredExec(UcodeCfInstruction instruction, std::uint32_t cf_index) {
    UcodeExec exec;
    ParseExecCommon(instruction, cf_index, exec);
    exec.is_end = exec.opcode == UcodeCfOpcode::kPredExecEnd;
    // Predicated blocks use the same names as unconditional ones; the kind and the condition tell
    // them apart.
    exec.opcode_name = exec.is_end ? "exece" : "exec";
    exec.kind = UcodeExecKind::kPredicated;
    exec.condition = CfBit(instruction, 42);
    exec.is_predicate_clean = CfBit(instruction, 41);
    return exec;
}

UcodeLoopStart ParseLoopStart(UcodeCfInstruction instruction, std::uint32_t cf_index) {
    UcodeLoopStart loop;
    loop.cf_index = cf_index;
    loop.loop_constant_index = UcodeCfBits(instruction, 16, 5);
    loop.is_repeat = CfBit(instruction, 13);
    // Where control goes when the body is to be skipped. The matching loop end holds the opposite
    // link, the address of the body, in the same bits.
    loop.skip_address = UcodeCfBits(instruction, 0, 13);
    return loop;
}

UcodeLoopEnd ParseLoopEnd(UcodeCfInstruction instruction, std::uint32_t cf_index) {
    UcodeLoopEnd loop;
    loop.cf_index = cf_index;
    // The condition in bit 42 is decoded whether or not this flag is set, so users must look at
    // the flag first.
    loop.is_predicated_break = CfBit(instruction, 21);
    loop.condition = CfBit(instruction, 42);
    loop.loop_constant_index = UcodeCfBits(instruction, 16, 5);
    loop.body_address = UcodeCfBits(instruction, 0, 13);
    return loop;
}

UcodeCall ParseCall(UcodeCfInstruction instruction, std::uint32_t cf_index) {
    return ParseCallOrJump<UcodeCall>(instruction, cf_index);
}

UcodeReturn ParseReturn(UcodeCfInstruction, std::uint32_t cf_index) { return UcodeReturn{cf_index}; }

UcodeJump ParseJump(UcodeCfInstruction instruction, std::uint32_t cf_index) {
    return ParseCallOrJump<UcodeJump>(instruction, cf_index);
}

UcodeAlloc ParseAlloc(UcodeCfInstruction instruction, std::uint32_t cf_index, bool is_vertex_shader) {
    UcodeAlloc alloc;
    alloc.cf_index = cf_index;
    alloc.kind = static_cast<UcodeAllocKind>(UcodeCfBits(instruction, 41, 2));
    // Stored as encoded, 0 to 7, without any adjustment for the kind of allocation.
    alloc.size = UcodeCfBits(instruction, 0, 3);
    // Not part of the instruction; it is carried along because the record alone could not tell
    // which shader type it belongs to.
    alloc.is_vertex_shader = is_vertex_shader;
    return alloc;
}

UcodeResult ParseFetchResult(std::uint32_t dest_register, std::uint32_t dest_swizzle, bool is_relative) {
    UcodeResult result;
    result.storage_target = UcodeStorageTarget::kRegister;
    result.storage_index = dest_register;
    result.addressing = is_relative ? UcodeAddressing::kLoopRelative : UcodeAddressing::kStatic;
    result.is_clamped = false;
    result.original_write_mask = 0xF;
    for (std::uint32_t i = 0; i < 4; ++i) {
        // Three bits per component, starting with x: 0 to 3 pick a source, 5 writes one, 7 leaves
        // the component unwritten, and 4 and 6 write zero. The swizzle 0x688 holds 0, 1, 2, 3 and
        // is the identity; 0xFC8 holds 0, 1, 7, 7 and leaves the write mask at 0x3.
        const std::uint32_t s = (dest_swizzle >> (3 * i)) & 7;
        if (s <= 3) {
            result.components[i] = Swizzle(s);
        } else if (s == 5) {
            result.components[i] = UcodeSwizzleSource::k1;
        } else if (s == 7) {
            result.components[i] = UcodeSwizzleSource::k0;
            result.original_write_mask &= ~(1u << i);
        } else {
            result.components[i] = UcodeSwizzleSource::k0;
        }
    }
    return result;
}

bool ParseVertexFetch(const UcodeSlot& slot, const UcodeSlot& previous_full, UcodeVertexFetch& fetch) {
    const bool is_full = !Bit(slot[1], 30);
    // A mini fetch reuses the index register, fetch constant, stride and index rounding of the
    // last full fetch, while format, offset and destination come from its own words. The result of
    // this function tells the caller whether this slot is a full one and so fits as previous_full
    // for the fetches after it.
    const UcodeSlot& full = is_full ? slot : previous_full;

    fetch.opcode = Bits(slot[0], 0, 5);
    fetch.is_predicated = Bit(slot[1], 31);
    fetch.predicate_condition = Bit(slot[2], 31);
    fetch.is_mini = !is_full;
    fetch.opcode_name = is_full ? "vfetch_full" : "vfetch_mini";
    fetch.result = ParseFetchResult(Bits(slot[0], 12, 6), Bits(slot[1], 0, 12), Bit(slot[0], 18));

    UcodeVertexAttributes& attributes = fetch.attributes;
    attributes.data_format = Bits(slot[1], 16, 6);
    // Sign-extended, so an attribute may lie before the indexed element.
    attributes.offset = SignedBits(slot[2], 8, 23);
    attributes.exp_adjust = SignedBits(slot[1], 24, 6);
    attributes.prefetch_count = Bits(slot[0], 27, 3);
    attributes.is_signed = Bit(slot[1], 12);
    attributes.is_integer = Bit(slot[1], 13);
    attributes.signed_rf_mode = Bit(slot[1], 14) ? 1 : 0;
    attributes.stride = Bits(full[2], 0, 8);
    attributes.is_index_rounded = Bit(full[1], 15);

    UcodeOperand& index = fetch.operands[0];
    // Assigning a fresh operand first clears modifiers and components that an earlier use of the
    // same record may have left.
    index = UcodeOperand{};
    index.storage_source = UcodeStorageSource::kRegister;
    index.storage_index = Bits(full[0], 5, 6);
    index.addressing = Bit(full[0], 11) ? UcodeAddressing::kLoopRelative : UcodeAddressing::kStatic;
    index.component_count = 1;
    index.components[0] = Swizzle(Bits(full[0], 30, 2));

    // Two bits of sub-index hold up to 3, so register 31 can name constant 96, one past the last;
    // decoding keeps it as computed and the analysis rejects the shader.
    UcodeOperand& constant = fetch.operands[1];
    constant = UcodeOperand{};
    constant.storage_source = UcodeStorageSource::kVertexFetchConstant;
    // Each fetch register holds three vertex constants, so register 2 with sub-index 1 is constant
    // 2 * 3 + 1 = 7.
    constant.storage_index = Bits(full[0], 20, 5) * 3 + Bits(full[0], 25, 2);
    constant.addressing = UcodeAddressing::kStatic;

    fetch.operand_count = 2;
    return is_full;
}

void ParseTextureFetch(const UcodeSlot& slot, UcodeTextureFetch& fetch) {
    const std::uint32_t opcode = Bits(slot[0], 0, 5);
    const std::uint32_t dimension = Bits(slot[2], 14, 2);
    std::string_view name;
    // The switch below only overrides these defaults. The set opcodes produce no register result
    // and read a fixed number of components, whatever the dimension field says.
    bool has_result = true;
    std::uint32_t component_count = kComponentsByDimension[dimension];
    switch (static_cast<UcodeFetchOpcode>(opcode)) {
        case UcodeFetchOpcode::kTextureFetch: name = kTextureFetchNames[dimension]; break;
        case UcodeFetchOpcode::kGetBorderColorFraction: name = kGetBcfNames[dimension]; break;
        case UcodeFetchOpcode::kGetComputedTexLod: name = kGetCompTexLodNames[dimension]; break;
        case UcodeFetchOpcode::kGetGradients:
            name = "getGradients";
            component_count = 2;
            break;
        case UcodeFetchOpcode::kGetWeights: name = kGetWeightsNames[dimension]; break;
        case UcodeFetchOpcode::kSetTexLod:
            name = "setTexLOD";
            has_result = false;
            component_count = 1;
            break;
        case UcodeFetchOpcode::kSetGradientsH:
            name = "setGradientH";
            has_result = false;
            component_count = 3;
            break;
        case UcodeFetchOpcode::kSetGradientsV:
            name = "setGradientV";
            has_result = false;
            component_count = 3;
            break;
        default:
            // Returns before anything is written, so an unknown opcode leaves the caller's record
            // exactly as it was.
            return;
    }

    fetch.opcode = opcode;
    fetch.opcode_name = name;
    fetch.dimension = dimension;
    fetch.is_predicated = Bit(slot[1], 31);
    fetch.predicate_condition = Bit(slot[2], 31);
    if (has_result) {
        fetch.result = ParseFetchResult(Bits(slot[0], 12, 6), Bits(slot[1], 0, 12), Bit(slot[0], 18));
    } else {
        fetch.result = UcodeResult{};
        fetch.result.storage_target = UcodeStorageTarget::kNone;
    }

    UcodeOperand& coordinates = fetch.operands[0];
    coordinates = UcodeOperand{};
    coordinates.storage_source = UcodeStorageSource::kRegister;
    coordinates.storage_index = Bits(slot[0], 5, 6);
    coordinates.addressing = Bit(slot[0], 11) ? UcodeAddressing::kLoopRelative : UcodeAddressing::kStatic;
    coordinates.component_count = component_count;
    for (std::uint32_t i = 0; i < component_count; ++i) {
        // Swizzle keeps two bits, so no mask is needed here. At most three components are read,
        // from bits 26 to 31.
        coordinates.components[i] = Swizzle(slot[0] >> (26 + 2 * i));
    }

    // The set opcodes name no fetch constant. The filter, level-of-detail and offset fields are
    // not written for them and keep what the record held before.
    if (!has_result) {
        fetch.operand_count = 1;
        return;
    }
    UcodeOperand& constant = fetch.operands[1];
    constant = UcodeOperand{};
    constant.storage_source = UcodeStorageSource::kTextureFetchConstant;
    constant.storage_index = Bits(slot[0], 20, 5);
    fetch.operand_count = 2;

    fetch.fetch_valid_only = Bit(slot[0], 19);
    fetch.unnormalized_coordinates = Bit(slot[0], 25);
    fetch.mag_filter = Bits(slot[1], 12, 2);
    fetch.min_filter = Bits(slot[1], 14, 2);
    fetch.mip_filter = Bits(slot[1], 16, 2);
    fetch.aniso_filter = Bits(slot[1], 18, 3);
    fetch.vol_mag_filter = Bits(slot[1], 24, 2);
    fetch.vol_min_filter = Bits(slot[1], 26, 2);
    fetch.use_computed_lod = Bit(slot[1], 28);
    fetch.use_register_lod = Bit(slot[1], 29);
    fetch.use_register_gradients = Bit(slot[2], 0);
    // Seven signed bits in sixteenths cover -4 to 3.9375.
    fetch.lod_bias = static_cast<float>(SignedBits(slot[2], 2, 7)) / 16.0f;
    // Five signed bits in half texels cover -8 to 7.5, for each of the three axes.
    fetch.offset_x = static_cast<float>(SignedBits(slot[2], 16, 5)) / 2.0f;
    fetch.offset_y = static_cast<float>(SignedBits(slot[2], 21, 5)) / 2.0f;
    fetch.offset_z = static_cast<float>(SignedBits(slot[2], 26, 5)) / 2.0f;
}

UcodeOperand ParseAluOperand(const UcodeSlot& slot, std::uint32_t operand_number, std::uint32_t component_count) {
    const unsigned shift = 8 * (3 - operand_number);  // Operand 1 bits 16-23, 2 bits 8-15, 3 bits 0-7.
    const std::uint32_t selector = Bits(slot[2], shift, 8);
    const std::uint32_t swizzle = Bits(slot[1], shift, 8);

    UcodeOperand operand;
    operand.is_negated = Bit(slot[1], 27 - operand_number);  // Operand 1 bit 26, 2 bit 25, 3 bit 24.
    if (OperandIsRegister(slot, operand_number)) {
        operand.storage_source = UcodeStorageSource::kRegister;
        // A register selector holds six index bits, the relative flag and the absolute flag. A
        // constant needs all eight bits for its index, so its two flags come from elsewhere in the
        // slot.
        operand.storage_index = Bits(selector, 0, 6);
        operand.addressing = Bit(selector, 6) ? UcodeAddressing::kLoopRelative : UcodeAddressing::kStatic;
        operand.is_absolute_value = Bit(selector, 7);
    } else {
        operand.storage_source = UcodeStorageSource::kConstantFloat;
        operand.storage_index = selector;
        // One bit serves the constant operands of the whole instruction, whereas register operands
        // each have their own flag.
        operand.is_absolute_value = Bit(slot[0], 7);
        operand.addressing = ConstantAddressing(slot, ConstantSlotOf(slot, operand_number));
    }

    operand.component_count = component_count;
    if (component_count == 1) {
        // Swizzles are stored relative to the component's own position. A single operand uses the
        // w position, so a field of 0 selects w.
        operand.components[0] = Swizzle((swizzle >> 6) + 3);
    } else if (component_count == 2) {
        // Two-component operands take the w position first and the x position second, so a zero
        // swizzle reads w and then x.
        operand.components[0] = Swizzle((swizzle >> 6) + 3);
        operand.components[1] = Swizzle(swizzle);
    } else {
        for (std::uint32_t i = 0; i < 4; ++i) {
            // Adding i undoes the relative encoding: swizzle 0 is xyzw, and 0x6C holds 0, 3, 2, 1
            // and so selects x four times.
            operand.components[i] = Swizzle((swizzle >> (2 * i)) + i);
        }
    }
    return operand;
}

UcodeAlu ParseAluInstruction(const UcodeSlot& slot, ShaderType shader_type) {
    UcodeAlu alu;
    alu.is_predicated = Bit(slot[1], 28);
    alu.predicate_condition = Bit(slot[1], 27);

    const std::uint32_t v = Bits(slot[0], 0, 6);
    const bool is_export = Bit(slot[0], 15);
    UcodeStorageTarget target = UcodeStorageTarget::kRegister;
    std::uint32_t export_index = 0;
    // On success this fills the target and index that both halves of the instruction then share.
    // On failure the target is kNone, so decoding goes on but the used write masks come out empty.
    if (is_export && !ExportTarget(v, shader_type, target, export_index)) {
        GpuLogError("ShaderTranslator::ParseAluInstruction: Unsupported write to export {}", v);
    }

    const std::uint32_t vector_mask = Bits(slot[0], 16, 4);
    const std::uint32_t scalar_mask = Bits(slot[0], 20, 4);

    alu.vector_opcode = Bits(slot[2], 24, 5);
    const UcodeVectorOpInfo& vector_info = kUcodeVectorOpInfo[alu.vector_opcode];
    alu.vector_opcode_name = vector_info.name;
    UcodeResult& vector_result = alu.vector_and_constant_result;
    vector_result.storage_target = target;
    vector_result.storage_index = is_export ? export_index : v;
    vector_result.addressing =
        !is_export && Bit(slot[0], 6) ? UcodeAddressing::kLoopRelative : UcodeAddressing::kStatic;
    vector_result.is_clamped = Bit(slot[0], 24);
    // In an export the two masks together encode literals. With vector mask 0x3, scalar mask 0x5
    // and bit 14 set, x is in both and becomes 1, y comes from the vector half, z from the scalar
    // half, and w is in neither and becomes 0. The vector result carries the literals, so its mask
    // is 0xB and the scalar mask is 0x4.
    const std::uint32_t constant_1_mask = is_export ? vector_mask & scalar_mask : 0;
    const std::uint32_t constant_0_mask = is_export && Bit(slot[0], 14) ? ~(vector_mask | scalar_mask) & 0xF : 0;
    const std::uint32_t written_mask = is_export ? vector_mask & ~scalar_mask : vector_mask;
    vector_result.original_write_mask = written_mask | constant_1_mask | constant_0_mask;
    for (std::uint32_t i = 0; i < 4; ++i) {
        if (constant_0_mask & (1u << i)) {
            vector_result.components[i] = UcodeSwizzleSource::k0;
        } else if (constant_1_mask & (1u << i)) {
            vector_result.components[i] = UcodeSwizzleSource::k1;
        }
    }

    alu.vector_operand_count = vector_info.OperandCount();
    // Operand numbers start at 1 in the encoding, array indices at 0.
    for (std::uint32_t k = 1; k <= alu.vector_operand_count; ++k) {
        alu.vector_operands[k - 1] = ParseAluOperand(slot, k, 4);
    }

    alu.scalar_opcode = Bits(slot[0], 26, 6);
    const UcodeScalarOpInfo& scalar_info = kUcodeScalarOpInfo[alu.scalar_opcode];
    alu.scalar_opcode_name = scalar_info.name;
    UcodeResult& scalar_result = alu.scalar_result;
    scalar_result.storage_target = target;
    scalar_result.storage_index = is_export ? export_index : Bits(slot[0], 8, 6);
    // Bit 14 has two meanings: for a register destination it makes the scalar index relative, for
    // an export it requests the zero fill above. Hence the test of is_export first.
    scalar_result.addressing =
        !is_export && Bit(slot[0], 14) ? UcodeAddressing::kLoopRelative : UcodeAddressing::kStatic;
    scalar_result.is_clamped = Bit(slot[0], 25);
    scalar_result.original_write_mask = is_export ? scalar_mask & ~vector_mask : scalar_mask;

    if (scalar_info.operand_kind == 1) {
        alu.scalar_operand_count = 1;
        // Scalar operations share the third vector operand's fields. An operation with an extra
        // component reads w and x instead of w alone.
        alu.scalar_operands[0] = ParseAluOperand(slot, 3, 1 + scalar_info.extra_component);
    } else if (scalar_info.operand_kind == 2) {
        const std::uint32_t swizzle = Bits(slot[1], 0, 8);
        const bool negated = Bit(slot[1], 24);
        const bool absolute = Bit(slot[0], 7);
        UcodeOperand& constant = alu.scalar_operands[0];
        constant.storage_source = UcodeStorageSource::kConstantFloat;
        constant.storage_index = Bits(slot[2], 0, 8);
        constant.is_negated = negated;
        constant.is_absolute_value = absolute;
        // The slot depends only on whether operands 1 and 2 are registers, so the reuse of operand
        // 3's own flag below does not disturb it.
        constant.addressing = ConstantAddressing(slot, ConstantSlotOf(slot, 3));
        constant.component_count = 1;
        constant.components[0] = Swizzle((swizzle >> 6) + 3);
        UcodeOperand& reg = alu.scalar_operands[1];
        reg.storage_source = UcodeStorageSource::kRegister;
        // The register index is gathered from spare bits: bit 0 from the opcode, bit 1 from
        // operand 3's register flag, and bits 2 to 5 in place from the middle of the swizzle. An
        // odd opcode, a set flag and a swizzle of 0x08 give 1 + 2 + 8 = register 11.
        reg.storage_index = (alu.scalar_opcode & 1) | (Bits(slot[2], 29, 1) << 1) | (swizzle & 0x3C);
        // The encoding has one negate and one absolute flag for the pair, so the constant and the
        // register always carry the same modifiers.
        reg.is_negated = negated;
        reg.is_absolute_value = absolute;
        reg.addressing = UcodeAddressing::kStatic;
        reg.component_count = 1;
        // Uses the lowest two swizzle bits as an x position, while the constant used the top two
        // as a w position, so the two selections do not overlap.
        reg.components[0] = Swizzle(swizzle);
        alu.scalar_operand_count = 2;
    }
    return alu;
}

}  // namespace rex::graphics
