#pragma once
// The translator from Xenos microcode to SPIR-V. One translator serves one thread and is reused for
// many shaders; BeginShader opens a module (interface, function variables, the control-flow
// skeleton), EndShader closes and serialises it, AfterShader records the shader's bindings once.

#include <array>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include <glslang/SPIRV/spirv.hpp>

#include "rex/graphics/shader_modification.h"
#include "rex/graphics/shader_translator.h"

namespace spv {
class Block;
class Function;
class Instruction;
}  // namespace spv

namespace rex::graphics {

class SpirvBuilder;

// How guest memory is bound as `XeSharedMemory`: `binding_count` buffers of `binding_size` bytes.
struct SharedMemoryForm {
    std::uint32_t binding_count;
    std::uint32_t binding_size;  // 0 for one binding of the whole 512 MiB
};
// The form a device with this `maxStorageBufferRange` takes: one binding above 0x1FFFFFFF, two of
// 256 MiB from 0x10000000, else four of 128 MiB. Whoever binds guest memory uses the same function.
SharedMemoryForm SharedMemoryFormForRange(std::uint32_t storage_buffer_range_limit);

class SpirvShaderTranslator : public ShaderTranslator {
public:
    enum HostStage : std::uint32_t {
        kHostStageVertex = 0,
        kHostStageTessIsolines1 = 1,
        kHostStageTessIsolines2 = 2,
        kHostStageTessTriangles1 = 3,
        kHostStageTessTriangles2 = 4,
        kHostStageTessQuads1 = 5,
        kHostStageTessQuads2 = 6,
        kHostStageMemExportCompute = 8,
        kHostStagePointExpansion = 9,
        kHostStageRectangleExpansion = 10,
    };

    struct HostFeatures {
        // What a host device reports.
        struct DeviceDescription {
            std::uint32_t api_version = 0;  // VK_MAKE_API_VERSION form: major << 22 | minor << 12
            bool spirv_1_4 = false;
            std::uint32_t storage_buffer_range_limit = 0;
            std::array<bool, 12> features{};  // in the order of the flags below
        };

        // On: version 0x10500, range 0xFFFFFFFF, every flag; off: 0x10000, 0x08000000, none.
        explicit HostFeatures(bool all_on);
        explicit HostFeatures(const DeviceDescription& device);

        std::uint32_t version_word;
        std::uint32_t storage_buffer_range_limit;
        std::uint8_t host_full_indices;
        std::uint8_t vs_memory_export;
        std::uint8_t ps_memory_export;
        std::uint8_t flag_3;  // carried, not consulted
        std::uint8_t flag_4;  // carried, not consulted
        std::uint8_t host_texture_swizzle;
        std::uint8_t fp32_preserve_special;
        std::uint8_t fp32_flush_denormals;
        std::uint8_t fp32_round_even;
        std::uint8_t interlock_per_sample;
        std::uint8_t kill_by_demote;
        std::uint8_t coverage_output;
    };

    struct Parameters {
        std::uint8_t msaa2_on_two_samples = 1;
        std::uint8_t msaa2_on_two_samples_edram = 1;
        std::uint8_t edram_interlock_path = 0;
        std::uint32_t target_scale_x = 1;
        std::uint32_t target_scale_y = 1;
        float fixed_scale_x = 1.0f;
        float fixed_scale_y = 1.0f;
        std::uint8_t scale_in_constants = 0;
    };

    SpirvShaderTranslator(const HostFeatures& features, const Parameters& parameters);
    ~SpirvShaderTranslator() override;

    std::uint64_t DefaultVertexModification(std::uint32_t dynamic_register_count,
                                            std::uint32_t host_vertex_shader_type) const override;
    std::uint64_t DefaultPixelModification(std::uint32_t dynamic_register_count) const override;

    // A pixel shader with no microcode that only handles depth (`ps_depth_mode`, low three bits).
    std::vector<std::uint8_t> TranslateDepthOnlyPixelShader(std::uint32_t depth_mode);

    // What the last module declared; the emitters bound guest indices by them.
    std::uint32_t declared_register_count() const { return register_count(); }
    std::uint32_t declared_float_constant_count() const { return float_constant_count_; }
    SharedMemoryForm declared_shared_memory_form() const { return shared_memory_form_; }

    const HostFeatures& features() const { return features_; }

    // The element words (bit w: word w) a vertex fetch of `data_format` loads for the result
    // components `used_components` (bit c: component c).
    static std::uint32_t NeededVertexWords(std::uint32_t data_format, std::uint32_t used_components);

protected:
    struct TextureBinding {
        std::uint32_t fetch_constant;
        std::uint32_t dimension;  // 1 2D, 2 3D, 3 cube
        bool is_signed;
        spv::Id variable;
    };
    struct SamplerBinding {
        std::uint32_t fetch_constant;
        std::uint32_t mag_filter, min_filter, mip_filter, aniso_filter;
        spv::Id variable;
    };

    void ResetForShader(Shader::Translation& translation) override;
    std::uint32_t DynamicRegisterCount() const override;
    void BeginShader() override;
    std::vector<std::uint8_t> EndShader() override;
    void AfterShader() override;

    // The index of the binding with these values, declared on first use.
    std::uint32_t TextureBindingFor(std::uint32_t fetch_constant, std::uint32_t dimension, bool is_signed);
    std::uint32_t SamplerBindingFor(std::uint32_t fetch_constant, std::uint32_t mag_filter, std::uint32_t min_filter,
                                    std::uint32_t mip_filter, std::uint32_t aniso_filter);

    ShaderModification current_modification() const {
        return ShaderModification(current_translation()->modification());
    }
    bool is_vertex_shader() const { return current_shader().type() == ShaderType::kVertex; }
    bool is_pixel_shader() const { return current_shader().type() == ShaderType::kPixel; }
    SpirvBuilder& builder() { return *builder_; }

    // Control flow: the slots, and the conditions every emitter opens and closes.
    void EmitLabel(std::uint32_t cf_index) override;
    void EmitExecBegin(const UcodeExec& exec) override;
    void EmitExecEnd(const UcodeExec& exec) override;
    void EmitLoopStart(const UcodeLoopStart& loop) override;
    void EmitLoopEnd(const UcodeLoopEnd& loop) override;
    void EmitJump(const UcodeJump& jump) override;
    void EmitAlloc(const UcodeAlloc& alloc, std::uint8_t export_data_written_before) override;
    void OpenExecCondition(UcodeExecKind kind, std::uint32_t bool_constant_index, bool condition);
    void OpenInstructionPredicate(bool predicated, bool condition);
    void CloseInstructionPredicate();
    void CloseAllConditions();
    void StartBlockIfTerminated();

    // Operands, results and guest memory.
    spv::Id ResolveStorageIndex(UcodeAddressing addressing, std::uint32_t static_index, bool is_float_constant);
    // Word `dword` of the fetch constants (six words a texture constant, two a vertex constant).
    spv::Id LoadFetchConstantDword(std::uint32_t dword);
    spv::Id LoadOperandSource(const UcodeOperand& operand);
    spv::Id ApplySourceModifiers(spv::Id value, const UcodeOperand& operand, bool invert_negate = false,
                                 bool force_absolute = false);
    // The components of mask `mask` (0 gives no value, 0).
    spv::Id SelectOperandComponents(spv::Id value, const UcodeOperand& operand, std::uint32_t mask);
    std::array<spv::Id, 2> ExtractOperandScalars(spv::Id value, const UcodeOperand& operand,
                                                 bool invert_negate = false, bool force_absolute = false);
    spv::Id AbsoluteOfOperand(spv::Id value, const UcodeOperand& operand);
    void StoreInstructionResult(const UcodeResult& result, spv::Id value, bool export_address_allowed = false);
    void StoreRegisterComponent(std::uint32_t reg, std::uint32_t component, spv::Id value);
    spv::Id BroadcastToType(spv::Id scalar, spv::Id type);
    spv::Id ReadGuestMemoryDword(spv::Id dword_address);
    // `mask` 0: the whole dword is stored; else only its bits, atomically.
    void WriteGuestMemoryDword(spv::Id value, spv::Id dword_address, spv::Id mask = 0);
    spv::Id SwapEndian32(spv::Id value, spv::Id mode);
    spv::Id SwapEndian128(spv::Id value, spv::Id mode);
    spv::Id GammaPwlToLinear(spv::Id value, bool is_clamped);
    spv::Id LinearToGammaPwl(spv::Id value, bool is_clamped);

    // Vertex fetch.
    void EmitVertexFetch(const UcodeVertexFetch& fetch) override;
    // The element's dword address, kept for later mini fetches.
    spv::Id VertexElementAddress(const UcodeVertexFetch& fetch);
    // The loaded, swapped words `word_mask` as one float per used component the format has.
    spv::Id ConvertVertexWords(const UcodeVertexAttributes& attributes, spv::Id words, std::uint32_t word_mask,
                               std::uint32_t used);

    // Memory export: stores the export data of the eM registers in `mask` to guest memory.
    void ExportToMemory(std::uint8_t mask);
    // The eM registers of `mask` that have variables: those ExportToMemory stores, when eA has one.
    std::uint8_t ExportableRegisters(std::uint8_t mask) const;
    // The first `count` components of the float4 `value` as integers of `bits`, by the stream's flags.
    spv::Id PackExportInteger(spv::Id value, const std::array<std::uint32_t, 4>& bits, std::uint32_t count,
                              spv::Id is_signed, spv::Id is_normalized);
    // The uint4 that row `format_row` of the element formats stores for `value`.
    spv::Id PackExportValue(std::uint32_t format_row, spv::Id value, spv::Id is_signed, spv::Id is_normalized);
    // Register k's element at byte address `address` (element size 1 << `size_code` bytes).
    void StoreExportElement(std::uint32_t size_code, spv::Id packed, spv::Id address, std::uint32_t k);

    // Stage entry.
    void BeginVertexShaderMain();
    void BeginPixelShaderMain();
    spv::Id LoadPrimitiveVertexIndex(spv::Id element);
    spv::Id LoadPositionScaleReciprocal(std::uint32_t component);
    // The condition under which memory export may happen; 0 when unrestricted.
    spv::Id memory_export_condition() const;

    // ALU.
    void EmitAluInstruction(const UcodeAlu& alu, std::uint8_t export_data_written_before) override;
    spv::Id EmitVectorAluOperation(const UcodeAlu& alu, std::uint8_t export_data_written_before,
                                   bool& predicate_written);
    spv::Id EmitScalarAluOperation(const UcodeAlu& alu, std::uint8_t export_data_written_before,
                                   bool& predicate_written);
    // Result components (bit c) whose two operands read the same guest value with the same modifiers.
    static std::uint32_t IdenticalOperandComponents(const UcodeOperand& a, const UcodeOperand& b);
    // +0.0 where either absolute factor is zero (the guest's 0 * inf and 0 * NaN), else `product`;
    // all three of one float width.
    spv::Id ApplyZeroProductRule(spv::Id product, spv::Id absolute_a, spv::Id absolute_b);
    // The components `mask` of a loaded operand with its modifiers.
    spv::Id LoadModifiedComponents(spv::Id storage, const UcodeOperand& operand, std::uint32_t mask,
                                   bool invert_negate = false, bool force_absolute = false);
    // The vector operation `cube` on the result components `used`.
    spv::Id EmitCube(const UcodeAlu& alu, std::uint32_t used);
    // Under `condition`: the memory export of `export_data_written_before`, then the kill.
    void EmitPixelKill(spv::Id condition, std::uint8_t export_data_written_before);
    // A pixel kill here would emit something: an export, the kill flag or a demote (a vertex stage
    // without memory export kills nothing, so its kills emit neither the selection nor its test).
    bool PixelKillHasEffect(std::uint8_t export_data_written_before) const;

    // Texture fetches (the fetch and state operations, then the sampling of the two views).
    void EmitTextureFetch(const UcodeTextureFetch& fetch) override;
    // Where a sample or a LOD query reads: float3 coordinates (or float2 for the query of a 2D
    // array), with the explicit LOD or the two gradients.
    struct TextureSampleParameters {
        spv::Id coordinates = 0;
        spv::Id lod = 0;
        spv::Id gradient_x = 0;
        spv::Id gradient_y = 0;
    };
    // Samples the unsigned view under `unsigned_needed` and the signed view under `signed_needed`;
    // a skipped view gives zero. With `blend_weight`, each texel t becomes p + (t - p) * weight.
    void SampleBothViews(const TextureSampleParameters& parameters, spv::Id unsigned_view, spv::Id signed_view,
                         spv::Id sampler, spv::Id unsigned_needed, spv::Id signed_needed, spv::Id& unsigned_texel,
                         spv::Id& signed_texel, spv::Id blend_weight = 0, spv::Id previous_unsigned = 0,
                         spv::Id previous_signed = 0);
    // The computed LOD relative to the base level, of the signed view under `condition`, else of
    // the unsigned one.
    spv::Id QueryLodFromView(spv::Id coordinates, spv::Id unsigned_view, spv::Id signed_view, spv::Id sampler,
                             spv::Id condition);

    // Shader end: the host's vertex outputs, the third pass of a rectangle, the pixel outputs.
    void CompleteVertexOutputs();
    void EmitRectanglePassEnd();
    void FinishPixelOutputs();
    // Guest vertex index of an expanded host vertex `raw` before its base and clamp: point raw >> 2,
    // or guest vertex `pass` (a uint id, 0 for points) of rectangle raw >> 2, fetched when the
    // indices are in guest memory.
    spv::Id ExpandedGuestVertexIndex(spv::Id raw, spv::Id pass);
    struct AlphaToCoverageContext {
        SpirvShaderTranslator& translator;
        spv::Id dither;  // the pixel's dither offset, float
        spv::Id alpha;
    };
    static spv::Id EmitAlphaToCoverageSample(const AlphaToCoverageContext& context, spv::Id mask,
                                             std::uint32_t sample, std::uint32_t host_bit, float threshold,
                                             float step);
    // The host sample mask of alpha to coverage for the sample count code (0 or 3 one sample, 1 two,
    // 2 four), the pixel's dither offset (float) and alpha.
    // From `start` (0: an empty host mask) in the EDRAM form, the coverage word.
    spv::Id EmitAlphaToCoverageMask(spv::Id sample_count_code, spv::Id dither, spv::Id alpha, spv::Id start = 0);
    // The small float formats of colour (7e3, 10 bits) and depth (20e4, 24 bits); no branches.
    spv::Id EmitFloatTo7e3InRange(spv::Id value, spv::Id glsl);
    spv::Id EmitFloatTo7e3(spv::Id value, spv::Id glsl);
    spv::Id Emit7e3ToFloat(spv::Id word, std::uint32_t bit_offset, bool as_bits, spv::Id glsl);
    spv::Id EmitFloatTo20e4(spv::Id value, bool round_to_nearest_even, bool halved, spv::Id glsl);
    spv::Id Emit20e4ToFloat(spv::Id word, std::uint32_t bit_offset, bool halved, bool as_bits, spv::Id glsl);
    // EDRAM render-target emulation. The guest colour formats by their format word (an element of
    // `edram_rt_format_flags`): four floats to the sample's low and high words (high only for 64-bit
    // formats), and back.
    std::array<spv::Id, 2> PackEdramColor(spv::Id color, spv::Id format);
    std::array<spv::Id, 4> UnpackEdramColor(spv::Id low, spv::Id high, spv::Id format);
    // The blend equation; colour values are float3, alpha values float. `fixed` (bool) clamps the
    // operands of fixed-point targets to [minimum, maximum] with NaN as 0.
    spv::Id PrepareBlendOperand(spv::Id value, spv::Id fixed, spv::Id minimum, spv::Id maximum);
    struct BlendInputs {
        spv::Id fixed, minimum, maximum;
        spv::Id source_color, source_alpha;
        spv::Id destination_color, destination_alpha;
        spv::Id constant_color, constant_alpha;
    };
    spv::Id EmitColorBlendTerm(spv::Id value, const BlendInputs& inputs, spv::Id factor);
    spv::Id EmitAlphaBlendTerm(spv::Id value, const BlendInputs& inputs, spv::Id factor);
    spv::Id EmitBlendTerm(spv::Id value, const BlendInputs& inputs, spv::Id factor, bool color);
    // Colour when `inputs` has a source colour, else alpha; the result is not clamped.
    spv::Id EmitBlendEquation(const BlendInputs& inputs, spv::Id operation, spv::Id source_factor,
                              spv::Id destination_factor);
    // A blended target's operands, once before its samples: the source colour (float4, after the
    // exponent bias) and the constant prepared for the format word's fixed-point flags and the
    // target's clamp (float4: colour minimum, alpha minimum, colour maximum, alpha maximum). Colour
    // inputs first, then alpha; the destinations are left for each sample.
    std::array<BlendInputs, 2> PrepareEdramBlend(spv::Id color, spv::Id format, spv::Id clamp, spv::Id constant);
    // One sample's blended colour (float4) over the unpacked destination, by the blend control.
    spv::Id EmitEdramBlend(std::array<BlendInputs, 2> inputs, spv::Id destination, spv::Id control);
    // The EDRAM pixel shader: the coverage word (bits 0-3 guest samples alive, 4-7 their depth and
    // stencil writes deferred), the pixel's addresses, the depth and stencil test, the write-back.
    spv::Id LoadMsaaSampleCode();
    spv::Id LoadEdramCoverage(spv::Id code);
    void ComputeEdramAddresses(spv::Id code);
    // Guest sample `sample`'s dword (int) from sample 0's; `wide` (bool) for 64-bit formats.
    spv::Id EdramSampleAddress(spv::Id address, std::uint32_t sample, spv::Id wide = 0);
    void EdramDepthStencilTest(spv::Id code, bool guard);
    // The alpha-test result of `alpha` for the function code (not 7) of `flags` bits 16-18.
    spv::Id EmitAlphaTestPasses(spv::Id alpha, spv::Id function);
    // The pixel's dither offset of alpha to coverage, float.
    spv::Id AlphaToMaskDither(spv::Id alpha_to_mask);
    // The GLSL.std.450 import of the module under way.
    spv::Id glsl_std_450() const;

    // Runs last in main, just before it returns; the product adds nothing here. Tests read the
    // guest state through it.
    virtual void EmitBeforeReturn() {}
    // For what EmitBeforeReturn reads: 0 when the module has none.
    spv::Id registers_variable() const;
    spv::Id global_invocation_id_variable() const;
    void AddInterfaceVariable(spv::Id variable) { AddToInterface(variable); }
    spv::StorageClass StorageBufferClass() const;

private:
    void DeclareCommonTypes();
    void DeclareSystemConstants();
    void DeclareConstantBlocks();
    void DeclareSharedMemory();
    void DeclareEdram();
    void DeclareVertexStageInterface();
    void DeclarePixelStageInterface();
    void DeclareFunctionVariables();
    void BeginControlFlowSkeleton();
    void EndControlFlowSkeleton();
    void DeclareExecutionModes(spv::ExecutionModel& model);

    spv::Id DecoratedArray(spv::Id element, std::uint32_t length, std::uint32_t stride);
    // A Block-decorated struct of one member at offset 0.
    spv::Id MakeSingleMemberBlock(spv::Id member_type, const char* name, const char* member_name);
    spv::Id MakeBlockVariable(spv::Id struct_type, spv::StorageClass storage, const char* name, std::uint32_t set,
                              std::uint32_t binding);
    spv::Id MakeStageVariable(spv::StorageClass storage, spv::Id type, const char* name);
    spv::Id MakeBuiltin(spv::StorageClass storage, spv::Id type, const char* name, spv::BuiltIn builtin);
    void AddToInterface(spv::Id variable) { main_interface_.push_back(variable); }

    bool ExportsMemory() const;
    bool HasLabels() const;
    bool ParamGenEnabled() const;
    bool ColorTarget0Counts() const;
    bool PixelDepthWithoutWrite() const;
    bool EdramPath() const { return parameters_.edram_interlock_path != 0; }
    // The depth and stencil test runs before the body (else after it).
    bool EdramEarlyTest() const;
    void BeginEdramEarlySequence();
    void FinishEdramPixelOutputs();
    void EmitEdramColorWriteBack();
    spv::Id EdramPointer(spv::Id address);
    // Element `index` of the vector or array member `member` of `XeSystemConstants`, loaded.
    spv::Id SystemConstantElement(std::uint32_t member, std::initializer_list<std::uint32_t> index);
    void StoreNextLabel(std::uint32_t cf_index);
    spv::Id LoadLoopConstant(std::uint32_t index);
    void CloseSelection(spv::Block*& merge);
    void OpenSelection(spv::Id test, bool condition, unsigned int control, spv::Block*& merge);
    // A member of `XeSystemConstants` by its declaration index.
    spv::Id SystemConstant(std::uint32_t member);
    spv::Id SystemConstantFlag(std::uint32_t bit);
    spv::Id FinalVertexIndex(spv::Id index);
    spv::Id FetchVertexIndex(spv::Id element);
    void JoinMemoryExportCondition(spv::Id condition);
    spv::Id GuestMemoryPointer(spv::Id binding, spv::Id element);
    // Runs `access` with the pointer to the dword: once, or in each case of a switch on the binding
    // (then returns the switch's default-edge block for a phi, else 0).
    spv::Id AccessGuestMemoryDword(spv::Id dword_address, const std::function<void(spv::Id)>& access);
    // Texture fetches: the prepared fetch (spirv_shader_translator_texture.h) and its sampling.
    struct TextureFetchState;
    // The 8 sign-mode bits of the fetch constant (2 per result component).
    spv::Id TextureSignBits(std::uint32_t fetch_constant);
    std::array<spv::Id, 4> SampleTexture(const UcodeTextureFetch& fetch, const TextureFetchState& state);

    const HostFeatures features_;
    const Parameters parameters_;
    bool depth_only_translation_ = false;

    std::unique_ptr<SpirvBuilder> builder_;
    std::uint32_t float_constant_count_ = 0;
    SharedMemoryForm shared_memory_form_{1, 0};

    // Ids of the module under way; zero when not declared.
    struct Ids;
    std::unique_ptr<Ids> ids_;
    std::vector<spv::Id> main_interface_;
    std::vector<TextureBinding> texture_bindings_;
    std::vector<SamplerBinding> sampler_bindings_;
};

}  // namespace rex::graphics
