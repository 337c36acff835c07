// Every module of the conformance matrix validates (scalar block layout, the Vulkan environment of its
// version), and the depth-only shaders too.

#include <gtest/gtest.h>

#include "tests/xenos/support/spirv_check.h"
#include "tests/xenos/support/translator_matrix.h"

namespace {

using namespace rex::graphics;
using namespace xenos_test;

// Analyses each fixture once, then translates it for the matrix entries that point to it. Each
// entry gets its own translator because features and parameters are constructor arguments.
TEST(XenosSpirvConformance, EveryModuleOfTheMatrixValidates) {
    const std::vector<TranslatorFixture> fixtures = TranslatorFixtures();
    std::vector<std::unique_ptr<SpirvShader>> shaders;
    for (const TranslatorFixture& fixture : fixtures) {
        shaders.push_back(AnalyzedShader(fixture.type, fixture.words));
        // An assertion rather than an expectation, since the matrix loop relies on having an
        // analysed shader for each fixture.
        ASSERT_TRUE(shaders.back()->is_ucode_analyzed()) << fixture.name << ": " << shaders.back()->analysis_error();
    }
    const std::vector<MatrixEntry> matrix = ConformanceMatrix(fixtures);
    // Keeps the test from passing by default: an empty or badly shrunken matrix would leave the
    // loop with little to check.
    ASSERT_GT(matrix.size(), 1000u);
    for (const MatrixEntry& entry : matrix) {
        SCOPED_TRACE(entry.description);
        SpirvShaderTranslator translator(entry.features, entry.parameters);
        // The fixture pointer minus the start of the vector gives the index of its shader. This
        // holds only while both vectors keep the same order and fixtures is not reallocated after
        // the matrix is built.
        Shader& shader = *shaders[entry.fixture - fixtures.data()];
        const Translated translated = Translate(translator, shader, entry.modification);
        EXPECT_TRUE(translated.valid);
        const std::string problems = ValidateSpirv(translated.words);
        EXPECT_EQ(problems, "");
        if (!problems.empty()) {
            break;  // one disassembly is enough to read
        }
    }
}

TEST(XenosSpirvConformance, DepthOnlyShadersValidate) {
    for (std::uint32_t version : kVersions) {
        for (std::uint32_t mode : {0u, 1u, 2u, 3u, 8u}) {
            SCOPED_TRACE(testing::Message() << "version " << std::hex << version << ", mode " << mode);
            SpirvShaderTranslator translator(CacheFeatures(version), CacheParameters());
            const std::vector<std::uint32_t> words = WordsOf(translator.TranslateDepthOnlyPixelShader(mode));
            EXPECT_EQ(ValidateSpirv(words), "");
            const SpirvModule module(words);
            // IdNamed gives 0 for a name the module does not have, so a depth-only module declares
            // no guest memory or register file but does declare the system constants.
            EXPECT_EQ(module.IdNamed("xe_shared_memory"), 0u);
            EXPECT_EQ(module.IdNamed("xe_var_registers"), 0u);
            EXPECT_EQ(module.Count(246), 0u);  // OpLoopMerge: no control-flow loop
            EXPECT_NE(module.IdNamed("xe_uniform_system_constants"), 0u);
        }
    }
}

}  // namespace
