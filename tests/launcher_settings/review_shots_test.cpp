// Shots of the three Settings pages with and without the game's own renderer, in English and
// German, the Video page also on a 21:9 monitor, kept in the build folder for review; in each the row labels
// stay inside their rows, clear of the arrows.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "launcher/shell/picture.h"
#include "launcher/ui/fonts.h"
#include "tests/launcher_options/options_fixture.h"
#include "tests/support/launcher_page_harness.h"
#include "tests/support/temp_folder.h"

namespace launcher {
namespace {

TEST(SettingsPagesShots, KeptForReview) {
    const std::filesystem::path keep = STAGEFIRE_SHOTS_KEEP;
    std::filesystem::create_directories(keep);
    stagefire::test::PageHarness harness;
    std::string error;
    ASSERT_TRUE(harness.Open(1200, 760, error)) << error;
    struct Page {
        launcher::Page page;
        const char* name;
    };
    int shots = 0;
    // The game's files are in place, so the App opens on its pages rather than the set-up screen.
    std::filesystem::create_directories(stagefire::test::ProcessTempFolder() / "assets");
    std::ofstream(stagefire::test::ProcessTempFolder() / "assets" / "default.xex") << "XEX2";
    for (const Page page : {Page{kVideoPage, "video"}, Page{kGraphicsPage, "graphics"}, Page{kGamePage, "game"}}) {
        for (const bool own : {true, false}) {
            for (const LanguageCode language : {1, 3}) {
                for (const int monitor_width : {1920, 2560}) {
                    // Only the Video page's rows depend on the monitor's shape.
                    if (monitor_width != 1920 && page.page != kVideoPage) continue;
                    const std::string name = std::string("settings_") + page.name + (own ? "_own" : "_xenos") +
                                             (language == 1 ? "_en_" : "_de_") + std::to_string(monitor_width);
                    SCOPED_TRACE(name);
                    Options options;
                    options.path = stagefire::test::ProcessTempFolder() / (name + ".toml");
                    options.displays = {test::MakeDisplay(monitor_width, 1080)};
                    options.vulkan_available = true;
                    options.values.launcher_check_updates = false;
                    options.values.devuvo_z_avezirod = own;
                    options.values.launcher_language = language;
                    options.RefreshDisplayChoices();
                    App& app = harness.StartApp(std::move(options), language, AppEnvironment{});
                    app.GoToPage(page.page, false);
                    harness.Frames(2);
                    const stagefire::test::WindowShot shot = harness.Frame();

                    std::vector<ImRect> rows, arrows;
                    for (const ui::RecordedItem& item : harness.Items()) {
                        if (item.string_id == "##row") rows.push_back(item.rect);
                        if (item.string_id == "##prev") arrows.push_back(item.rect);
                    }
                    ASSERT_FALSE(rows.empty());
                    int labels = 0;
                    for (const ui::RecordedText& text : harness.Texts()) {
                        if (text.font != ui::Font::kSourceSansSemiBold || text.size != 17) continue;
                        ++labels;
                        const ImRect box(text.min, text.max);
                        bool inside = false;
                        for (const ImRect& row : rows) inside = inside || row.Contains(box);
                        EXPECT_TRUE(inside) << text.text;
                        for (const ImRect& arrow : arrows) {
                            EXPECT_FALSE(arrow.Overlaps(box)) << text.text << " overlaps an arrow";
                        }
                    }
                    EXPECT_GT(labels, 0);
                    Picture picture{shot.pixels, static_cast<std::uint32_t>(shot.width),
                                    static_cast<std::uint32_t>(shot.height)};
                    EXPECT_TRUE(SaveAvatarPng(keep / (name + ".png"), picture));
                    ++shots;
                }
            }
        }
    }
    EXPECT_EQ(shots, 16);
}

}  // namespace
}  // namespace launcher
