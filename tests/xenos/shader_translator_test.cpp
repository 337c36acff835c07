// The driver's calls into a translator, recorded.

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/xenos/support/log_capture.h"
#include "tests/xenos/support/recording_translator.h"
#include "tests/xenos/support/shader_fixtures.h"

namespace {

using namespace rex::graphics;
using namespace xenos_test;
using Calls = std::vector<std::string>;

// Runs small shader programs through a RecordingTranslator and checks the calls, register count,
// errors and binary that result. A program is assembled with UcodeAssembler or given as raw
// dwords, wrapped by AnalyzedShader, given a translation by FindOrAddTranslation under a
// modification key, and passed to TranslateAnalyzedShader. MakeShader replaces AnalyzedShader
// where the shader must stay unanalysed. The translator holds the call strings in order, and the
// translation holds the outcome. IndexOf gives the position of a call or -1, so a check for >= 0
// proves that the call was made, not where or how often.
std::ptrdiff_t IndexOf(const Calls& calls, const std::string& call) {
    const auto it = std::find(calls.begin(), calls.end(), call);
    return it == calls.end() ? -1 : it - calls.begin();
}

TEST(XenosShaderTranslator, CallsInOrder) {
    // Pair count 0: the frame of calls only.
    {
        const auto shader = AnalyzedShader(ShaderType::kPixel, std::vector<std::uint32_t>{});
        RecordingTranslator translator;
        auto& translation = shader->FindOrAddTranslation(0);
        EXPECT_TRUE(translator.TranslateAnalyzedShader(translation));
        EXPECT_EQ(translator.calls, (Calls{"ResetForShader", "BeginShader", "CollectControlFlow(0)", "EndShader",
                                           "AfterShader"}));
        EXPECT_TRUE(translation.is_translated());
        EXPECT_TRUE(translation.is_valid());
        EXPECT_EQ(translation.translated_binary(), (std::vector<std::uint8_t>{1, 2, 3}));
    }

    // A whole program: loop, exec with a fetch and ALU, jump to a label on index 3, alloc, end.
    UcodeAssembler assembler;
    // Both labels exist before they are bound: skip is a forward target that LoopStart names
    // before its position is known, and body is the backward target of LoopEnd.
    const auto body = assembler.NewLabel();
    const auto skip = assembler.NewLabel();
    // The numbers at the line ends are control-flow indices. Six instructions, 0 to 5, give
    // CollectControlFlow(6) and are the arguments of the begin and end calls.
    assembler.LoopStart(skip, 0);                          // 0
    assembler.Bind(body);
    VertexFetch fetch;
    fetch.Constant(4);
    fetch.dest = 1;
    assembler.Exec({InClause(fetch), InClause(Alu().Vector("add"))});  // 1
    assembler.LoopEnd(body, 0);                            // 2
    // Bound after LoopEnd (2) and before the Nop, so the label lands on index 3 and yields
    // EmitLabel(3). Body yields EmitLabel(1) in the same way. A label call comes before
    // EmitControlFlowBegin of its index.
    assembler.Bind(skip);
    assembler.Nop();                                       // 3
    assembler.Alloc(UcodeAllocKind::kPosition);            // 4
    // An exec without instructions still gets its EmitExecBegin(5) and EmitExecEnd(5), with
    // nothing between them.
    assembler.ExecEnd({});                                 // 5
    const auto shader = AnalyzedShader(ShaderType::kVertex, assembler);
    RecordingTranslator translator;
    EXPECT_TRUE(translator.TranslateAnalyzedShader(shader->FindOrAddTranslation(7)));
    const Calls expected = {"ResetForShader",
                            "BeginShader",
                            "CollectControlFlow(6)",
                            "EmitControlFlowBegin(0)",
                            "EmitLoopStart(0)",
                            "EmitControlFlowEnd(0)",
                            "EmitLabel(1)",
                            "EmitControlFlowBegin(1)",
                            "EmitExecBegin(1)",
                            "EmitVertexFetch(4)",
                            "EmitAluInstruction(add, 0x0)",
                            "EmitExecEnd(1)",
                            "EmitControlFlowEnd(1)",
                            "EmitControlFlowBegin(2)",
                            "EmitLoopEnd(2)",
                            "EmitControlFlowEnd(2)",
                            "EmitLabel(3)",
                            "EmitControlFlowBegin(3)",
                            "EmitNop(3)",
                            "EmitControlFlowEnd(3)",
                            "EmitControlFlowBegin(4)",
                            "EmitAlloc(4, 0x0)",
                            "EmitControlFlowEnd(4)",
                            "EmitControlFlowBegin(5)",
                            "EmitExecBegin(5)",
                            "EmitExecEnd(5)",
                            "EmitControlFlowEnd(5)",
                            "EndShader",
                            "AfterShader"};
    EXPECT_EQ(translator.calls, expected);
}

TEST(XenosShaderTranslator, RegisterCountAndExportMasks) {
    struct Case {
        const char* what;
        bool relative;
        std::uint32_t count;
    };
    // The static case reads registers 1 and 4, so the count is the highest index plus one, 4 + 1 =
    // 5. With a loop-relative source the register is known only at run time, so the count has to
    // cover 64 registers.
    for (const Case& c : {Case{"dynamic", true, 64}, Case{"static", false, 5}}) {
        SCOPED_TRACE(c.what);
        UcodeAssembler assembler;
        AluSource relative = Reg(1);
        if (c.relative) relative.RelLoop();
        assembler.ExecEnd({InClause(Alu().Vector("add").Source(1, Reg(4)).Source(2, relative))});
        const auto shader = AnalyzedShader(ShaderType::kPixel, assembler);
        RecordingTranslator translator;
        translator.TranslateAnalyzedShader(shader->FindOrAddTranslation(0));
        EXPECT_EQ(translator.register_count_at_begin, c.count);
    }

    // Two ALU instructions in one exec, the first writing eM2: the second sees bit 2. The alloc after
    // them gets its written-before byte; a shader without eM writes gives 0.
    UcodeAssembler assembler;
    // The mask passed with an instruction holds the eM writes before it, not its own: add writes
    // eM2 but is given 0x0, and mul after it is given 1 << 2 = 0x4.
    assembler.Exec({InClause(Alu().Vector("add").Export(35).VectorMask(1)), InClause(Alu().Vector("mul"))});
    assembler.Alloc(UcodeAllocKind::kMemory, 0);
    // The alloc at index 1 takes the 0x4 with it and the mask starts again from zero, so max is
    // given 0x0.
    assembler.ExecEnd({InClause(Alu().Vector("max"))});
    const auto shader = AnalyzedShader(ShaderType::kVertex, assembler);
    RecordingTranslator translator;
    translator.TranslateAnalyzedShader(shader->FindOrAddTranslation(0));
    EXPECT_GE(IndexOf(translator.calls, "EmitAluInstruction(add, 0x0)"), 0);
    EXPECT_GE(IndexOf(translator.calls, "EmitAluInstruction(mul, 0x4)"), 0);
    EXPECT_GE(IndexOf(translator.calls, "EmitAlloc(1, 0x4)"), 0);
    EXPECT_GE(IndexOf(translator.calls, "EmitAluInstruction(max, 0x0)"), 0);

    UcodeAssembler plain;
    plain.Alloc(UcodeAllocKind::kMemory, 0);
    plain.ExecEnd({});
    const auto without = AnalyzedShader(ShaderType::kVertex, plain);
    RecordingTranslator plain_translator;
    plain_translator.TranslateAnalyzedShader(without->FindOrAddTranslation(0));
    EXPECT_GE(IndexOf(plain_translator.calls, "EmitAlloc(0, 0x0)"), 0);
}

TEST(XenosShaderTranslator, ErrorsDecideValidity) {
    LogCapture log;
    struct Case {
        const char* what;
        // The bool is the fatal flag. One true entry makes the translation invalid, wherever it
        // stands in the list.
        std::vector<std::pair<bool, std::string>> errors;
        bool valid;
    };
    const Case kCases[] = {
        {"one non-fatal", {{false, "odd"}}, true},
        {"one fatal among several", {{false, "a"}, {true, "b"}, {false, "c"}}, false},
    };
    const auto shader = AnalyzedShader(ShaderType::kPixel, std::vector<std::uint32_t>{});
    std::uint64_t modification = 0;
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        RecordingTranslator translator;
        translator.begin_errors = c.errors;
        // The cases share one shader, so each takes a new modification (1, then 2) to get a
        // translation without earlier results. The keys 100 and 101 further down stay clear of
        // these.
        auto& translation = shader->FindOrAddTranslation(++modification);
        EXPECT_EQ(translator.TranslateAnalyzedShader(translation), c.valid);
        EXPECT_EQ(translation.is_valid(), c.valid);
        // Fatal and non-fatal errors alike move to the translation, and the translator's own list
        // is left empty.
        EXPECT_EQ(translation.errors().size(), c.errors.size());
        EXPECT_TRUE(translator.errors().empty());
    }
    const std::vector<std::string> lines = log.Lines();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "Shader translation error: odd"), lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(), "Shader translation fatal error: b"), lines.end());

    // Errors of EndShader stay with the translator until the next shader starts.
    RecordingTranslator translator;
    translator.end_errors = {{true, "late"}};
    auto& translation = shader->FindOrAddTranslation(100);
    // The error is fatal, yet the call returns true and the translation has no errors: what
    // EndShader reports does not count towards validity.
    EXPECT_TRUE(translator.TranslateAnalyzedShader(translation));
    EXPECT_TRUE(translation.errors().empty());
    ASSERT_EQ(translator.errors().size(), 1u);
    EXPECT_EQ(translator.errors()[0].message, "late");
    // Without this the second run would report "late" again, and the empty list below could not
    // show that starting a shader drops the old errors.
    translator.end_errors.clear();
    translator.TranslateAnalyzedShader(shader->FindOrAddTranslation(101));
    EXPECT_TRUE(translator.errors().empty());
}

TEST(XenosShaderTranslator, RefusesAnUnanalysedShader) {
    LogCapture log;
    // MakeShader leaves out the analysis step that AnalyzedShader supplies in the other tests.
    const auto shader = MakeShader(ShaderType::kPixel, std::vector<std::uint32_t>{0x00001001, 0x00002000, 0});
    RecordingTranslator translator;
    auto& translation = shader->FindOrAddTranslation(0);
    EXPECT_FALSE(translator.TranslateAnalyzedShader(translation));
    // The refusal comes before the first call, so not even ResetForShader is recorded and the
    // translation stays untouched.
    EXPECT_TRUE(translator.calls.empty());
    EXPECT_FALSE(translation.is_translated());
    EXPECT_FALSE(translation.is_valid());
    EXPECT_TRUE(translation.translated_binary().empty());
    EXPECT_EQ(log.Lines(), (std::vector<std::string>{"AnalyzeUcode must be done on the shader before translation"}));
}

}  // namespace
