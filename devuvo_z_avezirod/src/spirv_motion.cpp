/*
 * Builds a module whose new entry point calls the shader's own entry function twice, first with a
 * Private flag set, so that its float constants come from a second Uniform block, then with the
 * flag cleared. A first walk over the words gathers ids into VertexShaderLayout, CheckLayout turns
 * them into VariantInputs or refuses, and a second walk feeds VariantWriter, which sorts the
 * instructions into sections and rewrites the reads of the constants. Finish must come last: it
 * appends the new declarations and entry, then joins the sections. New ids start at the old id
 * bound, so existing ids keep their numbers. A refusal at any stage gives an empty vector.
 */
#include "spirv_motion.h"

#include <glslang/SPIRV/spirv.hpp>

#include <algorithm>
#include <optional>
#include <unordered_map>
#include <unordered_set>

#include "spirv_passes.h"
#include "spirv_words.h"

namespace devuvo_z_avezirod {
namespace {

constexpr char kFloatConstantsVariable[] = "xe_uniform_float_constants";

// What the variant is built from, gathered in one walk over the whole module. Where the module has
// several instructions of a kind, the last one counts, except for the int type, where the first does.
struct VertexShaderLayout {
    std::uint32_t float_constants = 0;  // the variable named xe_uniform_float_constants
    // The id of the entry function, not of the entry point's name; 0 stands for none, because 0 is
    // not a valid SPIR-V id.
    std::uint32_t entry = 0;
    SpirvIdMap function_types;  // function -> its OpTypeFunction
    std::uint32_t type_void = 0;
    std::uint32_t type_bool = 0;
    std::uint32_t type_int = 0;
    std::uint32_t type_vec4 = 0;
    std::unordered_set<std::uint32_t> float32_types;
    std::uint32_t per_vertex_struct = 0;
    std::uint32_t position_member = 0;
    SpirvIdMap pointer_storage;  // pointer type -> storage class
    SpirvIdMap pointer_pointee;  // pointer type -> pointee
    SpirvIdMap struct_member_counts;
    SpirvIdMap struct_first_members;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> variables;  // id, pointer type
    SpirvIdMap sets;
    SpirvIdMap bindings;
    SpirvIdMap locations;

    // Word 0 holds the opcode, so in[1] is the first operand. The size is checked before operands
    // are read, so a short instruction is skipped instead of being read past its end.
    void Gather(std::span<const std::uint32_t> in) {
        const std::size_t size = in.size();
        switch (SpirvOpcode(in)) {
            case spv::OpName:
                // The constants are found by their debug name alone: in a module stripped of its
                // OpNames the id stays 0 and CheckLayout refuses it.
                if (size >= 3 && SpirvLiteralString(in, 2) == kFloatConstantsVariable)
                    float_constants = in[1];
                break;
            case spv::OpEntryPoint:
                if (size >= 3)
                    entry = in[2];
                break;
            case spv::OpFunction:
                if (size >= 5)
                    function_types[in[2]] = in[4];
                break;
            case spv::OpTypeVoid:
                if (size >= 2)
                    type_void = in[1];
                break;
            case spv::OpTypeBool:
                if (size >= 2)
                    type_bool = in[1];
                break;
            case spv::OpTypeInt:
                // Only the width is compared, so a signed or an unsigned type will do; it serves
                // for one constant, the index of the Position member.
                if (size >= 3 && in[2] == 32 && type_int == 0)
                    type_int = in[1];
                break;
            case spv::OpTypeFloat:
                if (size >= 3 && in[2] == 32)
                    float32_types.insert(in[1]);
                break;
            case spv::OpTypeVector:
                // SPIR-V declares a type before its uses, so the float's id is already in the set
                // when the vector comes. The set keeps four-component vectors of other widths out.
                if (size >= 4 && in[3] == 4 && float32_types.count(in[2]) != 0)
                    type_vec4 = in[1];
                break;
            case spv::OpTypeStruct:
                if (size >= 2) {
                    // The words after the opcode and the struct's id are its member types, so a
                    // size of 3 means one member, the only count CheckLayout accepts for the
                    // constants' block.
                    struct_member_counts[in[1]] = static_cast<std::uint32_t>(size - 2);
                    if (size >= 3)
                        struct_first_members[in[1]] = in[2];
                }
                break;
            case spv::OpTypePointer:
                if (size >= 4) {
                    pointer_storage[in[1]] = in[2];
                    pointer_pointee[in[1]] = in[3];
                }
                break;
            case spv::OpVariable:
                // OpVariable has its pointer type before its own id; the pair is stored the other
                // way round.
                if (size >= 4)
                    variables.emplace_back(in[2], in[1]);
                break;
            case spv::OpDecorate:
                if (size >= 4) {
                    if (in[2] == spv::DecorationDescriptorSet)
                        sets[in[1]] = in[3];
                    if (in[2] == spv::DecorationBinding)
                        bindings[in[1]] = in[3];
                    if (in[2] == spv::DecorationLocation)
                        locations[in[1]] = in[3];
                }
                break;
            case spv::OpMemberDecorate:
                // Position is looked for as a decoration of a struct member. A shader that
                // decorates a plain variable with it leaves per_vertex_struct at 0 and gets no
                // variant.
                if (size >= 5 && in[3] == spv::DecorationBuiltIn && in[4] == spv::BuiltInPosition) {
                    per_vertex_struct = in[1];
                    position_member = in[2];
                }
                break;
            default:
                break;
        }
    }

    bool IsOutputPointer(std::uint32_t pointer) const {
        return SpirvFind(pointer_storage, pointer) == static_cast<std::uint32_t>(spv::StorageClassOutput);
    }
};

// The new ids, as offsets from the module's id bound K.
enum NewId : std::uint32_t {
    kPreviousBlock,  // the struct of the previous constants
    kPreviousBlockPointer,
    kPreviousConstants,  // their Uniform variable
    kFlagPointer,
    kTrue,
    kFalse,
    kFlag,  // Private: set while the shader runs with the previous constants
    kOutputPointer,
    kPreviousOutput,
    kCurrentOutput,
    kPositionIndex,  // the per-vertex struct's Position member
    kNewEntry,
    // With K = 100 the fixed ids are 100 to 111 and this is 112. A new fixed id has to be listed
    // above this line, or it would collide with the first id handed out from next_.
    kFirstFree,  // results of the rewritten reads and of the new entry function start here
};

// The range covers the source instructions, OpString, OpName and OpMemberName. OpLine is the next
// number up and stays out, because it may stand among declarations and inside functions.
bool IsDebugInstruction(std::uint32_t opcode) {
    return opcode >= spv::OpSourceContinued && opcode <= spv::OpString;
}

// The opcodes tested one by one are numbered far outside the range of the core decorations, yet
// belong in the same section.
bool IsAnnotation(std::uint32_t opcode) {
    return (opcode >= spv::OpDecorate && opcode <= spv::OpGroupMemberDecorate) || opcode == spv::OpDecorateId ||
           opcode == spv::OpDecorateString || opcode == spv::OpMemberDecorateString;
}

// What the variant is made of, once the shader is known to have all of it.
struct VariantInputs {
    std::uint32_t float_constants = 0;
    std::uint32_t member_type = 0;  // of the float-constants block's one member
    std::uint32_t set = 0;
    std::uint32_t binding = 0;  // of the new block: after the highest binding in the set
    std::uint32_t entry = 0;
    // The new entry function is declared with this same type, so no function type has to be added.
    std::uint32_t entry_type = 0;
    std::uint32_t per_vertex_output = 0;
    std::uint32_t position_member = 0;
    std::uint32_t type_void = 0, type_bool = 0, type_int = 0, type_vec4 = 0;
    std::uint32_t previous_location = 0, current_location = 0;
};

// Returns a value only when the parts tested here are present, which lets VariantWriter use the
// ids without testing them again.
std::optional<VariantInputs> CheckLayout(const VertexShaderLayout& layout, std::uint32_t previous_location,
                                         std::uint32_t current_location) {
    VariantInputs inputs;
    inputs.float_constants = layout.float_constants;
    std::optional<std::uint32_t> f_pointer;
    for (const auto& [id, pointer] : layout.variables) {
        // A name may point at anything; f_pointer stays empty unless a variable really has that
        // id.
        if (id == inputs.float_constants) {
            f_pointer = pointer;
        }
        // The remaining tests concern outputs only. Inputs number their locations separately, so
        // an input at one of the two locations is no clash.
        if (!layout.IsOutputPointer(pointer)) {
            continue;
        }
        if (layout.per_vertex_struct != 0 && SpirvFind(layout.pointer_pointee, pointer) == layout.per_vertex_struct) {
            inputs.per_vertex_output = id;
        }
        // An output without a Location gives an empty optional, which equals neither number.
        const std::optional<std::uint32_t> location = SpirvFind(layout.locations, id);
        if (location == previous_location || location == current_location) {
            return std::nullopt;
        }
    }
    // The copied access chains keep their result type, a pointer into the original's storage
    // class. The new block is a Uniform variable, so the original has to be one too.
    if (inputs.float_constants == 0 || !f_pointer ||
        SpirvFind(layout.pointer_storage, *f_pointer) != static_cast<std::uint32_t>(spv::StorageClassUniform)) {
        return std::nullopt;
    }
    const std::optional<std::uint32_t> block = SpirvFind(layout.pointer_pointee, *f_pointer);
    const std::optional<std::uint32_t> set = SpirvFind(layout.sets, inputs.float_constants);
    const std::optional<std::uint32_t> entry_type = SpirvFind(layout.function_types, layout.entry);
    // The new block repeats a single member at offset 0, so a block with more members could not be
    // mirrored. The scalar and vector types must exist already and are reused, since SPIR-V
    // forbids declaring the same one twice.
    if (!block || SpirvFind(layout.struct_member_counts, *block) != 1u || !set || inputs.per_vertex_output == 0 ||
        layout.entry == 0 || !entry_type || layout.type_void == 0 || layout.type_bool == 0 || layout.type_vec4 == 0 ||
        layout.type_int == 0) {
        return std::nullopt;
    }
    // The lookup cannot fail: a member count of 1 means that Gather saw a third word and stored it
    // as the first member.
    inputs.member_type = layout.struct_first_members.at(*block);
    inputs.set = *set;
    for (const auto& [id, id_set] : layout.sets) {
        const std::optional<std::uint32_t> id_binding = SpirvFind(layout.bindings, id);
        if (id_set == inputs.set && id_binding) {
            // Bindings 0, 1 and 4 in the set give 5: gaps are not filled, and bindings of other
            // sets do not count.
            inputs.binding = std::max(inputs.binding, *id_binding + 1);
        }
    }
    inputs.entry = layout.entry;
    inputs.entry_type = *entry_type;
    inputs.position_member = layout.position_member;
    inputs.type_void = layout.type_void;
    inputs.type_bool = layout.type_bool;
    inputs.type_int = layout.type_int;
    inputs.type_vec4 = layout.type_vec4;
    inputs.previous_location = previous_location;
    inputs.current_location = current_location;
    return inputs;
}

// Whether word `index` of an instruction in a function is a literal number rather than an id: a
// literal that equals the float constants' id (an extended instruction's number, an index, a line) is
// no use of them.
bool IsLiteralWord(std::uint32_t opcode, std::size_t index) {
    switch (opcode) {
        // Words are counted with the opcode word as 0: the type is 1, the result 2, the
        // instruction set 3 and the instruction's number 4; the arguments from 5 on are ids.
        case spv::OpExtInst: return index == 4;
        case spv::OpCompositeExtract: return index >= 4;
        case spv::OpCompositeInsert:
        case spv::OpVectorShuffle: return index >= 5;
        case spv::OpLoad: return index >= 4;   // memory operands
        case spv::OpStore: return index >= 3;  // memory operands
        case spv::OpSelectionMerge: return index == 2;
        case spv::OpLoopMerge: return index >= 3;
        // Words 1 and 2 are the selector and the default label. With one-word case values, the
        // values then lie at 3, 5, 7 and their labels at 4, 6, 8.
        case spv::OpSwitch: return index >= 3 && (index - 3) % 2 == 0;  // the case values before their labels
        case spv::OpLine: return index >= 2;
        // A literal of an opcode not listed is taken for an id. If it happens to equal a watched
        // id the shader is refused, so the error falls on the side of no variant, not of a missed
        // use.
        default: return false;
    }
}

// Writes the variant while the shader's instructions are walked once more, section by section in the
// order of the final module.
class VariantWriter {
public:
    VariantWriter(const VariantInputs& inputs, std::uint32_t bound) : in_(inputs), bound_(bound) {}

    // False when the shader uses its float constants other than through access chains that are
    // loaded: such a use would read the current frame's values in both runs.
    bool Add(std::span<const std::uint32_t> instruction) {
        // The flag stays set from the first OpFunction on, because a SPIR-V module ends with its
        // functions; later instructions such as OpLabel or OpLoad then go the right way.
        in_functions_ = in_functions_ || SpirvOpcode(instruction) == spv::OpFunction;
        if (!in_functions_) {
            AddDeclaration(instruction);
            return true;
        }
        return AddToFunctions(instruction);
    }

    // Has its final answer only after the whole module has gone through Add. Without a copied
    // chain nothing would read the previous constants, and both runs would compute the same thing.
    bool ReadsFloatConstants() const { return !chains_.empty(); }

    // Call it once, after the last Add: it appends to the sections, so a second call would declare
    // the new ids again.
    std::vector<std::uint32_t> Finish(const std::uint32_t* header) {
        AddNewDeclarations();
        AddNewEntry();
        std::vector<std::uint32_t> result(header, header + kSpirvHeaderWords);
        // Header word 3 is the id bound, one above the highest id in use. It is taken from next_
        // only now, after AddNewEntry has drawn its ids.
        result[3] = next_;
        // This is the order SPIR-V prescribes for the sections of a module; a validator rejects,
        // for example, a decoration that follows a type.
        for (const std::vector<std::uint32_t>* section :
             {&preamble_, &debug_, &processed_, &annotations_, &declarations_, &functions_}) {
            result.insert(result.end(), section->begin(), section->end());
        }
        return result;
    }

private:
    std::uint32_t Id(NewId offset) const { return bound_ + offset; }

    void AddDeclaration(std::span<const std::uint32_t> instruction) {
        const std::uint32_t opcode = SpirvOpcode(instruction);
        // Without the opcode word the positions shift down by one: the entry function, in[2] in
        // Gather, is operands[1] here.
        std::vector<std::uint32_t> operands(instruction.begin() + 1, instruction.end());
        if (opcode == spv::OpEntryPoint && operands.size() >= 2 && operands[1] == in_.entry) {
            // SPIR-V does not allow an OpFunctionCall to target an entry point. Moving the entry
            // point to the new function turns the old one into an ordinary function that can be
            // called twice.
            operands[1] = Id(kNewEntry);
            // The interface list ends the instruction, so the variables can be appended. From
            // SPIR-V 1.4 on it has to name the global variables the entry uses in any storage
            // class, not just inputs and outputs.
            operands.insert(operands.end(),
                            {Id(kPreviousConstants), Id(kFlag), Id(kPreviousOutput), Id(kCurrentOutput)});
        } else if ((opcode == spv::OpExecutionMode || opcode == spv::OpExecutionModeId) && !operands.empty() &&
                   operands[0] == in_.entry) {
            // Execution modes refer to the entry function by id and have to move along with the
            // entry point.
            operands[0] = Id(kNewEntry);
        }
        // What no test recognises lands in declarations: types, constants, global variables and
        // lines between them. Within a section the original order is kept, so definitions still
        // precede their uses.
        std::vector<std::uint32_t>& section = SpirvIsPreamble(opcode)            ? preamble_
                                              : IsDebugInstruction(opcode)       ? debug_
                                              : opcode == spv::OpModuleProcessed ? processed_
                                              : IsAnnotation(opcode)             ? annotations_
                                                                                 : declarations_;
        SpirvEmitInstruction(section, opcode, operands);
    }

    // A chain on the constants is doubled, a load through such a chain becomes two loads and a
    // select, and the rest is copied unchanged. It returns false at a use of the constants that it
    // cannot redirect.
    bool AddToFunctions(std::span<const std::uint32_t> instruction) {
        const std::uint32_t opcode = SpirvOpcode(instruction);
        const std::size_t size = instruction.size();
        if ((opcode == spv::OpAccessChain || opcode == spv::OpInBoundsAccessChain) && size >= 4 &&
            instruction[3] == in_.float_constants) {
            // The same chain on the previous constants.
            functions_.insert(functions_.end(), instruction.begin(), instruction.end());
            // Operand 0, the pointer type, and the indices stay as they are, since both blocks
            // have the same member type; only the result id and the base variable change.
            std::vector<std::uint32_t> operands(instruction.begin() + 1, instruction.end());
            operands[1] = next_;
            operands[2] = Id(kPreviousConstants);
            SpirvEmitInstruction(functions_, opcode, operands);
            chains_[instruction[2]] = next_++;
            return true;
        }
        // A chain precedes its loads in block order, so it is already in the map when they come.
        if (opcode == spv::OpLoad && size >= 4 && chains_.count(instruction[3]) != 0) {
            // Both values are loaded and the flag picks one; the select keeps the load's id for its users.
            const std::uint32_t type = instruction[1];
            // With next_ at 120 the loads get 120 and 121, the flag's value 122, and the next free
            // id is 123.
            const std::uint32_t current = next_, previous = next_ + 1, flag = next_ + 2;
            std::vector<std::uint32_t> operands = {type, current, instruction[3]};
            operands.insert(operands.end(), instruction.begin() + 4, instruction.end());  // memory operands
            SpirvEmitInstruction(functions_, spv::OpLoad, operands);
            operands[1] = previous;
            operands[2] = chains_[instruction[3]];
            SpirvEmitInstruction(functions_, spv::OpLoad, operands);
            SpirvEmitInstruction(functions_, spv::OpLoad, {in_.type_bool, flag, Id(kFlag)});
            // OpSelect takes its first object when the condition is true, so a set flag gives the
            // previous value. A single bool choosing between whole vectors needs SPIR-V 1.4, which
            // the version check ensures.
            SpirvEmitInstruction(functions_, spv::OpSelect, {type, instruction[2], flag, previous, current});
            next_ += 3;
            return true;
        }
        bool other_use = false;
        // Starts at 1 to skip the opcode word. Among the uses caught are the variable or a chain
        // passed to a function, and a further access chain built on an earlier chain.
        for (std::size_t i = 1; i < size && !other_use; ++i) {
            other_use = !IsLiteralWord(opcode, i) &&
                        (instruction[i] == in_.float_constants || chains_.count(instruction[i]) != 0);
        }
        if (other_use) {
            return false;
        }
        functions_.insert(functions_.end(), instruction.begin(), instruction.end());
        return true;
    }

    // Runs after the walk, so the new declarations land behind the module's own types, which they
    // refer to.
    void AddNewDeclarations() {
        SpirvEmitName(debug_, Id(kPreviousBlock), kSpirvPreviousFloatConstantsBlock);
        SpirvEmitName(debug_, Id(kPreviousConstants), kSpirvPreviousFloatConstantsVariable);
        SpirvEmitName(debug_, Id(kPreviousOutput), kSpirvMotionPreviousOutput);
        SpirvEmitName(debug_, Id(kCurrentOutput), kSpirvMotionCurrentOutput);

        std::vector<std::uint32_t>& a = annotations_;
        // A Uniform struct needs the Block decoration and an offset for its member. The member's
        // type is shared with the original block, so decorations on that type hold here too.
        SpirvEmitInstruction(a, spv::OpDecorate, {Id(kPreviousBlock), spv::DecorationBlock});
        SpirvEmitInstruction(a, spv::OpMemberDecorate, {Id(kPreviousBlock), 0, spv::DecorationOffset, 0});
        SpirvEmitInstruction(a, spv::OpDecorate, {Id(kPreviousConstants), spv::DecorationDescriptorSet, in_.set});
        SpirvEmitInstruction(a, spv::OpDecorate, {Id(kPreviousConstants), spv::DecorationBinding, in_.binding});
        SpirvEmitInstruction(a, spv::OpDecorate, {Id(kPreviousOutput), spv::DecorationLocation, in_.previous_location});
        SpirvEmitInstruction(a, spv::OpDecorate, {Id(kCurrentOutput), spv::DecorationLocation, in_.current_location});

        std::vector<std::uint32_t>& d = declarations_;
        SpirvEmitInstruction(d, spv::OpTypeStruct, {Id(kPreviousBlock), in_.member_type});
        SpirvEmitInstruction(d, spv::OpTypePointer,
                             {Id(kPreviousBlockPointer), spv::StorageClassUniform, Id(kPreviousBlock)});
        SpirvEmitInstruction(d, spv::OpVariable,
                             {Id(kPreviousBlockPointer), Id(kPreviousConstants), spv::StorageClassUniform});
        // Unlike scalar and vector types, pointer types may be declared twice, so it does not
        // matter if the module already has an equal one.
        SpirvEmitInstruction(d, spv::OpTypePointer, {Id(kFlagPointer), spv::StorageClassPrivate, in_.type_bool});
        SpirvEmitInstruction(d, spv::OpConstantTrue, {in_.type_bool, Id(kTrue)});
        SpirvEmitInstruction(d, spv::OpConstantFalse, {in_.type_bool, Id(kFalse)});
        SpirvEmitInstruction(d, spv::OpVariable, {Id(kFlagPointer), Id(kFlag), spv::StorageClassPrivate, Id(kFalse)});
        SpirvEmitInstruction(d, spv::OpTypePointer, {Id(kOutputPointer), spv::StorageClassOutput, in_.type_vec4});
        SpirvEmitInstruction(d, spv::OpVariable, {Id(kOutputPointer), Id(kPreviousOutput), spv::StorageClassOutput});
        SpirvEmitInstruction(d, spv::OpVariable, {Id(kOutputPointer), Id(kCurrentOutput), spv::StorageClassOutput});
        // An access chain takes the id of a constant as its index into a struct, not a literal
        // number.
        SpirvEmitInstruction(d, spv::OpConstant, {in_.type_int, Id(kPositionIndex), in_.position_member});
    }

    // The new entry runs the shader with the previous constants, then with the current ones, so that its
    // ordinary outputs end with the current frame's values.
    void AddNewEntry() {
        // These ids are drawn after those of the rewritten reads, so they are the highest in the
        // module.
        const std::uint32_t label = next_, first_call = next_ + 1, second_call = next_ + 2, position = next_ + 3,
                            previous = next_ + 4, current = next_ + 5;
        next_ += 6;
        std::vector<std::uint32_t>& f = functions_;
        SpirvEmitInstruction(f, spv::OpFunction,
                             {in_.type_void, Id(kNewEntry), spv::FunctionControlMaskNone, in_.entry_type});
        SpirvEmitInstruction(f, spv::OpLabel, {label});
        SpirvEmitInstruction(f, spv::OpStore, {Id(kFlag), Id(kTrue)});
        SpirvEmitInstruction(f, spv::OpFunctionCall, {in_.type_void, first_call, in_.entry});
        SpirvEmitInstruction(f, spv::OpAccessChain,
                             {Id(kOutputPointer), position, in_.per_vertex_output, Id(kPositionIndex)});
        // The first position has to be saved here, because the second call writes the same output
        // again. The pointer itself stays valid and serves the second load too.
        SpirvEmitInstruction(f, spv::OpLoad, {in_.type_vec4, previous, position});
        SpirvEmitInstruction(f, spv::OpStore, {Id(kPreviousOutput), previous});
        // Has to come before the second call: with the flag still set, that run would read the
        // previous constants again and both outputs would agree.
        SpirvEmitInstruction(f, spv::OpStore, {Id(kFlag), Id(kFalse)});
        SpirvEmitInstruction(f, spv::OpFunctionCall, {in_.type_void, second_call, in_.entry});
        SpirvEmitInstruction(f, spv::OpLoad, {in_.type_vec4, current, position});
        SpirvEmitInstruction(f, spv::OpStore, {Id(kCurrentOutput), current});
        SpirvEmitInstruction(f, spv::OpReturn, {});
        SpirvEmitInstruction(f, spv::OpFunctionEnd, {});
    }

    // Held by reference, so the inputs must outlive the writer.
    const VariantInputs& in_;
    const std::uint32_t bound_;
    // Members are initialised in the order of their declaration, so bound_ has to stay above this
    // line.
    std::uint32_t next_ = bound_ + kFirstFree;
    bool in_functions_ = false;
    SpirvIdMap chains_;  // an access chain on the float constants -> its copy on the previous ones
    std::vector<std::uint32_t> preamble_, debug_, processed_, annotations_, declarations_, functions_;
};

}  // namespace

std::vector<std::uint32_t> SpirvMakeMotionVariant(const std::uint32_t* words, std::size_t word_count,
                                                  std::uint32_t previous_location, std::uint32_t current_location) {
    // SPIR-V 1.4 lets the entry point list the Uniform and Private variables it adds.
    if (word_count < kSpirvHeaderWords || words[1] < 0x10400) {
        return {};
    }
    VertexShaderLayout layout;
    if (!ForEachSpirvInstruction(words, word_count, [&](std::size_t, std::span<const std::uint32_t> in) {
            layout.Gather(in);
            return true;
        })) {
        return {};
    }
    const std::optional<VariantInputs> inputs = CheckLayout(layout, previous_location, current_location);
    if (!inputs) {
        return {};
    }
    // Word 3 of the header is the id bound, the first number the module leaves free.
    VariantWriter writer(*inputs, words[3]);
    // A refusal by Add leaves the sections half written; they are dropped with the writer, and the
    // caller gets an empty vector.
    if (!ForEachSpirvInstruction(words, word_count,
                                 [&](std::size_t, std::span<const std::uint32_t> in) { return writer.Add(in); }) ||
        !writer.ReadsFloatConstants()) {
        return {};
    }
    return writer.Finish(words);
}

}  // namespace devuvo_z_avezirod
