#pragma once
// The translator from Xenos microcode to SPIR-V. One translator serves one thread and is reused for
// many shaders; BeginShader opens a module (interface, function variables, the control-flow
// skeleton), EndShader closes and serialises it, AfterShader records the shader's bindings once.

#include <array>
#include <cstdint>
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
    spv::StorageClass StorageBufferClass() const;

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
