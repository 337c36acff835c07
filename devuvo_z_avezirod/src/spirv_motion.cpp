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

using IdMap = std::unordered_map<std::uint32_t, std::uint32_t>;

std::optional<std::uint32_t> Lookup(const IdMap& map, std::uint32_t id) {
    const auto it = map.find(id);
    return it == map.end() ? std::nullopt : std::optional<std::uint32_t>(it->second);
}

// What the variant is built from, gathered in one walk over the whole module. Where the module has
// several instructions of a kind, the last one counts, except for the int type, where the first does.
struct VertexShaderLayout {
    std::uint32_t float_constants = 0;  // the variable named xe_uniform_float_constants
    std::uint32_t entry = 0;
    IdMap function_types;  // function -> its OpTypeFunction
    std::uint32_t type_void = 0;
    std::uint32_t type_bool = 0;
    std::uint32_t type_int = 0;
    std::uint32_t type_vec4 = 0;
    std::unordered_set<std::uint32_t> float32_types;
    std::uint32_t per_vertex_struct = 0;
    std::uint32_t position_member = 0;
    IdMap pointer_storage;  // pointer type -> storage class
    IdMap pointer_pointee;  // pointer type -> pointee
    IdMap struct_member_counts;
    IdMap struct_first_members;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> variables;  // id, pointer type
    IdMap sets;
    IdMap bindings;
    IdMap locations;

    void Gather(std::span<const std::uint32_t> in) {
        const std::size_t size = in.size();
        switch (SpirvOpcode(in)) {
            case spv::OpName:
                if (size >= 3 && SpirvLiteralString(in, 2) == kFloatConstantsVariable) float_constants = in[1];
                break;
            case spv::OpEntryPoint:
                if (size >= 3) entry = in[2];
                break;
            case spv::OpFunction:
                if (size >= 5) function_types[in[2]] = in[4];
                break;
            case spv::OpTypeVoid:
                if (size >= 2) type_void = in[1];
                break;
            case spv::OpTypeBool:
                if (size >= 2) type_bool = in[1];
                break;
            case spv::OpTypeInt:
                if (size >= 3 && in[2] == 32 && type_int == 0) type_int = in[1];
                break;
            case spv::OpTypeFloat:
                if (size >= 3 && in[2] == 32) float32_types.insert(in[1]);
                break;
            case spv::OpTypeVector:
                if (size >= 4 && in[3] == 4 && float32_types.count(in[2]) != 0) type_vec4 = in[1];
                break;
            case spv::OpTypeStruct:
                if (size >= 2) {
                    struct_member_counts[in[1]] = static_cast<std::uint32_t>(size - 2);
                    if (size >= 3) struct_first_members[in[1]] = in[2];
                }
                break;
            case spv::OpTypePointer:
                if (size >= 4) {
                    pointer_storage[in[1]] = in[2];
                    pointer_pointee[in[1]] = in[3];
                }
                break;
            case spv::OpVariable:
                if (size >= 4) variables.emplace_back(in[2], in[1]);
                break;
            case spv::OpDecorate:
                if (size >= 4) {
                    if (in[2] == spv::DecorationDescriptorSet) sets[in[1]] = in[3];
                    if (in[2] == spv::DecorationBinding) bindings[in[1]] = in[3];
                    if (in[2] == spv::DecorationLocation) locations[in[1]] = in[3];
                }
                break;
            case spv::OpMemberDecorate:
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
        return Lookup(pointer_storage, pointer) == static_cast<std::uint32_t>(spv::StorageClassOutput);
    }
};

// The new ids, counted from the module's id bound.
struct NewIds {
    explicit NewIds(std::uint32_t bound) : k(bound) {}
    std::uint32_t k;
    std::uint32_t previous_block() const { return k; }
    std::uint32_t previous_block_pointer() const { return k + 1; }
    std::uint32_t previous_constants() const { return k + 2; }
    std::uint32_t flag_pointer() const { return k + 3; }
    std::uint32_t true_constant() const { return k + 4; }
    std::uint32_t false_constant() const { return k + 5; }
    std::uint32_t flag() const { return k + 6; }
    std::uint32_t output_pointer() const { return k + 7; }
    std::uint32_t previous_output() const { return k + 8; }
    std::uint32_t current_output() const { return k + 9; }
    std::uint32_t position_index() const { return k + 10; }
    std::uint32_t entry() const { return k + 11; }
    std::uint32_t first_free() const { return k + 12; }
};

bool IsDebugInstruction(std::uint32_t opcode) {
    return opcode >= spv::OpSourceContinued && opcode <= spv::OpString;
}

bool IsAnnotation(std::uint32_t opcode) {
    return (opcode >= spv::OpDecorate && opcode <= spv::OpGroupMemberDecorate) || opcode == spv::OpDecorateId ||
           opcode == spv::OpDecorateString || opcode == spv::OpMemberDecorateString;
}

bool IsPreamble(std::uint32_t opcode) {
    return opcode == spv::OpCapability || opcode == spv::OpExtension || opcode == spv::OpExtInstImport ||
           opcode == spv::OpMemoryModel || opcode == spv::OpEntryPoint || opcode == spv::OpExecutionMode ||
           opcode == spv::OpExecutionModeId;
}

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

    const std::uint32_t f = layout.float_constants;
    std::uint32_t per_vertex_output = 0;
    std::optional<std::uint32_t> f_pointer;
    for (const auto& [id, pointer] : layout.variables) {
        if (id == f) f_pointer = pointer;
        if (layout.per_vertex_struct != 0 && layout.IsOutputPointer(pointer) &&
            Lookup(layout.pointer_pointee, pointer) == layout.per_vertex_struct) {
            per_vertex_output = id;
        }
        if (layout.IsOutputPointer(pointer)) {
            const std::optional<std::uint32_t> location = Lookup(layout.locations, id);
            if (location == previous_location || location == current_location) {
                return {};
            }
        }
    }
    if (f == 0 || !f_pointer ||
        Lookup(layout.pointer_storage, *f_pointer) != static_cast<std::uint32_t>(spv::StorageClassUniform)) {
        return {};
    }
    const std::optional<std::uint32_t> block = Lookup(layout.pointer_pointee, *f_pointer);
    const std::optional<std::uint32_t> set = Lookup(layout.sets, f);
    const std::optional<std::uint32_t> entry_type = Lookup(layout.function_types, layout.entry);
    if (!block || Lookup(layout.struct_member_counts, *block) != 1u || !set || per_vertex_output == 0 ||
        layout.entry == 0 || !entry_type || layout.type_void == 0 || layout.type_bool == 0 ||
        layout.type_vec4 == 0 || layout.type_int == 0) {
        return {};
    }
    const std::uint32_t member_type = layout.struct_first_members.at(*block);

    std::uint32_t binding = 0;
    for (const auto& [id, id_set] : layout.sets) {
        const std::optional<std::uint32_t> id_binding = Lookup(layout.bindings, id);
        if (id_set == *set && id_binding) binding = std::max(binding, *id_binding + 1);
    }

    const NewIds ids(words[3]);
    const std::uint32_t entry = layout.entry;
    std::vector<std::uint32_t> preamble, debug, processed, annotations, declarations, functions;
    bool in_functions = false;
    std::uint32_t n = ids.first_free();
    IdMap chains;  // an access chain on the float constants -> its copy on the previous ones
    const bool rewritten = ForEachSpirvInstruction(words, word_count, [&](std::size_t,
                                                                          std::span<const std::uint32_t> in) {
        const std::uint32_t opcode = SpirvOpcode(in);
        in_functions = in_functions || opcode == spv::OpFunction;
        if (!in_functions) {
            if (opcode == spv::OpEntryPoint && in.size() >= 3 && in[2] == entry) {
                std::vector<std::uint32_t> operands(in.begin() + 1, in.end());
                operands[1] = ids.entry();
                operands.insert(operands.end(), {ids.previous_constants(), ids.flag(), ids.previous_output(),
                                                 ids.current_output()});
                SpirvEmitInstruction(preamble, opcode, operands);
            } else if ((opcode == spv::OpExecutionMode || opcode == spv::OpExecutionModeId) && in.size() >= 2 &&
                       in[1] == entry) {
                preamble.insert(preamble.end(), in.begin(), in.end());
                preamble[preamble.size() - in.size() + 1] = ids.entry();
            } else {
                std::vector<std::uint32_t>& section = IsPreamble(opcode)           ? preamble
                                                      : IsDebugInstruction(opcode) ? debug
                                                      : opcode == spv::OpModuleProcessed ? processed
                                                      : IsAnnotation(opcode)             ? annotations
                                                                                         : declarations;
                section.insert(section.end(), in.begin(), in.end());
            }
            return true;
        }
        if ((opcode == spv::OpAccessChain || opcode == spv::OpInBoundsAccessChain) && in.size() >= 4 && in[3] == f) {
            functions.insert(functions.end(), in.begin(), in.end());
            std::vector<std::uint32_t> operands(in.begin() + 1, in.end());
            operands[1] = n;
            operands[2] = ids.previous_constants();
            SpirvEmitInstruction(functions, opcode, operands);
            chains[in[2]] = n++;
            return true;
        }
        if (opcode == spv::OpLoad && in.size() >= 4 && chains.count(in[3]) != 0) {
            const std::uint32_t type = in[1];
            const std::span<const std::uint32_t> memory_operands = in.subspan(4);
            std::vector<std::uint32_t> operands = {type, n, in[3]};
            operands.insert(operands.end(), memory_operands.begin(), memory_operands.end());
            SpirvEmitInstruction(functions, spv::OpLoad, operands);
            operands[1] = n + 1;
            operands[2] = chains[in[3]];
            SpirvEmitInstruction(functions, spv::OpLoad, operands);
            SpirvEmitInstruction(functions, spv::OpLoad, {layout.type_bool, n + 2, ids.flag()});
            // While the flag is set the load answers the previous frame's value.
            SpirvEmitInstruction(functions, spv::OpSelect, {type, in[2], n + 2, n + 1, n});
            n += 3;
            return true;
        }
        // Any other use of the constants (a call argument, a copy, a whole-block load, a chain on a chain)
        // would read the current frame's values in both runs.
        const bool other_use = std::any_of(in.begin() + 1, in.end(), [&](std::uint32_t word) {
            return word == f || chains.count(word) != 0;
        });
        if (other_use) {
            return false;
        }
        functions.insert(functions.end(), in.begin(), in.end());
        return true;
    });
    if (!rewritten || chains.empty()) {
        return {};
    }

    SpirvEmitName(debug, ids.previous_block(), kSpirvPreviousFloatConstantsBlock);
    SpirvEmitName(debug, ids.previous_constants(), kSpirvPreviousFloatConstantsVariable);
    SpirvEmitName(debug, ids.previous_output(), kSpirvMotionPreviousOutput);
    SpirvEmitName(debug, ids.current_output(), kSpirvMotionCurrentOutput);

    SpirvEmitInstruction(annotations, spv::OpDecorate, {ids.previous_block(), spv::DecorationBlock});
    SpirvEmitInstruction(annotations, spv::OpMemberDecorate, {ids.previous_block(), 0, spv::DecorationOffset, 0});
    SpirvEmitInstruction(annotations, spv::OpDecorate, {ids.previous_constants(), spv::DecorationDescriptorSet, *set});
    SpirvEmitInstruction(annotations, spv::OpDecorate, {ids.previous_constants(), spv::DecorationBinding, binding});
    SpirvEmitInstruction(annotations, spv::OpDecorate,
                         {ids.previous_output(), spv::DecorationLocation, previous_location});
    SpirvEmitInstruction(annotations, spv::OpDecorate, {ids.current_output(), spv::DecorationLocation, current_location});

    SpirvEmitInstruction(declarations, spv::OpTypeStruct, {ids.previous_block(), member_type});
    SpirvEmitInstruction(declarations, spv::OpTypePointer,
                         {ids.previous_block_pointer(), spv::StorageClassUniform, ids.previous_block()});
    SpirvEmitInstruction(declarations, spv::OpVariable,
                         {ids.previous_block_pointer(), ids.previous_constants(), spv::StorageClassUniform});
    SpirvEmitInstruction(declarations, spv::OpTypePointer, {ids.flag_pointer(), spv::StorageClassPrivate, layout.type_bool});
    SpirvEmitInstruction(declarations, spv::OpConstantTrue, {layout.type_bool, ids.true_constant()});
    SpirvEmitInstruction(declarations, spv::OpConstantFalse, {layout.type_bool, ids.false_constant()});
    SpirvEmitInstruction(declarations, spv::OpVariable,
                         {ids.flag_pointer(), ids.flag(), spv::StorageClassPrivate, ids.false_constant()});
    SpirvEmitInstruction(declarations, spv::OpTypePointer, {ids.output_pointer(), spv::StorageClassOutput, layout.type_vec4});
    SpirvEmitInstruction(declarations, spv::OpVariable, {ids.output_pointer(), ids.previous_output(), spv::StorageClassOutput});
    SpirvEmitInstruction(declarations, spv::OpVariable, {ids.output_pointer(), ids.current_output(), spv::StorageClassOutput});
    SpirvEmitInstruction(declarations, spv::OpConstant, {layout.type_int, ids.position_index(), layout.position_member});

    // The new entry runs the shader with the previous constants, then with the current ones, so the
    // ordinary outputs end with the current frame's values.
    const std::uint32_t label = n;
    const std::uint32_t position = n + 3;
    SpirvEmitInstruction(functions, spv::OpFunction, {layout.type_void, ids.entry(), spv::FunctionControlMaskNone, *entry_type});
    SpirvEmitInstruction(functions, spv::OpLabel, {label});
    SpirvEmitInstruction(functions, spv::OpStore, {ids.flag(), ids.true_constant()});
    SpirvEmitInstruction(functions, spv::OpFunctionCall, {layout.type_void, n + 1, entry});
    SpirvEmitInstruction(functions, spv::OpAccessChain, {ids.output_pointer(), position, per_vertex_output, ids.position_index()});
    SpirvEmitInstruction(functions, spv::OpLoad, {layout.type_vec4, n + 4, position});
    SpirvEmitInstruction(functions, spv::OpStore, {ids.previous_output(), n + 4});
    SpirvEmitInstruction(functions, spv::OpStore, {ids.flag(), ids.false_constant()});
    SpirvEmitInstruction(functions, spv::OpFunctionCall, {layout.type_void, n + 2, entry});
    SpirvEmitInstruction(functions, spv::OpLoad, {layout.type_vec4, n + 5, position});
    SpirvEmitInstruction(functions, spv::OpStore, {ids.current_output(), n + 5});
    SpirvEmitInstruction(functions, spv::OpReturn, {});
    SpirvEmitInstruction(functions, spv::OpFunctionEnd, {});

    std::vector<std::uint32_t> result(words, words + kSpirvHeaderWords);
    result[3] = n + 6;
    for (const std::vector<std::uint32_t>* section :
         {&preamble, &debug, &processed, &annotations, &declarations, &functions}) {
        result.insert(result.end(), section->begin(), section->end());
    }
    return result;
}

}  // namespace devuvo_z_avezirod
