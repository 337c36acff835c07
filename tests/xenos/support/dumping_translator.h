#pragma once
// The translator as the compute harness runs it: at the end of main every register of the invocation
// goes to the dump buffer (set 0, binding 2, uint4 elements; register r of invocation i at
// i * register count + r), so that runs are read back before memory export exists. With an emitter,
// the dump instead holds, per invocation, the uint4 the emitter makes: one emitter of the translator
// run over an input array in guest memory.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "rex/graphics/spirv_builder.h"
#include "rex/graphics/spirv_shader_translator.h"
#include "tests/xenos/support/compute_harness.h"
#include "tests/xenos/support/guest_state.h"
#include "tests/xenos/support/spirv_translate.h"

namespace xenos_test {

class DumpingTranslator : public rex::graphics::SpirvShaderTranslator {
public:
    // Makes the uint4 stored for invocation `invocation` (a uint id).
    using Emitter = std::function<spv::Id(DumpingTranslator& translator, spv::Id invocation)>;

    DumpingTranslator(const HostFeatures& features, const Parameters& parameters, Emitter emitter = {})
        : SpirvShaderTranslator(features, parameters), emitter_(std::move(emitter)) {}

    // uint4 elements the last translation writes per invocation.
    std::uint32_t dump_per_invocation() const { return emitter_ ? 1 : declared_register_count(); }

    // What emitters call.
    using SpirvShaderTranslator::builder;
    using SpirvShaderTranslator::BlendInputs;
    using SpirvShaderTranslator::Emit20e4ToFloat;
    using SpirvShaderTranslator::EmitAlphaBlendTerm;
    using SpirvShaderTranslator::EmitBlendEquation;
    using SpirvShaderTranslator::EmitColorBlendTerm;
    using SpirvShaderTranslator::EmitEdramBlend;
    using SpirvShaderTranslator::EmitAlphaToCoverageMask;
    using SpirvShaderTranslator::Emit7e3ToFloat;
    using SpirvShaderTranslator::EmitFloatTo20e4;
    using SpirvShaderTranslator::EmitFloatTo7e3;
    using SpirvShaderTranslator::EmitFloatTo7e3InRange;
    using SpirvShaderTranslator::glsl_std_450;
    using SpirvShaderTranslator::GammaPwlToLinear;
    using SpirvShaderTranslator::LinearToGammaPwl;
    using SpirvShaderTranslator::PackEdramColor;
    using SpirvShaderTranslator::PrepareEdramBlend;
    using SpirvShaderTranslator::PrepareBlendOperand;
    using SpirvShaderTranslator::ReadGuestMemoryDword;
    using SpirvShaderTranslator::registers_variable;
    using SpirvShaderTranslator::StoreInstructionResult;
    using SpirvShaderTranslator::SwapEndian128;
    using SpirvShaderTranslator::SwapEndian32;
    using SpirvShaderTranslator::UnpackEdramColor;
    using SpirvShaderTranslator::WriteGuestMemoryDword;

protected:
    void EmitBeforeReturn() override;

private:
    Emitter emitter_;
};

// One compute-form run of a shader on the GPU, or on the interpreter.
struct ShaderRun {
    bool ok = false;
    std::string error;  // translation errors, validation messages, or what the interpreter lacks
    std::uint32_t register_count = 0;
    // Registers of invocation i at i * register_count + r.
    std::vector<Float4Bits> registers;
    ComputeRun gpu;  // the GPU run's memory
    // The interpreter's guest memory after the run (dword address -> value).
    std::map<std::uint32_t, std::uint32_t> memory;
};

struct ComputeOptions {
    std::uint32_t version = 0x10500;
    std::uint32_t range = 0;  // 0: the device's
    std::uint32_t feature_flags = 0x001;  // bit n: feature flag n, as xe_shader_tool --flags
    std::uint32_t register_count = 64;    // of DefaultVertexModification
    // A zero compute_memexport_vertex_count is taken as the invocation count.
    bool vertex_count_from_invocations = true;
    SpirvShaderTranslator::Parameters parameters = CacheParameters();
    // The emitter harness's translator: two-sample coverage on host samples 0 and 1 (else 0 and 3).
    bool msaa2_on_two_samples = true;
};

ShaderRun RunOnGpu(XenosVulkanDevice& device, const std::vector<std::uint32_t>& microcode, const GuestState& state,
                   std::uint32_t invocations, const ComputeOptions& options = {});
ShaderRun RunOnInterpreter(const std::vector<std::uint32_t>& microcode, GuestState state, std::uint32_t invocations,
                           const ComputeOptions& options = {});

// Runs `emitter` over `invocations` invocations of the compute form of `microcode` (by default an
// empty shader); `run.dump` holds one uint4 per invocation.
bool RunEmitter(XenosVulkanDevice& device, const DumpingTranslator::Emitter& emitter, const GuestState& state,
                std::uint32_t invocations, ComputeRun& run, std::string& error, const ComputeOptions& options = {},
                const std::vector<std::uint32_t>& microcode = {});

// The translator's features from xe_shader_tool's flag bits, version and range.
rex::graphics::SpirvShaderTranslator::HostFeatures FeaturesFromFlags(std::uint32_t version, std::uint32_t range,
                                                                     std::uint32_t flags);

}  // namespace xenos_test
