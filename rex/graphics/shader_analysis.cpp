/*
 * Decodes a shader's microcode in one walk and records what it uses, along with a disassembly
 * listing. AnalyzeMicrocode wraps the caller's objects in an Analyzer and calls Run, which finds
 * where control flow ends, walks its instructions, follows execs into their slots and hands these
 * to the ALU, vertex or texture gatherer. The gatherers add bits and entries to the shared
 * UcodeAnalysis while the text grows in the scratch buffer. Totals and the spread of export writes
 * come last, since they need the finished walk. Malformed input ends the walk with an exception
 * that AnalyzeMicrocode turns into text.
 */
#include "rex/graphics/shader_analysis.h"

#include <algorithm>
#include <bit>

#include <fmt/format.h>

#include "rex/graphics/gpu_log.h"
#include "rex/graphics/ucode_disasm.h"

namespace rex::graphics {
namespace {

constexpr std::uint32_t kVertexFetchConstantCount = 96;

// Thrown inside the analysis only, to stop at the first malformed instruction.
struct MalformedMicrocode {
    // AnalyzeMicrocode returns this text as its result, so it must not be empty: an empty result
    // means success.
    std::string message;
};

// Takes the raw five-bit opcode field, so values without an enumerator can reach the default. A
// vertex fetch also gives false, which is why WalkExec tests for it first.
bool IsTextureOpcode(std::uint32_t opcode) {
    switch (static_cast<UcodeFetchOpcode>(opcode)) {
        case UcodeFetchOpcode::kTextureFetch:
        case UcodeFetchOpcode::kGetBorderColorFraction:
        case UcodeFetchOpcode::kGetComputedTexLod:
        case UcodeFetchOpcode::kGetGradients:
        case UcodeFetchOpcode::kGetWeights:
        case UcodeFetchOpcode::kSetTexLod:
        case UcodeFetchOpcode::kSetGradientsH:
        case UcodeFetchOpcode::kSetGradientsV:
            return true;
        default:
            return false;
    }
}

class Analyzer {
public:
    // Keeps references, so the microcode, buffer and analysis must outlive the object. The
    // analysis should arrive fresh, because the gatherers only set bits, raise bounds and append
    // entries, and would mix in earlier results.
    Analyzer(ShaderType type, const std::vector<std::uint32_t>& microcode, rex::string::StringBuffer& out,
             UcodeAnalysis& analysis)
        : type_(type), microcode_(microcode), out_(out), a_(analysis) {}

    void Run() {
        FindControlFlowBound();
        out_.Reset();
        for (std::uint32_t pair = 0; pair < a_.cf_pair_count; ++pair) {
            // Three words hold two control-flow instructions, so pair 2 is read from words 6 to 8.
            // The bound never exceeds the slot count, which keeps these indexes inside the
            // microcode.
            const UcodeSlot words = {microcode_[3 * pair], microcode_[3 * pair + 1], microcode_[3 * pair + 2]};
            for (std::uint32_t half = 0; half < 2; ++half) {
                WalkControlFlow(UcodeCfInstructionOfPair(words, half), pair, half);
            }
        }
        a_.disassembly = out_.to_string();

        UcodeConstantUsage& constants = a_.constants;
        // A float constant indexed at run time could be any of the 256, so all are marked used,
        // whatever the static operands have set.
        if (constants.float_dynamic_addressing) {
            constants.float_count = 256;
            constants.float_bitmap.fill(~std::uint64_t{0});
        } else {
            constants.float_count = 0;
            // Counts distinct constants, however often each is read: uses of 0, 3, 3 and 70 set
            // bits 0 and 3 of word 0 and bit 6 of word 1, giving 3.
            for (std::uint64_t bits : constants.float_bitmap) {
                constants.float_count += static_cast<std::uint32_t>(std::popcount(bits));
            }
        }
        if (!a_.cf_export_data.empty()) {
            SpreadExportDataWrites();
        }
    }

private:
    std::uint32_t SlotCount() const { return static_cast<std::uint32_t>(microcode_.size() / 3); }
    UcodeCfInstruction InstructionAt(std::uint32_t cf_index) const {
        const std::uint32_t pair = cf_index / 2;
        const UcodeSlot words = {microcode_[3 * pair], microcode_[3 * pair + 1], microcode_[3 * pair + 2]};
        return UcodeCfInstructionOfPair(words, cf_index & 1);
    }

    // Control flow comes first and the slots run by execs follow it, so the lowest slot named by
    // an exec marks the end. With 10 slots and execs naming 4 and then 3, the bound falls from 10
    // to 4 to 3, leaving pairs 0 to 2. The loop rereads the shrinking bound, so that instruction
    // slots are not decoded as control flow.
    void FindControlFlowBound() {
        a_.cf_pair_count = SlotCount();
        for (std::uint32_t pair = 0; pair < a_.cf_pair_count; ++pair) {
            for (std::uint32_t half = 0; half < 2; ++half) {
                const UcodeCfInstruction instruction = InstructionAt(2 * pair + half);
                const UcodeCfOpcode opcode = UcodeCfOpcodeOf(instruction);
                if (IsUcodeExecOpcode(opcode)) {
                    a_.cf_pair_count = std::min(a_.cf_pair_count, UcodeCfBits(instruction, 0, 12));
                } else if (opcode == UcodeCfOpcode::kLoopStart || opcode == UcodeCfOpcode::kLoopEnd ||
                           opcode == UcodeCfOpcode::kCondCall || opcode == UcodeCfOpcode::kCondJump) {
                    // Targets are flat control-flow indexes, not slots: 7 is the second half of
                    // pair 3. They are gathered ahead of the walk because a loop end can name an
                    // instruction listed before it.
                    a_.labels.insert(UcodeCfBits(instruction, 0, 13));
                }
            }
        }
    }

    void WalkControlFlow(UcodeCfInstruction instruction, std::uint32_t pair, std::uint32_t half) {
        const std::uint32_t cf_index = 2 * pair + half;
        if (a_.labels.count(cf_index)) {
            out_.AppendFormat("                label L{}\n", cf_index);
        }
        out_.AppendFormat("/* {:4d}.{} */ ", pair, half);
        const UcodeCfOpcode opcode = UcodeCfOpcodeOf(instruction);
        switch (opcode) {
            case UcodeCfOpcode::kNop:
                out_.Append("      cnop\n");
                break;
            case UcodeCfOpcode::kReturn:
                out_.Append("      ret\n");
                break;
            case UcodeCfOpcode::kMarkVertexFetchDone:
                break;
            case UcodeCfOpcode::kExec:
            case UcodeCfOpcode::kExecEnd:
                WalkExec(ParseExec(instruction, cf_index));
                break;
            case UcodeCfOpcode::kPredExec:
            case UcodeCfOpcode::kPredExecEnd:
                WalkExec(ParsePredExec(instruction, cf_index));
                break;
            case UcodeCfOpcode::kCondExec:
            case UcodeCfOpcode::kCondExecEnd:
            case UcodeCfOpcode::kCondExecPredClean:
            case UcodeCfOpcode::kCondExecPredCleanEnd: {
                const UcodeExec exec = ParseCondExec(instruction, cf_index);
                WalkExec(exec);
                MarkBoolConstant(exec.bool_constant_index);
                break;
            }
            case UcodeCfOpcode::kLoopStart: {
                const UcodeLoopStart loop = ParseLoopStart(instruction, cf_index);
                PrintUcode(out_, loop);
                a_.constants.loop_bitmap |= 1u << loop.loop_constant_index;
                break;
            }
            case UcodeCfOpcode::kLoopEnd: {
                const UcodeLoopEnd loop = ParseLoopEnd(instruction, cf_index);
                PrintUcode(out_, loop);
                a_.constants.loop_bitmap |= 1u << loop.loop_constant_index;
                break;
            }
            case UcodeCfOpcode::kCondCall: {
                const UcodeCall call = ParseCall(instruction, cf_index);
                PrintUcode(out_, call);
                // Only the conditional kind tests a bool constant; marking one for the other kinds
                // would report a constant that is not read.
                if (call.kind == UcodeExecKind::kConditional) {
                    MarkBoolConstant(call.bool_constant_index);
                }
                break;
            }
            case UcodeCfOpcode::kCondJump: {
                const UcodeJump jump = ParseJump(instruction, cf_index);
                PrintUcode(out_, jump);
                if (jump.kind == UcodeExecKind::kConditional) {
                    MarkBoolConstant(jump.bool_constant_index);
                }
                break;
            }
            case UcodeCfOpcode::kAlloc:
                PrintUcode(out_, ParseAlloc(instruction, cf_index, type_ == ShaderType::kVertex));
                break;
        }
    }

    void MarkBoolConstant(std::uint32_t index) { a_.constants.bool_bitmap[index / 32] |= 1u << (index % 32); }

    // Walks the consecutive slots of an exec, taking two bits of the sequence for each: the low
    // bit selects fetch over ALU, the next one asks for serialization. A sequence of 6 (binary
    // 0110) over two slots means a serialized ALU instruction, then a plain fetch.
    void WalkExec(const UcodeExec& exec) {
        PrintUcode(out_, exec);
        std::uint32_t sequence = exec.sequence;
        // The shift sits in the loop header so that the continue after an ALU slot still moves on
        // to the next two bits.
        for (std::uint32_t i = 0; i < exec.instruction_count; ++i, sequence >>= 2) {
            const std::uint32_t slot_index = exec.instruction_address + i;
            UcodeSlot slot;
            if (!ReadUcodeSlot(microcode_, slot_index, slot)) {
                throw MalformedMicrocode{fmt::format(
                    "the exec at control-flow index {} names slot {}, past the {} slots of the microcode",
                    exec.cf_index, slot_index, SlotCount())};
            }
            out_.AppendFormat("/* {:4d}   */ ", slot_index);
            if (sequence & 2) {
                out_.Append("         serialize\n             ");
            }
            if (!(sequence & 1)) {
                GatherAlu(slot, exec.cf_index);
                continue;
            }
            const std::uint32_t fetch_opcode = slot[0] & 31;
            if (fetch_opcode == static_cast<std::uint32_t>(UcodeFetchOpcode::kVertexFetch)) {
                GatherVertexFetch(slot, slot_index, exec.cf_index);
            } else if (IsTextureOpcode(fetch_opcode)) {
                GatherTextureFetch(slot);
            } else {
                throw MalformedMicrocode{
                    fmt::format("the fetch in slot {} of the exec at control-flow index {} has the unknown opcode {}",
                                slot_index, exec.cf_index, fetch_opcode)};
            }
        }
    }

    // Keeps the bound one past the highest register named directly, so register 5 gives 6. A
    // relatively addressed register has no index known here and only raises the flag that makes
    // the translator enlarge its count.
    void GatherRegister(UcodeAddressing addressing, std::uint32_t index) {
        if (addressing != UcodeAddressing::kStatic) {
            a_.register_dynamic_addressing = true;
        } else {
            a_.register_bound = std::max(a_.register_bound, index + 1);
        }
    }

    void GatherOperand(const UcodeOperand& operand) {
        switch (operand.storage_source) {
            case UcodeStorageSource::kRegister:
                GatherRegister(operand.addressing, operand.storage_index);
                break;
            case UcodeStorageSource::kConstantFloat:
                if (operand.addressing != UcodeAddressing::kStatic) {
                    a_.constants.float_dynamic_addressing = true;
                } else {
                    a_.constants.float_bitmap[operand.storage_index / 64] |= std::uint64_t{1}
                                                                             << (operand.storage_index % 64);
                }
                break;
            case UcodeStorageSource::kVertexFetchConstant:
                a_.constants.vertex_fetch_bitmap[operand.storage_index / 32] |= 1u << (operand.storage_index % 32);
                break;
            case UcodeStorageSource::kTextureFetchConstant:
                break;
        }
    }

    // A fetch whose write mask keeps no component touches no register, so it must not raise the
    // bound.
    void GatherFetchResult(const UcodeResult& result) {
        if (result.UsedWriteMask() != 0) {
            GatherRegister(result.addressing, result.storage_index);
        }
    }

    void GatherAluResult(const UcodeResult& result, std::uint32_t cf_index) {
        const std::uint32_t used = result.UsedWriteMask();
        if (used == 0) {
            return;
        }
        switch (result.storage_target) {
            case UcodeStorageTarget::kRegister:
                GatherRegister(result.addressing, result.storage_index);
                break;
            case UcodeStorageTarget::kInterpolator:
                a_.interpolators_written |= 1u << result.storage_index;
                break;
            case UcodeStorageTarget::kPointSizeEdgeFlagKillVertex:
                // Here the component mask itself is stored, because the components stand for
                // separate outputs; the bitmaps of the other targets use the storage index.
                a_.point_size_edge_flag_kill_vertex_written |= used;
                break;
            case UcodeStorageTarget::kExportData:
                a_.export_data_written |= static_cast<std::uint8_t>(1u << result.storage_index);
                // Created on the first export write, with two entries for each pair. This relies
                // on the pair count being final, as it is once FindControlFlowBound has returned.
                if (a_.cf_export_data.empty()) {
                    a_.cf_export_data.resize(std::size_t{2} * a_.cf_pair_count);
                }
                a_.cf_export_data[cf_index].written_by |= static_cast<std::uint8_t>(1u << result.storage_index);
                break;
            case UcodeStorageTarget::kColor:
                a_.color_targets_written |= 1u << result.storage_index;
                break;
            case UcodeStorageTarget::kDepth:
                a_.writes_depth = true;
                break;
            default:
                break;
        }
    }

    void GatherAlu(const UcodeSlot& slot, std::uint32_t cf_index) {
        const UcodeAlu alu = ParseAluInstruction(slot, type_);
        PrintUcode(out_, alu);
        if ((kUcodeVectorOpInfo[alu.vector_opcode].changed_state | kUcodeScalarOpInfo[alu.scalar_opcode].changed_state) &
            kUcodeMayKillPixel) {
            a_.kills_pixels = true;
        }
        GatherAluResult(alu.vector_and_constant_result, cf_index);
        GatherAluResult(alu.scalar_result, cf_index);
        for (std::uint32_t i = 0; i < alu.vector_operand_count; ++i) {
            GatherOperand(alu.vector_operands[i]);
        }
        for (std::uint32_t i = 0; i < alu.scalar_operand_count; ++i) {
            GatherOperand(alu.scalar_operands[i]);
        }
        if (alu.vector_and_constant_result.storage_target == UcodeStorageTarget::kExportAddress) {
            const std::uint32_t stream = alu.MemExportStreamConstant();
            // The all-ones value means that no constant could be extracted. That is logged, and
            // the analysis goes on without the stream.
            if (stream != 0xFFFFFFFFu) {
                a_.memexport_stream_constants.insert(stream);
            } else {
                GpuLogError(
                    "ShaderTranslator::GatherAluInstructionInformation: Couldn't extract memexport stream constant "
                    "index");
            }
        }
    }

    void GatherVertexFetch(const UcodeSlot& slot, std::uint32_t slot_index, std::uint32_t cf_index) {
        UcodeVertexFetch fetch;
        // A true result marks a full fetch, kept to complete the shorter ones after it. A shorter
        // one must not replace it, or the next would lose the fields it inherits; slots must
        // therefore be parsed in walk order.
        if (ParseVertexFetch(slot, previous_full_fetch_, fetch)) {
            previous_full_fetch_ = slot;
        }
        PrintUcode(out_, fetch);
        const std::uint32_t constant = fetch.operands[1].storage_index;
        // Register 31 with entry 3 names a constant past the last one.
        if (constant >= kVertexFetchConstantCount) {
            throw MalformedMicrocode{fmt::format(
                "the vertex fetch in slot {} of the exec at control-flow index {} reads vertex fetch constant {}, "
                "past the {} constants",
                slot_index, cf_index, constant, kVertexFetchConstantCount)};
        }
        GatherFetchResult(fetch.result);
        GatherOperand(fetch.operands[0]);
        // The range check above must come first: constant 95 lies in word 2 of the bitmap, while
        // 96 would index word 3.
        GatherOperand(fetch.operands[1]);
        // A fetch that delivers no component still counts as reading its constant and source
        // register, but adds no attribute.
        if (fetch.result.UsedComponents() == 0) {
            return;
        }
        // Attributes are grouped by fetch constant, and bindings are numbered by first use:
        // fetches of 95, 94 and 95 give binding 0 with two attributes and binding 1 with one.
        auto binding = std::find_if(a_.vertex_bindings.begin(), a_.vertex_bindings.end(),
                                    [&](const UcodeVertexBinding& b) { return b.fetch_constant == constant; });
        if (binding == a_.vertex_bindings.end()) {
            UcodeVertexBinding added;
            added.binding_index = static_cast<std::int32_t>(a_.vertex_bindings.size());
            added.fetch_constant = constant;
            added.stride_words = fetch.attributes.stride;
            a_.vertex_bindings.push_back(std::move(added));
            // The push may have moved the vector's storage, so the iterator has to be taken again.
            binding = a_.vertex_bindings.end() - 1;
        }
        binding->attributes.push_back(fetch);
    }

    // Adds one entry per fetch that reads a texture constant, while entries on the same constant
    // share a binding index. Fetches of constants 0, 1 and 0 give three entries with indexes 0, 1
    // and 0.
    void GatherTextureFetch(const UcodeSlot& slot) {
        UcodeTextureFetch fetch;
        ParseTextureFetch(slot, fetch);
        PrintUcode(out_, fetch);
        GatherFetchResult(fetch.result);
        for (std::uint32_t i = 0; i < fetch.operand_count; ++i) {
            GatherOperand(fetch.operands[i]);
        }
        if (fetch.result.UsedComponents() != 0) {
            a_.uses_texture_fetch_results = true;
        }
        const auto opcode = static_cast<UcodeFetchOpcode>(fetch.opcode);
        // These opcodes set state for later fetches and name no texture, so they stop before the
        // binding step; their operands are already counted.
        if (opcode == UcodeFetchOpcode::kSetTexLod || opcode == UcodeFetchOpcode::kSetGradientsH ||
            opcode == UcodeFetchOpcode::kSetGradientsV) {
            return;
        }
        const std::uint32_t constant = fetch.operands[1].storage_index;
        std::int32_t binding_index = -1;
        for (const UcodeTextureBinding& binding : a_.texture_bindings) {
            if (binding.fetch_constant == constant) {
                binding_index = binding.binding_index;
                break;
            }
        }
        if (binding_index < 0) {
            // A separate counter is needed because the list also grows on repeated constants, so
            // its size would skip numbers.
            binding_index = next_texture_binding_++;
        }
        a_.texture_bindings.push_back(UcodeTextureBinding{binding_index, constant, fetch});
    }

    // For every control-flow instruction, the eM registers that may already hold written values when
    // it starts, and those that may hold them at the end: each writer's mask walked along the
    // control-flow successors.
    void SpreadExportDataWrites() {
        const std::uint32_t cf_count = 2 * a_.cf_pair_count;
        std::vector<std::uint32_t> work;
        for (std::uint32_t start = 0; start < cf_count; ++start) {
            const UcodeCfInstruction start_instruction = InstructionAt(start);
            // A call counts as writing everything the shader exports anywhere. The walk stops at a
            // return instead of going back to the caller, so this mask stands in for whatever the
            // called code wrote.
            const std::uint8_t g = UcodeCfOpcodeOf(start_instruction) == UcodeCfOpcode::kCondCall
                                       ? a_.export_data_written
                                       : a_.cf_export_data[start].written_by;
            if (g == 0) {
                continue;
            }
            work.assign(1, start);
            // The start's own write does not count as written before it, so the first visit leaves
            // its mask alone. If a loop leads back here, the second visit does set it.
            bool first = true;
            while (!work.empty()) {
                const std::uint32_t h = work.back();
                work.pop_back();
                // Running or jumping past the last instruction ends the shader.
                if (h >= cf_count) {
                    a_.export_data_at_end |= g;
                    first = false;
                    continue;
                }
                std::uint8_t& before = a_.cf_export_data[h].written_before;
                // Bits already present were carried onward from here by an earlier visit, so this
                // path can stop. Each later visit that continues adds a bit to an eight-bit mask,
                // which makes loops terminate.
                if ((before & g) == g) {
                    first = false;
                    continue;
                }
                if (!first) {
                    before |= g;
                }
                first = false;
                const UcodeCfInstruction instruction = InstructionAt(h);
                const std::uint32_t address = UcodeCfBits(instruction, 0, 13);
                switch (UcodeCfOpcodeOf(instruction)) {
                    case UcodeCfOpcode::kExecEnd:
                        a_.export_data_at_end |= g;
                        break;
                    // If the condition fails, execution goes on to the next instruction, so both
                    // outcomes are recorded.
                    case UcodeCfOpcode::kCondExecEnd:
                    case UcodeCfOpcode::kPredExecEnd:
                    case UcodeCfOpcode::kCondExecPredCleanEnd:
                        a_.export_data_at_end |= g;
                        work.push_back(h + 1);
                        break;
                    case UcodeCfOpcode::kReturn:
                    // An alloc receives the mask in its own entry but passes nothing on, so the
                    // instructions after it start afresh on this path.
                    case UcodeCfOpcode::kAlloc:
                        break;
                    case UcodeCfOpcode::kLoopStart:
                    case UcodeCfOpcode::kLoopEnd:
                    case UcodeCfOpcode::kCondCall:
                        work.push_back(address);
                        work.push_back(h + 1);
                        break;
                    case UcodeCfOpcode::kCondJump:
                        work.push_back(address);
                        if (ParseJump(instruction, h).kind != UcodeExecKind::kUnconditional) {
                            work.push_back(h + 1);
                        }
                        break;
                    default:
                        work.push_back(h + 1);
                        break;
                }
            }
        }
    }

    const ShaderType type_;
    const std::vector<std::uint32_t>& microcode_;
    rex::string::StringBuffer& out_;
    UcodeAnalysis& a_;
    UcodeSlot previous_full_fetch_{};
    std::int32_t next_texture_binding_ = 0;
};

}  // namespace

// Only malformed microcode becomes a returned text; other exceptions, such as a failed allocation,
// pass to the caller.
std::string AnalyzeMicrocode(ShaderType type, const std::vector<std::uint32_t>& microcode,
                             rex::string::StringBuffer& scratch, UcodeAnalysis& analysis) {
    try {
        Analyzer(type, microcode, scratch, analysis).Run();
    } catch (const MalformedMicrocode& malformed) {
        return malformed.message;
    }
    return {};
}

}  // namespace rex::graphics
