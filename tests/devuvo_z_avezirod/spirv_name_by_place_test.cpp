// Renaming textures and samplers after their place in a descriptor set: the names, the limits, the
// resources that stop the pass, and where the names go.

#include <gtest/gtest.h>
#include <glslang/SPIRV/spirv.hpp>

#include <string>
#include <vector>

#include "spirv_fixtures.h"
#include "spirv_passes.h"
#include "tests/xenos/support/spirv_check.h"

namespace {

using namespace devuvo_z_avezirod;
using namespace shader_pass_test;
using xenos_test::SpirvModule;
using Words = std::vector<std::uint32_t>;

// Textures and samplers are what the pass names. A uniform buffer or an array of textures makes it
// refuse when it lies in the set being renamed.
enum class Kind { kTexture, kSampler, kUniformBuffer, kTextureArray };

struct Resource {
    std::uint32_t set;
    std::uint32_t binding;
    Kind kind;
    bool named = false;  // has an OpName of its own ("old_<index>")
};

// A fragment shader declaring `resources` as variables %r0, %r1, ... in that order. With `main_named`
// the entry function has an OpName, which gives the module a name section even when no resource is named.
Words PlaceModule(const std::vector<Resource>& resources, bool main_named = true) {
    // Collected separately because SPIR-V wants debug names first, then decorations, then
    // variables, while the loop produces a resource's lines together.
    std::string names, decorations, variables;
    if (main_named)
        names += "OpName %main \"main\"\n";
    for (std::size_t i = 0; i < resources.size(); ++i) {
        const Resource& r = resources[i];
        const std::string id = "%r" + std::to_string(i);
        if (r.named)
            names += "OpName " + id + " \"old_" + std::to_string(i) + "\"\n";
        decorations += "OpDecorate " + id + " DescriptorSet " + std::to_string(r.set) + "\n";
        decorations += "OpDecorate " + id + " Binding " + std::to_string(r.binding) + "\n";
        // Each string holds both operands of OpVariable, the pointer type and the storage class,
        // which have to agree.
        const char* type = r.kind == Kind::kTexture        ? "%ptr_image UniformConstant"
                           : r.kind == Kind::kSampler      ? "%ptr_sampler UniformConstant"
                           : r.kind == Kind::kTextureArray ? "%ptr_image_array UniformConstant"
                                                           : "%ptr_block Uniform";
        variables += id + " = OpVariable " + type + "\n";
    }
    // The entry point lists no variables although SPIR-V 1.5 wants the used ones there. That is
    // valid because main is empty and touches none of them.
    return Assemble(R"(
OpCapability Shader
OpMemoryModel Logical GLSL450
OpEntryPoint Fragment %main "main"
OpExecutionMode %main OriginUpperLeft
)" + names + decorations +
                        R"(
OpDecorate %Block Block
OpMemberDecorate %Block 0 Offset 0
%void = OpTypeVoid
%fn = OpTypeFunction %void
%float = OpTypeFloat 32
%uint = OpTypeInt 32 0
%uint_4 = OpConstant %uint 4
%image = OpTypeImage %float 2D 0 0 0 1 Unknown
%sampler = OpTypeSampler
%image_array = OpTypeArray %image %uint_4
%ptr_image = OpTypePointer UniformConstant %image
%ptr_sampler = OpTypePointer UniformConstant %sampler
%ptr_image_array = OpTypePointer UniformConstant %image_array
%Block = OpTypeStruct %float
%ptr_block = OpTypePointer Uniform %Block
)" + variables + R"(
%main = OpFunction %void None %fn
%label = OpLabel
OpReturn
OpFunctionEnd
)",
                    SPV_ENV_VULKAN_1_2);
}

// The ids of %r0, %r1, ...: the module's variables in order.
std::vector<std::uint32_t> ResourceIds(const Words& words) {
    std::vector<std::uint32_t> ids;
    // The module has no variables besides the resources, so entry i of the result belongs to
    // %r<i>. The tests rely on this to pair ids with expected names.
    for (const auto& variable : SpirvModule(words).Variables())
        ids.push_back(variable.id);
    return ids;
}

// Textures at consecutive bindings, which is the gapless layout the pass accepts. Textures(3, 33)
// fills bindings 0 to 32, one more than the pixel limit.
std::vector<Resource> Textures(std::uint32_t set, std::uint32_t count, std::uint32_t first_binding = 0) {
    std::vector<Resource> list;
    for (std::uint32_t i = 0; i < count; ++i)
        list.push_back({set, first_binding + i, Kind::kTexture});
    return list;
}

// Samplers at consecutive bindings. After eight textures the first binding is 8, so Samplers(2, 8,
// 8) fills 8 to 15.
std::vector<Resource> Samplers(std::uint32_t set, std::uint32_t count, std::uint32_t first_binding) {
    std::vector<Resource> list;
    for (std::uint32_t i = 0; i < count; ++i)
        list.push_back({set, first_binding + i, Kind::kSampler});
    return list;
}

std::vector<Resource> Join(std::vector<Resource> a, const std::vector<Resource>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Set 3 with at most 32 textures and 16 samplers. The words are changed in place, and the result
// is false when the pass refuses.
bool RenamePixel(Words& words) {
    return SpirvNameBindingsByPlace(words, 3, "xe_ps_", 32, 16);
}
// Set 2 with at most 8 textures and 8 samplers.
bool RenameVertex(Words& words) {
    return SpirvNameBindingsByPlace(words, 2, "xe_vs_", 8, 8);
}

// A texture's number is its binding, and a sampler's is its binding less the number of textures in
// the set. With textures at 0 and 1, the sampler at binding 3 becomes xe_ps_s1; with no textures,
// the sampler at 0 is xe_ps_s0. The order of declaration plays no part.
TEST(SpirvNameBindingsByPlace, NamesFollowThePlaceInTheSet) {
    struct Case {
        std::string what;
        std::vector<Resource> resources;
        bool pixel;
        std::vector<std::string> names;  // of %r0, %r1, ... afterwards ("" for none)
    };
    const Case kCases[] = {
        {"pixel, textures at 0 and 1, samplers at 2 and 3",
         {{3, 0, Kind::kTexture}, {3, 1, Kind::kTexture}, {3, 2, Kind::kSampler}, {3, 3, Kind::kSampler}},
         true,
         {"xe_ps_t0", "xe_ps_t1", "xe_ps_s0", "xe_ps_s1"}},
        {"declared out of binding order",
         {{3, 2, Kind::kSampler}, {3, 1, Kind::kTexture}, {3, 0, Kind::kTexture}},
         true,
         {"xe_ps_s0", "xe_ps_t1", "xe_ps_t0"}},
        {"samplers only", {{3, 0, Kind::kSampler}, {3, 1, Kind::kSampler}}, true, {"xe_ps_s0", "xe_ps_s1"}},
        {"vertex, at its limits",
         Join(Textures(2, 8), Samplers(2, 8, 8)),
         false,
         {"xe_vs_t0", "xe_vs_t1", "xe_vs_t2", "xe_vs_t3", "xe_vs_t4", "xe_vs_t5", "xe_vs_t6", "xe_vs_t7", "xe_vs_s0",
          "xe_vs_s1", "xe_vs_s2", "xe_vs_s3", "xe_vs_s4", "xe_vs_s5", "xe_vs_s6", "xe_vs_s7"}},
        {"other sets left alone, a buffer among them",
         {{2, 0, Kind::kTexture, true},
          {3, 0, Kind::kTexture},
          {1, 0, Kind::kUniformBuffer, true},
          {2, 1, Kind::kSampler},
          {3, 1, Kind::kSampler}},
         true,
         {"old_0", "xe_ps_t0", "old_2", "", "xe_ps_s0"}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        Words words = PlaceModule(c.resources);
        // Taken before the pass runs, so the checks below also show that the variables kept their
        // ids.
        const std::vector<std::uint32_t> ids = ResourceIds(words);
        ASSERT_TRUE(c.pixel ? RenamePixel(words) : RenameVertex(words));
        EXPECT_EQ(xenos_test::ValidateSpirv(words), "");
        const SpirvModule module(words);
        for (std::size_t i = 0; i < ids.size(); ++i) {
            EXPECT_EQ(module.NameOf(ids[i]), c.names[i]) << "resource " << i;
        }
    }

    // The pixel limits: 32 textures and 16 samplers are still taken.
    Words full = PlaceModule(Join(Textures(3, 32), Samplers(3, 16, 32)));
    ASSERT_TRUE(RenamePixel(full));
    const SpirvModule module(full);
    const std::vector<std::uint32_t> ids = ResourceIds(full);
    // Index 31 is the last texture. Index 47 is the sampler at binding 47, and 47 - 32 gives
    // number 15.
    EXPECT_EQ(module.NameOf(ids[31]), "xe_ps_t31");
    EXPECT_EQ(module.NameOf(ids[47]), "xe_ps_s15");
}

// A refusal must return false and leave each word as it was, so a module is either renamed
// completely or not at all.
TEST(SpirvNameBindingsByPlace, RefusalsLeaveTheModuleUntouched) {
    struct Case {
        std::string what;
        Words words;
        bool pixel;
    };
    Words malformed = PlaceModule({{3, 0, Kind::kTexture}, {3, 1, Kind::kSampler}});
    // Clearing the high half leaves the opcode with a length of zero, so a walk over the
    // instructions could not get past it.
    malformed[InstructionsAt(malformed, spv::OpVariable).back()] &= 0xFFFF;  // word count 0
    Words cut = PlaceModule({{3, 0, Kind::kTexture}, {3, 1, Kind::kSampler}});
    // Leaves two of the last OpVariable's four words, so the module ends before the variable's id
    // and storage class.
    cut.resize(InstructionsAt(cut, spv::OpVariable).back() + 2);
    // Samplers have to start right after the last texture: with textures at 0 and 1, starting at 3
    // leaves binding 2 empty. The count cases are each one above a limit: 33 for 32, 17 for 16 and
    // 9 for 8. Without an OpName there is no first name to put new ones in front of, so that
    // module is refused as well.
    const Case kCases[] = {
        {"samplers at 3 and 4 after two textures",
         PlaceModule({{3, 0, Kind::kTexture}, {3, 1, Kind::kTexture}, {3, 3, Kind::kSampler}, {3, 4, Kind::kSampler}}),
         true},
        {"a texture after the samplers' start",
         PlaceModule({{3, 0, Kind::kTexture}, {3, 2, Kind::kTexture}, {3, 1, Kind::kSampler}}), true},
        {"33 textures in set 3", PlaceModule(Textures(3, 33)), true},
        {"17 samplers in set 3", PlaceModule(Samplers(3, 17, 0)), true},
        {"9 samplers in set 2", PlaceModule(Samplers(2, 9, 0)), false},
        {"9 textures in set 2", PlaceModule(Textures(2, 9)), false},
        {"a uniform buffer in the set", PlaceModule({{3, 0, Kind::kTexture}, {3, 1, Kind::kUniformBuffer}}), true},
        {"an array of textures in the set", PlaceModule({{3, 0, Kind::kTextureArray}}), true},
        {"no OpName in the module", PlaceModule({{3, 0, Kind::kTexture}}, false), true},
        {"an instruction of word count 0", malformed, true},
        {"an instruction past the end", cut, true},
        {"fewer than five words", Words{0x07230203, 0x00010500, 0, 9}, true},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        // Works on a copy, because the pass edits its argument and the untouched words are needed
        // for the comparison.
        Words words = c.words;
        EXPECT_FALSE(c.pixel ? RenamePixel(words) : RenameVertex(words));
        EXPECT_EQ(words, c.words);
    }
}

// Two of the four resources have a name and two have none, so both ways a name gets in are
// covered: replacing text where it stands and inserting a new OpName.
TEST(SpirvNameBindingsByPlace, ExistingNamesKeepTheirPlaceAndNewOnesGoBeforeTheFirstName) {
    Words words = PlaceModule(
        {{3, 0, Kind::kTexture, true}, {3, 1, Kind::kTexture}, {3, 2, Kind::kSampler, true}, {3, 3, Kind::kSampler}});
    const std::vector<std::uint32_t> ids = ResourceIds(words);
    const Words before = words;
    const std::vector<std::size_t> names_before = InstructionsAt(before, spv::OpName);
    ASSERT_TRUE(RenamePixel(words));
    EXPECT_EQ(xenos_test::ValidateSpirv(words), "");
    // Names refer to ids that already exist, so the pass needs no new ones and the bound must not
    // grow.
    EXPECT_EQ(words[3], before[3]);  // id bound

    // OpName targets in stream order: the new names of the unnamed, in declaration order, then the
    // module's own names ("main", r0, r2) where they were, r0 and r2 with their new text.
    std::vector<std::uint32_t> targets;
    for (const std::size_t at : InstructionsAt(words, spv::OpName))
        targets.push_back(words[at + 1]);
    // PlaceModule writes main's name first, and word 1 of an OpName is the id it names.
    const std::uint32_t main = before[names_before[0] + 1];
    // r1 and r3 had no name, so theirs come first. Then follow main, r0 and r2 in their former
    // places. Replacing a name by adding a second OpName would show here as an extra target.
    EXPECT_EQ(targets, (std::vector<std::uint32_t>{ids[1], ids[3], main, ids[0], ids[2]}));
    const SpirvModule module(words);
    EXPECT_EQ(module.NameOf(ids[0]), "xe_ps_t0");
    EXPECT_EQ(module.NameOf(ids[1]), "xe_ps_t1");
    EXPECT_EQ(module.NameOf(ids[2]), "xe_ps_s0");
    EXPECT_EQ(module.NameOf(ids[3]), "xe_ps_s1");
    EXPECT_EQ(module.NameOf(main), "main");

    // Everything but the names is as it was.
    const auto without_names = [](const Words& w) {
        Words rest;
        // Starts after the five header words and steps by each instruction's word count. The
        // header is therefore not part of the comparison; its id bound is checked separately
        // above.
        for (std::size_t i = 5; i < w.size(); i += w[i] >> 16) {
            if ((w[i] & 0xFFFF) != spv::OpName)
                rest.insert(rest.end(), w.begin() + i, w.begin() + i + (w[i] >> 16));
        }
        return rest;
    };
    // Inserted or resized names shift everything behind them, so whole modules cannot be compared
    // directly. Without the names, the remaining instructions must match in content and order.
    EXPECT_EQ(without_names(words), without_names(before));
}

}  // namespace
