/*
 * Turns translator callbacks into lines of text appended to `calls`, in the order they arrive, and
 * generates no shader code. Control-flow lines carry the cf_index, while fetch and ALU lines carry
 * an operand index or an opcode name. The begin and end slots also report the errors a test has
 * listed, so those lists must be filled in before translation starts.
 */
#include "tests/xenos/support/recording_translator.h"

#include <fmt/format.h>

namespace xenos_test {

using namespace rex::graphics;

// The base class must reset its own state too, as this override replaces its version. `calls`
// isn't cleared, so a second translation appends to the first one's lines.
void RecordingTranslator::ResetForShader(Shader::Translation& translation) {
    ShaderTranslator::ResetForShader(translation);
    calls.push_back("ResetForShader");
}

void RecordingTranslator::BeginShader() {
    // Keeps the register count as it stands at this point of the translation; a later translation
    // overwrites it.
    register_count_at_begin = register_count();
    calls.push_back("BeginShader");
    for (const auto& [fatal, message] : begin_errors) {
        EmitTranslationError(message, fatal);
    }
}

std::vector<std::uint8_t> RecordingTranslator::EndShader() {
    calls.push_back("EndShader");
    for (const auto& [fatal, message] : end_errors) {
        EmitTranslationError(message, fatal);
    }
    // A fixed result, whatever was translated: three bytes, so not even one whole SPIR-V word.
    return {1, 2, 3};
}

void RecordingTranslator::AfterShader() { calls.push_back("AfterShader"); }

// Records how many instructions arrived, not which.
void RecordingTranslator::CollectControlFlow(std::vector<UcodeCfInstruction> instructions) {
    calls.push_back(fmt::format("CollectControlFlow({})", instructions.size()));
}

void RecordingTranslator::EmitLabel(std::uint32_t cf_index) { calls.push_back(fmt::format("EmitLabel({})", cf_index)); }
void RecordingTranslator::EmitNop(std::uint32_t cf_index) { calls.push_back(fmt::format("EmitNop({})", cf_index)); }
void RecordingTranslator::EmitControlFlowBegin(std::uint32_t cf_index) {
    calls.push_back(fmt::format("EmitControlFlowBegin({})", cf_index));
}
void RecordingTranslator::EmitControlFlowEnd(std::uint32_t cf_index) {
    calls.push_back(fmt::format("EmitControlFlowEnd({})", cf_index));
}
void RecordingTranslator::EmitExecBegin(const UcodeExec& exec) {
    calls.push_back(fmt::format("EmitExecBegin({})", exec.cf_index));
}
void RecordingTranslator::EmitExecEnd(const UcodeExec& exec) {
    calls.push_back(fmt::format("EmitExecEnd({})", exec.cf_index));
}
void RecordingTranslator::EmitLoopStart(const UcodeLoopStart& loop) {
    calls.push_back(fmt::format("EmitLoopStart({})", loop.cf_index));
}
void RecordingTranslator::EmitLoopEnd(const UcodeLoopEnd& loop) {
    calls.push_back(fmt::format("EmitLoopEnd({})", loop.cf_index));
}
void RecordingTranslator::EmitCall(const UcodeCall& call) { calls.push_back(fmt::format("EmitCall({})", call.cf_index)); }
void RecordingTranslator::EmitReturn(const UcodeReturn& ret) {
    calls.push_back(fmt::format("EmitReturn({})", ret.cf_index));
}
void RecordingTranslator::EmitJump(const UcodeJump& jump) { calls.push_back(fmt::format("EmitJump({})", jump.cf_index)); }
// The second value is written in hex with a prefix: cf_index 3 and written_before 5 give
// "EmitAlloc(3, 0x5)".
void RecordingTranslator::EmitAlloc(const UcodeAlloc& alloc, std::uint8_t written_before) {
    calls.push_back(fmt::format("EmitAlloc({}, {:#x})", alloc.cf_index, written_before));
}
// Identified by the storage index of the second operand, not by a cf_index.
void RecordingTranslator::EmitVertexFetch(const UcodeVertexFetch& fetch) {
    calls.push_back(fmt::format("EmitVertexFetch({})", fetch.operands[1].storage_index));
}
void RecordingTranslator::EmitTextureFetch(const UcodeTextureFetch& fetch) {
    calls.push_back(fmt::format("EmitTextureFetch({})", fetch.opcode_name));
}
// Names the vector opcode alone, so instructions that differ elsewhere, such as in their operands,
// can leave the same line.
void RecordingTranslator::EmitAluInstruction(const UcodeAlu& alu, std::uint8_t written_before) {
    calls.push_back(fmt::format("EmitAluInstruction({}, {:#x})", alu.vector_opcode_name, written_before));
}

}  // namespace xenos_test
