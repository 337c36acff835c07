#pragma once
// A microcode assembler for tests: it encodes control flow, ALU and fetch instructions from their
// bit layouts, so that tests build the shaders they feed to the decoders, the analysis and the
// translators. Every field is range-checked; a value that does not fit throws std::out_of_range
// (a test error, never a silently masked field).

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "rex/graphics/ucode.h"

namespace xenos_test {

using rex::graphics::UcodeCfInstruction;
using rex::graphics::UcodeCfOpcode;
using rex::graphics::UcodeSlot;

// Puts `value` into bits first..first+count-1 of `word`, checking that it fits.
void PutBits(std::uint32_t& word, unsigned first, unsigned count, std::uint64_t value, std::string_view field);
void PutSignedBits(std::uint32_t& word, unsigned first, unsigned count, std::int64_t value, std::string_view field);
void PutCfBits(UcodeCfInstruction& instruction, unsigned first, unsigned count, std::uint64_t value,
               std::string_view field);

// An ALU source operand. Swizzle letters are x, y, z and w, as many as the operation reads (1, 2 or 4).
struct AluSource {
    enum class Relative { kNone, kA0, kLoop };
    bool is_register = true;
    std::uint32_t index = 0;
    std::string_view swizzle = "xyzw";
    bool negate = false;
    bool absolute = false;
    // Registers: only kLoop (selector bit 6). Constants: through the constant-slot bits.
    Relative relative = Relative::kNone;

    AluSource& Neg() { negate = true; return *this; }
    AluSource& Abs() { absolute = true; return *this; }
    AluSource& RelA0() { relative = Relative::kA0; return *this; }
    AluSource& RelLoop() { relative = Relative::kLoop; return *this; }
};

AluSource Reg(std::uint32_t index, std::string_view swizzle = "xyzw");
AluSource Const(std::uint32_t index, std::string_view swizzle = "xyzw");

// One ALU instruction: a vector and a scalar operation. The default is the no-op "max r0, r0, r0"
// with "retain_prev" and no write.
class Alu {
public:
    Alu& Vector(std::string_view name);
    // For "mulsc", "addsc" and "subsc" the opcode of the pair is chosen by ScalarConstantAndRegister.
    Alu& Scalar(std::string_view name);
    Alu& VectorDest(std::uint32_t reg, bool loop_relative = false);
    Alu& ScalarDest(std::uint32_t reg, bool loop_relative = false);
    // Both operations write export `number` (colour 0-3, depth 61, interpolators 0-15, position 62,
    // point size 63, eA 32, eM0-eM4 33-37).
    Alu& Export(std::uint32_t number);
    Alu& ExportZeroFill();
    Alu& VectorMask(std::uint32_t mask);
    Alu& ScalarMask(std::uint32_t mask);
    Alu& VectorClamp();
    Alu& ScalarClamp();
    Alu& Predicated(bool condition);
    // Vector operand 1-3.
    Alu& Source(std::uint32_t number, const AluSource& source);
    // The one operand of a scalar operation (encoding operand 3).
    Alu& ScalarSource(const AluSource& source);
    // The operand pair of "mulsc", "addsc" and "subsc": a float constant (one swizzle letter) and a
    // register (index 0-63, one component letter); negate and absolute apply to both.
    Alu& ScalarConstantAndRegister(const AluSource& constant, std::uint32_t reg, char reg_component);

    UcodeSlot Encode() const;

private:
    std::uint32_t vector_opcode_ = rex::graphics::kUcodeVectorMax;
    std::uint32_t scalar_opcode_ = rex::graphics::kUcodeScalarRetainPrev;
    std::uint32_t vector_dest_ = 0;
    bool vector_dest_relative_ = false;
    std::uint32_t scalar_dest_ = 0;
    bool scalar_dest_relative_ = false;
    std::optional<std::uint32_t> export_;
    bool export_zero_fill_ = false;
    std::uint32_t vector_mask_ = 0;
    std::uint32_t scalar_mask_ = 0;
    bool vector_clamp_ = false;
    bool scalar_clamp_ = false;
    std::optional<bool> predicate_;
    std::optional<AluSource> sources_[3];
    std::optional<AluSource> scalar_source_;
    struct ConstantAndRegister {
        AluSource constant;
        std::uint32_t reg;
        char component;
    };
    std::optional<ConstantAndRegister> constant_and_register_;
};

// A destination swizzle of a fetch: one character per component, x y z w 0 1 or _ (not written).
std::uint32_t FetchDestSwizzle(std::string_view letters);

struct VertexFetch {
    std::uint32_t dest = 0;
    bool dest_loop_relative = false;
    std::string_view dest_swizzle = "xyzw";
    std::uint32_t index_register = 0;
    bool index_loop_relative = false;
    char index_component = 'x';
    std::uint32_t constant_register = 0;  // 0-31
    std::uint32_t constant_sub = 0;       // 0-2 (3 encodes, but names a constant that does not exist)
    std::uint32_t prefetch_count = 0;     // raw field, 0-7
    bool is_signed = false;
    bool is_integer = false;
    bool signed_rf_mode = false;
    bool index_rounded = false;
    std::uint32_t data_format = 0;
    std::int32_t exp_adjust = 0;  // -32..31
    bool mini = false;
    std::optional<bool> predicate;
    std::uint32_t stride = 0;    // words, 0-255
    std::int32_t offset = 0;     // words, signed 23 bits

    VertexFetch& Constant(std::uint32_t index) {
        constant_register = index / 3;
        constant_sub = index % 3;
        return *this;
    }
    UcodeSlot Encode() const;
};

struct TextureFetch {
    rex::graphics::UcodeFetchOpcode opcode = rex::graphics::UcodeFetchOpcode::kTextureFetch;
    std::uint32_t coord_register = 0;
    bool coord_loop_relative = false;
    std::string_view coord_swizzle = "xyz";  // letters of the components read (at most 3), first lowest
    std::uint32_t dest = 0;
    bool dest_loop_relative = false;
    std::string_view dest_swizzle = "xyzw";
    bool fetch_valid_only = true;
    std::uint32_t constant = 0;  // 0-31
    bool unnormalized = false;
    std::uint32_t mag_filter = 3, min_filter = 3, mip_filter = 3;
    std::uint32_t aniso_filter = 7;
    std::uint32_t vol_mag_filter = 3, vol_min_filter = 3;
    bool use_computed_lod = true;
    bool use_register_lod = false;
    bool use_register_gradients = false;
    float lod_bias = 0.0f;  // multiples of 1/16 in -4..3.9375
    float offset_x = 0.0f, offset_y = 0.0f, offset_z = 0.0f;  // multiples of 1/2 in -8..7.5
    std::uint32_t dimension = 1;  // 0 1D, 1 2D, 2 3D, 3 cube
    std::optional<bool> predicate;

    UcodeSlot Encode() const;
};

// One instruction of an exec clause: its slot and the two sequence bits it takes.
struct ClauseInstruction {
    UcodeSlot slot{};
    bool is_fetch = false;
    bool serialize = false;
};

ClauseInstruction InClause(const Alu& alu, bool serialize = false);
ClauseInstruction InClause(const VertexFetch& fetch, bool serialize = false);
ClauseInstruction InClause(const TextureFetch& fetch, bool serialize = false);
ClauseInstruction RawFetch(const UcodeSlot& slot, bool serialize = false);
ClauseInstruction RawAlu(const UcodeSlot& slot, bool serialize = false);

struct ExecOptions {
    bool yield = false;
    bool predicate_clean = true;         // exec and predicated exec (bit 41)
    std::uint32_t bool_constant = 0;     // conditional exec, 0-255
    bool condition = false;              // conditional and predicated exec
    std::optional<std::uint32_t> address;  // fixed slot of the clause (overlaps, past-the-end clauses)
    std::optional<std::uint32_t> count;    // instruction count when it differs from the clause's length
};

struct CallOptions {
    rex::graphics::UcodeExecKind kind = rex::graphics::UcodeExecKind::kUnconditional;
    std::uint32_t bool_constant = 0;
    bool condition = false;
};

class UcodeAssembler {
public:
    using Label = std::uint32_t;

    Label NewLabel();
    // The label names the next control-flow instruction.
    void Bind(Label label);
    std::uint32_t NextCfIndex() const { return static_cast<std::uint32_t>(cf_.size()); }

    // Exec family: opcode 1-6, 13 or 14. Returns the control-flow index.
    std::uint32_t Exec(UcodeCfOpcode opcode, std::vector<ClauseInstruction> clause, const ExecOptions& options = {});
    std::uint32_t Exec(std::vector<ClauseInstruction> clause, const ExecOptions& options = {}) {
        return Exec(UcodeCfOpcode::kExec, std::move(clause), options);
    }
    std::uint32_t ExecEnd(std::vector<ClauseInstruction> clause, const ExecOptions& options = {}) {
        return Exec(UcodeCfOpcode::kExecEnd, std::move(clause), options);
    }
    std::uint32_t LoopStart(Label skip, std::uint32_t loop_constant, bool repeat = false);
    std::uint32_t LoopEnd(Label body, std::uint32_t loop_constant, bool predicated_break = false,
                          bool condition = false);
    std::uint32_t Call(Label target, const CallOptions& options = {});
    std::uint32_t Jump(Label target, const CallOptions& options = {});
    std::uint32_t Return();
    std::uint32_t Alloc(rex::graphics::UcodeAllocKind kind, std::uint32_t size = 0);
    std::uint32_t Nop();
    std::uint32_t MarkVertexFetchDone();
    // A control-flow instruction given bit for bit (48 bits).
    std::uint32_t RawCf(UcodeCfInstruction instruction);
    // A slot given bit for bit at a fixed address.
    void RawSlot(std::uint32_t address, const UcodeSlot& slot);

    // Host-order words: the control-flow pairs, then the clauses.
    std::vector<std::uint32_t> Words() const;
    // The same words big-endian, as the game holds them.
    std::vector<std::uint8_t> BigEndianBytes() const;

private:
    struct CfEntry {
        UcodeCfInstruction bits = 0;
        std::optional<Label> target;  // bits 0-12
        std::optional<std::size_t> clause;
    };
    struct Clause {
        std::vector<ClauseInstruction> instructions;
        std::optional<std::uint32_t> address;
        std::optional<std::uint32_t> count;
    };
    std::uint32_t Add(CfEntry entry);

    std::vector<CfEntry> cf_;
    std::vector<Clause> clauses_;
    std::vector<std::optional<std::uint32_t>> labels_;
    std::vector<std::pair<std::uint32_t, UcodeSlot>> raw_slots_;
};

// Packs two control-flow instructions into the three words of their pair.
UcodeSlot PackCfPair(UcodeCfInstruction first, UcodeCfInstruction second);

}  // namespace xenos_test
