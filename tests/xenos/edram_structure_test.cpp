// Pixel shaders of the EDRAM emulation across shaders, features, parameters and SPIR-V versions:
// each module validates with its interlock, keeps every EDRAM access inside one interlocked section
// that ends just before the return, and validates again without the interlock.

#include <gtest/gtest.h>
#include <glslang/SPIRV/spirv.hpp>

#include "tests/xenos/support/interlock_strip.h"
#include "tests/xenos/support/spirv_check.h"
#include "tests/xenos/support/spirv_translate.h"
#include "tests/xenos/support/translator_matrix.h"
#include "tests/xenos/support/ucode_assembler.h"

namespace {

using namespace rex::graphics;
using namespace xenos_test;

// Translates pixel shaders for the EDRAM interlock path under changing features, scales and SPIR-V
// versions, and inspects the modules without running them. EdramFixtures supplies the shaders; the
// test loops over them and over kVersions, and translates, validates and walks each module. The
// same words are then stripped of the interlock and validated again. One counter runs through both
// loops and picks the switches, so a fixture added or moved changes the combinations that later
// ones meet.
struct EdramFixture {
    std::string name;
    std::vector<std::uint32_t> words;  // empty with `depth_only`
    bool depth_only = false;
};

std::vector<EdramFixture> EdramFixtures() {
    std::vector<EdramFixture> fixtures;
    {
        UcodeAssembler a;
        // The max of a constant with itself copies it, so oC0 receives c0 and oC1 receives c1.
        a.ExecEnd({InClause(Alu().Vector("max").Export(0).VectorMask(0xF).Source(1, Const(0)).Source(2, Const(0))),
                   InClause(Alu().Vector("max").Export(1).VectorMask(0xF).Source(1, Const(1)).Source(2, Const(1)))});
        fixtures.push_back({"plain pixel exporting oC0 and oC1", a.Words()});
    }
    for (const TranslatorFixture& fixture : TranslatorFixtures()) {
        if (fixture.type == ShaderType::kPixel) {
            fixtures.push_back({fixture.name, fixture.words});
        }
    }
    // There is no microcode to analyse for this entry; the flag sends the test to the translator's
    // own depth-only shader.
    fixtures.push_back({"depth-only", {}, true});
    return fixtures;
}

void ExpectOneInterlockedSection(const std::vector<std::uint32_t>& words) {
    const InterlockLayout layout = WalkInterlock(words);
    EXPECT_EQ(layout.begin_count, 1u);
    EXPECT_EQ(layout.end_count, 1u);
    EXPECT_TRUE(layout.end_before_return) << "the end is the last instruction before the return";
    EXPECT_TRUE(layout.edram_accesses_inside);
    // Without any access the check that all of them lie inside would have nothing to test, so at
    // least one is required.
    EXPECT_GT(layout.edram_accesses, 0u);
}

TEST(XenosEdramStructure, ModulesValidateWithAndWithoutTheInterlock) {
    const std::vector<EdramFixture> fixtures = EdramFixtures();
    // Two fixtures are made here, so at least four pixel shaders have to come from
    // TranslatorFixtures; a list that shrinks fails instead of testing less.
    ASSERT_GE(fixtures.size(), 6u);
    std::uint32_t k = 0;
    for (const EdramFixture& fixture : fixtures) {
        for (const std::uint32_t version : kVersions) {
            {
                // The switches change together with a counter, so that each value meets each shader.
                const bool demote = (k & 1) != 0, per_sample = (k & 2) != 0, two_on_two = (k & 4) == 0;
                // The added k / 4 shifts the cycle of three against that of the switches: k = 0 to
                // 3 give 1, 2, 3, 1, while k = 4 and 5 give 3 and 1.
                const std::uint32_t scale = 1 + (k + k / 4) % 3;
                ++k;
                SCOPED_TRACE(testing::Message() << fixture.name << ", version " << std::hex << version << std::dec
                                                << ", scale " << scale << ", demote " << demote << ", per sample "
                                                << per_sample << ", two samples on two " << two_on_two);
                SpirvShaderTranslator::HostFeatures features = CacheFeatures(version, 0xFFFFFFFF);
                features.kill_by_demote = demote;
                features.interlock_per_sample = per_sample;
                SpirvShaderTranslator::Parameters parameters = CacheParameters();
                parameters.edram_interlock_path = 1;
                parameters.msaa2_on_two_samples_edram = two_on_two;
                parameters.target_scale_x = scale;
                // Scale 2 becomes 2 x 3, so that one combination has different factors in x and y;
                // 1 and 3 stay square.
                parameters.target_scale_y = scale == 2 ? 3 : scale;
                // The features and parameters have to be complete by now, as the translator
                // receives them at construction.
                SpirvShaderTranslator translator(features, parameters);
                std::vector<std::uint32_t> words;
                if (fixture.depth_only) {
                    words = WordsOf(translator.TranslateDepthOnlyPixelShader(0));
                } else {
                    auto shader = AnalyzedShader(ShaderType::kPixel, fixture.words);
                    const Translated translated =
                        Translate(translator, *shader, translator.DefaultPixelModification(64));
                    ASSERT_TRUE(translated.valid);
                    words = translated.words;
                }
                const std::string problems = ValidateSpirv(words);
                // An empty text means valid. The test stops on anything else, so the walk below
                // only sees well-formed modules.
                ASSERT_EQ(problems, "");
                ExpectOneInterlockedSection(words);
                const SpirvModule module(words);
                EXPECT_TRUE(module.HasExtension("SPV_EXT_fragment_shader_interlock"));
                // The capability has to follow interlock_per_sample: the sample form when it is
                // set, the pixel form otherwise.
                EXPECT_TRUE(module.HasCapability(per_sample ? spv::CapabilityFragmentShaderSampleInterlockEXT
                                                            : spv::CapabilityFragmentShaderPixelInterlockEXT));

                const std::vector<std::uint32_t> stripped = StripInterlock(words);
                // Removing only part of the interlock would leave instructions or modes without
                // the capability they need, which the validator reports.
                ASSERT_EQ(ValidateSpirv(stripped), "");
                const SpirvModule plain(stripped);
                EXPECT_FALSE(plain.HasExtension("SPV_EXT_fragment_shader_interlock"));
                EXPECT_EQ(
                    plain.Count(spv::OpBeginInvocationInterlockEXT) + plain.Count(spv::OpEndInvocationInterlockEXT),
                    0u);
                // Both modes are looked for, whichever of them the module had before.
                EXPECT_FALSE(plain.ExecutionMode(spv::ExecutionModePixelInterlockOrderedEXT).has_value());
                EXPECT_FALSE(plain.ExecutionMode(spv::ExecutionModeSampleInterlockOrderedEXT).has_value());
            }
        }
    }
}

}  // namespace
