// The program started as a new user would, with game files in place and the verify keys on its
// command line: the log holds the start line, the capture of frame 3 and, at the end of frame 11, the
// report of the stand-in's frames with every draw matching.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/program_fixture.h"

namespace stagefire::test {
namespace {

TEST(VerifyProgram, ReportsTheStandInsFramesAllMatching) {
    ProgramFolder program;
    program.WriteGameFiles();
    const ProgramRun run = program.Run({"--devuvo_z_avezirod_verify=true", "--devuvo_z_avezirod_verify_at=3"},
                                       {{"STAGEFIRE_STAND_IN_RUN_MS", "1000"}});
    ASSERT_EQ(run.exit_code, 0) << run.output;
    const std::vector<std::string> texts = TextsAfter(run.output, "[devuvo_z_avezirod] verify");
    EXPECT_TRUE(AnyStartsWith(texts, " on: F10 (bind_devuvo_z_avezirod_verify) verifies 1 frame(s), automatically from frame 3"))
        << run.output;
    EXPECT_TRUE(run.Journaled("ui.bind.register bind_devuvo_z_avezirod_verify"));
    EXPECT_TRUE(AnyStartsWith(texts, ": capturing frames 3..3")) << run.output;
    EXPECT_TRUE(AnyStartsWith(texts, ": frames 3..3: CPU draw calls 8: DrawIndexedVertices=2 DrawVertices=6; executions per "
                           "call: 1x:8"))
        << run.output;
    // How many packets of the frames around the verified ones the GPU had run by then depends on its
    // pace; the verified ones do not.
    const auto gpu = std::find_if(texts.begin(), texts.end(), [](const std::string& t) {
        return t.starts_with(": GPU draw packets of the verified frames 8 (the GPU finished them; before: ");
    });
    ASSERT_NE(gpu, texts.end()) << run.output;
    EXPECT_TRUE(gpu->ends_with("): 8 matched to a D3D draw call; 8 of 8 draw calls fully match the rebuilt state "
                               "(100.0 %); 0 packets not matched; shaders without analysis: 0"))
        << *gpu;
    EXPECT_TRUE(AnyStartsWith(texts, ": render state mismatches: none")) << run.output;
    EXPECT_FALSE(AnyStartsWith(texts, ":   first mismatch of")) << run.output;
}

}  // namespace
}  // namespace stagefire::test
