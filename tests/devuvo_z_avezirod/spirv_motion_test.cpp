// The motion variant of a vertex shader, from its words: which shaders get none, how the reads of the
// float constants are doubled, and the new block, outputs, flag and entry function.

#include <gtest/gtest.h>
#include <glslang/SPIRV/spirv.hpp>

#include <algorithm>
#include <string>
#include <vector>

#include "spirv_fixtures.h"
#include "spirv_motion.h"
#include "tests/xenos/support/spirv_check.h"
#include "tests/xenos/support/spirv_reflect.h"

namespace {

using namespace devuvo_z_avezirod;
using namespace shader_pass_test;
using xenos_test::SpirvModule;
using Words = std::vector<std::uint32_t>;

// Wraps the pass for both tests. The defaults 30 and 31 are the locations of the previous and the
// current position output, and an empty result means the shader gets no variant.
Words Variant(const Words& words, std::uint32_t previous = 30, std::uint32_t current = 31) {
    return SpirvMakeMotionVariant(words.data(), words.size(), previous, current);
}

// A vertex shader in the translated layout (float constants at set 1, binding 1), whose main reads
// float constants 0 and 1 through two access chains and three loads, one with a memory operand, and
// writes their sum to the position. The fields are spliced into the text at their places.
struct MotionShader {
    // Goes between OpCapability and OpMemoryModel. SPIR-V fixes the order of a module's sections,
    // so an OpExtInstImport belongs in this field too.
    std::string capabilities;
    // Further ids at the end of the OpEntryPoint line. From SPIR-V 1.4 on, that list names the
    // global variables an entry point uses whatever their storage class, not just inputs and
    // outputs.
    std::string interface;
    std::string modes;
    std::string decorations;
    // Placed after the fixture's own types and constants, so a test can build on ids such as
    // %v4float or %XeFloatConstants.
    std::string globals;
    // The first index picks the block's one member and the second the array element. %c0 is loaded
    // twice, so two loads share one chain, which lets the id count tell work done per chain from
    // work done per load.
    std::string body = R"(
%c0 = OpAccessChain %ptr_uniform_v4 %xe_uniform_float_constants %int_0 %int_0
%c1 = OpInBoundsAccessChain %ptr_uniform_v4 %xe_uniform_float_constants %int_0 %int_1
%a = OpLoad %v4float %c0
%b = OpLoad %v4float %c1 Aligned 16
%c = OpLoad %v4float %c0
%s = OpFAdd %v4float %a %b
%t = OpFAdd %v4float %s %c
%pos = OpAccessChain %ptr_output_v4 %per_vertex %int_0
OpStore %pos %t
)";
    // Whole functions, placed after main's OpFunctionEnd.
    std::string functions;

    std::string Text() const {
        return "OpCapability Shader\n" + capabilities + R"(
OpMemoryModel Logical GLSL450
OpEntryPoint Vertex %main "main" %xe_uniform_float_constants %per_vertex )" +
               interface + "\n" + modes + R"(
OpSource GLSL 450
OpName %main "main"
OpName %xe_uniform_float_constants "xe_uniform_float_constants"
OpName %XeFloatConstants "XeFloatConstants"
OpDecorate %float_array ArrayStride 16
OpMemberDecorate %XeFloatConstants 0 Offset 0
OpDecorate %XeFloatConstants Block
OpDecorate %xe_uniform_float_constants DescriptorSet 1
OpDecorate %xe_uniform_float_constants Binding 1
OpMemberDecorate %gl_PerVertex 0 BuiltIn Position
OpDecorate %gl_PerVertex Block
)" + decorations +
               R"(
%void = OpTypeVoid
%void_fn = OpTypeFunction %void
%bool = OpTypeBool
%int = OpTypeInt 32 1
%float = OpTypeFloat 32
%v4float = OpTypeVector %float 4
%int_0 = OpConstant %int 0
%int_1 = OpConstant %int 1
%uint = OpTypeInt 32 0
%uint_4 = OpConstant %uint 4
%float_array = OpTypeArray %v4float %uint_4
%XeFloatConstants = OpTypeStruct %float_array
%ptr_float_constants = OpTypePointer Uniform %XeFloatConstants
%xe_uniform_float_constants = OpVariable %ptr_float_constants Uniform
%ptr_uniform_v4 = OpTypePointer Uniform %v4float
%gl_PerVertex = OpTypeStruct %v4float
%ptr_per_vertex = OpTypePointer Output %gl_PerVertex
%per_vertex = OpVariable %ptr_per_vertex Output
%ptr_output_v4 = OpTypePointer Output %v4float
%zero = OpConstantNull %v4float
)" + globals + R"(
%main = OpFunction %void None %void_fn
%entry = OpLabel
)" + body + R"(
OpReturn
OpFunctionEnd
)" + functions;
    }
    std::vector<std::uint32_t> Assembled() const { return Assemble(Text()); }
};

// `text` with its one line `line` taken out (or replaced).
std::string Replaced(std::string text, const std::string& line, const std::string& by = "") {
    // Searching with the newline anchors the match at the line's end: "DescriptorSet 1" cannot hit
    // "DescriptorSet 10". The start is not anchored, and only the first match is changed.
    const std::size_t at = text.find(line + "\n");
    // A missing line is recorded as a failure and the text comes back unchanged. Without this
    // check, a case whose line no longer matches would quietly test the unmodified shader.
    EXPECT_NE(at, std::string::npos) << line;
    if (at != std::string::npos)
        text.replace(at, line.size() + 1, by.empty() ? "" : by + "\n");
    return text;
}

// An output of the fixture at `location` (storage "Output" or "Input").
MotionShader WithVariableAt(const std::string& storage, std::uint32_t location) {
    MotionShader shader;
    // The variable is global, so it is listed in the entry point's interface, decorated and
    // declared, each in the field for its section.
    shader.interface = "%taken";
    shader.decorations = "OpDecorate %taken Location " + std::to_string(location);
    shader.globals = "%ptr_taken = OpTypePointer " + storage + " %v4float\n%taken = OpVariable %ptr_taken " + storage;
    return shader;
}

// Doubling a read means copying its access chain with the new block as base and loading through
// the copy. The modules built first use the constants in ways that do not fit this: with no chain
// at all, or with a chain's pointer going somewhere other than a load. The rest lack something the
// pass looks for, already use a wanted location, or are malformed.
TEST(SpirvMotionVariant, ShadersThatCannotHaveOneGiveNothing) {
    MotionShader whole_load;
    whole_load.body += "%whole = OpLoad %XeFloatConstants %xe_uniform_float_constants\n";
    MotionShader call;
    call.globals = "%fn_block = OpTypeFunction %void %ptr_float_constants";
    call.body += "%called = OpFunctionCall %void %helper %xe_uniform_float_constants\n";
    call.functions = R"(
%helper = OpFunction %void None %fn_block
%param = OpFunctionParameter %ptr_float_constants
%helper_entry = OpLabel
OpReturn
OpFunctionEnd
)";
    MotionShader copy;
    copy.globals = "%ptr_function_block = OpTypePointer Function %XeFloatConstants";
    // The local goes in front of the existing body because SPIR-V wants a function's OpVariable
    // instructions at the start of its first block.
    copy.body = "%local = OpVariable %ptr_function_block Function\nOpCopyMemory %local %xe_uniform_float_constants\n" +
                copy.body;
    MotionShader chain_on_chain;
    chain_on_chain.globals = "%ptr_uniform_float = OpTypePointer Uniform %float";
    chain_on_chain.body += "%c0x = OpAccessChain %ptr_uniform_float %c0 %int_0\n";
    MotionShader chain_copied;
    chain_copied.body += "%c0_copy = OpCopyObject %ptr_uniform_v4 %c0\n";
    MotionShader never_read;
    // The position is still written, from a null constant, so the absence of a constant read is
    // the one thing that sets this module apart.
    never_read.body = "%pos = OpAccessChain %ptr_output_v4 %per_vertex %int_0\nOpStore %pos %zero\n";

    const std::string base = MotionShader().Text();
    Words version_1_3 = MotionShader().Assembled();
    // Word 1 of the header is the version. Patching it alone leaves a module that otherwise gets a
    // variant, so the refusal can only come from the version.
    version_1_3[1] = 0x10300;
    Words zero_count = MotionShader().Assembled();
    const std::size_t last_load = InstructionsAt(zero_count, spv::OpLoad).back();
    // An instruction's first word holds the word count in its high half and the opcode in its low
    // half. The mask leaves count 0, on which a walk that advances by the count would never move
    // on.
    zero_count[last_load] &= 0xFFFF;
    Words past_end = MotionShader().Assembled();
    // A count of 0xFFFF reaches far beyond the end of this small module. The index found in the
    // first assembly fits here because the same text assembles to the same words.
    past_end[last_load] = (0xFFFFu << 16) | spv::OpLoad;
    Words cut = MotionShader().Assembled();
    // Keeps two of the last OpLoad's four words, so the vector ends before the load's result id
    // and pointer.
    cut.resize(last_load + 2);

    struct Case {
        std::string what;
        Words words;
    };
    // Assembling does not validate, so modules that break Vulkan's rules, such as one without
    // DescriptorSet, can still be built here. The changed OpName differs by just its final letter,
    // which makes the lookup by name an exact one.
    const Case kCases[] = {
        {"SPIR-V 1.3 with everything present (glslang)", LoadFixture("motion.vert", "1.3")},
        {"SPIR-V 1.3 with everything present (assembled)", version_1_3},
        {"fewer than five words", Words{0x07230203, 0x10500, 0, 40}},
        {"no float constant read (glslang)", LoadFixture("unread_constants.vert", "1.5")},
        {"no float constant read (assembled)", never_read.Assembled()},
        {"no float constant read (translated microcode)", TranslatedVertexShaderWithoutFloatConstants()},
        {"the block loaded whole", whole_load.Assembled()},
        {"the block passed to a function", call.Assembled()},
        {"the block copied", copy.Assembled()},
        {"an access chain on an access chain", chain_on_chain.Assembled()},
        {"an access chain copied", chain_copied.Assembled()},
        {"an output at location 30", WithVariableAt("Output", 30).Assembled()},
        {"an output at location 31", WithVariableAt("Output", 31).Assembled()},
        {"no float-constants name",
         Assemble(Replaced(base, "OpName %xe_uniform_float_constants \"xe_uniform_float_constants\"",
                           "OpName %xe_uniform_float_constants \"xe_uniform_float_constant\""))},
        {"float constants without DescriptorSet",
         Assemble(Replaced(base, "OpDecorate %xe_uniform_float_constants DescriptorSet 1"))},
        {"a block of two members", Assemble(Replaced(base, "%XeFloatConstants = OpTypeStruct %float_array",
                                                     "%XeFloatConstants = OpTypeStruct %float_array %v4float"))},
        {"float constants in a storage buffer",
         Assemble(Replaced(Replaced(base, "%ptr_float_constants = OpTypePointer Uniform %XeFloatConstants",
                                    "%ptr_float_constants = OpTypePointer StorageBuffer %XeFloatConstants"),
                           "%xe_uniform_float_constants = OpVariable %ptr_float_constants Uniform",
                           "%xe_uniform_float_constants = OpVariable %ptr_float_constants StorageBuffer"))},
        {"no bool type", Assemble(Replaced(base, "%bool = OpTypeBool"))},
        {"no position member", Assemble(Replaced(base, "OpMemberDecorate %gl_PerVertex 0 BuiltIn Position"))},
        {"an instruction of word count 0", zero_count},
        {"an instruction past the end", past_end},
        {"cut short", cut},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        // An empty result is what this test expects, so a fixture that came back empty would pass
        // unnoticed. The shortest intended input has four words, hence the bound.
        ASSERT_GE(c.words.size(), 4u);
        EXPECT_EQ(Variant(c.words), Words{});
    }

    // Locations beside the two, or an input at one of them, are no obstacle.
    for (const MotionShader& shader : {WithVariableAt("Output", 29), WithVariableAt("Input", 30)}) {
        const Words variant = Variant(shader.Assembled());
        EXPECT_FALSE(variant.empty());
        EXPECT_EQ(xenos_test::ValidateSpirv(variant), "");
    }
}

// The instruction defining `id` in `module`, with its opcode checked.
const std::vector<std::uint32_t>& Defined(const SpirvModule& module, std::uint32_t id, std::uint32_t opcode) {
    // Both checks are non-fatal: a missing definition or a wrong opcode is recorded, and the words
    // are returned either way.
    const std::vector<std::uint32_t>& words = module.Definition(id);
    EXPECT_FALSE(words.empty()) << "no definition of " << id;
    if (!words.empty()) {
        EXPECT_EQ(words[0] & 0xFFFF, opcode) << "id " << id;
    }
    return words;
}

// Follows each original load to what replaced it. The result id stays, so later uses need no
// change, but it now belongs to an OpSelect between two loads, one from each block.
TEST(SpirvMotionVariant, EveryFloatConstantLoadIsDoubledAndSelected) {
    const Words words = MotionShader().Assembled();
    const SpirvModule original(words);
    // Word 3 of the header is the id bound, one above the highest id in use. The pass numbers its
    // new ids from there, so the checks can name them as offsets from k.
    const std::uint32_t k = words[3];
    const Words variant = Variant(words);
    ASSERT_FALSE(variant.empty());
    ASSERT_EQ(xenos_test::ValidateSpirv(variant), "") << xenos_test::DisassembleSpirv(variant);
    // Twelve ids are fixed (k to k + 11), each copied access chain takes one, each load takes
    // three (the flag, the current and the previous value), and the new entry function takes six.
    // Here that is 12 + 2 + 9 + 6 = 29. The selects cost nothing because they reuse the loads'
    // ids.
    EXPECT_EQ(variant[3], k + 12 + 2 + 9 + 6);  // two access chains, three loads

    const SpirvModule module(variant);
    const std::uint32_t f = original.IdNamed("xe_uniform_float_constants");
    const std::uint32_t flag = k + 6;
    const std::uint32_t previous = k + 2;
    // Each original load turns into three, of the flag and of both blocks: 9, and 2 more make 11.
    EXPECT_EQ(module.Count(spv::OpLoad), 3u * 3u + 2u);  // plus the entry function's two position loads
    std::vector<std::uint32_t> selected;
    for (const auto& load : original.Instructions(spv::OpLoad)) {
        const std::uint32_t result = load[2];
        SCOPED_TRACE(result);
        // The load's id now names a select: previous value while the flag is set, current otherwise.
        const auto& select = Defined(module, result, spv::OpSelect);
        // The words are opcode, type, result, condition, value if true, value if false. So word 4
        // must lead to the previous constants and word 5 to the current ones. A single Boolean
        // choosing between two vectors is allowed from SPIR-V 1.4 on.
        ASSERT_EQ(select.size(), 6u);
        EXPECT_EQ(select[1], load[1]);
        const auto& condition = Defined(module, select[3], spv::OpLoad);
        EXPECT_EQ(condition[3], flag);
        const auto& current = Defined(module, select[5], spv::OpLoad);
        EXPECT_EQ(std::vector<std::uint32_t>(current.begin() + 3, current.end()),
                  std::vector<std::uint32_t>(load.begin() + 3, load.end()));  // pointer and memory operands
        const auto& previous_load = Defined(module, select[4], spv::OpLoad);
        // Compared from word 4, past the pointer, which has to differ. For the load with "Aligned
        // 16" this shows that the memory operands were copied as well.
        EXPECT_EQ(std::vector<std::uint32_t>(previous_load.begin() + 4, previous_load.end()),
                  std::vector<std::uint32_t>(load.begin() + 4, load.end()));
        // The previous value comes through a copy of the access chain with the new block as its base.
        const auto& chain = original.Definition(load[3]);
        // Looked up without a fixed opcode, since the fixture has both OpAccessChain and
        // OpInBoundsAccessChain. Comparing word 0 below covers opcode and word count together.
        const auto& copy = module.Definition(previous_load[3]);
        ASSERT_EQ(copy.size(), chain.size());
        EXPECT_EQ(copy[0], chain[0]);
        EXPECT_EQ(copy[1], chain[1]);
        EXPECT_EQ(chain[3], f);
        EXPECT_EQ(copy[3], previous);
        EXPECT_EQ(std::vector<std::uint32_t>(copy.begin() + 4, copy.end()),
                  std::vector<std::uint32_t>(chain.begin() + 4, chain.end()));
        selected.push_back(result);
    }
    // Shows that the loop really visited the three loads; with none found, the checks inside it
    // would never have run.
    EXPECT_EQ(selected.size(), 3u);
    EXPECT_EQ(module.Count(spv::OpSelect), 3u);
}

// The fixture with an extended instruction whose number is the float constants' id: a literal that is
// no use of them. Ids follow the order of first mention, so the number is found from a first assembly.
Words WithExtendedInstructionNumberedAsTheConstants() {
    MotionShader shader;
    shader.capabilities = "%glsl = OpExtInstImport \"GLSL.std.450\"\n";
    shader.body += "%rounded = OpExtInst %v4float %glsl Round %t\n";
    const std::uint32_t id = SpirvModule(shader.Assembled()).IdNamed("xe_uniform_float_constants");
    // GLSL.std.450's one-operand float instructions by number.
    const char* const by_number[] = {"", "Round", "RoundEven", "Trunc", "FAbs", "", "FSign", "", "Floor", "Ceil", "Fract"};
    // The blanks at 5 and 7 are the integer instructions, which cannot take the float vector %t;
    // number 0 is not an instruction.
    EXPECT_TRUE(id < std::size(by_number) && *by_number[id] != 0) << id;
    if (id >= std::size(by_number) || *by_number[id] == 0) return {};
    // Swapping the instruction's name mentions no new id, so the numbering holds in the second
    // assembly. With id 3 the line becomes "Trunc %t", whose literal 3 equals the constants' id. A
    // pass that took each matching word for a use would refuse or damage this module.
    shader.body = Replaced(shader.body, "%rounded = OpExtInst %v4float %glsl Round %t",
                           std::string("%rounded = OpExtInst %v4float %glsl ") + by_number[id] + " %t");
    return shader.Assembled();
}

// Checks what is added around the doubled reads, with the new ids taken as offsets from the old
// bound k: the block at k and its variable at k + 2, the flag at k + 6, the outputs at k + 8 and k
// + 9, and the new entry function at k + 11.
TEST(SpirvMotionVariant, NewBlockOutputsAndEntryFunction) {
    MotionShader with_mode;
    // The Xfb execution mode requires this capability. The mode names %main, so it shows whether
    // modes move to the new entry function.
    with_mode.capabilities = "OpCapability TransformFeedback\n";
    with_mode.modes = "OpExecutionMode %main Xfb\n";
    struct Case {
        std::string what;
        Words words;
        std::uint32_t set, binding;  // of the new block
        std::uint32_t previous_location, current_location;
    };
    // The new block is expected in the set of the float constants, at the binding after the
    // highest one there: 1 is taken, so it gets 2, also when the constants move to set 5. The pair
    // 20 and 5 runs downwards, so swapped or sorted locations would show.
    const Case kCases[] = {
        {"assembled, locations 30 and 31", MotionShader().Assembled(), 1, 2, 30, 31},
        {"assembled, with an execution mode, locations 20 and 5", with_mode.Assembled(), 1, 2, 20, 5},
        {"assembled, float constants in set 5",
         Assemble(Replaced(MotionShader().Text(), "OpDecorate %xe_uniform_float_constants DescriptorSet 1",
                           "OpDecorate %xe_uniform_float_constants DescriptorSet 5")),
         5, 2, 30, 31},
        {"assembled, with a literal equal to the float constants' id", WithExtendedInstructionNumberedAsTheConstants(),
         1, 2, 30, 31},
        // Set 1 holds bindings 0 and 1; set 0's binding 7 does not count.
        {"glslang", LoadFixture("motion.vert", "1.5"), 1, 2, 30, 31},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        const SpirvModule original(c.words);
        const std::uint32_t k = c.words[3];
        const Words variant = Variant(c.words, c.previous_location, c.current_location);
        ASSERT_FALSE(variant.empty());
        ASSERT_EQ(xenos_test::ValidateSpirv(variant), "") << xenos_test::DisassembleSpirv(variant);
        const SpirvModule module(variant);

        EXPECT_EQ(module.entry_point_count(), 1u);
        EXPECT_EQ(module.entry_point_name(), "main");
        const auto entry_point = module.Instructions(spv::OpEntryPoint).at(0);
        // Word 2 of OpEntryPoint is the function's id. The old entry must stop being an entry
        // point, because SPIR-V forbids calling one with OpFunctionCall.
        EXPECT_EQ(entry_point[2], k + 11);
        std::vector<std::uint32_t> interface = original.interface();
        // The added variables follow the original list in this order: the new block, the flag, and
        // the two outputs.
        interface.insert(interface.end(), {k + 2, k + 6, k + 8, k + 9});
        EXPECT_EQ(module.interface(), interface);
        for (const auto& mode : module.Instructions(spv::OpExecutionMode))
            EXPECT_EQ(mode[1], k + 11);
        // The loop above also passes when there are no modes, so the count shows that none was
        // dropped or duplicated.
        EXPECT_EQ(module.Instructions(spv::OpExecutionMode).size(), original.Instructions(spv::OpExecutionMode).size());

        EXPECT_EQ(module.NameOf(k), "XeFloatConstantsPrevious");
        EXPECT_EQ(module.NameOf(k + 2), "xe_uniform_float_constants_previous");
        EXPECT_EQ(module.NameOf(k + 8), "xe_out_motion_previous");
        EXPECT_EQ(module.NameOf(k + 9), "xe_out_motion_current");
        EXPECT_EQ(module.Decoration(k + 8, spv::DecorationLocation), c.previous_location);
        EXPECT_EQ(module.Decoration(k + 9, spv::DecorationLocation), c.current_location);
        const auto flag = module.Variable(k + 6);
        ASSERT_TRUE(flag.has_value());
        // Private storage is visible throughout the module but separate for each invocation, so
        // the new entry can set the flag and the reads in the old code can see it.
        EXPECT_EQ(flag->storage_class, static_cast<std::uint32_t>(spv::StorageClassPrivate));
        // Word 4 of an OpVariable is its optional initializer.
        EXPECT_EQ(Defined(module, k + 6, spv::OpVariable).at(4), k + 5);  // starts false
        // Called only for its built-in check that k + 5 is a false constant.
        Defined(module, k + 5, spv::OpConstantFalse);

        // The graphics layer finds the new block by its type name, at the set of the current one.
        const xenos_test::Reflection reflection = xenos_test::Reflect(variant);
        ASSERT_TRUE(reflection.parsed);
        const xenos_test::ReflectedBuffer* block = reflection.UniformBuffer("xe_uniform_float_constants_previous");
        ASSERT_NE(block, nullptr);
        EXPECT_EQ(block->block_name, "XeFloatConstantsPrevious");
        EXPECT_EQ(block->set, c.set);
        EXPECT_EQ(block->binding, c.binding);
        EXPECT_EQ(block->member_offsets, std::vector<std::uint32_t>{0});
        const std::uint32_t f = original.IdNamed("xe_uniform_float_constants");
        // Word 2 of a struct type is its first member's type. The same id in both blocks means the
        // new one reuses the array type, with its length and ArrayStride.
        EXPECT_EQ(module.Definition(module.PointeeType(k + 2))[2], original.Definition(original.PointeeType(f))[2]);

        // The new entry runs the old one twice, the flag set for the first run, and stores the
        // position after each run.
        const std::uint32_t n = variant[3] - 6;
        const std::uint32_t e = original.Instructions(spv::OpEntryPoint).at(0)[2];
        const auto& access = Defined(module, n + 3, spv::OpAccessChain);
        ASSERT_EQ(access.size(), 5u);
        // Builds the whole expected function word for word. The output variable and the loads'
        // type are read from the variant, as their ids differ between fixtures.
        const Words expected_tail = [&] {
            Words tail;
            const auto put = [&tail](std::uint32_t opcode, Words operands) {
                // The word count includes the first word itself, so OpReturn without operands has
                // count 1.
                tail.push_back(static_cast<std::uint32_t>((operands.size() + 1) << 16) | opcode);
                tail.insert(tail.end(), operands.begin(), operands.end());
            };
            const auto functions = original.Instructions(spv::OpFunction);
            // An OpFunction's word 2 is its result id, word 1 its return type and word 4 its
            // function type. The new entry reuses both types.
            const auto entry_function = std::find_if(functions.begin(), functions.end(),
                                                     [e](const auto& function) { return function[2] == e; });
            EXPECT_NE(entry_function, functions.end());
            const std::uint32_t void_type = (*entry_function)[1];
            put(spv::OpFunction, {void_type, k + 11, 0, (*entry_function)[4]});
            put(spv::OpLabel, {n});
            // The order matters from here on. The flag is set before the first call, and that
            // run's position is copied out before the second call overwrites it. The flag is
            // cleared in between, so the second run leaves the outputs with the current constants'
            // values.
            put(spv::OpStore, {k + 6, k + 4});
            put(spv::OpFunctionCall, {void_type, n + 1, e});
            // One access chain serves both position loads, since the output variable stays the
            // same and only its contents change.
            put(spv::OpAccessChain, {k + 7, n + 3, access[3], k + 10});
            put(spv::OpLoad, {module.Definition(n + 4)[1], n + 4, n + 3});
            put(spv::OpStore, {k + 8, n + 4});
            put(spv::OpStore, {k + 6, k + 5});
            put(spv::OpFunctionCall, {void_type, n + 2, e});
            put(spv::OpLoad, {module.Definition(n + 4)[1], n + 5, n + 3});
            put(spv::OpStore, {k + 9, n + 5});
            put(spv::OpReturn, {});
            put(spv::OpFunctionEnd, {});
            return tail;
        }();
        ASSERT_GE(variant.size(), expected_tail.size());
        // Comparing the last words of the module also shows that the new function comes after the
        // shader's own functions.
        EXPECT_EQ(Words(variant.end() - static_cast<std::ptrdiff_t>(expected_tail.size()), variant.end()),
                  expected_tail);
        // It reads the per-vertex output's position member.
        const std::uint32_t output = access[3];
        // Word 3 of an OpConstant is its value. The member is then checked by its BuiltIn
        // decoration, so the test does not rely on the position being member 0.
        const std::uint32_t member = module.Definition(access[4]).at(3);
        EXPECT_EQ(module.MemberDecoration(module.PointeeType(output), member, spv::DecorationBuiltIn),
                  static_cast<std::uint32_t>(spv::BuiltInPosition));
    }
}

}  // namespace
