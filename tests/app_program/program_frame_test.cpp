// The program as a newcomer runs it with the renderer on: the stand-in title's scene drawn each frame
// through capture, queue, executor, draw path, resolve and present, and what the X server shows in
// the game's window compared with the scene's CPU model.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "support/file_lines.h"
#include "support/program_fixture.h"
#include "support/standin_picture.h"
#include "x11_window_tool.h"

namespace stagefire::test {
namespace {

using namespace std::chrono_literals;

constexpr auto kWindowWait = 20s;
// 600 frames of 10 ms at the least, and the pipelines' first compilation before them.
constexpr auto kFramesWait = 90s;
// The renderer's thread may show its frames well behind the title's, the more so at the guest's swaps.
constexpr auto kPictureWait = 60s;
const std::map<std::string, std::string> kLongTitle = {{"STAGEFIRE_STAND_IN_RUN_MS", "300000"}};
const std::vector<std::string> kRendererOn = {"--devuvo_z_avezirod=true", "--devuvo_z_avezirod_antialiasing=off"};

struct Shown {
    bool reached = false;  // the title journaled frame 600
    bool captured = false;
    bool closed = false;
    WindowImage image;
    PictureDifference difference;
    std::string error;
};

// Runs the program with `arguments`. Once the title reached `frame` (journaled: 1, then every 600th)
// the player looks at the window until it shows the model (or long enough that it never will), then
// closes it.
ProgramRun RunAndCapture(ProgramFolder& program, const std::vector<std::string>& arguments, const ModelPicture& model,
                         Shown& shown, const std::string& frame = "600") {
    std::thread player([&] {
        shown.reached = WaitForFileLine(
                            program.journal_file(),
                            [&](const std::string& line) { return line == "standin.frame " + frame; }, kFramesWait)
                            .has_value();
        const auto deadline = std::chrono::steady_clock::now() + kPictureWait;
        while (shown.reached) {
            shown.captured = CaptureWindowByTitle("Stagefire", kWindowWait, shown.image, shown.error);
            if (!shown.captured) break;
            shown.difference = ComparePicture(model, shown.image.rgb, 3);
            if (shown.difference.differing == 0 || std::chrono::steady_clock::now() >= deadline) break;
            std::this_thread::sleep_for(500ms);
        }
        shown.closed = CloseWindowByTitle("Stagefire", kWindowWait, shown.error);
    });
    ProgramRun run = program.Run(arguments, kLongTitle);
    player.join();
    return run;
}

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

// The model with its compared pixels kept `margin` pixels further from every edge: antialiasing blends
// a little way into a shape where two of its edges meet at a narrow corner.
ModelPicture AwayFromEdges(const ModelPicture& model, int margin) {
    ModelPicture eroded = model;
    for (int y = 0; y < model.height; ++y) {
        for (int x = 0; x < model.width; ++x) {
            for (int dy = -margin; dy <= margin && eroded.compared[y * model.width + x]; ++dy) {
                for (int dx = -margin; dx <= margin; ++dx) {
                    const int nx = std::clamp(x + dx, 0, model.width - 1), ny = std::clamp(y + dy, 0, model.height - 1);
                    if (!model.compared[ny * model.width + nx]) {
                        eroded.compared[y * model.width + x] = false;
                        break;
                    }
                }
            }
        }
    }
    return eroded;
}

// The frame's resolve is the scene resolve: with antialiasing on it is applied there once a frame
// (the statistics count it), the shapes' insides still match the model, and the edges differ from
// the picture without it. Antialiasing a 1280x720 frame on the CPU's Vulkan device is slow, so the
// player looks from the title's first frame on rather than its 600th.
TEST(ProgramFrame, AntialiasingActsAtTheSceneResolve) {
    struct Case {
        const char* mode;
        const char* name;  // as the statistics line names it
    };
    const Case kCases[] = {{"off", nullptr}, {"smaa", "SMAA"}, {"fxaa", "FXAA"}};
    ProgramFolder program;
    program.WriteGameFiles();
    const ModelPicture model = ModelScenePicture(1280, 720, {0, 0, 1280, 720});
    const ModelPicture inside = AwayFromEdges(model, 3);
    WindowImage without;
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.mode);
        Shown shown;
        const ProgramRun run = RunAndCapture(
            program, {"--devuvo_z_avezirod=true", std::string("--devuvo_z_avezirod_antialiasing=") + c.mode},
            c.name ? inside : model, shown, "1");
        ASSERT_TRUE(shown.reached) << run.output;
        ASSERT_TRUE(shown.captured) << shown.error;
        EXPECT_EQ(run.exit_code, 0) << run.output;
        EXPECT_FALSE(run.Logged("Validation Error")) << run.output;
        EXPECT_EQ(shown.difference.differing, 0u)
            << shown.difference.first << " of " << shown.difference.compared << " compared";

        const std::vector<std::string> applied =
            TextsAfter(run.output, std::string("antialiasing (") + (c.name ? c.name : "") + ") applied ");
        if (!c.name) {
            EXPECT_TRUE(TextsAfter(run.output, "antialiasing (").empty()) << run.output;
            without = shown.image;
            continue;
        }
        ASSERT_FALSE(applied.empty()) << run.output;
        // "N times in M frames": every frame ends its scene with the resolve, antialiased once.
        for (const std::string& text : applied) {
            unsigned times = 0, frames = 0;
            ASSERT_EQ(std::sscanf(text.c_str(), "%u times in %u frames", &times, &frames), 2) << text;
            EXPECT_GT(times, 0u) << text;
            EXPECT_EQ(times, frames) << text;
        }
        // The pixels at the shapes' edges, which the model leaves out, are where antialiasing shows.
        ASSERT_EQ(without.rgb.size(), shown.image.rgb.size());
        std::uint64_t edge_pixels = 0, changed = 0;
        for (int i = 0; i < model.width * model.height; ++i) {
            if (model.compared[i] || model.shape[i] == -2) continue;
            ++edge_pixels;
            for (int channel = 0; channel < 3; ++channel) {
                if (without.rgb[3 * i + channel] != shown.image.rgb[3 * i + channel]) {
                    ++changed;
                    break;
                }
            }
        }
        EXPECT_GT(changed, edge_pixels / 10) << changed << " of " << edge_pixels << " edge pixels changed";
    }
}

}  // namespace
}  // namespace stagefire::test
