/*
 * Appends a buffer write to the end of a translated shader and runs shaders so that their final
 * registers can be compared. RunOnGpu analyses and translates the microcode, then passes the words
 * to RunCompute; RunOnInterpreter executes the same microcode on the CPU. Both take their
 * modification from ComputeModification and their vertex count from WithVertexCount, so equal
 * options give both the same setup. RunEmitter follows the GPU path but stores one emitted value
 * per invocation instead of the registers.
 */
#include "tests/xenos/support/dumping_translator.h"

#include <glslang/SPIRV/spirv.hpp>

#include "tests/xenos/support/shader_fixtures.h"
#include "tests/xenos/support/spirv_translate.h"
#include "tests/xenos/support/translator_matrix.h"
#include "tests/xenos/support/ucode_interpreter.h"

namespace xenos_test {

using namespace rex::graphics;

void DumpingTranslator::EmitBeforeReturn() {
    const std::uint32_t per_invocation = dump_per_invocation();
    const spv::Id invocation_variable = global_invocation_id_variable();
    // Without registers there is nothing to dump, and without an invocation id there is no way to
    // tell where an invocation's part of the buffer starts.
    if (per_invocation == 0 || invocation_variable == 0) {
        return;
    }
    SpirvBuilder& b = builder();
    const spv::Id type_uint = b.makeUintType(32);
    const spv::Id type_uint4 = b.makeVectorType(type_uint, 4);
    const spv::Id elements = b.MakeUniqueRuntimeArrayType(type_uint4);
    // Matches the 16 bytes of a uint4, so the elements are tightly packed.
    b.addDecoration(elements, spv::DecorationArrayStride, 16);
    const spv::Id block = b.makeStructType({elements}, "XeTestDump");
    b.addMemberName(block, 0, "dump");
    b.addMemberDecoration(block, 0, spv::DecorationOffset, 0);
    // SPIR-V has two ways to declare a storage buffer: the StorageBuffer class with Block, or the
    // older Uniform class with BufferBlock. The decoration must match the class the translator
    // chose.
    const bool storage_buffer = StorageBufferClass() == spv::StorageClassStorageBuffer;
    b.addDecoration(block, storage_buffer ? spv::DecorationBlock : spv::DecorationBufferBlock);
    const spv::Id dump = b.createVariable(spv::NoPrecision, StorageBufferClass(), block, "xe_test_dump");
    b.addDecoration(dump, spv::DecorationDescriptorSet, 0);
    b.addDecoration(dump, spv::DecorationBinding, 2);
    // From SPIR-V 1.4 on, the entry point's interface must list every global variable it uses;
    // before that, only inputs and outputs.
    if (features().version_word >= 0x10400) {
        AddInterfaceVariable(dump);
    }

    // With 10 registers, invocation 3 starts at element 30, and its register 2 goes to element 32.
    const spv::Id invocation = b.createCompositeExtract(b.createLoad(invocation_variable, spv::NoPrecision), type_uint, 0);
    const spv::Id first = b.createBinOp(spv::OpIMul, type_uint, invocation, b.makeUintConstant(per_invocation));
    auto store = [&](std::uint32_t element, spv::Id value) {
        const spv::Id index = b.createBinOp(spv::OpIAdd, type_uint, first, b.makeUintConstant(element));
        // The leading 0 selects the block's only member, the array; the second index selects the
        // element.
        b.createStore(value, b.MakeAccessChain(StorageBufferClass(), dump, {b.makeIntConstant(0), index}));
    };
    if (emitter_) {
        store(0, emitter_(*this, invocation));
        return;
    }
    for (std::uint32_t r = 0; r < per_invocation; ++r) {
        const spv::Id value = b.createLoad(
            b.MakeAccessChain(spv::StorageClassFunction, registers_variable(), {b.makeIntConstant(static_cast<int>(r))}),
            spv::NoPrecision);
        // A bitcast keeps the exact bits, so negative zero and NaN payloads can be compared, which
        // a numeric conversion would lose.
        store(r, b.createUnaryOp(spv::OpBitcast, type_uint4, value));
    }
}

SpirvShaderTranslator::HostFeatures FeaturesFromFlags(std::uint32_t version, std::uint32_t range, std::uint32_t flags) {
    SpirvShaderTranslator::HostFeatures features(false);
    features.version_word = version;
    features.storage_buffer_range_limit = range;
    // Bit n sets entry n of kFeatureFlags, so the table's order defines the flags: 0x5 turns on
    // entries 0 and 2 and clears the rest. Bits past the table's end are ignored.
    for (std::size_t n = 0; n < std::size(kFeatureFlags); ++n) {
        features.*kFeatureFlags[n] = (flags >> n) & 1;
    }
    return features;
}

namespace {

std::uint64_t ComputeModification(const ComputeOptions& options) {
    const SpirvShaderTranslator translator(SpirvShaderTranslator::HostFeatures(false), {});
    return translator.DefaultVertexModification(options.register_count, SpirvShaderTranslator::kHostStageMemExportCompute);
}

GuestState WithVertexCount(GuestState state, std::uint32_t invocations, const ComputeOptions& options) {
    // Only a zero count is replaced, so a test can still set its own. The state is a copy, and the
    // caller's stays as it was.
    if (options.vertex_count_from_invocations && state.system.compute_memexport_vertex_count == 0) {
        state.system.compute_memexport_vertex_count = invocations;
    }
    return state;
}

}  // namespace

ShaderRun RunOnGpu(XenosVulkanDevice& device, const std::vector<std::uint32_t>& microcode, const GuestState& state,
                   std::uint32_t invocations, const ComputeOptions& options) {
    ShaderRun run;
    const auto shader = AnalyzedShader(ShaderType::kVertex, microcode);
    if (!shader->is_ucode_analyzed()) {
        run.error = "analysis failed: " + shader->analysis_error();
        return run;
    }
    // Zero is resolved here because FeaturesFromFlags stores the range as given.
    const std::uint32_t range = options.range != 0 ? options.range : device.limits().maxStorageBufferRange;
    DumpingTranslator translator(FeaturesFromFlags(options.version, range, options.feature_flags), options.parameters);
    const Translated translated = Translate(translator, *shader, ComputeModification(options));
    if (!translated.valid) {
        // The errors are kept with the shader's translation, so the lookup must use the same
        // modification as the Translate call above.
        for (const TranslationError& e : shader->FindOrAddTranslation(ComputeModification(options)).errors()) {
            run.error += e.message + "\n";
        }
        return run;
    }
    // Read after Translate, since the declared counts describe the translator's last translation.
    run.register_count = translator.declared_register_count();
    if (!RunCompute(device, translated.words, translator.declared_shared_memory_form(),
                    WithVertexCount(state, invocations, options), shader->analysis(), invocations,
                    translator.dump_per_invocation(), run.gpu, run.error,
                    {shader->texture_bindings_for_host(), shader->sampler_bindings_for_host(), 2})) {
        return run;
    }
    run.registers = run.gpu.dump;
    run.ok = true;
    return run;
}

ShaderRun RunOnInterpreter(const std::vector<std::uint32_t>& microcode, GuestState state, std::uint32_t invocations,
                           const ComputeOptions& options) {
    ShaderRun run;
    const auto shader = AnalyzedShader(ShaderType::kVertex, microcode);
    if (!shader->is_ucode_analyzed()) {
        run.error = "analysis failed: " + shader->analysis_error();
        return run;
    }
    state = WithVertexCount(state, invocations, options);
    UcodeInterpreter interpreter(*shader, ComputeModification(options), state);
    run.register_count = interpreter.register_count();
    // Invocations run one after another, and appending their registers in that order gives the
    // layout of the GPU dump. If one fails, the registers of those before it remain in the result,
    // with ok still false and memory left empty.
    for (std::uint32_t i = 0; i < invocations; ++i) {
        if (!interpreter.RunComputeInvocation(i, run.error)) {
            return run;
        }
        run.registers.insert(run.registers.end(), interpreter.registers().begin(), interpreter.registers().end());
    }
    run.memory = state.memory;
    run.ok = true;
    return run;
}

bool RunEmitter(XenosVulkanDevice& device, const DumpingTranslator::Emitter& emitter, const GuestState& state,
                std::uint32_t invocations, ComputeRun& run, std::string& error, const ComputeOptions& options,
                const std::vector<std::uint32_t>& microcode) {
    const auto shader = AnalyzedShader(ShaderType::kVertex, microcode);
    const std::uint32_t range = options.range != 0 ? options.range : device.limits().maxStorageBufferRange;
    SpirvShaderTranslator::Parameters parameters = CacheParameters();
    // The other parameters come from CacheParameters, not from the options.
    parameters.msaa2_on_two_samples = options.msaa2_on_two_samples ? 1 : 0;
    DumpingTranslator translator(FeaturesFromFlags(options.version, range, options.feature_flags), parameters,
                                 emitter);
    const Translated translated = Translate(translator, *shader, ComputeModification(options));
    // Emitters build SPIR-V by hand, so the module is validated before it reaches the driver, and
    // the validator's text becomes the error.
    if (const std::string problems = ValidateSpirv(translated.words); !translated.valid || !problems.empty()) {
        error = "the emitter's module does not validate:\n" + problems;
        return false;
    }
    // The 1 matches dump_per_invocation when an emitter is set, so invocation i's value is dump
    // element i.
    return RunCompute(device, translated.words, translator.declared_shared_memory_form(),
                      WithVertexCount(state, invocations, options), shader->analysis(), invocations, 1, run, error);
}

}  // namespace xenos_test
