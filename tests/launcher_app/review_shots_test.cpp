// Shots of the Play page at scale 1 and 1.5, in English and German, kept in the build folder for
// review; each is checked to hold the page (the Play button's accent where its layout puts it).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "launcher/shell/picture.h"
#include "launcher/ui/fonts.h"
#include "tests/support/launcher_page_harness.h"
#include "tests/support/temp_folder.h"

namespace launcher {
namespace {

// Renders the launcher's Play page in a fresh harness window for four pairs of size and language,
// checks one pixel of it and writes the picture as a PNG into the keep folder. Each case has its
// own folder under the process's temporary folder, so no App reads the options file of another. No
// scale is passed in: a window of 1200 by 760 is expected to come out at 1 and one of 1800 by 1140
// at 1.5.
TEST(PlayPageShots, KeptForReview) {
    struct Case {
        const char* name;
        int width;
        int height;
        LanguageCode language;
        float scale;
    };
    const Case cases[] = {{"play_en_1", 1200, 760, 1, 1.0f},
                          {"play_de_1", 1200, 760, 3, 1.0f},
                          {"play_en_1.5", 1800, 1140, 1, 1.5f},
                          {"play_de_1.5", 1800, 1140, 3, 1.5f}};
    const std::filesystem::path keep = STAGEFIRE_SHOTS_KEEP;
    std::filesystem::create_directories(keep);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        stagefire::test::PageHarness harness;
        std::string error;
        ASSERT_TRUE(harness.Open(c.width, c.height, error)) << error;
        const std::filesystem::path folder = stagefire::test::ProcessTempFolder() / c.name;
        std::filesystem::create_directories(folder / "assets");
        // With a stub of the game's file in place the App opens on its pages instead of the set-up
        // screen.
        std::ofstream(folder / "assets" / "default.xex") << "XEX2";
        Options options;
        options.path = folder / "stagefire_options.toml";
        options.values.launcher_check_updates = false;
        harness.StartApp(std::move(options), c.language, AppEnvironment{});
        harness.Frames(3);
        const stagefire::test::WindowShot shot = harness.Frame();
        EXPECT_FLOAT_EQ(ui::Scale(), c.scale);
        const auto play = harness.FindItem("##play");
        ASSERT_TRUE(play);
        // Six pixels in from the right edge the sample meets the button's fill, away from the
        // middle where a label could cover it.
        const std::uint8_t* accent =
            shot.At(static_cast<int>(play->rect.Max.x) - 6, static_cast<int>(play->rect.GetCenter().y));
        EXPECT_NEAR(accent[0], 0xff, 4);
        EXPECT_NEAR(accent[1], 0x3d, 4);
        Picture picture{shot.pixels, static_cast<std::uint32_t>(shot.width), static_cast<std::uint32_t>(shot.height)};
        EXPECT_TRUE(SaveAvatarPng(keep / (std::string(c.name) + ".png"), picture));
    }
}

}  // namespace
}  // namespace launcher
