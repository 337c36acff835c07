/*
 * Declares a test double whose overrides fill a public log for a test to read after translation. A
 * test sets the error lists, runs the translation through the base class, then compares `calls`
 * with the sequence it expects. The overrides are protected, so they are reached through the base
 * class and not called by tests directly.
 */
#pragma once
// A translator that records every call the driver makes, one line each, and can be told to report
// errors from chosen slots.

#include <string>
#include <utility>
#include <vector>

#include "rex/graphics/shader_translator.h"

namespace xenos_test {

class RecordingTranslator : public rex::graphics::ShaderTranslator {
public:
    // One entry per callback in call order; it grows across translations until the test clears it.
    std::vector<std::string> calls;
    // Set in BeginShader, so it stays 0 until a translation gets that far.
    std::uint32_t register_count_at_begin = 0;
    // Errors {fatal, message} reported from BeginShader and from EndShader.
    std::vector<std::pair<bool, std::string>> begin_errors;
    // Reported in list order, after "EndShader" has been recorded. The list isn't consumed, so
    // another translation reports it again.
    std::vector<std::pair<bool, std::string>> end_errors;

    using ShaderTranslator::DynamicRegisterCount;

protected:
    void ResetForShader(rex::graphics::Shader::Translation& translation) override;
    void BeginShader() override;
    std::vector<std::uint8_t> EndShader() override;
    void AfterShader() override;
    void CollectControlFlow(std::vector<rex::graphics::UcodeCfInstruction> instructions) override;
    void EmitLabel(std::uint32_t cf_index) override;
    void EmitNop(std::uint32_t cf_index) override;
    void EmitControlFlowBegin(std::uint32_t cf_index) override;
    void EmitControlFlowEnd(std::uint32_t cf_index) override;
    void EmitExecBegin(const rex::graphics::UcodeExec& exec) override;
    void EmitExecEnd(const rex::graphics::UcodeExec& exec) override;
    void EmitLoopStart(const rex::graphics::UcodeLoopStart& loop) override;
    void EmitLoopEnd(const rex::graphics::UcodeLoopEnd& loop) override;
    void EmitCall(const rex::graphics::UcodeCall& call) override;
    void EmitReturn(const rex::graphics::UcodeReturn& ret) override;
    void EmitJump(const rex::graphics::UcodeJump& jump) override;
    void EmitAlloc(const rex::graphics::UcodeAlloc& alloc, std::uint8_t export_data_written_before) override;
    void EmitVertexFetch(const rex::graphics::UcodeVertexFetch& fetch) override;
    void EmitTextureFetch(const rex::graphics::UcodeTextureFetch& fetch) override;
    void EmitAluInstruction(const rex::graphics::UcodeAlu& alu, std::uint8_t export_data_written_before) override;
};

}  // namespace xenos_test
