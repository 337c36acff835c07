// Malformed microcode: the analysis refuses it with a message that says what and where, and nothing
// is thrown; random words and mutated programs go through the analysis and the driver safely.

#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "tests/xenos/support/recording_translator.h"
#include "tests/xenos/support/shader_fixtures.h"

namespace {

using namespace rex::graphics;
using namespace xenos_test;

TEST(XenosShaderRejection, MalformedShadersAreNotAnalysed) {
    struct Case {
        const char* what;
        std::vector<std::uint32_t> words;
        // Each part is searched for on its own, so the message may be reworded around these facts.
        std::vector<std::string> message_parts;
    };
    std::vector<Case> cases;
    {
        // exec end at slot 1 with count 5: slots 2-5 do not exist.
        UcodeAssembler a;
        ExecOptions options;
        // The count overrides the one instruction given. The program is one control-flow slot plus
        // one ALU slot, 2 in all, so the first slot missing is 2.
        options.count = 5;
        a.ExecEnd({InClause(Alu())}, options);
        cases.push_back({"clause past the end", a.Words(), {"control-flow index 0", "slot 2", "2 slots"}});
    }
    {
        UcodeAssembler a;
        VertexFetch fetch;
        // Three vertex constants share one register: 31 * 3 + 3 = 96, one past the last index, 95.
        // Slot 0 is control flow and slots 1 and 2 hold ALU instructions, which puts the fetch in
        // slot 3.
        fetch.constant_register = 31;
        fetch.constant_sub = 3;
        a.Exec({InClause(Alu())});
        a.ExecEnd({InClause(Alu()), InClause(fetch)});
        cases.push_back({"vertex fetch constant 96", a.Words(), {"control-flow index 1", "slot 3", "constant 96"}});
    }
    {
        UcodeAssembler a;
        a.ExecEnd({RawFetch({2, 0, 0})});
        cases.push_back({"unknown fetch opcode", a.Words(), {"control-flow index 0", "slot 1", "opcode 2"}});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::unique_ptr<SpirvShader> shader;
        EXPECT_NO_THROW(shader = AnalyzedShader(ShaderType::kVertex, c.words));
        EXPECT_FALSE(shader->is_ucode_analyzed());
        for (const std::string& part : c.message_parts) {
            EXPECT_NE(shader->analysis_error().find(part), std::string::npos) << shader->analysis_error();
        }
        // Nothing of the failed analysis stays on the shader, and a translator refuses it.
        EXPECT_TRUE(shader->ucode_disassembly().empty());
        EXPECT_TRUE(shader->analysis().vertex_bindings.empty());
        RecordingTranslator translator;
        EXPECT_FALSE(translator.TranslateAnalyzedShader(shader->FindOrAddTranslation(0)));
        // A second call returns at once with the same result.
        rex::string::StringBuffer scratch;
        shader->AnalyzeUcode(scratch);
        EXPECT_FALSE(shader->is_ucode_analyzed());
    }
}

// Accepts two outcomes: the analysis refuses the words and leaves an error text, or it accepts
// them and the translator runs through to its last callback. The return value of the translation
// is not checked. ASSERT_NO_THROW leaves only this function, so the caller goes on with its next
// program.
void RunThrough(const std::vector<std::uint32_t>& words, ShaderType type, const std::string& trace) {
    SCOPED_TRACE(trace);
    std::unique_ptr<SpirvShader> shader;
    ASSERT_NO_THROW(shader = AnalyzedShader(type, words));
    if (!shader->is_ucode_analyzed()) {
        EXPECT_FALSE(shader->analysis_error().empty());
        return;
    }
    RecordingTranslator translator;
    EXPECT_NO_THROW(translator.TranslateAnalyzedShader(shader->FindOrAddTranslation(0)));
    EXPECT_EQ(translator.calls.back(), "AfterShader");
}

std::string WordsText(const std::vector<std::uint32_t>& words) {
    std::string text;
    for (std::uint32_t word : words) text += fmt::format("{:08X} ", word);
    return text;
}

TEST(XenosShaderRejection, RandomAndMutatedMicrocode) {
    constexpr std::uint32_t kSeed = 0xF0220019;
    for (int iteration = 0; iteration < 300; ++iteration) {
        // Reseeding for each iteration lets one failing case be replayed without the ones before
        // it. The trace prints the words as well, because the results of uniform_int_distribution
        // may differ between standard libraries.
        std::mt19937 random(kSeed + iteration);
        // Gives 0 to n - 1; n must be at least 1, since 0 would wrap to the full 32-bit range.
        auto below = [&](std::uint32_t n) { return std::uniform_int_distribution<std::uint32_t>(0, n - 1)(random); };
        const ShaderType type = below(2) ? ShaderType::kPixel : ShaderType::kVertex;

        // 0 to 39 words, so the empty shader and lengths that are not a multiple of the three-word
        // slot can occur too.
        std::vector<std::uint32_t> words(below(40));
        for (std::uint32_t& word : words) word = static_cast<std::uint32_t>(random());
        RunThrough(words, type, fmt::format("random, seed {:#x}, words {}", kSeed + iteration, WordsText(words)));

        // A sound program with a few bits flipped.
        UcodeAssembler a;
        const auto label = a.NewLabel();
        VertexFetch fetch;
        fetch.Constant(below(96));
        fetch.dest = below(8);
        TextureFetch texture;
        texture.constant = below(32);
        a.LoopStart(label, below(32));
        a.Exec({InClause(fetch), InClause(texture), InClause(Alu().Vector("mad").Export(32).VectorMask(0xF).Source(3, Const(4)))});
        a.Exec({InClause(Alu().Vector("add").Export(33 + below(5)).VectorMask(1)), InClause(Alu().Vector("kill_eq"))});
        a.Bind(label);
        a.LoopEnd(label, 0);
        a.Alloc(UcodeAllocKind::kMemory, 1);
        a.ExecEnd({InClause(Alu().Vector("mul").Export(62).VectorMask(0xF))});
        std::vector<std::uint32_t> mutated = a.Words();
        for (int flip = 0; flip < 3; ++flip) {
            // Three flips are an odd number, so even if some hit the same bit, at least one bit
            // ends up changed.
            mutated[below(static_cast<std::uint32_t>(mutated.size()))] ^= 1u << below(32);
        }
        RunThrough(mutated, type, fmt::format("mutated, seed {:#x}, words {}", kSeed + iteration, WordsText(mutated)));
    }
}

}  // namespace
