// The program as a newcomer runs it with the renderer on: the stand-in title's scene drawn each frame
// through capture, queue, executor, draw path, resolve and present, and what the X server shows in
// the game's window compared with the scene's CPU model.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "program_capture.h"
#include "support/program_fixture.h"
#include "support/standin_picture.h"

namespace stagefire::test {
namespace {

using namespace std::chrono_literals;

const std::vector<std::string> kRendererOn = {"--devuvo_z_avezirod=true", "--devuvo_z_avezirod_antialiasing=off"};

TEST(ProgramFrame, TheWindowShowsTheScene) {
    struct Case {
        const char* name;
        std::vector<std::string> extra;
    };
    const Case kCases[] = {
        {"shown at Present", {}},
        {"shown at the executed swaps", {"--devuvo_z_avezirod_present_with_swaps=true"}},
    };
    ProgramFolder program;
    program.WriteGameFiles();
    const std::filesystem::path pipelines =
        program.user_data() / "cache" / "devuvo_z_avezirod" / "51A70C3E.pipelines";
    const ModelPicture model = ModelScenePicture(1280, 720, {0, 0, 1280, 720});
    int runs = 0;
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> arguments = kRendererOn;
        arguments.insert(arguments.end(), c.extra.begin(), c.extra.end());
        Shown shown;
        const ProgramRun run = RunAndCapture(program, arguments, model, shown);
        ASSERT_TRUE(shown.reached) << run.output;
        ASSERT_TRUE(shown.captured) << shown.error;
        EXPECT_TRUE(shown.closed) << shown.error;
        EXPECT_EQ(run.exit_code, 0) << run.output;
        EXPECT_FALSE(run.Logged("Validation Error")) << run.output;
        // The frame fills the 1280x720 window, the profile's output size: no letterbox.
        EXPECT_EQ(shown.image.width, 1280);
        EXPECT_EQ(shown.image.height, 720);
        EXPECT_EQ(shown.difference.differing, 0u)
            << shown.difference.first << " of " << shown.difference.compared << " compared";

        EXPECT_TRUE(std::filesystem::exists(pipelines)) << pipelines;
        // The first run made the shaders and pipelines; the next one starts with them.
        if (runs++ > 0) {
            const std::vector<std::string> stored = TextsAfter(run.output, "[devuvo_z_avezirod] pipeline storage ");
            ASSERT_FALSE(stored.empty()) << run.output;
            EXPECT_EQ(stored[0].find(": 0 shaders"), std::string::npos) << stored[0];
            EXPECT_EQ(stored[0].find(" and 0 pipelines from earlier runs"), std::string::npos) << stored[0];
        }
    }
}

}  // namespace
}  // namespace stagefire::test
