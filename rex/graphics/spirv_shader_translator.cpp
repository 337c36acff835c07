/*
 * Builds the frame of a SPIR-V module around the translated body of a guest shader: types,
 * descriptor blocks, stage interface, the loop and switch that carry guest jumps, execution modes
 * and the final byte stream. BeginShader makes a new builder, declares what the stage needs and
 * leaves the build point in the first body block; EndShader closes the control flow, writes the
 * remaining outputs and serialises, and AfterShader passes the bindings on to the shader. The ids
 * and blocks shared between these steps sit in ids_, which is replaced together with the builder,
 * since an id means something only in the module that made it. Texture and sampler bindings are
 * created on first request during translation, so sampler binding numbers and the entry point's
 * interface are settled at the end.
 */
#include "rex/graphics/spirv_shader_translator.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <map>
#include <tuple>
#include <unordered_set>

#include <fmt/format.h>
#include <glslang/SPIRV/GLSL.std.450.h>
#include <glslang/SPIRV/spvIR.h>

#include "rex/graphics/spirv_builder.h"
#include "rex/graphics/spirv_shader.h"
#include "rex/graphics/spirv_shader_translator_ids.h"
#include "rex/graphics/xe_system_constants.h"

namespace rex::graphics {

namespace {
constexpr std::uint32_t kGeneratorWord = 0x001A0001;
// The number of leading members of the system constant block that are declared. Both variants are
// prefixes of one table of 38, so the offsets of the first 36 members are the same in each, and
// only the last two (a float4 and a float2) come and go.
constexpr std::uint32_t kSystemConstantsWithScale = 38;
constexpr std::uint32_t kSystemConstantsWithoutScale = 36;
}  // namespace

// Splits the shared memory into as few equal bindings as the device's storage buffer range
// permits. Each split form covers 0x20000000 bytes: 2 times 0x10000000, or 4 times 0x08000000. A
// limit of 0x18000000 is too small for one binding and so gives two.
SharedMemoryForm SharedMemoryFormForRange(std::uint32_t limit) {
    if (limit > 0x1FFFFFFFu) {
        return {1, 0};
    }
    if (limit >= 0x10000000u) {
        return {2, 0x10000000u};
    }
    // Takes every smaller limit without a further check; 0x08000000 is the least storage buffer
    // range that Vulkan lets a device report.
    return {4, 0x08000000u};
}

SpirvShaderTranslator::HostFeatures::HostFeatures(bool all_on)
    : version_word(all_on ? 0x10500u : 0x10000u),
      storage_buffer_range_limit(all_on ? 0xFFFFFFFFu : 0x08000000u),
      host_full_indices(all_on),
      vs_memory_export(all_on),
      ps_memory_export(all_on),
      flag_3(all_on),
      flag_4(all_on),
      host_texture_swizzle(all_on),
      fp32_preserve_special(all_on),
      fp32_flush_denormals(all_on),
      fp32_round_even(all_on),
      interlock_per_sample(all_on),
      kill_by_demote(all_on),
      coverage_output(all_on) {}

// A Vulkan version keeps its minor number in bits 12 to 21 and its major number from bit 22 up.
// For example 0x402000 gives major 1 and minor 2, which selects the SPIR-V 1.5 word 0x10500.
SpirvShaderTranslator::HostFeatures::HostFeatures(const DeviceDescription& device) : HostFeatures(false) {
    const std::uint32_t major = device.api_version >> 22;
    const std::uint32_t minor = (device.api_version >> 12) & 0x3FF;
    const bool at_least_1_1 = major > 1 || (major == 1 && minor >= 1);
    const bool at_least_1_2 = major > 1 || (major == 1 && minor >= 2);
    // The order of the tests matters: a Vulkan 1.1 device that also offers SPIR-V 1.4 must be
    // caught by the second test, or it would be given 1.3. Later code compares this word to choose
    // storage classes, extensions and the interface rules.
    version_word = at_least_1_2 ? 0x10500u : device.spirv_1_4 ? 0x10400u : at_least_1_1 ? 0x10300u : 0x10000u;
    storage_buffer_range_limit = device.storage_buffer_range_limit;
    // Pairs device.features with the fields by position, so the order here is a contract with
    // whoever fills that list. The loop runs to the size of device.features, which must therefore
    // not exceed these twelve entries.
    std::uint8_t* flags[] = {&host_full_indices, &vs_memory_export,      &ps_memory_export,     &flag_3,
                             &flag_4,            &host_texture_swizzle,  &fp32_preserve_special, &fp32_flush_denormals,
                             &fp32_round_even,   &interlock_per_sample,  &kill_by_demote,       &coverage_output};
    for (std::size_t i = 0; i < device.features.size(); ++i) {
        *flags[i] = device.features[i] ? 1 : 0;
    }
}

// The ids exist from the start, but builder_ stays null until BeginShader, so nothing that emits
// code may be called before it.
SpirvShaderTranslator::SpirvShaderTranslator(const HostFeatures& features, const Parameters& parameters)
    : features_(features), parameters_(parameters), ids_(std::make_unique<Ids>()) {}

// Defined here, where SpirvBuilder and Ids are complete types, as their unique_ptrs need for
// deletion.
SpirvShaderTranslator::~SpirvShaderTranslator() = default;

// Places the register count in bits 17 to 24 and the host shader type in bits 32 to 35, leaving
// the other bits 0. A count of 64 with type 7 gives 0x700800000. Larger arguments are cut by the
// masks, so a count of 256 becomes 0.
std::uint64_t SpirvShaderTranslator::DefaultVertexModification(std::uint32_t dynamic_register_count,
                                                               std::uint32_t host_vertex_shader_type) const {
    return (std::uint64_t{dynamic_register_count & 0xFF} << 17) |
           (std::uint64_t{host_vertex_shader_type & 0xF} << 32);
}

// The pixel layout keeps the register count in bits 32 to 39, where the vertex layout has its host
// shader type, so a value made for one stage must not be read as the other. A count of 64 gives
// 0x4000000000.
std::uint64_t SpirvShaderTranslator::DefaultPixelModification(std::uint32_t dynamic_register_count) const {
    return std::uint64_t{dynamic_register_count & 0xFF} << 32;
}

// Drops everything tied to the previous module. The binding lists hold variable ids of the old
// builder, so keeping an entry would make a later lookup return an id that the new module does not
// define. The depth-only flag is left alone, because TranslateDepthOnlyPixelShader sets it before
// the translation starts.
void SpirvShaderTranslator::ResetForShader(Shader::Translation& translation) {
    ShaderTranslator::ResetForShader(translation);
    builder_.reset();
    ids_ = std::make_unique<Ids>();
    main_interface_.clear();
    texture_bindings_.clear();
    sampler_bindings_.clear();
    float_constant_count_ = 0;
}

std::uint32_t SpirvShaderTranslator::DynamicRegisterCount() const {
    const ShaderModification modification = current_modification();
    return is_pixel_shader() ? modification.ps_register_count() : modification.vs_register_count();
}

// Translates a pixel shader with no microcode, so that the module holds just the depth handling of
// the chosen mode. The flag must be up for the whole translation, since it suppresses the constant
// blocks, shared memory, function variables and control flow skeleton. The analysis still has to
// run first, because the declaring methods read its results. The binary is returned as a vector of
// its own, as the shader ends with this call.
std::vector<std::uint8_t> SpirvShaderTranslator::TranslateDepthOnlyPixelShader(std::uint32_t depth_mode) {
    depth_only_translation_ = true;
    SpirvShader shader(ShaderType::kPixel, 0, nullptr, 0, false);
    rex::string::StringBuffer scratch;
    shader.AnalyzeUcode(scratch);
    const ShaderModification modification =
        ShaderModification(DefaultPixelModification(0)).set_ps_depth_mode(depth_mode & 7);
    Shader::Translation& translation = shader.FindOrAddTranslation(modification.value());
    TranslateAnalyzedShader(translation);
    depth_only_translation_ = false;
    return translation.translated_binary();
}

// True when the microcode writes export data and the stage can store it. A vertex shader run as a
// compute shader can do so whatever vs_memory_export says. The answer decides both whether shared
// memory is declared NonWritable and whether the export variables exist, so the two agree.
bool SpirvShaderTranslator::ExportsMemory() const {
    if (current_shader().analysis().export_data_written == 0) {
        return false;
    }
    if (is_pixel_shader()) {
        return features_.ps_memory_export != 0;
    }
    return features_.vs_memory_export != 0 || current_modification().vs_host_stage() == kHostStageMemExportCompute;
}

bool SpirvShaderTranslator::HasLabels() const { return !current_shader().analysis().labels.empty(); }

// The target register must lie inside the register array: with 5 registers the valid indices are 0
// to 4, so a target of 5 turns the feature off instead of indexing past the end.
bool SpirvShaderTranslator::ParamGenEnabled() const {
    const ShaderModification modification = current_modification();
    return modification.ps_param_gen() && modification.ps_param_gen_register() < register_count();
}

// Tells whether the write to colour target 0 needs inputs and a sample mask of its own. In depth
// mode 1 outside the EDRAM path the answer is no exactly when the shader neither kills, writes
// depth nor exports memory, which is the case in which DeclareExecutionModes asks for early
// fragment tests. Keep the two conditions in step.
bool SpirvShaderTranslator::ColorTarget0Counts() const {
    const UcodeAnalysis& analysis = current_shader().analysis();
    if (!(analysis.color_targets_written & 1) || depth_only_translation_) {
        return false;
    }
    if (current_modification().ps_depth_mode() == 1 && !EdramPath()) {
        return analysis.kills_pixels || analysis.writes_depth || analysis.export_data_written != 0;
    }
    return true;
}

// Depth modes 2 and 3 declare gl_FragDepth even if the guest never writes depth. In that case the
// translator has to supply the value itself, which is why the fragment position and sample index
// are then declared as inputs.
bool SpirvShaderTranslator::PixelDepthWithoutWrite() const {
    const std::uint32_t mode = current_modification().ps_depth_mode();
    return (mode == 2 || mode == 3) && !current_shader().analysis().writes_depth;
}

// The StorageBuffer class is core from SPIR-V 1.3; earlier a storage buffer is a Uniform variable
// whose struct is decorated BufferBlock. The class chosen here must match the Block or BufferBlock
// choice in DeclareSharedMemory and DeclareEdram, which test the same version.
spv::StorageClass SpirvShaderTranslator::StorageBufferClass() const {
    return features_.version_word >= 0x10300 ? spv::StorageClassStorageBuffer : spv::StorageClassUniform;
}

// Returns one type for each element, length and stride, so that its ArrayStride is written once. A
// shader with 4 float constants, for instance, gets the same float4 array type as the system
// constants. The stride is part of the key because two layouts cannot share an id.
spv::Id SpirvShaderTranslator::DecoratedArray(spv::Id element, std::uint32_t length, std::uint32_t stride) {
    const auto key = std::make_tuple(element, length, stride);
    auto it = ids_->decorated_arrays.find(key);
    if (it != ids_->decorated_arrays.end()) {
        return it->second;
    }
    const spv::Id type = builder_->MakeUniqueArrayType(element, length);
    builder_->addDecoration(type, spv::DecorationArrayStride, static_cast<int>(stride));
    ids_->decorated_arrays.emplace(key, type);
    return type;
}

spv::Id SpirvShaderTranslator::MakeSingleMemberBlock(spv::Id member_type, const char* name,
                                                     const char* member_name) {
    SpirvBuilder& b = *builder_;
    const spv::Id type = b.makeStructType({member_type}, name);
    b.addMemberName(type, 0, member_name);
    b.addMemberDecoration(type, 0, spv::DecorationOffset, 0);
    b.addDecoration(type, spv::DecorationBlock);
    return type;
}

spv::Id SpirvShaderTranslator::MakeBlockVariable(spv::Id struct_type, spv::StorageClass storage, const char* name,
                                                 std::uint32_t set, std::uint32_t binding) {
    const spv::Id variable = builder_->createVariable(spv::NoPrecision, storage, struct_type, name);
    builder_->addDecoration(variable, spv::DecorationDescriptorSet, static_cast<int>(set));
    builder_->addDecoration(variable, spv::DecorationBinding, static_cast<int>(binding));
    // From SPIR-V 1.4 the entry point must list the global variables it uses in every storage
    // class; before that the list may hold just inputs and outputs, so a block variable must stay
    // out of it.
    if (features_.version_word >= 0x10400) {
        AddToInterface(variable);
    }
    return variable;
}

// Inputs and outputs belong in the entry point's interface in every SPIR-V version, so there is no
// version test here.
spv::Id SpirvShaderTranslator::MakeStageVariable(spv::StorageClass storage, spv::Id type, const char* name) {
    const spv::Id variable = builder_->createVariable(spv::NoPrecision, storage, type, name);
    AddToInterface(variable);
    return variable;
}

spv::Id SpirvShaderTranslator::MakeBuiltin(spv::StorageClass storage, spv::Id type, const char* name,
                                           spv::BuiltIn builtin) {
    const spv::Id variable = MakeStageVariable(storage, type, name);
    builder_->addDecoration(variable, spv::DecorationBuiltIn, static_cast<int>(builtin));
    return variable;
}

// The order is fixed by what uses what: common types before the blocks built from them, global
// declarations before main, and function variables before the skeleton. On return the build point
// is the first body block, ready for translated instructions; in a depth-only translation it is
// wherever BeginPixelShaderMain left it.
void SpirvShaderTranslator::BeginShader() {
    Ids& ids = *ids_;
    const ShaderModification modification = current_modification();
    builder_ = std::make_unique<SpirvBuilder>(features_.version_word, kGeneratorWord, nullptr);
    SpirvBuilder& b = *builder_;
    // The host stage is read for vertex shaders alone, as the pixel modification lays out its bits
    // differently. Stages 1 to 6 become tessellation evaluation shaders.
    const std::uint32_t host_stage = is_vertex_shader() ? modification.vs_host_stage() : 0;
    const bool tessellation = is_vertex_shader() && host_stage >= 1 && host_stage <= 6;
    // Tessellation implies the Shader capability, so one declaration is enough in either case.
    b.addCapability(tessellation ? spv::CapabilityTessellation : spv::CapabilityShader);
    // Float controls became core in SPIR-V 1.4. Below that the extension must be declared if any
    // of the three modes will be requested in DeclareExecutionModes, so both places must test the
    // same flags.
    if (features_.version_word < 0x10400 &&
        (features_.fp32_preserve_special || features_.fp32_flush_denormals || features_.fp32_round_even)) {
        b.addExtension("SPV_KHR_float_controls");
    }
    ids.glsl_std_450 = b.import("GLSL.std.450");
    b.setMemoryModel(spv::AddressingModelLogical, spv::MemoryModelGLSL450);
    b.setSource(spv::SourceLanguageUnknown, 0);

    DeclareCommonTypes();
    DeclareSystemConstants();
    if (!depth_only_translation_) {
        DeclareConstantBlocks();
        DeclareSharedMemory();
    }
    if (is_pixel_shader() && EdramPath()) {
        DeclareEdram();
    }
    if (is_pixel_shader()) {
        DeclarePixelStageInterface();
    } else {
        DeclareVertexStageInterface();
    }

    spv::Block* entry = nullptr;
    ids.function_main = b.makeFunctionEntry(spv::NoPrecision, ids.type_void, "main", {}, {}, {}, &entry);
    // Member 0 of the system constants is loaded in the entry block, which dominates every other
    // block, so this one value can be used anywhere in main without loading it again.
    const spv::Id flags_pointer = b.createOp(spv::OpAccessChain, b.makePointer(spv::StorageClassUniform, ids.type_uint),
                                             {ids.uniform_system_constants, ids.const_int_0});
    ids.main_system_constant_flags = b.createLoad(flags_pointer, spv::NoPrecision);
    if (!depth_only_translation_) {
        DeclareFunctionVariables();
    }
    if (is_pixel_shader()) {
        BeginPixelShaderMain();
    } else if (!depth_only_translation_) {
        BeginVertexShaderMain();
    }
    if (!depth_only_translation_) {
        BeginControlFlowSkeleton();
    }
}

void SpirvShaderTranslator::DeclareCommonTypes() {
    Ids& ids = *ids_;
    SpirvBuilder& b = *builder_;
    ids.type_void = b.makeVoidType();
    ids.type_bool = b.makeBoolType();
    ids.type_bool2 = b.makeVectorType(ids.type_bool, 2);
    ids.type_bool3 = b.makeVectorType(ids.type_bool, 3);
    ids.type_bool4 = b.makeVectorType(ids.type_bool, 4);
    ids.type_int = b.makeIntType(32);
    ids.type_int2 = b.makeVectorType(ids.type_int, 2);
    ids.type_int3 = b.makeVectorType(ids.type_int, 3);
    ids.type_int4 = b.makeVectorType(ids.type_int, 4);
    ids.type_uint = b.makeUintType(32);
    ids.type_uint2 = b.makeVectorType(ids.type_uint, 2);
    ids.type_uint3 = b.makeVectorType(ids.type_uint, 3);
    ids.type_uint4 = b.makeVectorType(ids.type_uint, 4);
    ids.type_float = b.makeFloatType(32);
    ids.type_float2 = b.makeVectorType(ids.type_float, 2);
    ids.type_float3 = b.makeVectorType(ids.type_float, 3);
    ids.type_float4 = b.makeVectorType(ids.type_float, 4);

    // These ids serve as the initial values of the function variables as well as operands, and an
    // OpVariable initializer must be a constant, so they are made before any function exists.
    ids.const_int_0 = b.makeIntConstant(0);
    ids.const_int4_0 = b.makeCompositeConstant(ids.type_int4, std::vector<spv::Id>(4, ids.const_int_0));
    ids.const_uint_0 = b.makeUintConstant(0);
    ids.const_uint4_0 = b.makeCompositeConstant(ids.type_uint4, std::vector<spv::Id>(4, ids.const_uint_0));
    ids.const_float_0 = b.makeFloatConstant(0.0f);
    ids.const_float2_0 = b.makeCompositeConstant(ids.type_float2, std::vector<spv::Id>(2, ids.const_float_0));
    ids.const_float3_0 = b.makeCompositeConstant(ids.type_float3, std::vector<spv::Id>(3, ids.const_float_0));
    ids.const_float4_0 = b.makeCompositeConstant(ids.type_float4, std::vector<spv::Id>(4, ids.const_float_0));
    ids.const_float_1 = b.makeFloatConstant(1.0f);
    ids.const_float2_1 = b.makeCompositeConstant(ids.type_float2, std::vector<spv::Id>(2, ids.const_float_1));
    ids.const_float3_1 = b.makeCompositeConstant(ids.type_float3, std::vector<spv::Id>(3, ids.const_float_1));
    ids.const_float4_1 = b.makeCompositeConstant(ids.type_float4, std::vector<spv::Id>(4, ids.const_float_1));
    ids.const_float2_0_1 = b.makeCompositeConstant(ids.type_float2, {ids.const_float_0, ids.const_float_1});

    // Uniform blocks need an explicit stride, and 16 bytes is the size of a four-component vector.
    // DeclareConstantBlocks reuses the two-element uint4 array for its bool constants.
    ids.type_float4_array_4 = DecoratedArray(ids.type_float4, 4, 16);
    ids.type_float4_array_6 = DecoratedArray(ids.type_float4, 6, 16);
    ids.type_uint4_array_2 = DecoratedArray(ids.type_uint4, 2, 16);
    ids.type_uint4_array_4 = DecoratedArray(ids.type_uint4, 4, 16);
}

void SpirvShaderTranslator::DeclareSystemConstants() {
    Ids& ids = *ids_;
    SpirvBuilder& b = *builder_;
    // Member i here is the type of entry i in kXeSystemConstantMembers, which supplies its name
    // and offset. The assertion below compares the lengths only: two types swapped by mistake
    // would still compile and make the shader read the wrong data, so change both tables together.
    const spv::Id member_types[] = {
        ids.type_uint,  ids.type_uint,  ids.type_uint,  ids.type_uint,  ids.type_int,   ids.type_uint,
        ids.type_uint,  ids.type_float4_array_6,        ids.type_uint,  ids.type_uint,  ids.type_float3,
        ids.type_float, ids.type_float3, ids.type_float, ids.type_float2, ids.type_float2, ids.type_uint,
        ids.type_uint4_array_2,         ids.type_uint4_array_4,         ids.type_float, ids.type_uint,
        ids.type_uint,  ids.type_uint,  ids.type_float4, ids.type_float, ids.type_float, ids.type_float,
        ids.type_float, ids.type_uint2, ids.type_uint2, ids.type_uint4, ids.type_uint4, ids.type_uint4,
        ids.type_uint4_array_2,         ids.type_float4_array_4,        ids.type_float4, ids.type_float4,
        ids.type_float2};
    static_assert(std::size(member_types) == std::size(kXeSystemConstantMembers));
    const std::uint32_t count =
        parameters_.scale_in_constants ? kSystemConstantsWithScale : kSystemConstantsWithoutScale;
    const std::vector<spv::Id> members(std::begin(member_types), std::begin(member_types) + count);
    const spv::Id type = b.makeStructType(members, "XeSystemConstants");
    for (std::uint32_t i = 0; i < count; ++i) {
        b.addMemberName(type, static_cast<int>(i), kXeSystemConstantMembers[i].name);
        b.addMemberDecoration(type, i, spv::DecorationOffset, static_cast<int>(kXeSystemConstantMembers[i].offset));
    }
    b.addDecoration(type, spv::DecorationBlock);
    ids.uniform_system_constants =
        MakeBlockVariable(type, spv::StorageClassUniform, "xe_uniform_system_constants", 1, 0);
}

void SpirvShaderTranslator::DeclareConstantBlocks() {
    Ids& ids = *ids_;
    SpirvBuilder& b = *builder_;
    float_constant_count_ = current_shader().analysis().constants.float_count;
    // An array of length 0 is not valid SPIR-V, so a shader without float constants gets no block
    // and leaves uniform_float_constants unset. Vertex shaders use binding 1 and pixel shaders
    // binding 2, which lets both stages keep their constants in the same set.
    if (float_constant_count_ != 0) {
        const spv::Id type = MakeSingleMemberBlock(DecoratedArray(ids.type_float4, float_constant_count_, 16),
                                                   "XeFloatConstants", "float_constants");
        ids.uniform_float_constants = MakeBlockVariable(type, spv::StorageClassUniform, "xe_uniform_float_constants",
                                                        1, is_pixel_shader() ? 2 : 1);
    }

    // The bool constants fill two vectors of 16 bytes, hence the offset of 32 for the loop
    // constants, which take another eight vectors, or 32 dwords.
    const spv::Id bool_loop =
        b.makeStructType({ids.type_uint4_array_2, DecoratedArray(ids.type_uint4, 8, 16)}, "XeBoolLoopConstants");
    b.addMemberName(bool_loop, 0, "bool_constants");
    b.addMemberDecoration(bool_loop, 0, spv::DecorationOffset, 0);
    b.addMemberName(bool_loop, 1, "loop_constants");
    b.addMemberDecoration(bool_loop, 1, spv::DecorationOffset, 32);
    b.addDecoration(bool_loop, spv::DecorationBlock);
    ids.uniform_bool_loop_constants =
        MakeBlockVariable(bool_loop, spv::StorageClassUniform, "xe_uniform_bool_loop_constants", 1, 3);

    // 48 vectors of 4 dwords make 192 dwords, or 768 bytes. They are addressed as vectors because
    // a uniform array of single dwords would need a stride of 16 bytes for each.
    const spv::Id fetch =
        MakeSingleMemberBlock(DecoratedArray(ids.type_uint4, 48, 16), "XeFetchConstants", "fetch_constants");
    ids.uniform_fetch_constants = MakeBlockVariable(fetch, spv::StorageClassUniform, "xe_uniform_fetch_constants", 1, 4);
}

void SpirvShaderTranslator::DeclareSharedMemory() {
    Ids& ids = *ids_;
    SpirvBuilder& b = *builder_;
    const spv::Id dwords = b.MakeUniqueRuntimeArrayType(ids.type_uint);
    b.addDecoration(dwords, spv::DecorationArrayStride, 4);
    const spv::Id type = b.makeStructType({dwords}, "XeSharedMemory");
    b.addMemberName(type, 0, "shared_memory");
    b.addMemberDecoration(type, 0, spv::DecorationOffset, 0);
    b.addMemberDecoration(type, 0, spv::DecorationRestrict);
    // The buffer is declared read-only unless the shader can export. Any new path that stores to
    // shared memory must be covered by ExportsMemory, or the module would write through a
    // NonWritable member.
    if (!ExportsMemory()) {
        b.addMemberDecoration(type, 0, spv::DecorationNonWritable);
    }
    b.addDecoration(type, features_.version_word >= 0x10300 ? spv::DecorationBlock : spv::DecorationBufferBlock);
    // The form is kept because address calculations must split an address the same way as the
    // buffers are declared here.
    shared_memory_form_ = SharedMemoryFormForRange(features_.storage_buffer_range_limit);
    // An array of blocks is an array of descriptors, not of memory, so it takes a type without
    // ArrayStride. With one binding the variable is the plain struct, and access chains into it
    // have one index fewer.
    const spv::Id variable_type =
        shared_memory_form_.binding_count > 1 ? b.MakeUniqueArrayType(type, shared_memory_form_.binding_count) : type;
    ids.buffers_shared_memory = MakeBlockVariable(variable_type, StorageBufferClass(), "xe_shared_memory", 0, 0);
}

// Declares the buffer that replaces the fragment outputs on this path. Coherent is needed because
// overlapping fragments read what others have written, in the order the interlock gives them. The
// extension is declared here, but its capability and execution mode are added in
// DeclareExecutionModes, and the module needs all three.
void SpirvShaderTranslator::DeclareEdram() {
    Ids& ids = *ids_;
    SpirvBuilder& b = *builder_;
    b.addExtension("SPV_EXT_fragment_shader_interlock");
    const spv::Id dwords = b.MakeUniqueRuntimeArrayType(ids.type_uint);
    b.addDecoration(dwords, spv::DecorationArrayStride, 4);
    const spv::Id type = b.makeStructType({dwords}, "XeEdram");
    b.addMemberName(type, 0, "edram");
    b.addMemberDecoration(type, 0, spv::DecorationCoherent);
    b.addMemberDecoration(type, 0, spv::DecorationRestrict);
    b.addMemberDecoration(type, 0, spv::DecorationOffset, 0);
    b.addDecoration(type, features_.version_word >= 0x10300 ? spv::DecorationBlock : spv::DecorationBufferBlock);
    ids.buffer_edram = MakeBlockVariable(type, StorageBufferClass(), "xe_edram", 0, 1);
}

void SpirvShaderTranslator::DeclareVertexStageInterface() {
    Ids& ids = *ids_;
    SpirvBuilder& b = *builder_;
    const ShaderModification modification = current_modification();
    const std::uint32_t host_stage = modification.vs_host_stage();
    // A compute shader has no vertex outputs, so the position block, interpolators and distances
    // stay undeclared and later code must not store to them in this stage.
    if (host_stage == kHostStageMemExportCompute) {
        ids.input_global_invocation_id = MakeBuiltin(spv::StorageClassInput, ids.type_uint3, "gl_GlobalInvocationID",
                                                     spv::BuiltInGlobalInvocationId);
        return;
    }
    if (host_stage >= 1 && host_stage <= 6) {
        ids.input_primitive_id =
            MakeBuiltin(spv::StorageClassInput, ids.type_int, "gl_PrimitiveID", spv::BuiltInPrimitiveId);
        ids.input_tess_coord =
            MakeBuiltin(spv::StorageClassInput, ids.type_float3, "gl_TessCoord", spv::BuiltInTessCoord);
        ids.input_patch_control_point_indices =
            MakeStageVariable(spv::StorageClassInput, ids.type_float4, "xe_in_patch_control_point_indices");
        b.addDecoration(ids.input_patch_control_point_indices, spv::DecorationLocation, 0);
        b.addDecoration(ids.input_patch_control_point_indices, spv::DecorationPatch);
    } else {
        ids.input_vertex_index =
            MakeBuiltin(spv::StorageClassInput, ids.type_int, "gl_VertexIndex", spv::BuiltInVertexIndex);
    }

    // Locations are packed, not taken from the interpolator number: a mask of binary 1010 puts
    // interpolator 1 at location 0 and interpolator 3 at location 1. DeclarePixelStageInterface
    // counts the same way over its own mask, so the stages connect only if both modifications name
    // the same interpolators.
    int location = 0;
    for (std::uint32_t n = 0; n < 16; ++n) {
        if (!(modification.vs_interpolators() & (1u << n))) {
            continue;
        }
        const std::string name = fmt::format("xe_out_interpolator_{}", n);
        ids.output_interpolators[n] = MakeStageVariable(spv::StorageClassOutput, ids.type_float4, name.c_str());
        b.addDecoration(ids.output_interpolators[n], spv::DecorationLocation, location++);
        b.addDecoration(ids.output_interpolators[n], spv::DecorationInvariant);
    }
    if (modification.vs_point_size_output()) {
        // Point expansion passes coordinates of the point to the pixel shader, while the other
        // stages pass on a size. Either one takes the location after the last interpolator, which
        // is where the pixel side expects its point coordinates.
        const bool coordinates = host_stage == kHostStagePointExpansion;
        const spv::Id variable =
            coordinates ? MakeStageVariable(spv::StorageClassOutput, ids.type_float2, "xe_out_point_coordinates")
                        : MakeStageVariable(spv::StorageClassOutput, ids.type_float, "xe_out_point_size");
        (coordinates ? ids.output_point_coordinates : ids.output_point_size) = variable;
        b.addDecoration(variable, spv::DecorationLocation, location++);
        b.addDecoration(variable, spv::DecorationInvariant);
    }

    // The block holds six planes; a stored modification may name seven.
    const std::uint32_t planes = std::min(modification.vs_clip_planes(), 6u);
    // The planes go entirely to one kind of distance, and a vertex kill adds one cull distance
    // more. With 5 planes as cull and the kill as cull the counts are 0 and 6; with 5 planes as
    // clip they are 5 and 1.
    ids.clip_distance_count = modification.vs_clip_planes_as_cull() ? 0 : planes;
    ids.cull_distance_count = (modification.vs_clip_planes_as_cull() ? planes : 0) + (modification.vs_kill_as_cull() ? 1 : 0);
    // Position is member 0 and the arrays follow only if present, so their indices are recorded:
    // cull distances are member 2 behind clip distances, or member 1 without them. A negative
    // index stands for an absent array, and later stores have to go by these indices.
    std::vector<spv::Id> members = {ids.type_float4};
    if (ids.clip_distance_count) {
        ids.output_per_vertex_clip_distance = static_cast<int>(members.size());
        members.push_back(b.MakeUniqueArrayType(ids.type_float, ids.clip_distance_count));
        b.addCapability(spv::CapabilityClipDistance);
    }
    if (ids.cull_distance_count) {
        ids.output_per_vertex_cull_distance = static_cast<int>(members.size());
        members.push_back(b.MakeUniqueArrayType(ids.type_float, ids.cull_distance_count));
        b.addCapability(spv::CapabilityCullDistance);
    }
    const spv::Id per_vertex = b.makeStructType(members, "gl_PerVertex");
    b.addMemberName(per_vertex, 0, "gl_Position");
    b.addMemberDecoration(per_vertex, 0, spv::DecorationBuiltIn, spv::BuiltInPosition);
    if (ids.output_per_vertex_clip_distance >= 0) {
        b.addMemberName(per_vertex, ids.output_per_vertex_clip_distance, "gl_ClipDistance");
        b.addMemberDecoration(per_vertex, ids.output_per_vertex_clip_distance, spv::DecorationBuiltIn,
                              spv::BuiltInClipDistance);
    }
    if (ids.output_per_vertex_cull_distance >= 0) {
        b.addMemberName(per_vertex, ids.output_per_vertex_cull_distance, "gl_CullDistance");
        b.addMemberDecoration(per_vertex, ids.output_per_vertex_cull_distance, spv::DecorationBuiltIn,
                              spv::BuiltInCullDistance);
    }
    b.addDecoration(per_vertex, spv::DecorationBlock);
    ids.output_per_vertex = MakeStageVariable(spv::StorageClassOutput, per_vertex, "");
    b.addDecoration(ids.output_per_vertex, spv::DecorationInvariant);
}

void SpirvShaderTranslator::DeclarePixelStageInterface() {
    Ids& ids = *ids_;
    SpirvBuilder& b = *builder_;
    const ShaderModification modification = current_modification();
    const UcodeAnalysis& analysis = current_shader().analysis();
    const bool edram = EdramPath();
    const bool param_gen = ParamGenEnabled();
    const bool color_0 = ColorTarget0Counts();
    const bool depth_without_write = PixelDepthWithoutWrite();

    int location = 0;
    if (!depth_only_translation_) {
        for (std::uint32_t n = 0; n < 16; ++n) {
            if (!(modification.ps_interpolators() & (1u << n))) {
                continue;
            }
            const std::string name = fmt::format("xe_in_interpolator_{}", n);
            ids.input_interpolators[n] = MakeStageVariable(spv::StorageClassInput, ids.type_float4, name.c_str());
            b.addDecoration(ids.input_interpolators[n], spv::DecorationLocation, location++);
            if (modification.ps_centroid() & (1u << n)) {
                b.addDecoration(ids.input_interpolators[n], spv::DecorationCentroid);
            }
        }
        // Takes the next location after the interpolators, in step with the vertex side, so it
        // must stay after the loop above.
        if (modification.ps_param_gen_points() && param_gen) {
            ids.input_point_coordinates =
                MakeStageVariable(spv::StorageClassInput, ids.type_float2, "xe_in_point_coordinates");
            b.addDecoration(ids.input_point_coordinates, spv::DecorationLocation, location++);
        }
    }
    const bool scaled = parameters_.target_scale_x > 1 || parameters_.target_scale_y > 1;
    if (param_gen || edram || (analysis.export_data_written != 0 && scaled) || color_0 ||
        (!edram && depth_without_write)) {
        ids.input_frag_coord = MakeBuiltin(spv::StorageClassInput, ids.type_float4, "gl_FragCoord", spv::BuiltInFragCoord);
    }
    if (edram || (param_gen && !modification.ps_param_gen_points())) {
        ids.input_front_facing =
            MakeBuiltin(spv::StorageClassInput, ids.type_bool, "gl_FrontFacing", spv::BuiltInFrontFacing);
    }
    // The SampleId input declared below requires the SampleRateShading capability, so this
    // condition must keep covering the one that declares it.
    if (edram || depth_without_write || (color_0 && features_.coverage_output)) {
        b.addCapability(spv::CapabilitySampleRateShading);
    }
    if (!edram && depth_without_write) {
        ids.input_sample_id = MakeBuiltin(spv::StorageClassInput, ids.type_int, "gl_SampleID", spv::BuiltInSampleId);
        // Integer inputs of a fragment shader cannot be interpolated and have to be Flat.
        b.addDecoration(ids.input_sample_id, spv::DecorationFlat);
    }
    // SPIR-V defines the sample mask as an array of 32-bit words; one word is enough for 32
    // samples. The type is left at 0 when neither the input nor the output mask is declared.
    const spv::Id int_array_1 = (edram || (color_0 && features_.coverage_output))
                                    ? b.MakeUniqueArrayType(ids.type_int, 1)
                                    : 0;
    // On the EDRAM path the results go to the storage buffer, so the method returns before the
    // colour, depth and sample mask outputs. Their ids stay 0, which DeclareExecutionModes relies
    // on when it tests output_frag_depth.
    if (edram) {
        ids.input_sample_mask =
            MakeBuiltin(spv::StorageClassInput, int_array_1, "gl_SampleMaskIn", spv::BuiltInSampleMask);
        b.addDecoration(ids.input_sample_mask, spv::DecorationFlat);
        return;
    }
    if (!depth_only_translation_) {
        for (std::uint32_t n = 0; n < 4; ++n) {
            if (!(analysis.color_targets_written & (1u << n))) {
                continue;
            }
            const std::string name = fmt::format("xe_out_fragment_data_{}", n);
            ids.output_fragment_data[n] = MakeStageVariable(spv::StorageClassOutput, ids.type_float4, name.c_str());
            b.addDecoration(ids.output_fragment_data[n], spv::DecorationLocation, static_cast<int>(n));
            b.addDecoration(ids.output_fragment_data[n], spv::DecorationInvariant);
        }
    }
    if (analysis.writes_depth || modification.ps_depth_mode() == 2 || modification.ps_depth_mode() == 3) {
        ids.output_frag_depth =
            MakeBuiltin(spv::StorageClassOutput, ids.type_float, "gl_FragDepth", spv::BuiltInFragDepth);
    }
    if (color_0 && features_.coverage_output) {
        ids.output_sample_mask =
            MakeBuiltin(spv::StorageClassOutput, int_array_1, "gl_SampleMask", spv::BuiltInSampleMask);
    }
}

// Declares the guest state that lives across blocks as function variables. The initial values are
// set once on entry to main, not on each pass of the main loop, so a second pass starts with what
// the first left behind unless code resets it. An initializer of 0 means none, and such a variable
// holds no defined value until it is stored to.
void SpirvShaderTranslator::DeclareFunctionVariables() {
    Ids& ids = *ids_;
    SpirvBuilder& b = *builder_;
    auto local = [&](spv::Id type, const char* name, spv::Id initializer) {
        return b.createVariable(spv::NoPrecision, spv::StorageClassFunction, type, name, initializer);
    };
    ids.var_predicate = local(ids.type_bool, "xe_var_predicate", b.makeBoolConstant(false));
    ids.var_loop_count = local(ids.type_uint4, "xe_var_loop_count", ids.const_uint4_0);
    ids.var_address_register = local(ids.type_int, "xe_var_address_register", ids.const_int_0);
    ids.var_loop_address = local(ids.type_int4, "xe_var_loop_address", ids.const_int4_0);
    ids.var_previous_scalar = local(ids.type_float, "xe_var_previous_scalar", ids.const_float_0);
    ids.var_vfetch_address = local(ids.type_int, "xe_var_vfetch_address", ids.const_int_0);
    ids.var_tfetch_lod = local(ids.type_float, "xe_var_tfetch_lod", ids.const_float_0);
    ids.var_tfetch_gradients_h = local(ids.type_float3, "xe_var_tfetch_gradients_h", ids.const_float3_0);
    ids.var_tfetch_gradients_v = local(ids.type_float3, "xe_var_tfetch_gradients_v", ids.const_float3_0);
    // A register count of 0 would give an array of length 0, which SPIR-V forbids, so the variable
    // is then absent and no register may be addressed.
    if (register_count() != 0) {
        // A type of its own: function storage takes no explicit layout.
        ids.var_registers = local(b.MakeUniqueArrayType(ids.type_float4, register_count()), "xe_var_registers", 0);
    }

    const ShaderModification modification = current_modification();
    // The rectangle stage runs the guest shader for three vertices within one invocation, by
    // repeating the main loop. Each output is therefore collected in an array of three, one
    // element per guest vertex, and the index variable survives from pass to pass.
    if (is_vertex_shader() && modification.vs_host_stage() == kHostStageRectangleExpansion) {
        ids.var_rectangle_guest_vertex_index =
            local(ids.type_uint, "xe_var_rectangle_guest_vertex_index", ids.const_uint_0);
        ids.var_rectangle_per_vertex =
            local(b.MakeUniqueArrayType(ids.type_float4, 3), "xe_var_rectangle_per_vertex", 0);
        for (std::uint32_t i = 0; i < ids.clip_distance_count; ++i) {
            const std::string name = fmt::format("xe_var_rectangle_clip_distance_{}", i);
            ids.var_rectangle_clip_distances.push_back(
                local(b.MakeUniqueArrayType(ids.type_float, 3), name.c_str(), 0));
        }
        for (std::uint32_t i = 0; i < ids.cull_distance_count; ++i) {
            const std::string name = fmt::format("xe_var_rectangle_cull_distance_{}", i);
            ids.var_rectangle_cull_distances.push_back(
                local(b.MakeUniqueArrayType(ids.type_float, 3), name.c_str(), 0));
        }
        for (std::uint32_t n = 0; n < 16; ++n) {
            if (modification.vs_interpolators() & (1u << n)) {
                const std::string name = fmt::format("xe_var_rectangle_interpolator_{}", n);
                ids.var_rectangle_interpolators[n] =
                    local(b.MakeUniqueArrayType(ids.type_float4, 3), name.c_str(), 0);
            }
        }
    }

    if (ExportsMemory()) {
        ids.var_memexport_address = local(ids.type_float4, "xe_var_memexport_address", ids.const_float4_0);
        // Bit n of the mask gives export register n a variable. A mask of binary 00101 creates
        // those for 0 and 2, and the other ids stay unset.
        const std::uint8_t written = current_shader().analysis().export_data_written;
        for (std::uint32_t n = 0; n < 5; ++n) {
            if (written & (1u << n)) {
                const std::string name = fmt::format("xe_var_memexport_data_{}", n);
                ids.var_memexport_data[n] = local(ids.type_float4, name.c_str(), ids.const_float4_0);
            }
        }
        ids.var_memexport_data_written = local(ids.type_uint, "xe_var_memexport_data_written", ids.const_uint_0);
    }
}

// Wraps the body in one structured loop. With labels each pass goes from the header to a switch on
// the current label, a jump records its target and branches to the continue block, and the next
// pass switches to it. Without labels the dispatch block is the first body block itself and there
// is no switch. EndControlFlowSkeleton must be called to finish the blocks left open here.
void SpirvShaderTranslator::BeginControlFlowSkeleton() {
    Ids& ids = *ids_;
    SpirvBuilder& b = *builder_;
    // The code that began main may have opened blocks of its own, so the current block is taken as
    // the loop's predecessor; the OpPhi below must name the block that really branches to the
    // header.
    spv::Block* entry = b.getBuildPoint();
    ids.main_loop_header = &b.makeNewBlock();
    const bool labels = HasLabels();
    spv::Block* first_body = &b.makeNewBlock();
    ids.main_dispatch = first_body;
    if (labels) {
        ids.main_dispatch = first_body;
        first_body = &b.makeNewBlock();
        ids.main_dispatch_merge = &b.makeNewBlock();
    }
    ids.main_loop_continue = &b.makeNewBlock();
    ids.main_body_exit = &b.makeNewBlock();
    ids.main_loop_merge = ids.main_body_exit;
    // The end of a rectangle pass may branch back to the continue block, which is allowed only
    // from inside the loop. The body exit therefore has to be an ordinary loop block with a
    // separate merge block behind it. In other stages it can be the merge block.
    if (is_vertex_shader() && current_modification().vs_host_stage() == kHostStageRectangleExpansion) {
        ids.main_loop_merge = &b.makeNewBlock();
    }
    b.createBranch(ids.main_loop_header);

    b.setBuildPoint(ids.main_loop_header);
    if (labels) {
        // The next label is defined in the continue block, which is written last, but the OpPhi at
        // the top needs its id now, so the id is reserved here. Entering from outside selects
        // label 0, the start of the shader.
        ids.main_loop_label_next = b.getUniqueId();
        ids.main_loop_label_current = b.MakeFourOperandOp(spv::OpPhi, ids.type_int, ids.const_int_0, entry->getId(),
                                                          ids.main_loop_label_next, ids.main_loop_continue->getId());
    }
    b.createLoopMerge(ids.main_loop_merge, ids.main_loop_continue, spv::LoopControlDontUnrollMask, {});
    b.createBranch(ids.main_dispatch);

    if (labels) {
        b.setBuildPoint(ids.main_dispatch);
        b.MakeSelectionMerge(ids.main_dispatch_merge, spv::SelectionControlDontFlattenMask);
        // The switch is held back because its cases grow as labels are translated, and the
        // dispatch block stays without a terminator meanwhile. A value with no case goes to the
        // dispatch merge and so leaves the loop; literal 0 leads to the first body block.
        ids.main_switch_pending = std::make_unique<spv::Instruction>(spv::OpSwitch);
        ids.main_switch_pending->addIdOperand(ids.main_loop_label_current);
        ids.main_switch_pending->addIdOperand(ids.main_dispatch_merge->getId());
        ids.main_switch_pending->addImmediateOperand(0);
        ids.main_switch_pending->addIdOperand(first_body->getId());
        // The builder does not see this switch, so its edges are recorded by hand. addPredecessor
        // also adds the successor link that a walk over the blocks follows; without it the bodies
        // would look unreachable and be left out.
        first_body->addPredecessor(ids.main_dispatch);
        ids.main_dispatch_merge->addPredecessor(ids.main_dispatch);
    }
    b.setBuildPoint(first_body);
}

// Completes the blocks that BeginControlFlowSkeleton left open and sets the build point to the
// loop's merge block, where EndShader goes on. Conditions still open have to be closed first, so
// that the last body block is the one that gets the exit branch.
void SpirvShaderTranslator::EndControlFlowSkeleton() {
    Ids& ids = *ids_;
    SpirvBuilder& b = *builder_;
    const bool labels = HasLabels();
    CloseAllConditions();
    // Falling off the end of the guest code leaves the loop. If the last instruction was already a
    // jump or a return, the block has its terminator and must not get a second.
    if (!b.IsCurrentBlockTerminated()) {
        b.createBranch(labels ? ids.main_dispatch_merge : ids.main_body_exit);
    }
    if (labels) {
        // All cases are known by now, so the switch can end the dispatch block. Moving it empties
        // main_switch_pending, and no label may be added after this.
        ids.main_dispatch->addInstruction(std::move(ids.main_switch_pending));
        b.setBuildPoint(ids.main_dispatch_merge);
        b.createBranch(ids.main_body_exit);
    }
    // The body exit first: a rectangle's pass end branches to the continue block, whose next label
    // must know it.
    b.setBuildPoint(ids.main_body_exit);
    if (is_vertex_shader() && current_modification().vs_host_stage() == kHostStageRectangleExpansion) {
        EmitRectanglePassEnd();
    }
    if (ids.main_loop_merge != ids.main_body_exit && !b.IsCurrentBlockTerminated()) {
        b.createBranch(ids.main_loop_merge);
    }
    b.setBuildPoint(ids.main_loop_continue);
    if (labels) {
        // Only blocks that are written may appear in the OpPhi: a jump recorded in dead code (after
        // a terminator, or reached only from there) names a block that serialisation drops.
        const SpirvBuilder::WrittenBlockSet written = SpirvBuilder::WrittenBlocks(*ids.function_main);
        std::vector<spv::Id> operands;
        // OpPhi takes pairs of a value and the block it comes from, and wants one pair for each
        // predecessor. Every branch to the continue block therefore has to be recorded in
        // next_label_pairs.
        for (const auto& [label, block] : ids.next_label_pairs) {
            if (written.Contains(*block)) {
                operands.push_back(label);
                operands.push_back(block->getId());
            }
        }
        // With no jump left the next label is -1, which ends the loop's dispatch.
        auto next = std::make_unique<spv::Instruction>(ids.main_loop_label_next, ids.type_int,
                                                       operands.empty() ? spv::OpCopyObject : spv::OpPhi);
        if (operands.empty()) {
            next->addIdOperand(b.makeIntConstant(-1));
        }
        for (spv::Id operand : operands) {
            next->addIdOperand(operand);
        }
        // Added to the block directly because the result id was reserved in advance, whereas the
        // builder's own calls would take a new one. It must come before the branch below, as an
        // OpPhi has to lead its block.
        b.getBuildPoint()->addInstruction(std::move(next));
    }
    b.createBranch(ids.main_loop_header);
    b.setBuildPoint(ids.main_loop_merge);
}

// Runs after translation, because it depends on which outputs were declared, and returns the
// execution model through the argument. Modes that need a capability get it here as well.
void SpirvShaderTranslator::DeclareExecutionModes(spv::ExecutionModel& model) {
    Ids& ids = *ids_;
    SpirvBuilder& b = *builder_;
    spv::Function* main = ids.function_main;
    const ShaderModification modification = current_modification();
    const UcodeAnalysis& analysis = current_shader().analysis();
    if (is_pixel_shader()) {
        model = spv::ExecutionModelFragment;
        b.addExecutionMode(main, spv::ExecutionModeOriginUpperLeft);
        if (ids.output_frag_depth) {
            b.addExecutionMode(main, spv::ExecutionModeDepthReplacing);
            // DepthLess promises that the written depth is not greater than the fragment's own,
            // which lets the host keep early rejection. The promise can be made only where the
            // translator produces the depth; a guest shader may write any value.
            if (modification.ps_depth_mode() == 2 && !analysis.writes_depth) {
                b.addExecutionMode(main, spv::ExecutionModeDepthLess);
            }
        }
        // Early tests update depth before the shader runs, so they are requested only if nothing
        // in it can change or depend on the outcome: no kill, no depth write and no memory export.
        // On the EDRAM path the shader handles depth itself.
        if (modification.ps_depth_mode() == 1 && !EdramPath() && !analysis.kills_pixels && !analysis.writes_depth &&
            analysis.export_data_written == 0) {
            b.addExecutionMode(main, spv::ExecutionModeEarlyFragmentTests);
        }
        if (EdramPath()) {
            if (features_.interlock_per_sample) {
                b.addCapability(spv::CapabilityFragmentShaderSampleInterlockEXT);
                b.addExecutionMode(main, spv::ExecutionModeSampleInterlockOrderedEXT);
            } else {
                b.addCapability(spv::CapabilityFragmentShaderPixelInterlockEXT);
                b.addExecutionMode(main, spv::ExecutionModePixelInterlockOrderedEXT);
            }
        }
    } else {
        const std::uint32_t host_stage = modification.vs_host_stage();
        if (host_stage == kHostStageMemExportCompute) {
            model = spv::ExecutionModelGLCompute;
            b.addExecutionMode(main, spv::ExecutionModeLocalSize, 1, 1, 1);
        } else if (host_stage >= 1 && host_stage <= 6) {
            model = spv::ExecutionModelTessellationEvaluation;
            // Stages 1 and 2 are isolines, 3 and 4 triangles, 5 and 6 quads. The same range test
            // appears in BeginShader and DeclareVertexStageInterface, and the three must agree.
            b.addExecutionMode(main, host_stage <= 2   ? spv::ExecutionModeIsolines
                                     : host_stage <= 4 ? spv::ExecutionModeTriangles
                                                       : spv::ExecutionModeQuads);
            b.addExecutionMode(main, modification.vs_tess_spacing() == 0 ? spv::ExecutionModeSpacingEqual
                                                                         : spv::ExecutionModeSpacingFractionalEven);
            b.addExecutionMode(main, spv::ExecutionModeVertexOrderCw);
        } else {
            model = spv::ExecutionModelVertex;
        }
    }
    // Float controls are set for each width separately; the operand 32 limits the mode to 32-bit
    // floats. BeginShader has already declared the extension for versions that need it.
    if (features_.fp32_flush_denormals) {
        b.addCapability(spv::CapabilityDenormFlushToZero);
        b.addExecutionMode(main, spv::ExecutionModeDenormFlushToZero, 32);
    }
    if (features_.fp32_preserve_special) {
        b.addCapability(spv::CapabilitySignedZeroInfNanPreserve);
        b.addExecutionMode(main, spv::ExecutionModeSignedZeroInfNanPreserve, 32);
    }
    if (features_.fp32_round_even) {
        b.addCapability(spv::CapabilityRoundingModeRTE);
        b.addExecutionMode(main, spv::ExecutionModeRoundingModeRTE, 32);
    }
}

// Closing the skeleton comes first, since it moves the build point behind the loop, where code
// runs once however many jumps the guest made. Exports and stage outputs follow there and the
// return ends main. The entry point is added after that, when main_interface_ has received the
// textures and samplers met during translation.
std::vector<std::uint8_t> SpirvShaderTranslator::EndShader() {
    Ids& ids = *ids_;
    SpirvBuilder& b = *builder_;
    if (!depth_only_translation_) {
        EndControlFlowSkeleton();
    }
    if (!depth_only_translation_) {
        ExportToMemory(current_shader().analysis().export_data_at_end);
    }
    if (is_pixel_shader()) {
        FinishPixelOutputs();
    } else {
        const std::uint32_t host_stage = current_modification().vs_host_stage();
        // A compute shader has no vertex outputs, and the rectangle stage has dealt with its own
        // in the pass end inside the loop.
        if (host_stage != kHostStageMemExportCompute && host_stage != kHostStageRectangleExpansion) {
            CompleteVertexOutputs();
        }
    }
    EmitBeforeReturn();
    b.createNoResultOp(spv::OpReturn);

    spv::ExecutionModel model = spv::ExecutionModelVertex;
    DeclareExecutionModes(model);
    spv::Instruction* entry_point = b.addEntryPoint(model, ids.function_main, "main");
    for (spv::Id variable : main_interface_) {
        entry_point->addIdOperand(variable);
    }
    if (!depth_only_translation_) {
        // Samplers share a descriptor set with the textures and are numbered behind them, which is
        // possible only once the texture count is final. With 3 textures, sampler 1 gets binding
        // 4. SamplerBindingFor leaves the binding undecorated for this reason.
        for (std::size_t i = 0; i < sampler_bindings_.size(); ++i) {
            b.addDecoration(sampler_bindings_[i].variable, spv::DecorationBinding,
                            static_cast<int>(texture_bindings_.size() + i));
        }
    }
    const std::vector<unsigned int> words = b.Serialize();
    std::vector<std::uint8_t> bytes(words.size() * sizeof(unsigned int));
    // An empty vector may return a null pointer, which memcpy does not accept even for a size of
    // 0.
    if (!words.empty()) {
        std::memcpy(bytes.data(), words.data(), bytes.size());
    }
    return bytes;
}

void SpirvShaderTranslator::AfterShader() {
    Shader::Translation* translation = current_translation();
    // Validity is tested before the claim below, so that a failed translation does not use up the
    // single chance to record the bindings.
    if (translation == nullptr || !translation->is_valid()) {
        return;
    }
    auto* shader = dynamic_cast<SpirvShader*>(&translation->shader());
    if (shader == nullptr || !shader->ClaimBindingRecording()) {
        return;
    }
    std::vector<std::uint32_t> textures;
    std::uint32_t used_mask = 0;
    for (const TextureBinding& binding : texture_bindings_) {
        // Fetch constant 3 with dimension 2 and signed packs to 3 + 0x40 + 0x80 = 0xC3. The order
        // of the list is that of the binding numbers, so the host can use the position as the
        // binding.
        textures.push_back((binding.fetch_constant & 31) | ((binding.dimension & 3) << 5) |
                           (binding.is_signed ? 1u << 7 : 0));
        used_mask |= 1u << (binding.fetch_constant & 31);
    }
    std::vector<std::uint32_t> samplers;
    for (const SamplerBinding& binding : sampler_bindings_) {
        // Fetch constant 3 with the three filters at 1 and the last at 7 packs to 3 + 0x20 + 0x80
        // + 0x200 + 0x3800 = 0x3AA3. The position in the list plus the number of textures is the
        // binding.
        samplers.push_back((binding.fetch_constant & 31) | ((binding.mag_filter & 3) << 5) |
                           ((binding.min_filter & 3) << 7) | ((binding.mip_filter & 3) << 9) |
                           ((binding.aniso_filter & 7) << 11));
    }
    shader->RecordBindings(std::move(textures), std::move(samplers), used_mask);
}

// Returns the index of the texture variable for this use, making it on first request. Signed and
// unsigned reads of one fetch constant are separate bindings. The index is also the descriptor
// binding, so entries must not be removed or reordered during a translation.
std::uint32_t SpirvShaderTranslator::TextureBindingFor(std::uint32_t fetch_constant, std::uint32_t dimension,
                                                       bool is_signed) {
    // Dimension 0 shares the 2D array form with dimension 1; folding it before the search keeps
    // one texture from getting two bindings.
    if (dimension == 0) {
        dimension = 1;
    }
    for (std::uint32_t i = 0; i < texture_bindings_.size(); ++i) {
        const TextureBinding& binding = texture_bindings_[i];
        if (binding.fetch_constant == fetch_constant && binding.dimension == dimension &&
            binding.is_signed == is_signed) {
            return i;
        }
    }
    SpirvBuilder& b = *builder_;
    const spv::Dim dim = dimension == 2 ? spv::Dim3D : dimension == 3 ? spv::DimCube : spv::Dim2D;
    // Dimension 1 is declared as an array image, so its coordinate needs a layer as a third
    // component. The 1 after the flags marks an image that is used together with a sampler.
    const spv::Id type = b.makeImageType(ids_->type_float, dim, false, dimension == 1, false, 1, spv::ImageFormatUnknown);
    const std::string name = fmt::format("xe_texture{}_{}_{}", fetch_constant,
                                         dimension == 2 ? "3d" : dimension == 3 ? "cube" : "2d", is_signed ? "s" : "u");
    const auto index = static_cast<std::uint32_t>(texture_bindings_.size());
    const spv::Id variable = b.createVariable(spv::NoPrecision, spv::StorageClassUniformConstant, type, name.c_str());
    b.addDecoration(variable, spv::DecorationDescriptorSet, is_pixel_shader() ? 3 : 2);
    b.addDecoration(variable, spv::DecorationBinding, static_cast<int>(index));
    if (features_.version_word > 0x103FF) {
        AddToInterface(variable);
    }
    texture_bindings_.push_back(TextureBinding{fetch_constant, dimension, is_signed, variable});
    return index;
}

std::uint32_t SpirvShaderTranslator::SamplerBindingFor(std::uint32_t fetch_constant, std::uint32_t mag_filter,
                                                       std::uint32_t min_filter, std::uint32_t mip_filter,
                                                       std::uint32_t aniso_filter) {
    // The values 5 and 6 are treated as one setting, and folding them before the search keeps them
    // from creating two equal samplers.
    if (aniso_filter == 6) {
        aniso_filter = 5;
    }
    for (std::uint32_t i = 0; i < sampler_bindings_.size(); ++i) {
        const SamplerBinding& binding = sampler_bindings_[i];
        if (binding.fetch_constant == fetch_constant && binding.mag_filter == mag_filter &&
            binding.min_filter == min_filter && binding.mip_filter == mip_filter &&
            binding.aniso_filter == aniso_filter) {
            return i;
        }
    }
    SpirvBuilder& b = *builder_;
    constexpr char kFilterLetters[] = "plbf";
    // The letters are picked by filter value, and the suffix is a power of two. Fetch constant 3
    // with filters 1, 1, 0 and aniso_filter 3 is named xe_sampler3_llp_a4; the value 7 adds no
    // suffix.
    std::string name = fmt::format("xe_sampler{}_{}{}{}", fetch_constant, kFilterLetters[mag_filter & 3],
                                   kFilterLetters[min_filter & 3], kFilterLetters[mip_filter & 3]);
    if (aniso_filter != 7) {
        name += aniso_filter == 0 ? std::string("_a0") : fmt::format("_a{}", 1u << (aniso_filter - 1));
    }
    const spv::Id variable =
        b.createVariable(spv::NoPrecision, spv::StorageClassUniformConstant, b.makeSamplerType(), name.c_str());
    b.addDecoration(variable, spv::DecorationDescriptorSet, is_pixel_shader() ? 3 : 2);
    if (features_.version_word > 0x103FF) {
        AddToInterface(variable);
    }
    const auto index = static_cast<std::uint32_t>(sampler_bindings_.size());
    sampler_bindings_.push_back(SamplerBinding{fetch_constant, mag_filter, min_filter, mip_filter, aniso_filter,
                                               variable});
    return index;
}

}  // namespace rex::graphics
