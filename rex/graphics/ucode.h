#pragma once
// Xenos shader microcode: the decoded instruction records and the decoders that fill them.
// Microcode is held in host byte order; every bit position refers to host-order 32-bit words.
// Decoding keeps no state and may run on any thread.

#include <array>
#include <cstdint>
#include <string_view>

namespace rex::graphics {

enum class ShaderType : std::uint32_t { kVertex = 0, kPixel = 1 };

// One instruction slot: three words. The control-flow program fills the first slots, two
// 48-bit instructions per slot; ALU and fetch instructions fill later ones.
using UcodeSlot = std::array<std::uint32_t, 3>;

// A 48-bit control-flow instruction on its own, bits 48-63 zero.
using UcodeCfInstruction = std::uint64_t;

// Instruction `half` (0 or 1) of the control-flow pair held in `pair`.
constexpr UcodeCfInstruction UcodeCfInstructionOfPair(const UcodeSlot& pair, std::uint32_t half) {
    if (half == 0) {
        return std::uint64_t{pair[0]} | (std::uint64_t{pair[1] & 0xFFFFu} << 32);
    }
    return std::uint64_t{pair[1] >> 16} | (std::uint64_t{pair[2]} << 16);
}

constexpr std::uint32_t UcodeCfBits(UcodeCfInstruction instruction, unsigned first, unsigned count) {
    return static_cast<std::uint32_t>((instruction >> first) & ((std::uint64_t{1} << count) - 1));
}

enum class UcodeCfOpcode : std::uint32_t {
    kNop = 0,
    kExec = 1,
    kExecEnd = 2,
    kCondExec = 3,
    kCondExecEnd = 4,
    kPredExec = 5,
    kPredExecEnd = 6,
    kLoopStart = 7,
    kLoopEnd = 8,
    kCondCall = 9,
    kReturn = 10,
    kCondJump = 11,
    kAlloc = 12,
    kCondExecPredClean = 13,
    kCondExecPredCleanEnd = 14,
    kMarkVertexFetchDone = 15,
};

// The exec family: opcodes 1-6, 13 and 14.
constexpr bool IsUcodeExecOpcode(UcodeCfOpcode opcode) {
    const auto value = static_cast<std::uint32_t>(opcode);
    return (value >= 1 && value <= 6) || value == 13 || value == 14;
}

constexpr UcodeCfOpcode UcodeCfOpcodeOf(UcodeCfInstruction instruction) {
    return static_cast<UcodeCfOpcode>(UcodeCfBits(instruction, 44, 4));
}

enum class UcodeFetchOpcode : std::uint32_t {
    kVertexFetch = 0,
    kTextureFetch = 1,
    kGetBorderColorFraction = 16,
    kGetComputedTexLod = 17,
    kGetGradients = 18,
    kGetWeights = 19,
    kSetTexLod = 24,
    kSetGradientsH = 25,
    kSetGradientsV = 26,
};

enum class UcodeStorageTarget : std::uint32_t {
    kNone = 0,
    kRegister = 1,
    kInterpolator = 2,
    kPosition = 3,
    kPointSizeEdgeFlagKillVertex = 4,
    kExportAddress = 5,
    kExportData = 6,
    kColor = 7,
    kDepth = 8,
};

// Components a target receives: 0, 4, 4, 4, 3, 4, 4, 4, 1 for the targets above.
std::uint32_t UcodeStorageTargetComponentCount(UcodeStorageTarget target);

enum class UcodeStorageSource : std::uint32_t {
    kRegister = 0,
    kConstantFloat = 1,
    kVertexFetchConstant = 2,
    kTextureFetchConstant = 3,
};

enum class UcodeAddressing : std::uint32_t { kStatic = 0, kA0Relative = 1, kLoopRelative = 2 };

enum class UcodeSwizzleSource : std::uint32_t { kX = 0, kY = 1, kZ = 2, kW = 3, k0 = 4, k1 = 5 };

enum class UcodeExecKind : std::uint32_t { kUnconditional = 0, kConditional = 1, kPredicated = 2 };

enum class UcodeAllocKind : std::uint32_t { kNone = 0, kPosition = 1, kInterpolators = 2, kMemory = 3 };

inline constexpr std::array<UcodeSwizzleSource, 4> kUcodeIdentitySwizzle = {
    UcodeSwizzleSource::kX, UcodeSwizzleSource::kY, UcodeSwizzleSource::kZ, UcodeSwizzleSource::kW};

struct UcodeOperand {
    UcodeStorageSource storage_source = UcodeStorageSource::kRegister;
    std::uint32_t storage_index = 0;
    UcodeAddressing addressing = UcodeAddressing::kStatic;
    bool is_negated = false;
    bool is_absolute_value = false;
    // Only the first `component_count` entries are meaningful.
    std::uint32_t component_count = 4;
    std::array<UcodeSwizzleSource, 4> components = kUcodeIdentitySwizzle;

    bool IsStandardSwizzle() const { return component_count == 4 && components == kUcodeIdentitySwizzle; }
};

struct UcodeResult {
    UcodeStorageTarget storage_target = UcodeStorageTarget::kNone;
    std::uint32_t storage_index = 0;
    UcodeAddressing addressing = UcodeAddressing::kStatic;
    bool is_clamped = false;
    // Bit i: component i is written.
    std::uint32_t original_write_mask = 0;
    // What component i receives.
    std::array<UcodeSwizzleSource, 4> components = kUcodeIdentitySwizzle;

    // The written components that the target has.
    std::uint32_t UsedWriteMask() const;
    // The source components (bit of x, y, z or w) that the used written components receive.
    std::uint32_t UsedComponents() const;
    bool IsStandardSwizzle() const { return original_write_mask == 0xF && components == kUcodeIdentitySwizzle; }
};

struct UcodeExec {
    std::uint32_t cf_index = 0;
    UcodeCfOpcode opcode = UcodeCfOpcode::kNop;
    std::string_view opcode_name;
    std::uint32_t instruction_address = 0;
    std::uint32_t instruction_count = 0;
    UcodeExecKind kind = UcodeExecKind::kUnconditional;
    std::uint32_t bool_constant_index = 0;
    bool condition = false;
    bool is_end = false;
    bool is_predicate_clean = true;
    bool is_yield = false;
    // Two bits per instruction, first instruction lowest: bit 0 fetch (1) or ALU (0), bit 1 serialize.
    std::uint32_t sequence = 0;
};

struct UcodeLoopStart {
    std::uint32_t cf_index = 0;
    std::uint32_t loop_constant_index = 0;
    bool is_repeat = false;
    std::uint32_t skip_address = 0;
};

struct UcodeLoopEnd {
    std::uint32_t cf_index = 0;
    bool is_predicated_break = false;
    bool condition = false;
    std::uint32_t loop_constant_index = 0;
    std::uint32_t body_address = 0;
};

struct UcodeCall {
    std::uint32_t cf_index = 0;
    std::uint32_t target_address = 0;
    UcodeExecKind kind = UcodeExecKind::kUnconditional;
    std::uint32_t bool_constant_index = 0;
    bool condition = false;
};

struct UcodeJump {
    std::uint32_t cf_index = 0;
    std::uint32_t target_address = 0;
    UcodeExecKind kind = UcodeExecKind::kUnconditional;
    std::uint32_t bool_constant_index = 0;
    bool condition = false;
};

struct UcodeReturn {
    std::uint32_t cf_index = 0;
};

struct UcodeAlloc {
    std::uint32_t cf_index = 0;
    UcodeAllocKind kind = UcodeAllocKind::kNone;
    std::uint32_t size = 0;
    bool is_vertex_shader = false;
};

struct UcodeVertexAttributes {
    std::uint32_t data_format = 0;
    std::int32_t offset = 0;
    std::uint32_t stride = 0;
    std::int32_t exp_adjust = 0;
    std::uint32_t prefetch_count = 0;
    std::uint32_t signed_rf_mode = 0;
    bool is_index_rounded = false;
    bool is_signed = false;
    bool is_integer = false;
};

struct UcodeVertexFetch {
    std::uint32_t opcode = 0;
    std::string_view opcode_name;
    bool is_mini = false;
    bool is_predicated = false;
    bool predicate_condition = false;
    UcodeResult result;
    std::uint32_t operand_count = 2;
    // The index register and the vertex fetch constant.
    std::array<UcodeOperand, 2> operands;
    UcodeVertexAttributes attributes;
};

struct UcodeTextureFetch {
    std::uint32_t opcode = 0;
    std::string_view opcode_name;
    std::uint32_t dimension = 0;  // 0 1D, 1 2D, 2 3D, 3 cube.
    bool is_predicated = false;
    bool predicate_condition = false;
    UcodeResult result;
    std::uint32_t operand_count = 0;
    // The coordinate register and, when there is a result, the texture fetch constant.
    std::array<UcodeOperand, 2> operands;
    bool fetch_valid_only = true;
    bool unnormalized_coordinates = false;
    // Filters: 0 point, 1 linear, 2 basemap, 3 taken from the fetch constant.
    std::uint32_t mag_filter = 3;
    std::uint32_t min_filter = 3;
    std::uint32_t mip_filter = 3;
    // 0 disabled, 1-5 at most 1:1 to 16:1, 7 taken from the fetch constant.
    std::uint32_t aniso_filter = 7;
    std::uint32_t vol_mag_filter = 3;
    std::uint32_t vol_min_filter = 3;
    bool use_computed_lod = true;
    bool use_register_lod = false;
    bool use_register_gradients = false;
    float lod_bias = 0.0f;
    float offset_x = 0.0f;
    float offset_y = 0.0f;
    float offset_z = 0.0f;

    // The result components that can be non-zero.
    std::uint32_t NonZeroResultComponents() const;
};

struct UcodeAlu {
    std::uint32_t vector_opcode = 0;
    std::uint32_t scalar_opcode = 0;
    std::string_view vector_opcode_name;
    std::string_view scalar_opcode_name;
    bool is_predicated = false;
    bool predicate_condition = false;
    UcodeResult vector_and_constant_result;
    UcodeResult scalar_result;
    std::uint32_t vector_operand_count = 0;
    std::array<UcodeOperand, 3> vector_operands;
    std::uint32_t scalar_operand_count = 0;
    std::array<UcodeOperand, 2> scalar_operands;

    bool IsScalarNop() const;
    bool IsVectorNop() const;
    bool IsNop() const;
    // The float constant holding the memory-export stream description, or 0xFFFFFFFF.
    std::uint32_t MemExportStreamConstant() const;
};

// Changed-state flags of ALU operations.
inline constexpr std::uint32_t kUcodeChangesAddressRegister = 1;
inline constexpr std::uint32_t kUcodeChangesPredicate = 2;
inline constexpr std::uint32_t kUcodeMayKillPixel = 4;

inline constexpr std::uint32_t kUcodeScalarRetainPrev = 50;
inline constexpr std::uint32_t kUcodeVectorMax = 2;
inline constexpr std::uint32_t kUcodeVectorMad = 11;

struct UcodeVectorOpInfo {
    std::string_view name;
    // Used components of operands 1, 2 and 3; 0 means the operand is absent.
    std::array<std::uint32_t, 3> operand_masks;
    std::uint32_t changed_state;

    constexpr std::uint32_t OperandCount() const {
        return operand_masks[2] ? 3 : operand_masks[1] ? 2 : operand_masks[0] ? 1 : 0;
    }
};

struct UcodeScalarOpInfo {
    std::string_view name;
    // 0 none, 1 one operand from operand 3, 2 a float constant and a register.
    std::uint32_t operand_kind;
    // The single operand has 1 + this many components.
    std::uint32_t extra_component;
    std::uint32_t changed_state;
};

extern const std::array<UcodeVectorOpInfo, 32> kUcodeVectorOpInfo;
extern const std::array<UcodeScalarOpInfo, 64> kUcodeScalarOpInfo;

// Control-flow decoders; `cf_index` is 2 * pair + half.
UcodeExec ParseExec(UcodeCfInstruction instruction, std::uint32_t cf_index);
UcodeExec ParseCondExec(UcodeCfInstruction instruction, std::uint32_t cf_index);
UcodeExec ParsePredExec(UcodeCfInstruction instruction, std::uint32_t cf_index);
UcodeLoopStart ParseLoopStart(UcodeCfInstruction instruction, std::uint32_t cf_index);
UcodeLoopEnd ParseLoopEnd(UcodeCfInstruction instruction, std::uint32_t cf_index);
UcodeCall ParseCall(UcodeCfInstruction instruction, std::uint32_t cf_index);
UcodeReturn ParseReturn(UcodeCfInstruction instruction, std::uint32_t cf_index);
UcodeJump ParseJump(UcodeCfInstruction instruction, std::uint32_t cf_index);
UcodeAlloc ParseAlloc(UcodeCfInstruction instruction, std::uint32_t cf_index, bool is_vertex_shader);

// Fetch decoders.
UcodeResult ParseFetchResult(std::uint32_t dest_register, std::uint32_t dest_swizzle, bool is_relative);
// Returns true when `slot` is a full fetch; the caller then keeps its words as the new
// `previous_full` fetch, from which later mini fetches take their index, constant and stride.
bool ParseVertexFetch(const UcodeSlot& slot, const UcodeSlot& previous_full, UcodeVertexFetch& fetch);
// Leaves `fetch` as the caller initialised it when the opcode is not a texture instruction.
void ParseTextureFetch(const UcodeSlot& slot, UcodeTextureFetch& fetch);

// ALU decoders. An export the shader type cannot write is logged and gives target none.
UcodeAlu ParseAluInstruction(const UcodeSlot& slot, ShaderType shader_type);
// `operand_number` 1-3; `component_count` 1, 2 or 4 (3 fills components as 4 does).
UcodeOperand ParseAluOperand(const UcodeSlot& slot, std::uint32_t operand_number, std::uint32_t component_count);

}  // namespace rex::graphics
