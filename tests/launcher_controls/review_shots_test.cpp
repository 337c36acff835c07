// Shots of the Controls page with the series' guitar, a PS4 pad, the keyboard and the microphone
// chosen, in English, German and French, kept in the build folder for review; in each every text
// stays in the column it starts in, its margin from the column's edges kept.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <SDL2/SDL.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "launcher/shell/picture.h"
#include "tests/launcher_platform/virtual_pads.h"
#include "tests/support/launcher_page_harness.h"
#include "tests/support/temp_folder.h"

namespace launcher {
namespace {

TEST(ControlsPageShots, KeptForReview) {
    const std::filesystem::path keep = STAGEFIRE_SHOTS_KEEP;
    std::filesystem::create_directories(keep);
    // A recording device on any machine, silent.
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    stagefire::test::PageHarness harness;
    std::string error;
    ASSERT_TRUE(harness.Open(1200, 760, error)) << error;
    const sdl3::JoystickID guitar = virtual_pads::Attach(0x12ba, 0x0100, SDL_JOYSTICK_TYPE_GUITAR, "Guitar");
    const sdl3::JoystickID pad = virtual_pads::Attach(0x054c, 0x09cc, SDL_JOYSTICK_TYPE_GAMECONTROLLER, "Wireless Controller");
    harness.Frames(2);

    struct Row {
        const char* name;
        sdl3::JoystickID device;
        bool keyboard;
        bool microphone;
    };
    const Row rows[] = {{"guitar", guitar, false, false},
                        {"ps4", pad, false, false},
                        {"keyboard", 0, true, false},
                        {"microphone", 0, false, true}};
    // The three columns of the page at this size, each with the margin its texts keep from its
    // edges: the list, the panel and the help card.
    struct Column {
        ImRect rect;
        float margin;
    };
    const Column columns[] = {{{40, 72, 320, 708}, 0}, {{340, 72, 840, 708}, 14}, {{860, 72, 1160, 708}, 22}};
    struct Language {
        LanguageCode code;
        const char* suffix;
    };
    int shots = 0;
    for (const Language language : {Language{1, "_en"}, Language{3, "_de"}, Language{4, "_fr"}}) {
        for (const Row& row : rows) {
            const std::string name = std::string("controls_") + row.name + language.suffix;
            SCOPED_TRACE(name);
            // The game's files are in place, so the App opens on its pages rather than the set-up screen.
            std::filesystem::create_directories(stagefire::test::ProcessTempFolder() / "assets");
            std::ofstream(stagefire::test::ProcessTempFolder() / "assets" / "default.xex") << "XEX2";
            Options options;
            options.path = stagefire::test::ProcessTempFolder() / (name + ".toml");
            options.values.launcher_check_updates = false;
            options.values.launcher_language = language.code;
            options.values.usb_microphone[0] = "default";
            App& app = harness.StartApp(std::move(options), language.code, AppEnvironment{});
            app.controls.selection = {row.device, row.keyboard, row.microphone, 0};
            app.GoToPage(kControlsPage, false);
            harness.Frames(2);
            const stagefire::test::WindowShot shot = harness.Frame();

            int inside = 0;
            for (const ui::RecordedText& text : harness.Texts()) {
                for (const Column& column : columns) {
                    if (!column.rect.Contains(text.min)) continue;
                    ++inside;
                    EXPECT_GE(text.min.x, column.rect.Min.x + column.margin - 1) << text.text;
                    EXPECT_LE(text.max.x, column.rect.Max.x - column.margin + 1) << text.text;
                }
            }
            EXPECT_GT(inside, 20);
            Picture picture{shot.pixels, static_cast<std::uint32_t>(shot.width), static_cast<std::uint32_t>(shot.height)};
            EXPECT_TRUE(SaveAvatarPng(keep / (name + ".png"), picture));
            ++shots;
        }
    }
    EXPECT_EQ(shots, 12);
    virtual_pads::Detach(pad);
    virtual_pads::Detach(guitar);
}

}  // namespace
}  // namespace launcher
