// Naming resources by descriptor binding: where the names and the OpSource go, what an entry matches,
// malformed modules, and the renderer's real inputs (a texture-load compute shader, a translation).

#include <gtest/gtest.h>
#include <glslang/SPIRV/spirv.hpp>

#include <algorithm>

#include "glsl.h"
#include "spirv_fixtures.h"
#include "spirv_passes.h"
#include "tests/xenos/support/spirv_check.h"
#include "tests/xenos/support/spirv_reflect.h"

namespace {

using namespace devuvo_z_avezirod;
using namespace shader_pass_test;
using xenos_test::SpirvModule;
using Words = std::vector<std::uint32_t>;

Words Name(const Words& words, const std::vector<SpirvResourceName>& names) {
    return SpirvNameResources(words.data(), words.size(), names);
}

// The words the pass must give for a module that has neither source instructions nor names: OpSource
// and then `names` (id, text) at `at`, the module otherwise unchanged.
Words Inserted(const Words& words, std::size_t at, const std::vector<std::pair<std::uint32_t, std::string>>& names) {
    Words block = {0x00030003, 0, 0};
    for (const auto& [id, text] : names)
        SpirvEmitName(block, id, text);
    Words expected(words.begin(), words.begin() + static_cast<std::ptrdiff_t>(at));
    expected.insert(expected.end(), block.begin(), block.end());
    expected.insert(expected.end(), words.begin() + static_cast<std::ptrdiff_t>(at), words.end());
    return expected;
}

std::uint32_t VariableWithStorage(const SpirvModule& module, std::uint32_t storage, std::size_t which = 0) {
    std::vector<std::uint32_t> ids;
    for (const auto& variable : module.Variables()) {
        if (variable.storage_class == storage)
            ids.push_back(variable.id);
    }
    return which < ids.size() ? ids[which] : 0;
}

// The types both compute fixtures below start with.
const std::string kBasicTypes = R"(
       %void = OpTypeVoid
         %fn = OpTypeFunction %void
       %uint = OpTypeInt 32 0
)";

// Four storage buffers of one block type: one with only a DescriptorSet, one with only a Binding, one
// at (0, 0) and one at (0, 1); no OpSource and no names. Not a Vulkan module (two buffers lack a
// decoration), so it is checked in the universal environment.
const std::string kDecorationsModule = R"(
               OpCapability Shader
               OpMemoryModel Logical GLSL450
               OpEntryPoint GLCompute %main "main"
               OpExecutionMode %main LocalSize 1 1 1
               OpDecorate %Block Block
               OpMemberDecorate %Block 0 Offset 0
               OpDecorate %set_only DescriptorSet 0
               OpDecorate %binding_only Binding 0
               OpDecorate %both DescriptorSet 0
               OpDecorate %both Binding 0
               OpDecorate %other DescriptorSet 0
               OpDecorate %other Binding 1
)" + kBasicTypes + R"(
      %Block = OpTypeStruct %uint
        %ptr = OpTypePointer StorageBuffer %Block
   %set_only = OpVariable %ptr StorageBuffer
%binding_only = OpVariable %ptr StorageBuffer
       %both = OpVariable %ptr StorageBuffer
      %other = OpVariable %ptr StorageBuffer
       %main = OpFunction %void None %fn
      %label = OpLabel
               OpReturn
               OpFunctionEnd
)";

// Two entry points, each with a push-constant block of its own, and a storage buffer at (7, 9).
const std::string kPushConstantsModule = R"(
               OpCapability Shader
               OpMemoryModel Logical GLSL450
               OpEntryPoint GLCompute %first "first" %push_a
               OpEntryPoint GLCompute %second "second" %push_b
               OpExecutionMode %first LocalSize 1 1 1
               OpExecutionMode %second LocalSize 1 1 1
               OpDecorate %PushA Block
               OpMemberDecorate %PushA 0 Offset 0
               OpDecorate %PushB Block
               OpMemberDecorate %PushB 0 Offset 0
               OpDecorate %Buffer Block
               OpMemberDecorate %Buffer 0 Offset 0
               OpDecorate %buffer DescriptorSet 7
               OpDecorate %buffer Binding 9
)" + kBasicTypes + R"(
      %PushA = OpTypeStruct %uint
      %PushB = OpTypeStruct %uint
      %ptr_a = OpTypePointer PushConstant %PushA
      %ptr_b = OpTypePointer PushConstant %PushB
     %push_a = OpVariable %ptr_a PushConstant
     %push_b = OpVariable %ptr_b PushConstant
     %Buffer = OpTypeStruct %uint
 %ptr_buffer = OpTypePointer StorageBuffer %Buffer
     %buffer = OpVariable %ptr_buffer StorageBuffer
      %first = OpFunction %void None %fn
         %l1 = OpLabel
               OpReturn
               OpFunctionEnd
     %second = OpFunction %void None %fn
         %l2 = OpLabel
               OpReturn
               OpFunctionEnd
)";

// The instruction index where the debug section begins: the first instruction after the preamble.
std::size_t FirstAfterPreamble(const Words& words) {
    constexpr std::uint32_t kPreamble[] = {spv::OpCapability,     spv::OpExtension,  spv::OpExtInstImport,
                                           spv::OpMemoryModel,    spv::OpEntryPoint, spv::OpExecutionMode,
                                           spv::OpExecutionModeId};
    for (std::size_t i = 5; i < words.size(); i += words[i] >> 16) {
        if (std::find(std::begin(kPreamble), std::end(kPreamble), words[i] & 0xFFFF) == std::end(kPreamble)) {
            return i;
        }
    }
    return words.size();
}

TEST(SpirvNameResources, EncodersLayOutNamesAndInstructions) {
    struct Case {
        std::string name;
        Words expected;
    };
    const Case kCases[] = {
        {"", {0x00030005, 7, 0}},
        {"abc", {0x00030005, 7, 0x00636261}},
        {"abcd", {0x00040005, 7, 0x64636261, 0}},
        {"abcde", {0x00040005, 7, 0x64636261, 0x65}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        Words words = {42};
        SpirvEmitName(words, 7, c.name);
        Words expected = {42};
        expected.insert(expected.end(), c.expected.begin(), c.expected.end());
        EXPECT_EQ(words, expected);
    }
    Words words;
    SpirvEmitInstruction(words, spv::OpStore, {11, 12});
    SpirvEmitInstruction(words, spv::OpReturn, {});
    EXPECT_EQ(words, (Words{0x0003003E, 11, 12, 0x000100FD}));
}

TEST(SpirvNameResources, HeaderOnlyAndShortModules) {
    const Words header = {0x07230203, 0x00010500, 0, 17, 0};
    const Words named = Name(header, {{0, 0, 0, "unused"}});
    EXPECT_EQ(named, (Words{0x07230203, 0x00010500, 0, 17, 0, 0x00030003, 0, 0}));  // id bound unchanged

    const Words four = {0x07230203, 0x00010500, 0, 17};
    EXPECT_EQ(Name(four, {{0, 0, 0, "unused"}}), four);
    EXPECT_EQ(Name({}, {}), Words{});
}

TEST(SpirvNameResources, ModuleWithSourceAndNoEntriesComesBackWordForWord) {
    for (const char* version : {"1.3", "1.5"}) {
        SCOPED_TRACE(version);
        const Words words = LoadFixture("texture_load.comp", version);
        ASSERT_FALSE(InstructionsAt(words, spv::OpSource).empty());
        EXPECT_EQ(Name(words, {}), words);
    }
}

TEST(SpirvNameResources, EntriesMatchByBothDecorationsOrByPushConstantStorage) {
    // By set and binding: a variable lacking either decoration is not named; one block type reached
    // by two entries gets both names, in list order. Without source or names the block goes in right
    // after the preamble.
    const Words decorations = Assemble(kDecorationsModule);
    const SpirvModule before(decorations);
    const std::uint32_t set_only = VariableWithStorage(before, spv::StorageClassStorageBuffer, 0);
    const std::uint32_t binding_only = VariableWithStorage(before, spv::StorageClassStorageBuffer, 1);
    const std::uint32_t both = VariableWithStorage(before, spv::StorageClassStorageBuffer, 2);
    const std::uint32_t other = VariableWithStorage(before, spv::StorageClassStorageBuffer, 3);
    const std::uint32_t block = before.PointeeType(both);
    const Words named = Name(decorations, {{0, 0, 0, "Zero"}, {0, 1, 0, "One"}, {0, 2, 0, "Nobody"}});
    EXPECT_EQ(named, Inserted(decorations, FirstAfterPreamble(decorations),
                              {{both, "Zero"}, {block, "Zero"}, {other, "One"}, {block, "One"}}));
    const SpirvModule after(named);
    EXPECT_EQ(after.NameOf(set_only), "");
    EXPECT_EQ(after.NameOf(binding_only), "");
    EXPECT_EQ(ValidateIn(named, SPV_ENV_UNIVERSAL_1_5), "");

    // Kind 1: every push-constant variable and its block type, whatever set and binding the entry holds.
    const Words push = Assemble(kPushConstantsModule, SPV_ENV_VULKAN_1_2);
    const SpirvModule push_before(push);
    const std::uint32_t push_a = VariableWithStorage(push_before, spv::StorageClassPushConstant, 0);
    const std::uint32_t push_b = VariableWithStorage(push_before, spv::StorageClassPushConstant, 1);
    const std::uint32_t buffer = VariableWithStorage(push_before, spv::StorageClassStorageBuffer, 0);
    const Words push_named = Name(push, {{7, 9, kSpirvResourcePushConstants, "XeConstants"}});
    EXPECT_EQ(push_named, Inserted(push, FirstAfterPreamble(push),
                                   {{push_a, "XeConstants"},
                                    {push_before.PointeeType(push_a), "XeConstants"},
                                    {push_b, "XeConstants"},
                                    {push_before.PointeeType(push_b), "XeConstants"}}));
    EXPECT_EQ(SpirvModule(push_named).NameOf(buffer), "");
    EXPECT_EQ(xenos_test::ValidateSpirv(push_named), "");
}

TEST(SpirvNameResources, MalformedInstructionKeepsWhatWasGatheredBeforeIt) {
    const Words words = Assemble(kDecorationsModule);
    const SpirvModule module(words);
    const std::uint32_t both = VariableWithStorage(module, spv::StorageClassStorageBuffer, 2);
    const std::uint32_t other = VariableWithStorage(module, spv::StorageClassStorageBuffer, 3);
    const std::uint32_t block = module.PointeeType(both);
    // The OpVariable of `other`, the last variable, is broken in three ways.
    const std::size_t at = InstructionsAt(words, spv::OpVariable).back();
    ASSERT_EQ(words[at + 2], other);
    struct Case {
        const char* what;
        Words words;
    };
    std::vector<Case> cases = {{"word count 0", words}, {"runs past the end", words}, {"cut short", words}};
    cases[0].words[at] &= 0xFFFF;
    cases[1].words[at] = static_cast<std::uint32_t>((words.size() - at + 1) << 16) | spv::OpVariable;
    cases[2].words.resize(at + 2);  // the vector ends inside the instruction: the sanitizer sees any overread
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Words named = Name(c.words, {{0, 0, 0, "Zero"}, {0, 1, 0, "One"}});
        EXPECT_EQ(named, Inserted(c.words, FirstAfterPreamble(words), {{both, "Zero"}, {block, "Zero"}}));
    }
}

// The module without its OpName instructions.
Words WithoutNames(const Words& words) {
    Words stripped(words.begin(), words.begin() + 5);
    for (std::size_t i = 5; i < words.size(); i += words[i] >> 16) {
        if ((words[i] & 0xFFFF) != spv::OpName) {
            stripped.insert(stripped.end(), words.begin() + i, words.begin() + i + (words[i] >> 16));
        }
    }
    return stripped;
}

// What the guest textures give their texture-load shaders, on such a shader compiled by glslang at
// build time and by the renderer's own compiler: OpSource GLSL and the module's own names are there
// already, so the names have to go after the source and into the existing OpNames.
TEST(SpirvNameResources, TextureLoadShaderGetsTheThreeNamesAndStaysValid) {
    const std::vector<SpirvResourceName> kTextureLoadNames = {
        {0, 0, 0, "XeTextureLoadDest"},
        {1, 0, 0, "XeTextureLoadSource"},
        {0, 0, kSpirvResourcePushConstants, "XeTextureLoadConstants"},
    };
    struct Case {
        std::string what;
        Words words;
    };
    const Case kCases[] = {
        {"glslangValidator, SPIR-V 1.3", LoadFixture("texture_load.comp", "1.3")},
        {"glslangValidator, SPIR-V 1.5", LoadFixture("texture_load.comp", "1.5")},
        {"CompileGlsl", CompileGlsl(2, FixtureSource("texture_load.comp"), "texture load")},
        // Every name goes in as a new OpName, after OpSource GLSL and before the member names.
        {"glslangValidator, SPIR-V 1.3, OpNames stripped", WithoutNames(LoadFixture("texture_load.comp", "1.3"))},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(xenos_test::ValidateSpirv(c.words), "");
        const Words named = Name(c.words, kTextureLoadNames);
        EXPECT_EQ(xenos_test::ValidateSpirv(named), "");

        const xenos_test::Reflection reflection = xenos_test::Reflect(named);
        ASSERT_TRUE(reflection.parsed);
        ASSERT_EQ(reflection.storage_buffers.size(), 2u);
        for (const xenos_test::ReflectedBuffer& buffer : reflection.storage_buffers) {
            const std::string expected = buffer.set == 0 ? "XeTextureLoadDest" : "XeTextureLoadSource";
            EXPECT_EQ(buffer.variable_name, expected);
            EXPECT_EQ(buffer.block_name, expected);
        }
        const SpirvModule module(named);
        const std::uint32_t push = VariableWithStorage(module, spv::StorageClassPushConstant);
        EXPECT_EQ(module.NameOf(push), "XeTextureLoadConstants");
        EXPECT_EQ(module.NameOf(module.PointeeType(push)), "XeTextureLoadConstants");

        // The module's OpSource is kept, none is added, and each of the six named ids (three variables,
        // three block types) has one OpName.
        const SpirvModule original(c.words);
        EXPECT_EQ(module.Count(spv::OpSource), 1u);
        EXPECT_EQ(module.Instructions(spv::OpSource), original.Instructions(spv::OpSource));
        EXPECT_EQ(module.Count(spv::OpName), std::max(original.Count(spv::OpName), 6u));
    }
}

TEST(SpirvNameResources, TranslationGainsExactlyOneSource) {
    const Words translated = TranslatedVertexShaderWithoutFloatConstants();
    ASSERT_EQ(xenos_test::ValidateSpirv(translated), "");
    ASSERT_TRUE(InstructionsAt(translated, spv::OpSource).empty());
    const Words named = Name(translated, {});
    EXPECT_EQ(InstructionsAt(named, spv::OpSource).size(), 1u);
    EXPECT_EQ(xenos_test::ValidateSpirv(named), "");
    EXPECT_EQ(named, Inserted(translated, FirstAfterPreamble(translated), {}));
}

}  // namespace
