// The launcher's first page as the player sees it: the Play page in its frame, drawn through the
// launcher's device on a window and read back. The header and footer bands are dark over the
// artwork, the Play button is the accent, and its label follows the language.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "launcher/shell/app.h"
#include "launcher/ui/fonts.h"
#include "tests/support/launcher_page_harness.h"
#include "tests/support/temp_folder.h"

namespace launcher {
namespace {

constexpr int kWidth = 1200;
constexpr int kHeight = 760;

struct Drawn {
    stagefire::test::WindowShot shot;
    ImRect play;
};

Drawn Draw(stagefire::test::PageHarness& harness, LanguageCode language) {
    static int number = 0;
    const std::filesystem::path folder =
        stagefire::test::ProcessTempFolder() / ("first" + std::to_string(++number));
    std::filesystem::create_directories(folder / "assets");
    std::ofstream(folder / "assets" / "default.xex") << "XEX2";
    Options options;
    options.path = folder / "stagefire_options.toml";
    options.values.launcher_check_updates = false;
    harness.StartApp(std::move(options), language, AppEnvironment{});
    harness.Frames(2);
    Drawn drawn{harness.Frame(), {}};
    const auto play = harness.FindItem("##play");
    EXPECT_TRUE(play);
    if (play) drawn.play = play->rect;
    return drawn;
}

bool Dark(const std::uint8_t* pixel) { return pixel[0] < 40 && pixel[1] < 40 && pixel[2] < 40; }

TEST(FirstPage, ThePlayPageInItsFrame) {
    stagefire::test::PageHarness harness;
    std::string error;
    ASSERT_TRUE(harness.Open(kWidth, kHeight, error)) << error;
    const Drawn english = Draw(harness, 1);
    EXPECT_FLOAT_EQ(ui::Scale(), 1.0f) << "the design size draws at scale 1";
    // Header (72 high) and footer (52 high) bands, left of their texts.
    for (const int y : {4, 70, kHeight - 50, kHeight - 3}) {
        EXPECT_TRUE(Dark(english.shot.At(4, y))) << y;
    }
    // Between the bands the artwork shows at full strength somewhere on the top row of the page.
    bool bright = false;
    for (int x = 0; x < kWidth && !bright; ++x) {
        const std::uint8_t* p = english.shot.At(x, 100);
        bright = p[0] > 120;
    }
    EXPECT_TRUE(bright);
    const std::uint8_t* accent = english.shot.At(static_cast<int>(english.play.Max.x) - 6,
                                                 static_cast<int>(english.play.GetCenter().y));
    EXPECT_NEAR(accent[0], 0xff, 4);
    EXPECT_NEAR(accent[1], 0x3d, 4);
    EXPECT_NEAR(accent[2], 0x9a, 4);
    EXPECT_TRUE(harness.FindText("PLAY"));

    // In German the button says "SPIELEN": a wider button at the same place.
    const Drawn german = Draw(harness, 3);
    EXPECT_TRUE(harness.FindText("SPIELEN"));
    EXPECT_EQ(german.play.Min.x, english.play.Min.x);
    EXPECT_GT(german.play.GetWidth(), english.play.GetWidth() + 10);
}

}  // namespace
}  // namespace launcher
