// The program with the renderer's antialiasing: the stand-in title ends its scene with the game's
// scene resolve, where antialiasing applies, draws the resolved scene texture back into its target,
// the HUD over it, and resolves that into the front buffer: the window shows the antialiased scene
// under a HUD that is not.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "program_capture.h"

namespace stagefire::test {
namespace {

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

// The frame's first resolve is the scene resolve: with antialiasing on it is applied there once a
// frame (the statistics count it), the shapes' insides still match the model, and the scene's edges
// differ from the picture without it. Only the copy from the scene texture brings them into the
// target the window shows, so they show that the copy sampled the resolved texture. The HUD, drawn
// after, keeps every edge pixel of the picture without antialiasing. Antialiasing a 1280x720 frame on
// the CPU's Vulkan device is slow, so the player looks from the title's first frame on rather than
// its 600th.
TEST(ProgramAntialiasing, ActsAtTheSceneResolve) {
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
        // The pixels at the shapes' edges, which the model leaves out, are where antialiasing shows; the
        // textured quad's texel edges are left out too, but not counted: between its texels the steps
        // are too small for edge detection.
        ASSERT_EQ(without.rgb.size(), shown.image.rgb.size());
        const auto differs = [&](int i) {
            for (int channel = 0; channel < 3; ++channel) {
                if (without.rgb[3 * i + channel] != shown.image.rgb[3 * i + channel]) return true;
            }
            return false;
        };
        std::uint64_t edge_pixels = 0, changed = 0, hud_edge_pixels = 0, hud_changed = 0;
        std::string first_hud_change;
        for (int i = 0; i < model.width * model.height; ++i) {
            if (model.compared[i] || model.shape[i] == -2 || model.texel[i] >= 0) continue;
            if (model.near_hud[i]) {
                ++hud_edge_pixels;
                if (differs(i) && hud_changed++ == 0) {
                    first_hud_change = fmt::format("({}, {})", i % model.width, i / model.width);
                }
                continue;
            }
            ++edge_pixels;
            changed += differs(i) ? 1 : 0;
        }
        EXPECT_GT(changed, edge_pixels / 10) << changed << " of " << edge_pixels << " edge pixels changed";
        EXPECT_GT(hud_edge_pixels, 0u);
        EXPECT_EQ(hud_changed, 0u) << hud_changed << " of " << hud_edge_pixels << " HUD edge pixels changed, first at "
                                   << first_hud_change;
    }
}

}  // namespace
}  // namespace stagefire::test
