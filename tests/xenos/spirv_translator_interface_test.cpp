// The module's interface as the draw path and the shader cache rely on it: the system constants'
// layout, the constant blocks, guest memory, the stage interfaces, the skeleton and the set-up.

#include <algorithm>
#include <set>
#include <thread>

#include <glslang/SPIRV/spirv.hpp>
#include <gtest/gtest.h>

#include "rex/graphics/xe_system_constants.h"
#include "tests/xenos/support/spirv_check.h"
#include "tests/xenos/support/spirv_reflect.h"
#include "tests/xenos/support/spirv_translate.h"

namespace {

using namespace rex::graphics;
using namespace xenos_test;

// Translates an assembled shader with the cache's set-up and checks that the module validates.
SpirvModule TranslateChecked(ShaderType type, const std::vector<std::uint32_t>& words, ShaderModification modification,
                             const SpirvShaderTranslator::HostFeatures& features = CacheFeatures(),
                             const SpirvShaderTranslator::Parameters& parameters = CacheParameters()) {
    // The checks here are expectations, because gtest's ASSERT macros need a function returning
    // void. After a failure the caller still gets a module built from whatever words came out, and
    // its own checks run on that.
    const auto shader = AnalyzedShader(type, words);
    EXPECT_TRUE(shader->is_ucode_analyzed()) << shader->analysis_error();
    SpirvShaderTranslator translator(features, parameters);
    const Translated translated = Translate(translator, *shader, modification.value());
    EXPECT_TRUE(translated.valid);
    EXPECT_EQ(ValidateSpirv(translated.words), "");
    return SpirvModule(translated.words);
}

// Puts all the instructions into one clause that also ends the program, so the result has no
// labels, jumps or loops. Tests that need control flow drive UcodeAssembler themselves.
std::vector<std::uint32_t> Program(std::initializer_list<Alu> alus) {
    UcodeAssembler a;
    std::vector<ClauseInstruction> clause;
    for (const Alu& alu : alus) clause.push_back(InClause(alu));
    a.ExecEnd(clause);
    return a.Words();
}

// Tells whether a named variable is listed by the entry point. Zero is never a valid SPIR-V id, so
// a name that is not in the module answers false and does not reach the search.
bool InInterface(const SpirvModule& module, const std::string& name) {
    const std::uint32_t id = module.IdNamed(name);
    const auto& interface = module.interface();
    return id != 0 && std::find(interface.begin(), interface.end(), id) != interface.end();
}

// Ties three things together by member index: the expected offsets, the kXeSystemConstantMembers
// table and the block in the translated module. An edit to the layout has to change all of them in
// step.
TEST(XenosSpirvInterface, SystemConstants) {
    // Listed in member order, which is not offset order: after 28 come 496 and 500, then 124.
    // Sorting the list would pair offsets with the wrong members.
    constexpr std::uint32_t kOffsets[] = {0,   4,   8,   12,  16,  20,  24,  28,  496, 500, 124, 136, 140,
                                          152, 156, 164, 172, 176, 208, 272, 276, 280, 284, 288, 304, 308,
                                          312, 316, 320, 328, 336, 352, 368, 384, 416, 480, 512, 528};
    for (std::size_t i = 0; i < std::size(kOffsets); ++i) {
        EXPECT_EQ(kXeSystemConstantMembers[i].offset, kOffsets[i]) << kXeSystemConstantMembers[i].name;
    }
    // The two settings differ only at the end of the block. With the scale in the constants there
    // are 38 members; without it the last two, at 512 and 528, are dropped and the first 36 keep
    // their offsets.
    for (bool scale_in_constants : {true, false}) {
        SCOPED_TRACE(scale_in_constants);
        // An empty program is enough, since the block is declared whether or not the shader does
        // anything.
        const auto shader = AnalyzedShader(ShaderType::kPixel, std::vector<std::uint32_t>{});
        SpirvShaderTranslator translator(CacheFeatures(), CacheParameters(scale_in_constants));
        const Translated translated = Translate(translator, *shader, 0);
        ASSERT_EQ(ValidateSpirv(translated.words), "");
        // The block crosses 16-byte boundaries with vec3 and vec2 members: only scalar layout takes it.
        EXPECT_NE(ValidateSpirv(translated.words, BlockLayout::kRelaxed), "");
        EXPECT_NE(ValidateSpirv(translated.words, BlockLayout::kStandard), "");
        const Reflection reflection = Reflect(translated.words);
        ASSERT_TRUE(reflection.parsed);
        const ReflectedBuffer* block = reflection.UniformBuffer("xe_uniform_system_constants");
        // Asserted because the pointer is dereferenced just below. The member count is asserted
        // for the same reason, as it bounds the indexing of member_offsets.
        ASSERT_NE(block, nullptr);
        EXPECT_EQ(block->block_name, "XeSystemConstants");
        EXPECT_EQ(block->set, 1u);
        EXPECT_EQ(block->binding, 0u);
        const std::size_t members = scale_in_constants ? 38 : 36;
        ASSERT_EQ(block->member_offsets.size(), members);
        for (std::size_t i = 0; i < members; ++i) {
            EXPECT_EQ(block->member_offsets[i], kOffsets[i]) << kXeSystemConstantMembers[i].name;
        }
        const SpirvModule module(translated.words);
        const std::uint32_t type = module.IdNamed("XeSystemConstants");
        // The member names come from the module's debug names, so the loop catches two members
        // swapped in the declaration even when the offsets alone still look right.
        for (std::uint32_t i = 0; i < members; ++i) {
            EXPECT_EQ(module.MemberName(type, i), kXeSystemConstantMembers[i].name);
        }
    }
}

TEST(XenosSpirvInterface, ConstantsAndMemory) {
    const std::vector<std::uint32_t> three_constants =
        Program({Alu().Vector("mad").Source(1, Const(3)).Source(2, Const(9)).Source(3, Const(200))});
    // A constant addressed through a0 has an index known only at run time, so the shader may read
    // any of them and the block must hold the full 256.
    const std::vector<std::uint32_t> relative = Program({Alu().Vector("add").Source(1, Const(3).RelA0())});
    const std::vector<std::uint32_t> none = Program({Alu().Vector("add").VectorDest(1).VectorMask(1)});
    struct FloatCase {
        const char* what;
        ShaderType type;
        const std::vector<std::uint32_t>* words;
        // Counts the distinct constants the shader reads, not the highest index. Reading 3, 9 and
        // 200 gives an array of 3, so the declared array is packed and a constant's guest number
        // is not its place in the block.
        std::uint32_t count;  // 0: no block
        // Depends on the stage: 1 for vertex and 2 for pixel. It is not looked at when count is 0,
        // because the loop moves on before reaching it.
        std::uint32_t binding;
    };
    const FloatCase kFloats[] = {
        {"pixel, three", ShaderType::kPixel, &three_constants, 3, 2},
        {"vertex, three", ShaderType::kVertex, &three_constants, 3, 1},
        {"relative", ShaderType::kPixel, &relative, 256, 2},
        {"none", ShaderType::kPixel, &none, 0, 0},
    };
    for (const FloatCase& c : kFloats) {
        SCOPED_TRACE(c.what);
        const SpirvModule module = TranslateChecked(c.type, *c.words, {});
        const std::uint32_t variable = module.IdNamed("xe_uniform_float_constants");
        if (c.count == 0) {
            EXPECT_EQ(variable, 0u);
            continue;
        }
        ASSERT_NE(variable, 0u);
        EXPECT_EQ(module.Decoration(variable, spv::DecorationDescriptorSet), 1u);
        EXPECT_EQ(module.Decoration(variable, spv::DecorationBinding), c.binding);
        const std::uint32_t block = module.PointeeType(variable);
        EXPECT_EQ(module.NameOf(block), "XeFloatConstants");
        EXPECT_EQ(module.MemberName(block, 0), "float_constants");
        // Walks raw instruction words. Word 2 of an OpTypeStruct is its first member's type, and
        // word 3 of an OpTypeArray is the id of its length constant, whose last word is the value.
        // For the three-constant case this chain ends at 3.
        const std::vector<std::uint32_t>& array = module.Definition(module.Definition(block)[2]);
        // The low 16 bits of an instruction's first word hold the opcode and the high 16 its word
        // count, hence the mask.
        ASSERT_EQ(array[0] & 0xFFFF, spv::OpTypeArray);
        EXPECT_EQ(module.Definition(array[3]).back(), c.count);
        EXPECT_EQ(module.Decoration(array[1], spv::DecorationArrayStride), 16u);
    }

    // The program uses no bool, loop or fetch constant, so these checks also show that both blocks
    // are declared regardless of use, unlike the float constants.
    const SpirvModule plain = TranslateChecked(ShaderType::kVertex, none, {});
    const std::uint32_t bool_loop = plain.IdNamed("xe_uniform_bool_loop_constants");
    EXPECT_EQ(plain.Decoration(bool_loop, spv::DecorationBinding), 3u);
    EXPECT_EQ(plain.MemberDecoration(plain.PointeeType(bool_loop), 0, spv::DecorationOffset), 0u);
    // The second member starts 32 bytes in, straight from the module's decorations. Whoever fills
    // this block must place the data at the same offset.
    EXPECT_EQ(plain.MemberDecoration(plain.PointeeType(bool_loop), 1, spv::DecorationOffset), 32u);
    const std::uint32_t fetch = plain.IdNamed("xe_uniform_fetch_constants");
    EXPECT_EQ(plain.Decoration(fetch, spv::DecorationBinding), 4u);
    const std::vector<std::uint32_t>& fetch_array = plain.Definition(plain.Definition(plain.PointeeType(fetch))[2]);
    EXPECT_EQ(plain.Definition(fetch_array[3]).back(), 48u);

    // Guest memory: NonWritable exactly when the shader does not export memory.
    const std::vector<std::uint32_t> exports = Program({Alu().Vector("add").Export(33).VectorMask(0xF)});
    // Sets the two export switches separately, so a case can turn on the switch of the other stage
    // and show that it has no effect.
    auto with = [](bool vs, bool ps) {
        auto features = CacheFeatures();
        features.vs_memory_export = vs;
        features.ps_memory_export = ps;
        return features;
    };
    struct MemoryCase {
        const char* what;
        ShaderType type;
        const std::vector<std::uint32_t>* words;
        SpirvShaderTranslator::HostFeatures features;
        std::uint32_t host_stage;
        // True when the shader exports memory and its stage is allowed to. The compute form of a
        // vertex shader (host stage 8) writes even with both switches off, while a shader without
        // an export stays read-only with both on.
        bool writable;
    };
    const MemoryCase kMemory[] = {
        {"vertex eM, vs export on", ShaderType::kVertex, &exports, with(true, false), 0, true},
        {"vertex eM, vs export off", ShaderType::kVertex, &exports, with(false, true), 0, false},
        {"vertex eM, compute stage", ShaderType::kVertex, &exports, with(false, false), 8, true},
        {"pixel eM, ps export on", ShaderType::kPixel, &exports, with(false, true), 0, true},
        {"pixel eM, ps export off", ShaderType::kPixel, &exports, with(true, false), 0, false},
        {"no eM, both on", ShaderType::kVertex, &none, with(true, true), 0, false},
    };
    for (const MemoryCase& c : kMemory) {
        SCOPED_TRACE(c.what);
        const SpirvModule module =
            TranslateChecked(c.type, *c.words, ShaderModification().set_vs_host_stage(c.host_stage), c.features);
        const std::uint32_t block = module.IdNamed("XeSharedMemory");
        // NonWritable must be there exactly when nothing is written: with it present the stores
        // would be invalid, and without it the block would count as writable in stages where the
        // device may not allow that.
        EXPECT_EQ(module.MemberDecoration(block, 0, spv::DecorationNonWritable).has_value(), !c.writable);
        EXPECT_TRUE(module.MemberDecoration(block, 0, spv::DecorationRestrict).has_value());
        // The variables that collect an export follow the same condition, so a shader whose export
        // is switched off carries none of that state.
        EXPECT_EQ(module.IdNamed("xe_var_memexport_address") != 0, c.writable);
        EXPECT_EQ(module.IdNamed("xe_var_memexport_data_0") != 0, c.writable);
    }

    struct RangeCase {
        std::uint32_t range, bindings, size;
    };
    // Bindings times size come to 0x20000000 in the split forms: 4 x 0x08000000 or 2 x 0x10000000.
    // A limit one byte short of a step stays on the smaller size, so 0x0FFFFFFF still needs four
    // bindings. With a single binding the size is reported as 0.
    const RangeCase kRanges[] = {{0x08000000, 4, 0x08000000}, {0x0FFFFFFF, 4, 0x08000000}, {0x10000000, 2, 0x10000000},
                                 {0x1FFFFFFF, 2, 0x10000000}, {0x20000000, 1, 0},          {0xFFFFFFFF, 1, 0}};
    for (const RangeCase& c : kRanges) {
        SCOPED_TRACE(c.range);
        const SharedMemoryForm form = SharedMemoryFormForRange(c.range);
        EXPECT_EQ(form.binding_count, c.bindings);
        EXPECT_EQ(form.binding_size, c.size);
        const SpirvModule module = TranslateChecked(ShaderType::kVertex, none, {}, CacheFeatures(0x10500, c.range));
        const std::uint32_t memory = module.IdNamed("xe_shared_memory");
        EXPECT_EQ(module.Decoration(memory, spv::DecorationDescriptorSet), 0u);
        EXPECT_EQ(module.Decoration(memory, spv::DecorationBinding), 0u);
        const std::vector<std::uint32_t>& type = module.Definition(module.PointeeType(memory));
        // One binding is a plain block, so the variable points to a struct. With two or four it
        // points to an array of blocks whose length is the binding count, all at binding 0.
        if (c.bindings == 1) {
            EXPECT_EQ(type[0] & 0xFFFF, spv::OpTypeStruct);
        } else {
            ASSERT_EQ(type[0] & 0xFFFF, spv::OpTypeArray);
            EXPECT_EQ(module.Definition(type[3]).back(), c.bindings);
        }
        // The translator keeps the form for the emitters and for whoever binds guest memory.
        const auto shader = AnalyzedShader(ShaderType::kVertex, none);
        SpirvShaderTranslator translator(CacheFeatures(0x10500, c.range), CacheParameters());
        // Run only for its effect on the translator: the form is read back from the object after
        // the translation, not from the result.
        Translate(translator, *shader, 0);
        EXPECT_EQ(translator.declared_shared_memory_form().binding_count, c.bindings);
    }
}

TEST(XenosSpirvInterface, Version) {
    // What changes with the SPIR-V version. StorageBuffer joined the core in 1.3, and before it a
    // storage block was a Uniform variable decorated BufferBlock. From 1.4 the entry point lists
    // all the global variables it uses, not just inputs and outputs, and the float controls no
    // longer need an extension.
    struct Case {
        std::uint32_t version;
        spv::StorageClass storage;
        spv::Decoration block;
        bool blocks_in_interface;
        bool float_controls_extension;
    };
    const Case kCases[] = {{0x10000, spv::StorageClassUniform, spv::DecorationBufferBlock, false, true},
                           {0x10300, spv::StorageClassStorageBuffer, spv::DecorationBlock, false, true},
                           {0x10400, spv::StorageClassStorageBuffer, spv::DecorationBlock, true, false},
                           {0x10500, spv::StorageClassStorageBuffer, spv::DecorationBlock, true, false}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.version);
        auto features = CacheFeatures(c.version);
        // Asks for a float control, so that each version has a reason to declare the capability
        // and, before 1.4, the extension.
        features.fp32_flush_denormals = 1;
        const SpirvModule module = TranslateChecked(ShaderType::kPixel, {}, {}, features);
        EXPECT_EQ(module.version(), c.version);
        const std::uint32_t memory = module.IdNamed("xe_shared_memory");
        EXPECT_EQ(module.Variable(memory)->storage_class, static_cast<std::uint32_t>(c.storage));
        EXPECT_TRUE(module.HasDecoration(module.IdNamed("XeSharedMemory"), c.block));
        EXPECT_EQ(InInterface(module, "xe_shared_memory"), c.blocks_in_interface);
        EXPECT_EQ(InInterface(module, "xe_uniform_system_constants"), c.blocks_in_interface);
        EXPECT_EQ(module.HasExtension("SPV_KHR_float_controls"), c.float_controls_extension);
        EXPECT_TRUE(module.HasCapability(spv::CapabilityDenormFlushToZero));
        // The operand is the float width the mode applies to, so denormals are flushed for 32-bit
        // floats.
        EXPECT_EQ(module.ExecutionMode(spv::ExecutionModeDenormFlushToZero), std::vector<std::uint32_t>{32});
    }
}

TEST(XenosSpirvInterface, VertexStages) {
    const std::vector<std::uint32_t> empty;
    {
        // With a default modification the vertex shader has the smallest interface: the vertex
        // index comes in and only a position goes out. The later blocks each add one feature to
        // this baseline.
        const SpirvModule bare = TranslateChecked(ShaderType::kVertex, empty, {});
        std::set<std::string> interface;
        for (const SpirvVariable& variable : bare.Variables()) {
            if (variable.storage_class == spv::StorageClassInput || variable.storage_class == spv::StorageClassOutput) {
                interface.insert(bare.NameOf(variable.id));
            }
        }
        EXPECT_EQ(interface, (std::set<std::string>{"gl_VertexIndex", ""}));  // the per-vertex block has no name
        const std::uint32_t per_vertex = bare.IdNamed("gl_PerVertex");
        EXPECT_EQ(bare.MemberCount(per_vertex), 1u);
        EXPECT_EQ(bare.MemberDecoration(per_vertex, 0, spv::DecorationBuiltIn), spv::BuiltInPosition);
        EXPECT_EQ(bare.execution_model(), spv::ExecutionModelVertex);
        EXPECT_EQ(bare.entry_point_count(), 1u);
        EXPECT_EQ(bare.entry_point_name(), "main");
    }
    {
        // 0x8005 has bits 0, 2 and 15 set. Names keep the guest number but locations are packed in
        // ascending order, so interpolators 0, 2 and 15 land at 0, 1 and 2.
        const SpirvModule module = TranslateChecked(ShaderType::kVertex, empty, ShaderModification().set_vs_interpolators(0x8005));
        EXPECT_EQ(module.Decoration(module.IdNamed("xe_out_interpolator_0"), spv::DecorationLocation), 0u);
        EXPECT_EQ(module.Decoration(module.IdNamed("xe_out_interpolator_2"), spv::DecorationLocation), 1u);
        EXPECT_EQ(module.Decoration(module.IdNamed("xe_out_interpolator_15"), spv::DecorationLocation), 2u);
        EXPECT_EQ(module.NamesWithPrefix("xe_out_interpolator_").size(), 3u);
    }
    struct DistanceCase {
        const char* what;
        ShaderModification modification;
        // Expected lengths of the distance arrays, with 0 for an array that must not be declared.
        // Planes go to one array or the other, and a kill adds one cull distance: two planes as
        // cull plus a kill make 3 in cull and none in clip.
        std::uint32_t clip, cull;
    };
    const DistanceCase kDistances[] = {
        {"two planes as cull, kill as cull",
         ShaderModification().set_vs_clip_planes(2).set_vs_clip_planes_as_cull(true).set_vs_kill_as_cull(true), 0, 3},
        {"six clip planes", ShaderModification().set_vs_clip_planes(6), 6, 0},
        {"kill as cull only", ShaderModification().set_vs_kill_as_cull(true), 0, 1},
        {"two clip planes and kill", ShaderModification().set_vs_clip_planes(2).set_vs_kill_as_cull(true), 2, 1},
    };
    for (const DistanceCase& c : kDistances) {
        SCOPED_TRACE(c.what);
        const SpirvModule module = TranslateChecked(ShaderType::kVertex, empty, c.modification);
        const std::uint32_t per_vertex = module.IdNamed("gl_PerVertex");
        std::uint32_t clip = 0, cull = 0;
        // Starts at 1 because member 0 is the position. Struct word 2 + m is the type of member m,
        // so the same walk through an array type to its length constant gives the number of
        // distances.
        for (std::uint32_t m = 1; m < module.MemberCount(per_vertex); ++m) {
            const std::uint32_t length =
                module.Definition(module.Definition(module.Definition(per_vertex)[2 + m])[3]).back();
            const auto builtin = module.MemberDecoration(per_vertex, m, spv::DecorationBuiltIn);
            (builtin == spv::BuiltInClipDistance ? clip : cull) = length;
        }
        EXPECT_EQ(clip, c.clip);
        EXPECT_EQ(cull, c.cull);
        // The capabilities must follow the arrays. Declaring one without need would demand a
        // device feature that the shader does not use.
        EXPECT_EQ(module.HasCapability(spv::CapabilityClipDistance), c.clip != 0);
        EXPECT_EQ(module.HasCapability(spv::CapabilityCullDistance), c.cull != 0);
    }
    {
        // Interpolators are requested on purpose: a compute shader has no output interface, so the
        // request must not lead to an Output variable.
        const SpirvModule compute = TranslateChecked(ShaderType::kVertex, empty,
                                                     ShaderModification().set_vs_host_stage(8).set_vs_interpolators(3));
        EXPECT_EQ(compute.execution_model(), spv::ExecutionModelGLCompute);
        EXPECT_EQ(compute.ExecutionMode(spv::ExecutionModeLocalSize), (std::vector<std::uint32_t>{1, 1, 1}));
        for (const SpirvVariable& variable : compute.Variables()) {
            EXPECT_NE(variable.storage_class, static_cast<std::uint32_t>(spv::StorageClassOutput));
        }
        EXPECT_NE(compute.IdNamed("gl_GlobalInvocationID"), 0u);
    }
    // The six tessellated stages come in pairs by domain: 1 and 2 are isolines, 3 and 4 triangles,
    // 5 and 6 quads. Spacing 0 is equal and 1, 2 and 3 all give fractional even.
    struct TessellationCase {
        std::uint32_t stage;
        spv::ExecutionMode domain;
        std::uint32_t spacing;
        spv::ExecutionMode spacing_mode;
    };
    const TessellationCase kTessellation[] = {
        {1, spv::ExecutionModeIsolines, 0, spv::ExecutionModeSpacingEqual},
        {2, spv::ExecutionModeIsolines, 1, spv::ExecutionModeSpacingFractionalEven},
        {3, spv::ExecutionModeTriangles, 2, spv::ExecutionModeSpacingFractionalEven},
        {4, spv::ExecutionModeTriangles, 0, spv::ExecutionModeSpacingEqual},
        {5, spv::ExecutionModeQuads, 3, spv::ExecutionModeSpacingFractionalEven},
        {6, spv::ExecutionModeQuads, 0, spv::ExecutionModeSpacingEqual},
    };
    for (const TessellationCase& c : kTessellation) {
        SCOPED_TRACE(c.stage);
        const SpirvModule module = TranslateChecked(
            ShaderType::kVertex, empty, ShaderModification().set_vs_host_stage(c.stage).set_vs_tess_spacing(c.spacing));
        EXPECT_EQ(module.execution_model(), spv::ExecutionModelTessellationEvaluation);
        EXPECT_TRUE(module.ExecutionMode(c.domain).has_value());
        EXPECT_TRUE(module.ExecutionMode(c.spacing_mode).has_value());
        EXPECT_TRUE(module.ExecutionMode(spv::ExecutionModeVertexOrderCw).has_value());
        EXPECT_TRUE(module.HasCapability(spv::CapabilityTessellation));
        EXPECT_TRUE(module.HasDecoration(module.IdNamed("xe_in_patch_control_point_indices"), spv::DecorationPatch));
        // The vertex index built-in does not exist in a tessellation evaluation shader. The
        // control point indices arrive as a per-patch input instead.
        EXPECT_EQ(module.IdNamed("gl_VertexIndex"), 0u);
    }
}

TEST(XenosSpirvInterface, Pixel) {
    {
        // Bit n of both masks stands for interpolator n. Centroid mask 0x2 therefore decorates
        // interpolator 1 and leaves 0 with ordinary interpolation.
        const SpirvModule module = TranslateChecked(ShaderType::kPixel, {},
                                                    ShaderModification().set_ps_interpolators(0x3).set_ps_centroid(0x2));
        EXPECT_FALSE(module.HasDecoration(module.IdNamed("xe_in_interpolator_0"), spv::DecorationCentroid));
        EXPECT_TRUE(module.HasDecoration(module.IdNamed("xe_in_interpolator_1"), spv::DecorationCentroid));
        EXPECT_EQ(module.Decoration(module.IdNamed("xe_in_interpolator_1"), spv::DecorationLocation), 1u);
    }
    // Parameter generation needs its register below the register count (r0-r3 read here: count 4).
    const std::vector<std::uint32_t> four_registers = Program({Alu().Vector("add").Source(1, Reg(3))});
    struct ParamGenCase {
        std::uint32_t reg;
        bool points;
        bool frag_coord, front_facing, point_coordinates;
    };
    // The register count here is 4, so r3 is the last that can take the parameters, and a request
    // for r4 must leave all three inputs undeclared. For points the point coordinates are read and
    // the facing input is not needed.
    const ParamGenCase kParamGen[] = {{3, false, true, true, false},
                                      {4, false, false, false, false},
                                      {2, true, true, false, true}};
    for (const ParamGenCase& c : kParamGen) {
        SCOPED_TRACE(testing::Message() << "r" << c.reg << (c.points ? " points" : ""));
        const SpirvModule module = TranslateChecked(
            ShaderType::kPixel, four_registers,
            ShaderModification().set_ps_param_gen(true).set_ps_param_gen_register(c.reg).set_ps_param_gen_points(c.points));
        EXPECT_EQ(module.IdNamed("gl_FragCoord") != 0, c.frag_coord);
        EXPECT_EQ(module.IdNamed("gl_FrontFacing") != 0, c.front_facing);
        EXPECT_EQ(module.IdNamed("xe_in_point_coordinates") != 0, c.point_coordinates);
    }

    const std::vector<std::uint32_t> colour = Program({Alu().Vector("add").Export(0).VectorMask(0xF)});
    // This and the next two programs each do something that rules out early depth tests: killing
    // the pixel, writing depth, or writing memory.
    const std::vector<std::uint32_t> kills =
        Program({Alu().Vector("kill_eq"), Alu().Vector("add").Export(0).VectorMask(0xF)});
    const std::vector<std::uint32_t> depth = Program({Alu().Vector("add").Export(61).VectorMask(1)});
    const std::vector<std::uint32_t> memory =
        Program({Alu().Vector("add").Export(33).VectorMask(0xF), Alu().Vector("add").Export(0).VectorMask(0xF)});
    // Expected results of a depth mode combined with what the shader does. A depth write by the
    // shader itself takes precedence: it drops the DepthLess promise and the per-sample input of
    // mode 2, and the early tests of mode 1.
    struct DepthCase {
        const char* what;
        const std::vector<std::uint32_t>* words;
        std::uint32_t mode;
        // DepthLess promises that the written depth is not greater than the rasterised one, which
        // lets the device keep its early rejection. Only mode 2 without a shader depth write can
        // promise it.
        bool replacing, less, early, sample_id;
    };
    const DepthCase kDepth[] = {
        {"mode 2 without a depth write", &colour, 2, true, true, false, true},
        {"mode 3 without a depth write", &colour, 3, true, false, false, true},
        {"mode 2 with a depth write", &depth, 2, true, false, false, false},
        {"mode 1", &colour, 1, false, false, true, false},
        {"mode 1, kills", &kills, 1, false, false, false, false},
        {"mode 1, writes depth", &depth, 1, true, false, false, false},
        {"mode 1, writes eM", &memory, 1, false, false, false, false},
        {"mode 0", &colour, 0, false, false, false, false},
    };
    for (const DepthCase& c : kDepth) {
        SCOPED_TRACE(c.what);
        const SpirvModule module = TranslateChecked(ShaderType::kPixel, *c.words, ShaderModification().set_ps_depth_mode(c.mode));
        EXPECT_EQ(module.ExecutionMode(spv::ExecutionModeDepthReplacing).has_value(), c.replacing);
        EXPECT_EQ(module.ExecutionMode(spv::ExecutionModeDepthLess).has_value(), c.less);
        // With early tests the depth is tested and written before the shader runs. A kill could no
        // longer hold back the depth write, a depth export would be ignored, and memory writes
        // would be lost for hidden pixels.
        EXPECT_EQ(module.ExecutionMode(spv::ExecutionModeEarlyFragmentTests).has_value(), c.early);
        EXPECT_EQ(module.IdNamed("gl_SampleID") != 0, c.sample_id);
        // Vulkan requires DepthReplacing in a shader that writes FragDepth, so the variable and
        // the execution mode have to appear together.
        EXPECT_EQ(module.IdNamed("gl_FragDepth") != 0, c.replacing);
        EXPECT_TRUE(module.ExecutionMode(spv::ExecutionModeOriginUpperLeft).has_value());
        EXPECT_EQ(module.execution_model(), spv::ExecutionModelFragment);
    }

    // Colour outputs at their target's location; coverage through gl_SampleMask when asked for.
    const std::vector<std::uint32_t> targets_0_2 =
        Program({Alu().Vector("add").Export(0).VectorMask(0xF), Alu().Vector("add").Export(2).VectorMask(0xF)});
    // A copy of the cache's features with coverage output turned on, so the mask variable checked
    // below comes from this switch and not from the program.
    auto coverage = CacheFeatures();
    coverage.coverage_output = 1;
    const SpirvModule outputs = TranslateChecked(ShaderType::kPixel, targets_0_2, {}, coverage);
    EXPECT_EQ(outputs.Decoration(outputs.IdNamed("xe_out_fragment_data_0"), spv::DecorationLocation), 0u);
    // Colour locations are not packed the way vertex interpolators are. Target 2 stays at location
    // 2 although target 1 is not written, and no variable is declared for the gap.
    EXPECT_EQ(outputs.Decoration(outputs.IdNamed("xe_out_fragment_data_2"), spv::DecorationLocation), 2u);
    EXPECT_EQ(outputs.IdNamed("xe_out_fragment_data_1"), 0u);
    EXPECT_NE(outputs.IdNamed("gl_SampleMask"), 0u);
    EXPECT_TRUE(outputs.HasCapability(spv::CapabilitySampleRateShading));
}

TEST(XenosSpirvInterface, Skeleton) {
    // A program without labels still gets the one main loop, but needs no dispatch: there is no
    // address to choose, so no phi and no switch.
    const SpirvModule plain = TranslateChecked(ShaderType::kPixel, Program({Alu()}), {});
    EXPECT_EQ(plain.Count(spv::OpPhi), 0u);
    EXPECT_EQ(plain.Count(spv::OpSwitch), 0u);
    const auto merges = plain.Instructions(spv::OpLoopMerge);
    ASSERT_EQ(merges.size(), 1u);
    // Word 3 of OpLoopMerge is the loop control, after the merge and continue labels.
    EXPECT_EQ(merges[0][3], static_cast<std::uint32_t>(spv::LoopControlDontUnrollMask));

    // A label that nothing jumps to (guest calls emit nothing): the next label is -1.
    UcodeAssembler called;
    const auto target = called.NewLabel();
    // The call makes the translator treat the target as a label, which is enough to bring in the
    // switch and the address phi even though no jump is emitted for it.
    called.Call(target);
    called.ExecEnd({});
    called.Bind(target);
    called.Return();
    const SpirvModule labelled = TranslateChecked(ShaderType::kPixel, called.Words(), {});
    EXPECT_EQ(labelled.Count(spv::OpPhi), 1u);
    ASSERT_EQ(labelled.Count(spv::OpSwitch), 1u);
    const auto copies = labelled.Instructions(spv::OpCopyObject);
    ASSERT_EQ(copies.size(), 1u);
    // Word 3 of OpCopyObject is the id being copied and word 2 its result. The copy gives the
    // continue block a value to pass on when there is no jump address to choose from, and here it
    // is the constant -1.
    const std::vector<std::uint32_t>& minus_one = labelled.Definition(copies[0][3]);
    EXPECT_EQ(minus_one[0] & 0xFFFF, spv::OpConstant);
    EXPECT_EQ(minus_one[3], 0xFFFFFFFFu);
    // The phi takes the copied value from the continue block.
    const auto phis = labelled.Instructions(spv::OpPhi);
    // Phi operands come as (value, parent block) pairs from word 3, so word 5 is the value of the
    // second pair.
    EXPECT_EQ(phis[0][5], copies[0][2]);

    // A loop records its skip and body addresses: the continue block's phi of both.
    UcodeAssembler looped;
    const auto body = looped.NewLabel();
    const auto skip = looped.NewLabel();
    // Control flow addresses count from 0 in the order of these calls: the loop start is 0, the
    // body 1, the loop end 2 and the closing clause 3. The skip label is bound last and so
    // resolves to 3.
    looped.LoopStart(skip, 0);
    looped.Bind(body);
    looped.Exec({InClause(Alu())});
    looped.LoopEnd(body, 0);
    looped.Bind(skip);
    looped.ExecEnd({});
    const SpirvModule loop = TranslateChecked(ShaderType::kPixel, looped.Words(), {});
    // There are real jump addresses now, so the continue block merges them with a phi and the copy
    // seen in the labelled program is not needed.
    EXPECT_EQ(loop.Count(spv::OpCopyObject), 0u);
    const auto loop_phis = loop.Instructions(spv::OpPhi);
    ASSERT_EQ(loop_phis.size(), 2u);
    // Tells the phis apart without relying on their order: the continue block's phi is the one
    // whose result is the second incoming value of the other, the one at the head of the loop.
    const std::vector<std::uint32_t>& next = loop_phis[0][2] == loop_phis[1][5] ? loop_phis[0] : loop_phis[1];
    // Three words for opcode, type and result plus two for each pair, so two pairs make 7.
    ASSERT_EQ(next.size(), 7u) << "two (label, block) pairs";
    // Collected in a set because the order of the two incoming pairs does not matter, only the
    // addresses they carry.
    std::set<std::uint32_t> labels = {loop.Definition(next[3]).back(), loop.Definition(next[5]).back()};
    EXPECT_EQ(labels, (std::set<std::uint32_t>{1, 3})) << "the body at 1 and the skip address at 3";
}

TEST(XenosSpirvInterface, SetUp) {
    SpirvShaderTranslator translator(CacheFeatures(), CacheParameters());
    // 300 does not fit its field, so the excess bit is cut off: 300 - 256 = 44. Without the cut it
    // would spill into the neighbouring bits of the modification. The value sits at bit 17 for
    // vertex and at bit 32 for pixel shaders.
    EXPECT_EQ(translator.DefaultVertexModification(300, 9), (std::uint64_t{44} << 17) | (std::uint64_t{9} << 32));
    EXPECT_EQ(translator.DefaultPixelModification(300), std::uint64_t{44} << 32);

    // The two plain set-ups mark the ends of the scale: everything on with the newest version, or
    // the baseline of version 1.0. By the range table in ConstantsAndMemory, their limits lead to
    // one memory binding and to four.
    const SpirvShaderTranslator::HostFeatures on(true), off(false);
    EXPECT_EQ(on.version_word, 0x10500u);
    EXPECT_EQ(on.storage_buffer_range_limit, 0xFFFFFFFFu);
    EXPECT_EQ(on.coverage_output, 1);
    EXPECT_EQ(off.version_word, 0x10000u);
    EXPECT_EQ(off.storage_buffer_range_limit, 0x08000000u);
    EXPECT_EQ(off.host_full_indices, 0);
    struct DeviceCase {
        std::uint32_t api_version;
        bool spirv_1_4;
        std::uint32_t version_word;
    };
    // Vulkan packs the major version from bit 22 and the minor from bit 12. API 1.2 and 1.3 give
    // SPIR-V 1.5 even with the flag off. Below that the flag raises the result to 1.4; without it
    // 1.1 gives 1.3 and 1.0 gives 1.0.
    const DeviceCase kDevices[] = {{(1u << 22) | (3u << 12), false, 0x10500}, {(1u << 22) | (2u << 12), false, 0x10500},
                                   {(1u << 22) | (1u << 12), true, 0x10400},  {(1u << 22) | (1u << 12), false, 0x10300},
                                   {1u << 22, false, 0x10000},                {1u << 22, true, 0x10400}};
    for (const DeviceCase& c : kDevices) {
        SpirvShaderTranslator::HostFeatures::DeviceDescription device;
        device.api_version = c.api_version;
        device.spirv_1_4 = c.spirv_1_4;
        device.storage_buffer_range_limit = 0x08000000;
        // Two feature slots are switched on. The checks below expect coverage_output and
        // host_full_indices to be 1 and kill_by_demote to remain 0, so a slot mapped to the wrong
        // field shows up.
        device.features[11] = true;
        device.features[0] = true;
        const SpirvShaderTranslator::HostFeatures features(device);
        EXPECT_EQ(features.version_word, c.version_word) << std::hex << c.api_version;
        EXPECT_EQ(features.storage_buffer_range_limit, 0x08000000u);
        EXPECT_EQ(features.coverage_output, 1);
        EXPECT_EQ(features.host_full_indices, 1);
        EXPECT_EQ(features.kill_by_demote, 0);
    }

    // Mode 8 yields the very same words as mode 0, while mode 2 must differ. The second check
    // shows that the mode is not simply ignored.
    EXPECT_EQ(translator.TranslateDepthOnlyPixelShader(8), translator.TranslateDepthOnlyPixelShader(0));
    EXPECT_NE(translator.TranslateDepthOnlyPixelShader(2), translator.TranslateDepthOnlyPixelShader(0));

    // A reused translator forgets the previous shader.
    const auto a = AnalyzedShader(ShaderType::kVertex,
                                  Program({Alu().Vector("mad").Source(3, Const(5)), Alu().Vector("add").Export(33).VectorMask(1)}));
    // Chosen to need none of what the first shader needed: no float constants and no memory
    // export, but registers up to r7.
    const auto b = AnalyzedShader(ShaderType::kVertex, Program({Alu().Vector("add").Source(1, Reg(7))}));
    SpirvShaderTranslator reused(CacheFeatures(), CacheParameters());
    const ShaderModification modification = ShaderModification().set_vs_interpolators(1).set_vs_clip_planes(3);
    Translate(reused, *a, modification.value());
    const Translated second = Translate(reused, *b, modification.value());
    SpirvShaderTranslator fresh(CacheFeatures(), CacheParameters());
    // Analysed again as a separate object, because a shader keeps its translations and recorded
    // bindings. The comparison then depends on the translators alone.
    const auto b_again = AnalyzedShader(ShaderType::kVertex, Program({Alu().Vector("add").Source(1, Reg(7))}));
    // Compares word for word, so even an id shifted by leftover state in the reused translator
    // fails the test.
    EXPECT_EQ(second.words, Translate(fresh, *b_again, modification.value()).words);
    // The highest register read is r7, so the count is 8. The constant count must have gone back
    // to 0 after the first shader's read of constant 5.
    EXPECT_EQ(reused.declared_register_count(), 8u);
    EXPECT_EQ(reused.declared_float_constant_count(), 0u);
}

// Declares textures and samplers as the texture fetches will, to check how they are numbered and recorded.
class BindingTranslator : public SpirvShaderTranslator {
public:
    // Takes the fetch constants to declare as textures, in order, and the number of samplers to
    // declare after them.
    BindingTranslator(std::vector<std::uint32_t> textures, std::uint32_t samplers)
        : SpirvShaderTranslator(CacheFeatures(), CacheParameters()), textures_(std::move(textures)), samplers_(samplers) {}

protected:
    // The base class sets up the module first, and the bindings are then added to it. No
    // instruction uses them, so the numbering can be tested without any texture fetch in the
    // program.
    void BeginShader() override {
        SpirvShaderTranslator::BeginShader();
        for (std::uint32_t fetch_constant : textures_) {
            // Dimension and signedness are derived from the fetch constant to give varied cases: 5
            // becomes dimension 1 and signed, 2 becomes dimension 2 and unsigned.
            TextureBindingFor(fetch_constant, fetch_constant % 4, fetch_constant & 1);
        }
        for (std::uint32_t i = 0; i < samplers_; ++i) {
            // Samplers use fetch constants from 3 upwards. The first has aniso 0 and the rest 5,
            // which appears as a0 and a16 in their names.
            SamplerBindingFor(i + 3, 1, 1, 0, i == 0 ? 0 : 5);
        }
    }

private:
    std::vector<std::uint32_t> textures_;
    std::uint32_t samplers_;
};

TEST(XenosSpirvInterface, AfterShaderRecordsBindingsOnce) {
    const auto shader = AnalyzedShader(ShaderType::kPixel, Program({Alu().Vector("add").Export(0).VectorMask(0xF)}));
    BindingTranslator translator({5, 2}, 3);
    const Translated translated = Translate(translator, *shader, 0);
    ASSERT_EQ(ValidateSpirv(translated.words), "");
    const SpirvModule module(translated.words);
    // Textures and samplers share one run of binding numbers: textures 5 and 2 take 0 and 1 in the
    // order of declaration, not of fetch constant, and the three samplers go on from 2 to 4.
    EXPECT_EQ(module.Decoration(module.IdNamed("xe_texture5_2d_s"), spv::DecorationBinding), 0u);
    EXPECT_EQ(module.Decoration(module.IdNamed("xe_texture2_3d_u"), spv::DecorationBinding), 1u);
    EXPECT_EQ(module.Decoration(module.IdNamed("xe_sampler3_llp_a0"), spv::DecorationBinding), 2u);
    EXPECT_EQ(module.Decoration(module.IdNamed("xe_sampler4_llp_a16"), spv::DecorationBinding), 3u);
    EXPECT_EQ(module.Decoration(module.IdNamed("xe_sampler5_llp_a16"), spv::DecorationBinding), 4u);
    EXPECT_EQ(module.Decoration(module.IdNamed("xe_sampler5_llp_a16"), spv::DecorationDescriptorSet), 3u);
    ASSERT_TRUE(shader->bindings_recorded());
    // Texture: bits 0-4 fetch constant, 5-6 dimension, 7 signed. Sampler: 0-4 fetch constant, then
    // mag, min, mip (2 bits each) and aniso (3 bits).
    EXPECT_EQ(shader->texture_bindings_for_host(), (std::vector<std::uint32_t>{5 | (1 << 5) | (1 << 7), 2 | (2 << 5)}));
    // Mip is 0 here and adds nothing, and aniso starts at bit 11. The second sampler is 4 + 32 +
    // 128 + 10240 = 10404.
    EXPECT_EQ(shader->sampler_bindings_for_host(),
              (std::vector<std::uint32_t>{3 | (1 << 5) | (1 << 7), 4 | (1 << 5) | (1 << 7) | (5 << 11),
                                          5 | (1 << 5) | (1 << 7) | (5 << 11)}));
    // One bit for each fetch constant, whatever the dimension or sign: 32 + 4 = 36.
    EXPECT_EQ(shader->used_texture_mask(), (1u << 5) | (1u << 2));

    // A later translation leaves the lists as they are.
    BindingTranslator other({9}, 1);
    // Uses another modification, so this is a second translation of the same shader. It declares
    // one texture, yet the list must still hold the two from the first.
    Translate(other, *shader, 1);
    EXPECT_EQ(shader->texture_bindings_for_host().size(), 2u);

    // An invalid translation records nothing.
    const auto unrecorded = AnalyzedShader(ShaderType::kPixel, std::vector<std::uint32_t>{});
    class FailingTranslator : public BindingTranslator {
    public:
        FailingTranslator() : BindingTranslator({1}, 1) {}

    protected:
        void BeginShader() override {
            // The bindings are declared before the error is raised, so there is something that
            // could be recorded and the empty list afterwards means it was held back.
            BindingTranslator::BeginShader();
            EmitTranslationError("broken", true);
        }
    };
    FailingTranslator failing;
    EXPECT_FALSE(Translate(failing, *unrecorded, 0).valid);
    EXPECT_FALSE(unrecorded->bindings_recorded());
    EXPECT_TRUE(unrecorded->texture_bindings_for_host().empty());

    // Two translators finishing one shader on two threads: one of them writes the lists, whole.
    for (int round = 0; round < 20; ++round) {
        const auto raced = AnalyzedShader(ShaderType::kPixel, std::vector<std::uint32_t>{});
        // Both translations are added before the threads start, so the threads do not race on the
        // shader's collection of translations. The first reference has to stay valid when the
        // second is added.
        Shader::Translation& first = raced->FindOrAddTranslation(1);
        Shader::Translation& second = raced->FindOrAddTranslation(2);
        // The counts are chosen so that a blend can be recognised: 3 textures go with 1 sampler
        // and 1 texture with 2 samplers. Any other pairing means the lists came from both threads.
        BindingTranslator one({1, 2, 3}, 1), two({4}, 2);
        std::thread a([&] { one.TranslateAnalyzedShader(first); });
        std::thread b([&] { two.TranslateAnalyzedShader(second); });
        // The lists are read only after both joins, so the reads themselves do not race with the
        // writer.
        a.join();
        b.join();
        const auto& textures = raced->texture_bindings_for_host();
        const auto& samplers = raced->sampler_bindings_for_host();
        // Either thread may win, so both outcomes are accepted. Only a mixed or partial result
        // fails.
        EXPECT_TRUE((textures.size() == 3 && samplers.size() == 1) || (textures.size() == 1 && samplers.size() == 2));
    }
}

}  // namespace
