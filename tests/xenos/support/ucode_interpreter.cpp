/*
 * Runs guest vertex shader microcode on the CPU in its compute form, one invocation at a time,
 * keeping the guest's float rules so results can be compared bit for bit. An invocation clears the
 * guest state, seeds the registers from the vertex index, walks the control-flow program and then
 * exports what it has written. Each exec slot goes either to vertex fetch or to an ALU step with a
 * vector and a scalar half. Those steps share the registers, address register, predicate, previous
 * scalar and loop stacks, so they must run in program order. Failures come back as false with a
 * message in error.
 */
#include "tests/xenos/support/ucode_interpreter.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "rex/graphics/shader_modification.h"

namespace xenos_test {

using namespace rex::graphics;

namespace {

// Bounds a program whose jumps or loops do not finish: after 1,048,576 control-flow instructions
// RunControlFlow gives up with an error instead of hanging.
constexpr std::uint32_t kMaxControlFlowSteps = 1u << 20;

// Thresholds and factors are written as bit patterns so that no decimal conversion can move them
// by a rounding step.
float Bits(std::uint32_t bits) { return std::bit_cast<float>(bits); }

// GLSL.std.450 NClamp: a NaN gives the lower bound.
float NClamp(float x, float low, float high) { return std::isnan(x) ? low : std::min(std::max(x, low), high); }

bool Flag(const XeSystemConstants& system, std::uint32_t bit) { return (system.flags >> bit) & 1; }

}  // namespace

// Mode 1 swaps the bytes in each half, mode 3 swaps the halves, and mode 2 does both and so
// reverses all four bytes. 0x11223344 becomes 0x22114433 in mode 1, 0x44332211 in mode 2 and
// 0x33441122 in mode 3. Other modes return the value unchanged.
std::uint32_t SwapEndian32(std::uint32_t value, std::uint32_t mode) {
    if (mode == 1 || mode == 2) {
        value = ((value & 0x00FF00FFu) << 8) | ((value >> 8) & 0x00FF00FFu);
    }
    if (mode == 2 || mode == 3) {
        value = (value >> 16) | (value << 16);
    }
    return value;
}

// Modes 4 and 5 reverse bytes across 8 and 16 byte units. The words are reordered first, and the
// full byte reversal of mode 2 then finishes each word. Lower modes leave the word order alone and
// apply to each word separately.
std::array<std::uint32_t, 4> SwapEndian128(std::array<std::uint32_t, 4> v, std::uint32_t mode) {
    if (mode == 4) {
        v = {v[1], v[0], v[3], v[2]};
    } else if (mode == 5) {
        v = {v[3], v[2], v[1], v[0]};
    }
    // Modes 4 and 5 mean nothing to SwapEndian32, which would return the word as it is, so they
    // are replaced by 2 here.
    for (std::uint32_t& word : v) {
        word = SwapEndian32(word, mode == 4 || mode == 5 ? 2 : mode);
    }
    return v;
}

// Piecewise linear curve with four segments. The t3 threshold, the middle one, chooses between the
// upper pair, split by t1, and the lower pair, split by t2. For x = 1 the steps are 261120 / 128 =
// 2040, minus 1024 = 1016, plus trunc(1016 / 128) = 7, giving 1023, which the last factor, 1/1023,
// scales to 1.
float GammaPwlToLinear(float x) {
    x = NClamp(x, 0.0f, 1.0f);
    const bool t1 = x >= Bits(0x3F40C0C1);
    const float scale_a = t1 ? 1.0f / 128.0f : 1.0f / 256.0f;
    const float offset_a = t1 ? -1024.0f : -256.0f;
    const bool t2 = x >= Bits(0x3E808081);
    const float scale_b = t2 ? 1.0f / 512.0f : 1.0f / 1024.0f;
    const float offset_b = t2 ? -64.0f : 0.0f;
    const bool t3 = x >= Bits(0x3EC0C0C1);
    const float scale = t3 ? scale_a : scale_b;
    const float offset = t3 ? offset_a : offset_b;
    volatile float c = x * 261120.0f;  // volatile: one rounding per step, as the shader's NoContraction
    c = c * scale;
    c = c + offset;
    // Uses c after the offset was added, so the correction depends on the position within the
    // final scale. Moving this before the offset changes the result.
    const float truncated = std::trunc(c * scale);
    c = c + truncated;
    return c * Bits(0x3A802008);
}

// The opposite curve, with thresholds on the linear side. Truncation quantizes to whole steps of
// 1/255 before the segment's offset is added: for x = 1, trunc(127.875) = 127, and 127/255 plus
// the offset 128/255 gives 1.
float LinearToGammaPwl(float x) {
    x = NClamp(x, 0.0f, 1.0f);
    const bool t1 = x >= Bits(0x3F002008);
    const float scale_a = t1 ? 127.875f : 255.75f;
    const float offset_a = t1 ? Bits(0x3F008081) : Bits(0x3E808081);
    const bool t2 = x >= Bits(0x3D802008);
    const float scale_b = t2 ? 511.5f : 1023.0f;
    const float offset_b = t2 ? Bits(0x3E008081) : 0.0f;
    const bool t3 = x >= Bits(0x3E002008);
    const float scale = t3 ? scale_a : scale_b;
    const float offset = t3 ? offset_a : offset_b;
    // The volatile stores the product as a rounded float, which keeps the following addition from
    // being fused with the multiplication.
    volatile float product = std::trunc(x * scale) * Bits(0x3B808081);
    return product + offset;
}

UcodeInterpreter::UcodeInterpreter(const Shader& shader, std::uint64_t modification, GuestState& state)
    : shader_(shader), modification_(modification), state_(state) {
    const UcodeAnalysis& analysis = shader.analysis();
    // The bound found by analysis covers registers named directly. With dynamic addressing an
    // index can reach further, so the count is raised to the one held in the modification, whose
    // pixel or vertex field depends on the shader type.
    register_count_ = analysis.register_bound;
    if (analysis.register_dynamic_addressing) {
        const ShaderModification mod(modification);
        register_count_ = std::max(register_count_, shader.type() == ShaderType::kPixel ? mod.ps_register_count()
                                                                                          : mod.vs_register_count());
    }
}

// Must run before ComputeEntry: it zeroes the registers that the entry then seeds, and sets
// memory_export_allowed_, which the entry may clear. Without it, predicates, loop stacks and
// pending exports would leak from one invocation into the next.
void UcodeInterpreter::ResetGuestState() {
    registers_.assign(register_count_, Float4Bits{});
    a0_ = 0;
    predicate_ = false;
    previous_scalar_ = 0.0f;
    loop_counts_ = {};
    loop_addresses_ = {};
    previous_full_fetch_ = {};
    vfetch_address_ = 0;
    memory_export_allowed_ = true;
    export_address_ = {};
    export_data_ = {};
    export_data_written_ = 0;
}

std::uint32_t UcodeInterpreter::FetchIndex(std::uint32_t element) const {
    const XeSystemConstants& system = state_.system;
    const bool is_32 = Flag(system, 2);
    // Elements are 4 or 2 bytes wide. Memory is read by dword, so a 16-bit index is cut from the
    // half that bit 1 of its address selects: element 3 at load address 0x1000 is at 0x1006, thus
    // dword 0x401, shifted right by 16.
    const std::uint32_t address = system.vertex_index_load_address + (element << (is_32 ? 2 : 1));
    const std::uint32_t dword = state_.Memory((address >> 2) & 0x07FFFFFF);
    const std::uint32_t index = is_32 ? dword : (dword >> ((address & 2) * 8)) & 0xFFFF;
    return SwapEndian32(index, system.vertex_index_endian);
}

std::uint32_t UcodeInterpreter::FinalIndex(std::uint32_t index) const {
    const XeSystemConstants& system = state_.system;
    // The unsigned addition wraps, which lets a negative base work: index 5 with base -2 gives 3.
    // The sum is cut to 24 bits before clamping, so index 0 with base -1 becomes 0xFFFFFF and is
    // then limited by the maximum.
    const std::uint32_t masked = (index + static_cast<std::uint32_t>(system.vertex_base_index)) & 0xFFFFFF;
    return std::min(std::max(masked, system.vertex_index_min), system.vertex_index_max);
}

void UcodeInterpreter::ComputeEntry(std::uint32_t invocation) {
    const XeSystemConstants& system = state_.system;
    std::uint32_t raw = invocation;
    // An invocation past the count still runs, as vertex 0, but with memory export disallowed. The
    // test has to use the raw number, before it is replaced.
    const bool in_range = raw < system.compute_memexport_vertex_count;
    if (!in_range) {
        raw = 0;
    }
    // The closing vertex of a line loop is the first vertex again.
    if (raw == system.line_loop_closing_index) {
        raw = 0;
    }
    const bool load = Flag(system, 1) && !Flag(system, 4);
    // Invocations past the vertex count, and the primitive-reset index, export nothing.
    const std::uint32_t raw_index = load ? FetchIndex(raw) : raw;
    // The reset test uses the index after its endian swap but before the base and clamp are
    // applied. With 32-bit indices just the low 24 bits are compared.
    const std::uint32_t compared = Flag(system, 2) ? raw_index & 0xFFFFFF : raw_index;
    memory_export_allowed_ = in_range && (!Flag(system, 3) || compared != system.vertex_index_reset);
    // The export permission above is needed even by a shader with no registers, so this exit comes
    // after it.
    if (register_count_ == 0) {
        return;
    }
    auto processed = [&](std::uint32_t element) {
        return static_cast<float>(FinalIndex(load ? FetchIndex(element) : element));
    };
    // Drops writes to registers the shader does not have, since the entry may seed r1 while the
    // shader declares r0 alone.
    auto set = [&](std::uint32_t reg, std::uint32_t component, float value) {
        if (reg < register_count_) {
            registers_[reg][component] = std::bit_cast<std::uint32_t>(value);
        }
    };
    const bool three = Flag(system, 6);
    if (three || Flag(system, 7)) {
        const std::uint32_t n = three ? 3 : 4;
        const std::uint32_t m = raw % n;
        // Finds the first vertex of the primitive this invocation belongs to, so every corner sees
        // the same set of indices. With three corners, raw 7 gives m = 1 and first = 6: r0 becomes
        // (0, 1, 0) and r1 the indices of elements 6, 7 and 8.
        const std::uint32_t first = raw - m;
        std::array<float, 4> indices{};
        for (std::uint32_t k = 0; k < 4; ++k) {
            indices[k] = processed(first + k);
        }
        if (three) {
            const float r0[3] = {m == 2 ? 1.0f : 0.0f, m == 1 ? 1.0f : 0.0f, m == 0 ? 1.0f : 0.0f};
            for (std::uint32_t c = 0; c < 3; ++c) {
                set(0, c, r0[c]);
                set(1, c, indices[c]);
            }
        } else {
            // With four corners the first index goes into r0.z and the other three into r1. Raw 7
            // gives m = 3 and first = 4, so r0 is (0, 1, index of element 4) and r1 holds those of
            // 5, 6 and 7.
            const float r0[3] = {m == 1 || m == 2 ? 1.0f : 0.0f, m == 2 || m == 3 ? 1.0f : 0.0f, indices[0]};
            for (std::uint32_t c = 0; c < 3; ++c) {
                set(0, c, r0[c]);
                set(1, c, indices[c + 1]);
            }
        }
        return;
    }
    const float index = processed(raw);
    // A shader with a single register gets its index in r0.x even when the flag asks for r1.x,
    // because the write to r1 would be dropped.
    if (register_count_ > 1 && Flag(system, 5)) {
        set(1, 0, index);
    } else {
        set(0, 0, index);
    }
}

// Refuses other shader types and host stages before touching any state. If the program fails
// midway the final export is skipped, but exports already made by a kill are not undone.
bool UcodeInterpreter::RunComputeInvocation(std::uint32_t invocation, std::string& error) {
    if (ShaderModification(modification_).vs_host_stage() != 8 || shader_.type() != ShaderType::kVertex) {
        error = "only the compute form of vertex shaders is interpreted";
        return false;
    }
    ResetGuestState();
    ComputeEntry(invocation);
    if (!RunControlFlow(error)) {
        return false;
    }
    // Whatever the program left pending at its end is exported here, using the mask that analysis
    // found for that point.
    ExportToMemory(shader_.analysis().export_data_at_end);
    return true;
}

bool UcodeInterpreter::RunControlFlow(std::string& error) {
    const UcodeAnalysis& analysis = shader_.analysis();
    // Control-flow instructions are stored two to a pair, so pc counts single instructions: pc 5
    // is the second one of pair 2. Reaching the count ends the program successfully, as an end
    // exec does.
    const std::uint32_t count = 2 * analysis.cf_pair_count;
    std::uint32_t pc = 0;
    for (std::uint32_t steps = 0; pc < count; ++steps) {
        if (steps >= kMaxControlFlowSteps) {
            error = "the control-flow program does not end";
            return false;
        }
        UcodeSlot pair{};
        ReadUcodeSlot(shader_.microcode(), pc / 2, pair);
        const UcodeCfInstruction instruction = UcodeCfInstructionOfPair(pair, pc % 2);
        const UcodeCfOpcode opcode = UcodeCfOpcodeOf(instruction);
        std::uint32_t next = pc + 1;
        switch (opcode) {
            case UcodeCfOpcode::kExec:
            case UcodeCfOpcode::kExecEnd:
            case UcodeCfOpcode::kCondExec:
            case UcodeCfOpcode::kCondExecEnd:
            case UcodeCfOpcode::kCondExecPredClean:
            case UcodeCfOpcode::kCondExecPredCleanEnd:
            case UcodeCfOpcode::kPredExec:
            case UcodeCfOpcode::kPredExecEnd: {
                const UcodeExec exec = opcode == UcodeCfOpcode::kPredExec || opcode == UcodeCfOpcode::kPredExecEnd
                                           ? ParsePredExec(instruction, pc)
                                       : opcode == UcodeCfOpcode::kExec || opcode == UcodeCfOpcode::kExecEnd
                                           ? ParseExec(instruction, pc)
                                           : ParseCondExec(instruction, pc);
                // Exactly one source decides: none for unconditional execs, a bool constant for
                // conditional ones, and the current predicate for the rest.
                const bool taken = exec.kind == UcodeExecKind::kUnconditional ||
                                   (exec.kind == UcodeExecKind::kConditional
                                        ? state_.Bool(exec.bool_constant_index) == exec.condition
                                        : predicate_ == exec.condition);
                if (taken) {
                    if (!RunExec(exec, error)) {
                        return false;
                    }
                    // An end exec stops the program just when it is taken. If its condition fails,
                    // control moves on to the next instruction.
                    if (exec.is_end) {
                        return true;
                    }
                }
                break;
            }
            case UcodeCfOpcode::kLoopStart: {
                const UcodeLoopStart loop = ParseLoopStart(instruction, pc);
                // The loop constant holds the count in bits 0 to 7, the start address in bits 8 to
                // 15 and a signed step in bits 16 to 23. 0x00FF0A03 means three passes with
                // addresses 10, 9 and 8.
                const std::uint32_t constant = state_.loop_constants[loop.loop_constant_index & 31];
                const std::uint32_t iterations = constant & 0xFF;
                const std::int32_t start = loop.is_repeat ? loop_addresses_[0] : static_cast<std::int32_t>((constant >> 8) & 0xFF);
                // Counts and addresses are two stacks of four that move together, with the
                // innermost loop at index 0. A fifth nested loop would push the outermost entry
                // out. A repeat loop starts from the address already on top.
                loop_counts_ = {iterations, loop_counts_[0], loop_counts_[1], loop_counts_[2]};
                loop_addresses_ = {start, loop_addresses_[0], loop_addresses_[1], loop_addresses_[2]};
                if (iterations == 0) {
                    next = loop.skip_address;
                }
                break;
            }
            case UcodeCfOpcode::kLoopEnd: {
                const UcodeLoopEnd loop = ParseLoopEnd(instruction, pc);
                // The count is tested after the body: a count of 3 leaves 2, then 1, then 0, so
                // the body runs three times.
                const std::uint32_t left = loop_counts_[0] - 1;
                bool again = left != 0;
                if (loop.is_predicated_break) {
                    // A predicated break leaves the loop early when the predicate equals the
                    // condition. It can shorten a loop but not extend it beyond its count.
                    again = loop.condition ? again && !predicate_ : again && predicate_;
                }
                if (again) {
                    const std::uint32_t constant = state_.loop_constants[loop.loop_constant_index & 31];
                    loop_counts_[0] = left;
                    // The cast to a signed byte lets a loop step downwards: 0xFF adds -1, not 255.
                    loop_addresses_[0] += static_cast<std::int8_t>((constant >> 16) & 0xFF);
                    next = loop.body_address;
                } else {
                    // Popping both stacks makes the enclosing loop's count and address current
                    // again for relative addressing.
                    loop_counts_ = {loop_counts_[1], loop_counts_[2], loop_counts_[3], 0};
                    loop_addresses_ = {loop_addresses_[1], loop_addresses_[2], loop_addresses_[3], 0};
                }
                break;
            }
            case UcodeCfOpcode::kCondJump: {
                const UcodeJump jump = ParseJump(instruction, pc);
                const bool taken = jump.kind == UcodeExecKind::kUnconditional ||
                                   (jump.kind == UcodeExecKind::kConditional
                                        ? state_.Bool(jump.bool_constant_index) == jump.condition
                                        : predicate_ == jump.condition);
                if (taken) {
                    next = jump.target_address;
                }
                break;
            }
            case UcodeCfOpcode::kAlloc: {
                const std::vector<UcodeMemExportInfo>& info = shader_.analysis().cf_export_data;
                // The mask tells which export data was written before this instruction. The table
                // is indexed by pc, and an instruction beyond its end counts as having none.
                RunAlloc(ParseAlloc(instruction, pc, true), pc < info.size() ? info[pc].written_before : 0);
                break;
            }
            default:
                break;  // calls and returns change nothing that runs
        }
        pc = next;
    }
    return true;
}

bool UcodeInterpreter::RunExec(const UcodeExec& exec, std::string& error) {
    const std::vector<UcodeMemExportInfo>& export_info = shader_.analysis().cf_export_data;
    // Tracks the export data written ahead of the instruction being run, which a kill needs. It
    // starts from the analysis result for this exec and grows below after each ALU instruction.
    export_data_before_instruction_ = exec.cf_index < export_info.size() ? export_info[exec.cf_index].written_before : 0;
    std::uint32_t sequence = exec.sequence;
    // The sequence carries two bits per instruction, and the low one marks a fetch. The shift sits
    // in the loop header so that the continue after a vertex fetch still moves to the next pair of
    // bits.
    for (std::uint32_t i = 0; i < exec.instruction_count; ++i, sequence >>= 2) {
        UcodeSlot slot{};
        if (!ReadUcodeSlot(shader_.microcode(), exec.instruction_address + i, slot)) {
            error = "an exec names a slot past the microcode";
            return false;
        }
        if ((sequence & 1) && (slot[0] & 31) == static_cast<std::uint32_t>(UcodeFetchOpcode::kVertexFetch)) {
            RunVertexFetch(slot);
            continue;
        }
        if (sequence & 1) {
            error = fmt::format("texture fetches are not interpreted (slot {})", exec.instruction_address + i);
            return false;
        }
        const UcodeAlu alu = ParseAluInstruction(slot, shader_.type());
        if (!RunAlu(alu, error)) {
            return false;
        }
        // Added after RunAlu, so a kill in this same instruction does not count its own writes.
        // The mask is static: an instruction skipped by its predicate adds its bits too.
        for (const UcodeResult* result : {&alu.vector_and_constant_result, &alu.scalar_result}) {
            if (result->storage_target == UcodeStorageTarget::kExportData && result->original_write_mask != 0) {
                export_data_before_instruction_ |= static_cast<std::uint8_t>(1u << (result->storage_index & 7));
            }
        }
    }
    return true;
}

// Relative indices are clamped, while static ones are returned unchecked, so callers compare
// registers with the count themselves. For constants, a base of 250 plus index 10 gives 255, and
// -256 plus 10 gives 0.
std::uint32_t UcodeInterpreter::ResolveIndex(UcodeAddressing addressing, std::uint32_t index, bool is_constant) const {
    if (addressing == UcodeAddressing::kStatic) {
        return index;
    }
    // The sum is formed in 64 bits because the base can be negative while the index is unsigned.
    const std::int64_t base = addressing == UcodeAddressing::kLoopRelative ? loop_addresses_[0] : a0_;
    // The max keeps the clamp range valid when there are no registers. The resulting index 0 is
    // then rejected by the caller's check against register_count_.
    const std::int64_t last = is_constant ? 255 : std::max<std::int64_t>(register_count_, 1) - 1;
    return static_cast<std::uint32_t>(std::clamp<std::int64_t>(base + index, 0, last));
}

// Returns the raw register or constant, without swizzle or sign changes, which OperandComponent
// applies later. Other sources, and registers beyond the count, give a default Value4.
UcodeInterpreter::Value4 UcodeInterpreter::LoadOperand(const UcodeOperand& operand) const {
    Value4 value;
    const bool is_constant = operand.storage_source == UcodeStorageSource::kConstantFloat;
    if (!is_constant && operand.storage_source != UcodeStorageSource::kRegister) {
        return value;
    }
    const std::uint32_t index = ResolveIndex(operand.addressing, operand.storage_index, is_constant);
    if (!is_constant && index >= register_count_) {
        return value;
    }
    const Float4Bits& bits = is_constant ? state_.float_constants[index & 255] : registers_[index];
    for (std::uint32_t c = 0; c < 4; ++c) {
        value.c[c] = std::bit_cast<float>(bits[c]);
    }
    return value;
}

float UcodeInterpreter::OperandComponent(const Value4& loaded, const UcodeOperand& operand, std::uint32_t c) const {
    // An operand with fewer than four components repeats its last one: a lone w is read as w for
    // every c.
    const std::uint32_t last = std::max(operand.component_count, 1u) - 1;
    float value = loaded.c[static_cast<std::uint32_t>(operand.components[std::min(c, last)]) & 3];
    // The absolute value comes before the negation, so an operand with both yields -|x|.
    if (operand.is_absolute_value) {
        value = std::fabs(value);
    }
    return operand.is_negated ? -value : value;
}

// Writes one half's result to a register or an export. A null value means the operation produced
// nothing, yet components fixed to 0 or 1 by the swizzle are still stored.
void UcodeInterpreter::StoreResult(const UcodeResult& result, const Value4* value, bool export_address_allowed) {
    const std::uint32_t written = result.UsedWriteMask();
    const bool is_export = result.storage_target == UcodeStorageTarget::kExportAddress ||
                           result.storage_target == UcodeStorageTarget::kExportData;
    if (written == 0 || (result.storage_target != UcodeStorageTarget::kRegister && !is_export)) {
        return;  // the compute form has no other destination the harness reads
    }
    // Exports do not use the register index, so it is left at 0 and the bounds check below is
    // skipped for them.
    const std::uint32_t index =
        is_export ? 0 : ResolveIndex(result.addressing, result.storage_index, false);
    if (!is_export && index >= register_count_) {
        return;
    }
    if (result.storage_target == UcodeStorageTarget::kExportData && result.storage_index < 5 &&
        (shader_.analysis().export_data_written & (1u << result.storage_index))) {
        export_data_written_ |= 1u << result.storage_index;
    }
    for (std::uint32_t i = 0; i < 4; ++i) {
        if (!(written & (1u << i))) {
            continue;
        }
        const auto swizzle = static_cast<std::uint32_t>(result.components[i]);
        float component;
        // Codes 0 to 3 pick a component of the value, 5 writes one and 4 writes zero. Constants
        // bypass the clamp, which could not change them.
        if (swizzle >= 4 || value == nullptr) {
            component = swizzle == 5 ? 1.0f : 0.0f;
        } else {
            component = value->c[swizzle];
            if (result.is_clamped) {
                // The sign NClamp gives a zero is the host's; lavapipe's, as the tests run there, is +0.
                component = NClamp(component, 0.0f, 1.0f) + 0.0f;
            }
        }
        // A component that StoreExportComponent does not take goes to the register file, as bits,
        // so NaN payloads and the sign of zero survive.
        if (!StoreExportComponent(result, i, component, export_address_allowed)) {
            registers_[index][i] = std::bit_cast<std::uint32_t>(component);
        }
    }
}

namespace {

constexpr float kFloatMax = std::numeric_limits<float>::max();

// GLSL.std.450 NMin and NMax: a NaN operand gives the other.
float NMin(float x, float y) { return std::isnan(x) ? y : std::isnan(y) ? x : std::min(x, y); }
float NMax(float x, float y) { return std::isnan(x) ? y : std::isnan(y) ? x : std::max(x, y); }

// The guest's product: +0 when either factor is ±0, whatever the other is.
float GuestProduct(float x, float y, bool identical) {
    // Plain IEEE multiplication would give NaN for 0 times infinity and -0 for 0 times -2, where
    // the guest gives +0. NMin also finds the zero when the other factor is NaN. Identical factors
    // need no test, as a zero times itself is already +0.
    const volatile float product = x * y;
    if (!identical && NMin(std::fabs(x), std::fabs(y)) == 0.0f) {
        return 0.0f;
    }
    return product;
}

float Select(bool condition, float if_true, float if_false) { return condition ? if_true : if_false; }

// Clamping before the cast keeps the conversion in range: NaN becomes -256 and infinities go to
// the bounds. Callers that want rounding add 0.5 first, so 3.7 gives 4 instead of 3.
std::int32_t AddressOf(float value) { return static_cast<std::int32_t>(NClamp(std::floor(value), -256.0f, 255.0f)); }

// Replaces infinities by the largest finite value of the same sign. NaN fails both comparisons and
// passes through.
float ClampInfinities(float value) {
    value = value == -INFINITY ? -kFloatMax : value;
    return value == INFINITY ? kFloatMax : value;
}

// Replaces infinities by a zero of the same sign, leaving NaN as it is.
float FlushInfinities(float value) {
    value = value == INFINITY ? 0.0f : value;
    return value == -INFINITY ? -0.0f : value;
}

float Reciprocal(float value) {
    const volatile float one = 1.0f;
    return one / value;
}

// The root and the division are done in double, with a single rounding to float at the end. Zero
// gives infinity, which the clamping and flushing scalar forms then replace, and a negative input
// gives NaN.
float InverseSqrt(float value) { return static_cast<float>(1.0 / std::sqrt(static_cast<double>(value))); }

}  // namespace

// Evaluates the vector half without storing it. Opcodes that change the predicate, change a0_ or
// kill run even if no component of their result is used, and has_result then stays false.
bool UcodeInterpreter::RunVector(const UcodeAlu& alu, Value4& result, bool& has_result, std::string& error) {
    const std::uint32_t opcode = alu.vector_opcode;
    const std::uint32_t used = alu.vector_and_constant_result.UsedComponents();
    has_result = false;
    // Checked before the opcode indexes kUcodeVectorOpInfo just below.
    if (opcode >= 30) {
        error = fmt::format("vector operation {} is unknown", opcode);
        return false;
    }
    if (used == 0 && kUcodeVectorOpInfo[opcode].changed_state == 0) {
        return true;
    }
    const auto& operands = alu.vector_operands;
    const Value4 loaded[3] = {LoadOperand(operands[0]), LoadOperand(operands[1]), LoadOperand(operands[2])};
    auto at = [&](std::uint32_t i, std::uint32_t c) { return OperandComponent(loaded[i], operands[i], c); };
    const std::uint32_t identical = IdenticalComponents(operands[0], operands[1]);
    auto same = [&](std::uint32_t c) { return ((identical >> c) & 1) != 0; };
    has_result = used != 0;

    // Operations of one result: replicated into every component.
    auto one_value = [&](float value) { result.c.fill(value); };
    // Adds from left to right, rounding to float each time. The first product is taken as it is,
    // since adding it to 0.0f would turn a -0 into +0.
    auto dot = [&](std::uint32_t length) {
        float sum = 0.0f;
        for (std::uint32_t i = 0; i < length; ++i) {
            const float product = GuestProduct(at(0, i), at(1, i), same(i));
            sum = i == 0 ? product : static_cast<float>(sum + product);
        }
        return sum;
    };
    switch (opcode) {
        case 15:
            one_value(dot(4));
            return true;
        case 16:
            one_value(dot(3));
            return true;
        case 17:
            one_value(dot(2) + at(2, 0));
            return true;
        case 18:
            return RunCube(alu, result), true;
        case 19: {
            const UcodeOperand& source = operands[0];
            const std::uint32_t last = std::max(source.component_count, 1u) - 1;
            // Takes the maximum over the source components that the swizzle names, each once and
            // in x to w order. A swizzle of xxyy gives mask 0b0011. NMax passes over a NaN as long
            // as another component is a number.
            std::uint32_t referenced = 0;
            for (std::uint32_t c = 0; c < 4; ++c) {
                referenced |= 1u << (static_cast<std::uint32_t>(source.components[std::min(c, last)]) & 3);
            }
            bool any = false;
            float value = 0.0f;
            for (std::uint32_t c = 0; c < 4; ++c) {
                if (referenced & (1u << c)) {
                    float v = loaded[0].c[c];
                    v = source.is_absolute_value ? std::fabs(v) : v;
                    v = source.is_negated ? -v : v;
                    value = any ? NMax(value, v) : v;
                    any = true;
                }
            }
            one_value(value);
            return true;
        }
        case 20:
        case 21:
        case 22:
        case 23: {
            auto test = [&](float v) {
                switch (opcode) {
                    case 20: return v == 0.0f;
                    case 21: return !(v == 0.0f);
                    case 22: return v > 0.0f;
                    default: return v >= 0.0f;
                }
            };
            // The w components decide the predicate while x carries a nesting counter. With a.x =
            // 0 the result is 0 if the test passes and 1 if it fails. A counter already above zero
            // grows, so 2 becomes 3.
            predicate_ = at(0, 3) == 0.0f && test(at(1, 3));
            const float a = at(0, 0);
            one_value(Select(a == 0.0f && test(at(1, 0)), -1.0f, a) + 1.0f);
            return true;
        }
        case 24:
        case 25:
        case 26:
        case 27: {
            // In the compute form a kill kills nothing, but what was exported before it is stored.
            bool killed = false;
            for (std::uint32_t c = 0; c < 4; ++c) {
                const float x = at(0, c);
                const float y = at(1, c);
                killed |= opcode == 24 ? x == y : opcode == 25 ? x > y : opcode == 26 ? x >= y : !(x == y);
            }
            // One matching component is enough. The mask is the one RunExec keeps, so data
            // exported by this instruction is left out.
            if (killed) {
                ExportToMemory(export_data_before_instruction_);
            }
            one_value(0.0f);
            return true;
        }
        case 29:
            // Rounds w to the nearest address, then leaves the switch so that the loop below can
            // also produce the maximum for this opcode. The operands are already loaded, so the
            // new a0_ does not affect them.
            a0_ = AddressOf(at(0, 3) + 0.5f);
            break;
        default:
            break;
    }
    for (std::uint32_t c = 0; c < 4; ++c) {
        const float a = at(0, c);
        const float b = at(1, c);
        const float z = at(2, c);
        float& r = result.c[c];
        switch (opcode) {
            case 0: r = a + b; break;
            case 1: r = GuestProduct(a, b, same(c)); break;
            // A comparison with NaN is false, which selects b: the maximum of NaN and 1 is 1, but
            // that of 1 and NaN is NaN. The minimum below follows the same rule, so operand order
            // matters.
            case 2:
            case 29: r = same(c) ? a : Select(a >= b, a, b); break;
            case 3: r = same(c) ? a : Select(a < b, a, b); break;
            case 4: r = Select(a == b, 1.0f, 0.0f); break;
            case 5: r = Select(a > b, 1.0f, 0.0f); break;
            case 6: r = Select(a >= b, 1.0f, 0.0f); break;
            case 7: r = Select(!(a == b), 1.0f, 0.0f); break;
            case 8: r = a - std::floor(a); break;
            case 9: r = std::trunc(a); break;
            case 10: r = std::floor(a); break;
            // The product is rounded before z is added, so this is not a fused operation. Zero
            // times infinity counts as +0 and leaves z.
            case 11: r = GuestProduct(a, b, same(c)) + z; break;
            case 12: r = Select(a == 0.0f, b, z); break;
            case 13: r = Select(a >= 0.0f, b, z); break;
            case 14: r = Select(a > 0.0f, b, z); break;
            // Each component has its own formula: 1, a.y * b.y, a.z and b.w.
            case 28: r = c == 0 ? 1.0f : c == 1 ? GuestProduct(a, b, same(1)) : c == 2 ? a : b; break;
            default: break;
        }
    }
    return true;
}

// Picks the cube face by the axis of largest magnitude, with ties going to z, then y. The operand
// supplies z, x and y in components 0, 2 and 3. For x = 1, y = 2, z = -3 the result is (-2, -1,
// -6, 5): two face coordinates, twice the major axis and the face number.
void UcodeInterpreter::RunCube(const UcodeAlu& alu, Value4& result) const {
    const UcodeOperand& source = alu.vector_operands[0];
    const Value4 loaded = LoadOperand(source);
    const float z = OperandComponent(loaded, source, 0);
    const float x = OperandComponent(loaded, source, 2);
    const float y = OperandComponent(loaded, source, 3);
    const float ax = std::fabs(x), ay = std::fabs(y), az = std::fabs(z);
    if (az >= ax && az >= ay) {
        result.c = {-y, z < 0.0f ? -x : x, 2.0f * z, z < 0.0f ? 5.0f : 4.0f};
    } else if (ay >= ax) {
        result.c = {y < 0.0f ? -z : z, x, 2.0f * y, y < 0.0f ? 3.0f : 2.0f};
    } else {
        result.c = {-y, x < 0.0f ? z : -z, 2.0f * x, x < 0.0f ? 1.0f : 0.0f};
    }
}

// Evaluates the scalar half, which reads up to two components of one operand, or one component
// from each of two operands in the k and r_value forms. It may change the predicate or a0_ and may
// trigger the kill export.
bool UcodeInterpreter::RunScalar(const UcodeAlu& alu, float& result, bool& has_result, std::string& error) {
    const std::uint32_t opcode = alu.scalar_opcode;
    has_result = true;
    const UcodeOperand& operand = alu.scalar_operands[0];
    const Value4 loaded = LoadOperand(operand);
    const float a = OperandComponent(loaded, operand, 0);
    const float b = OperandComponent(loaded, operand, operand.component_count >= 2 ? 1 : 0);
    // b is a itself when the operand names the same component twice.
    const bool b_is_a = operand.components[0] == operand.components[operand.component_count >= 2 ? 1 : 0];
    const float ps = previous_scalar_;
    const UcodeOperand& k_operand = alu.scalar_operands[0];
    const UcodeOperand& r_operand = alu.scalar_operands[1];
    const float k = OperandComponent(LoadOperand(k_operand), k_operand, 0);
    const float r_value = OperandComponent(LoadOperand(r_operand), r_operand, 0);
    // The result is the inverse of the predicate, 0 for true and 1 for false, matching the counter
    // that the other predicate operations work on.
    auto flag = [&](bool p) {
        predicate_ = p;
        return p ? 0.0f : 1.0f;
    };
    float& r = result;
    switch (opcode) {
        case 0: r = a + b; break;
        case 1: r = a + ps; break;
        case 2: r = GuestProduct(a, b, b_is_a); break;
        case 3: r = GuestProduct(a, ps, false); break;
        case 4: {
            // The negated absolute value rejects infinity and NaN in one comparison. Any unusable
            // input gives -kFloatMax: a = 3, ps = 2, b = 1 yields 6, while b = 0 yields
            // -kFloatMax.
            const bool ps_usable = !(ps == -kFloatMax) && -std::fabs(ps) >= -kFloatMax;
            const bool b_usable = -std::fabs(b) >= -kFloatMax && b > 0.0f;
            r = ps_usable && b_usable ? GuestProduct(a, ps, false) : -kFloatMax;
            break;
        }
        case 5: r = b_is_a ? a : Select(a >= b, a, b); break;
        case 6: r = b_is_a ? a : Select(a < b, a, b); break;
        case 7: r = Select(a == 0.0f, 1.0f, 0.0f); break;
        case 8: r = Select(a > 0.0f, 1.0f, 0.0f); break;
        case 9: r = Select(a >= 0.0f, 1.0f, 0.0f); break;
        case 10: r = Select(!(a == 0.0f), 1.0f, 0.0f); break;
        case 11: r = a - std::floor(a); break;
        case 12: r = std::trunc(a); break;
        case 13: r = std::floor(a); break;
        case 14: r = std::exp2(a); break;
        case 15: r = std::log2(a) == -INFINITY ? -kFloatMax : std::log2(a); break;
        // Just the negative infinity from log2(0) is replaced. A negative input still gives NaN.
        case 16: r = std::log2(a); break;
        case 17: r = ClampInfinities(Reciprocal(a)); break;
        case 18: r = FlushInfinities(Reciprocal(a)); break;
        case 19: r = Reciprocal(a); break;
        case 20: r = ClampInfinities(InverseSqrt(a)); break;
        case 21: r = FlushInfinities(InverseSqrt(a)); break;
        case 22: r = InverseSqrt(a); break;
        case 23:
        case 24:
            // Opcode 23 rounds to the nearest address and 24 rounds down. Both also return the
            // maximum of a and b.
            a0_ = AddressOf(opcode == 23 ? a + 0.5f : a);
            r = b_is_a ? a : Select(a >= b, a, b);
            break;
        case 25: r = a - b; break;
        case 26: r = a - ps; break;
        case 27: r = flag(a == 0.0f); break;
        case 28: r = flag(!(a == 0.0f)); break;
        case 29: r = flag(a > 0.0f); break;
        case 30: r = flag(a >= 0.0f); break;
        // Inverts the innermost level of the counter: 1 becomes 0 with the predicate true, and 0
        // becomes 1 with it false. Deeper values such as 2 stay as they are, with the predicate
        // false.
        case 31:
            predicate_ = a == 1.0f;
            r = predicate_ ? 0.0f : Select(a == 0.0f, 1.0f, a);
            break;
        // Leaves one nesting level: 1 becomes 0 and sets the predicate, while 3 becomes 2 and
        // clears it because outer levels are still inactive.
        case 32: {
            const float d = a - 1.0f;
            predicate_ = d <= 0.0f;
            r = predicate_ ? 0.0f : d;
            break;
        }
        case 33:
            predicate_ = false;
            r = kFloatMax;
            break;
        // Rebuilds the predicate from a saved counter, where zero means active.
        case 34:
            predicate_ = a == 0.0f;
            r = predicate_ ? 0.0f : a;
            break;
        case 35:
        case 36:
        case 37:
        case 38:
        case 39: {
            // The compute form kills nothing; a kill stores what was exported before it.
            const bool killed = opcode == 35   ? a == 0.0f
                                : opcode == 36 ? a > 0.0f
                                : opcode == 37 ? a >= 0.0f
                                : opcode == 38 ? !(a == 0.0f)
                                               : a == 1.0f;
            if (killed) {
                ExportToMemory(export_data_before_instruction_);
            }
            r = 0.0f;
            break;
        }
        case 40: r = std::sqrt(a); break;
        case 42:
        case 43: r = GuestProduct(k, r_value, (IdenticalComponents(k_operand, r_operand) & 1) != 0); break;
        case 44:
        case 45: r = k + r_value; break;
        case 46:
        case 47: r = k - r_value; break;
        case 48: r = std::sin(a); break;
        case 49: r = std::cos(a); break;
        // No new value is produced, which makes RunAlu reuse the previous scalar.
        case kUcodeScalarRetainPrev: has_result = false; break;
        default:
            error = fmt::format("scalar operation {} is unknown", opcode);
            return false;
    }
    return true;
}

// Returns a mask of positions where both operands read the same value, for the product, minimum
// and maximum rules. Source, index, addressing and modifiers must all match. The same register
// read as xyzw and as xxzz gives 0b0101.
std::uint32_t UcodeInterpreter::IdenticalComponents(const UcodeOperand& a, const UcodeOperand& b) {
    if (a.storage_source != b.storage_source || a.storage_index != b.storage_index || a.addressing != b.addressing ||
        a.is_negated != b.is_negated || a.is_absolute_value != b.is_absolute_value) {
        return 0;
    }
    std::uint32_t mask = 0;
    for (std::uint32_t c = 0; c < 4; ++c) {
        const auto pick = [c](const UcodeOperand& o) { return o.components[std::min(c, std::max(o.component_count, 1u) - 1)]; };
        mask |= pick(a) == pick(b) ? 1u << c : 0;
    }
    return mask;
}

// Runs both halves of one instruction, then stores their results. The predicate is tested once at
// the start, so a change made by either half affects later instructions and not this one's stores.
bool UcodeInterpreter::RunAlu(const UcodeAlu& alu, std::string& error) {
    const UcodeVectorOpInfo& vector_info = kUcodeVectorOpInfo[alu.vector_opcode & 31];
    // An instruction with no writes and no state change returns before decoding operands, leaving
    // previous_scalar_ as it was.
    if (alu.scalar_opcode == kUcodeScalarRetainPrev && alu.vector_and_constant_result.UsedWriteMask() == 0 &&
        alu.scalar_result.UsedWriteMask() == 0 && vector_info.changed_state == 0) {
        return true;
    }
    if (alu.is_predicated && predicate_ != alu.predicate_condition) {
        return true;
    }
    // Both halves read their operands before either result is stored.
    Value4 vector{};
    bool has_vector = false;
    if (!RunVector(alu, vector, has_vector, error)) {
        return false;
    }
    float scalar = 0.0f;
    bool has_scalar = false;
    if (!RunScalar(alu, scalar, has_scalar, error)) {
        return false;
    }
    // A computed scalar becomes the previous scalar even when its write mask is empty, so later
    // instructions can use a result that was not stored anywhere.
    if (has_scalar) {
        previous_scalar_ = scalar;
    } else {
        scalar = previous_scalar_;
    }
    Value4 scalar_value;
    // The scalar is copied to all four components, so whichever one the result swizzle selects
    // finds it.
    scalar_value.c.fill(scalar);
    // The stream description is written only by the mad that adds a constant to it.
    const UcodeOperand& stream = alu.vector_operands[2];
    const bool export_address = alu.vector_opcode == kUcodeVectorMad &&
                                alu.vector_and_constant_result.UsedWriteMask() == 0xF &&
                                !alu.vector_and_constant_result.is_clamped &&
                                stream.storage_source == UcodeStorageSource::kConstantFloat &&
                                stream.addressing == UcodeAddressing::kStatic && stream.IsStandardSwizzle() &&
                                !stream.is_negated && !stream.is_absolute_value;
    StoreResult(alu.vector_and_constant_result, has_vector ? &vector : nullptr, export_address);
    // Stored second, so the scalar wins where both halves write the same register component.
    StoreResult(alu.scalar_result, &scalar_value);
    return true;
}

}  // namespace xenos_test
