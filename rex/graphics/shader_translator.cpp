/*
 * Drives one translation of an analyzed shader by decoding the microcode again and calling the
 * Begin, Emit and End methods that produce the output. TranslateAnalyzedShader sets up the state,
 * decodes all control flow, then sends the instructions one by one through TranslateControlFlow,
 * which passes execs to TranslateExec for their ALU and fetch slots. The analysis supplies the
 * control-flow bound, labels, register bound and export masks, so it must be done first. Errors
 * collect along the way and are moved into the translation near the end.
 */
#include "rex/graphics/shader_translator.h"

#include <algorithm>

#include <fmt/format.h>

#include "rex/graphics/gpu_log.h"

namespace rex::graphics {

// Clearing the remembered vertex fetch keeps one shader's last full fetch from completing a short
// one in the next.
void ShaderTranslator::ResetForShader(Shader::Translation&) {
    errors_.clear();
    previous_full_vertex_fetch_ = {};
}

// Records and logs only; translation goes on after a fatal error, which shows up as is_valid_
// being false at the end.
void ShaderTranslator::EmitTranslationError(std::string_view message, bool is_fatal) {
    errors_.push_back(TranslationError{is_fatal, std::string(message)});
    GpuLogError("Shader translation {}error: {}", is_fatal ? "fatal " : "", message);
}

// Returns true when the translation holds no fatal error. A shader that was not analyzed gives
// false before the translation is touched.
bool ShaderTranslator::TranslateAnalyzedShader(Shader::Translation& translation) {
    const Shader& shader = translation.shader();
    if (!shader.is_ucode_analyzed()) {
        GpuLogError("AnalyzeUcode must be done on the shader before translation");
        return false;
    }
    const UcodeAnalysis& analysis = shader.analysis();
    current_translation_ = &translation;
    ResetForShader(translation);

    register_count_ = analysis.register_bound;
    if (analysis.register_dynamic_addressing) {
        // Registers indexed at run time may lie above any named directly, so the count is raised
        // to DynamicRegisterCount() when that is larger and never lowered.
        register_count_ = std::max(register_count_, DynamicRegisterCount());
    }

    BeginShader();

    const std::vector<std::uint32_t>& microcode = shader.microcode();
    std::vector<UcodeCfInstruction> instructions;
    instructions.reserve(std::size_t{2} * analysis.cf_pair_count);
    for (std::uint32_t pair = 0; pair < analysis.cf_pair_count; ++pair) {
        UcodeSlot words{};
        ReadUcodeSlot(microcode, pair, words);  // the analysis bounded the pairs by the microcode
        instructions.push_back(UcodeCfInstructionOfPair(words, 0));
        instructions.push_back(UcodeCfInstructionOfPair(words, 1));
    }
    // Hands over the whole list before the first instruction is emitted, so that targets lying
    // ahead can be seen.
    CollectControlFlow(instructions);

    for (std::uint32_t cf_index = 0; cf_index < instructions.size(); ++cf_index) {
        current_cf_index_ = cf_index;
        if (analysis.labels.count(cf_index)) {
            EmitLabel(cf_index);
        }
        EmitControlFlowBegin(cf_index);
        TranslateControlFlow(instructions[cf_index]);
        EmitControlFlowEnd(cf_index);
    }

    translation.errors_ = std::move(errors_);
    errors_.clear();
    translation.translated_binary_ = EndShader();
    // Set even after fatal errors; is_valid_ tells whether there were any.
    translation.is_translated_ = true;
    translation.is_valid_ = std::none_of(translation.errors_.begin(), translation.errors_.end(),
                                         [](const TranslationError& error) { return error.is_fatal; });
    AfterShader();
    return translation.is_valid_;
}

std::uint8_t ShaderTranslator::ExportDataWrittenBefore(std::uint32_t cf_index) const {
    const std::vector<UcodeMemExportInfo>& info = current_shader().analysis().cf_export_data;
    // The table is empty for shaders that write no export data; the bound check then gives 0.
    return cf_index < info.size() ? info[cf_index].written_before : 0;
}

void ShaderTranslator::TranslateControlFlow(UcodeCfInstruction instruction) {
    const std::uint32_t cf_index = current_cf_index_;
    switch (UcodeCfOpcodeOf(instruction)) {
        case UcodeCfOpcode::kNop:
            EmitNop(cf_index);
            break;
        case UcodeCfOpcode::kExec:
        case UcodeCfOpcode::kExecEnd:
            TranslateExec(ParseExec(instruction, cf_index));
            break;
        case UcodeCfOpcode::kPredExec:
        case UcodeCfOpcode::kPredExecEnd:
            TranslateExec(ParsePredExec(instruction, cf_index));
            break;
        case UcodeCfOpcode::kCondExec:
        case UcodeCfOpcode::kCondExecEnd:
        case UcodeCfOpcode::kCondExecPredClean:
        case UcodeCfOpcode::kCondExecPredCleanEnd:
            TranslateExec(ParseCondExec(instruction, cf_index));
            break;
        case UcodeCfOpcode::kLoopStart:
            EmitLoopStart(ParseLoopStart(instruction, cf_index));
            break;
        case UcodeCfOpcode::kLoopEnd:
            EmitLoopEnd(ParseLoopEnd(instruction, cf_index));
            break;
        case UcodeCfOpcode::kCondCall:
            EmitCall(ParseCall(instruction, cf_index));
            break;
        case UcodeCfOpcode::kReturn:
            EmitReturn(ParseReturn(instruction, cf_index));
            break;
        case UcodeCfOpcode::kCondJump:
            EmitJump(ParseJump(instruction, cf_index));
            break;
        case UcodeCfOpcode::kAlloc:
            EmitAlloc(ParseAlloc(instruction, cf_index, current_shader().type() == ShaderType::kVertex),
                      ExportDataWrittenBefore(cf_index));
            break;
        case UcodeCfOpcode::kMarkVertexFetchDone:
            break;
    }
}

void ShaderTranslator::TranslateExec(const UcodeExec& exec) {
    EmitExecBegin(exec);
    const Shader& shader = current_shader();
    // Starts with the registers that earlier control flow may have written and gains each ALU
    // instruction's own after it is emitted. With a start of 0 and a write to register 1, that
    // instruction receives 0 and the next one binary 10.
    std::uint8_t export_data = ExportDataWrittenBefore(exec.cf_index);
    std::uint32_t sequence = exec.sequence;
    for (std::uint32_t i = 0; i < exec.instruction_count; ++i, sequence >>= 2) {
        const std::uint32_t slot_index = exec.instruction_address + i;
        UcodeSlot slot;
        if (!ReadUcodeSlot(shader.microcode(), slot_index, slot)) {
            // The analysis rejects such shaders; this guards a translator driven without it.
            EmitTranslationError(fmt::format("The exec at control-flow index {} names slot {}, past the end of "
                                             "the microcode",
                                             exec.cf_index, slot_index),
                                 true);
            continue;
        }
        // The low bit marks a fetch. Any opcode but a vertex fetch goes to the texture parser,
        // which relies on the analysis having rejected unknown ones.
        if (sequence & 1) {
            if ((slot[0] & 31) != static_cast<std::uint32_t>(UcodeFetchOpcode::kVertexFetch)) {
                UcodeTextureFetch fetch;
                ParseTextureFetch(slot, fetch);
                EmitTextureFetch(fetch);
            } else {
                UcodeVertexFetch fetch;
                if (ParseVertexFetch(slot, previous_full_vertex_fetch_, fetch)) {
                    previous_full_vertex_fetch_ = slot;
                }
                EmitVertexFetch(fetch);
            }
            continue;
        }
        const UcodeAlu alu = ParseAluInstruction(slot, shader.type());
        EmitAluInstruction(alu, export_data);
        for (const UcodeResult* result : {&alu.vector_and_constant_result, &alu.scalar_result}) {
            if (result->storage_target == UcodeStorageTarget::kExportData && result->original_write_mask != 0) {
                // Masking with 7 keeps the bit inside the eight-bit mask.
                export_data |= static_cast<std::uint8_t>(1u << (result->storage_index & 7));
            }
        }
    }
    EmitExecEnd(exec);
}

}  // namespace rex::graphics
