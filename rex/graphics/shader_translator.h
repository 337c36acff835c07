#pragma once
// The translator framework: the driver walks an analysed shader's microcode and calls the back
// end's operations in a fixed order; a back end overrides the operations it reacts to. A translator
// serves one thread at a time and is reused for many shaders.

#include <cstdint>
#include <string_view>
#include <vector>

#include "rex/graphics/shader.h"
#include "rex/graphics/ucode.h"

namespace rex::graphics {

class ShaderTranslator {
public:
    virtual ~ShaderTranslator() = default;
    ShaderTranslator(const ShaderTranslator&) = delete;
    ShaderTranslator& operator=(const ShaderTranslator&) = delete;

    // Slot 1: the modification a vertex shader gets when the draw asks for nothing special.
    virtual std::uint64_t DefaultVertexModification(std::uint32_t dynamic_register_count,
                                                    std::uint32_t host_vertex_shader_type) const {
        (void)dynamic_register_count;
        (void)host_vertex_shader_type;
        return 0;
    }
    // Slot 2.
    virtual std::uint64_t DefaultPixelModification(std::uint32_t dynamic_register_count) const {
        (void)dynamic_register_count;
        return 0;
    }

    // Translates `translation` of its analysed shader and returns its validity (no fatal error).
    // An unanalysed shader is refused (logged, false) and the translation left untouched.
    bool TranslateAnalyzedShader(Shader::Translation& translation);

    // Errors reported after the translation took its list (from EndShader and AfterShader); they stay
    // here until the next shader starts.
    const std::vector<TranslationError>& errors() const { return errors_; }

protected:
    ShaderTranslator() = default;

    // Slot 3: starts a shader; the base empties the errors and forgets the previous full vertex fetch.
    virtual void ResetForShader(Shader::Translation& translation);
    // Slot 4: the register count of shaders that address registers relatively.
    virtual std::uint32_t DynamicRegisterCount() const { return 64; }
    // Slot 5: records {fatal, message} and logs "Shader translation {}error: {}" in "gpu".
    virtual void EmitTranslationError(std::string_view message, bool is_fatal = true);
    // Slots 6-8.
    virtual void BeginShader() {}
    virtual std::vector<std::uint8_t> EndShader() { return {}; }
    virtual void AfterShader() {}
    // Slot 9: the shader's control-flow instructions in index order, one 48-bit instruction each.
    virtual void CollectControlFlow(std::vector<UcodeCfInstruction> instructions) { (void)instructions; }
    // Slots 10-24.
    virtual void EmitLabel(std::uint32_t cf_index) { (void)cf_index; }
    virtual void EmitNop(std::uint32_t cf_index) { (void)cf_index; }
    virtual void EmitControlFlowBegin(std::uint32_t cf_index) { (void)cf_index; }
    virtual void EmitControlFlowEnd(std::uint32_t cf_index) { (void)cf_index; }
    virtual void EmitExecBegin(const UcodeExec& exec) { (void)exec; }
    virtual void EmitExecEnd(const UcodeExec& exec) { (void)exec; }
    virtual void EmitLoopStart(const UcodeLoopStart& loop) { (void)loop; }
    virtual void EmitLoopEnd(const UcodeLoopEnd& loop) { (void)loop; }
    virtual void EmitCall(const UcodeCall& call) { (void)call; }
    virtual void EmitReturn(const UcodeReturn& ret) { (void)ret; }
    virtual void EmitJump(const UcodeJump& jump) { (void)jump; }
    // `export_data_written_before`: bit n = eM n may already hold a written value.
    virtual void EmitAlloc(const UcodeAlloc& alloc, std::uint8_t export_data_written_before) {
        (void)alloc;
        (void)export_data_written_before;
    }
    virtual void EmitVertexFetch(const UcodeVertexFetch& fetch) { (void)fetch; }
    virtual void EmitTextureFetch(const UcodeTextureFetch& fetch) { (void)fetch; }
    virtual void EmitAluInstruction(const UcodeAlu& alu, std::uint8_t export_data_written_before) {
        (void)alu;
        (void)export_data_written_before;
    }

    // The translation under way; null before the first shader.
    Shader::Translation* current_translation() const { return current_translation_; }
    const Shader& current_shader() const { return current_translation_->shader(); }
    std::uint32_t register_count() const { return register_count_; }
    std::uint32_t current_cf_index() const { return current_cf_index_; }

private:
    void TranslateControlFlow(UcodeCfInstruction instruction);
    void TranslateExec(const UcodeExec& exec);
    std::uint8_t ExportDataWrittenBefore(std::uint32_t cf_index) const;

    Shader::Translation* current_translation_ = nullptr;
    std::vector<TranslationError> errors_;
    std::uint32_t register_count_ = 0;
    std::uint32_t current_cf_index_ = 0;
    UcodeSlot previous_full_vertex_fetch_{};
};

}  // namespace rex::graphics
