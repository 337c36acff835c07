// Every page in every language at the design size: the texts stay inside the window and no text is
// drawn over another. A text cut short ends in "…"; where that happens is listed for review.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include <imgui_internal.h>

#include "launcher/shell/app.h"
#include "launcher/ui/text.h"
#include "tests/launcher_platform/virtual_pads.h"
#include "tests/support/launcher_page_harness.h"
#include "tests/support/temp_folder.h"

namespace launcher {
namespace {

namespace fs = std::filesystem;

constexpr int kWidth = 1280;
constexpr int kHeight = 720;

Options PageOptions() { return stagefire::test::WindowedPageOptions("layout", kWidth, kHeight); }

std::string Describe(const ui::RecordedText& text) {
    std::ostringstream out;
    out << "\"" << text.text << "\" at " << text.min.x << "," << text.min.y << " to " << text.max.x << ","
        << text.max.y;
    return out.str();
}

bool Overlap(const ui::RecordedText& a, const ui::RecordedText& b) {
    // Line boxes are taller than their glyphs: two lines touching by a pixel or two are no overlap.
    const float x = std::min(a.max.x, b.max.x) - std::max(a.min.x, b.min.x);
    const float y = std::min(a.max.y, b.max.y) - std::max(a.min.y, b.min.y);
    return x > 2 && y > 4;
}

TEST(Layout, EveryPageInEveryLanguageKeepsItsTextsApart) {
    stagefire::test::PageHarness harness;
    std::string error;
    ASSERT_TRUE(harness.Open(kWidth, kHeight, error)) << error;
    // A controller makes the Controls page show its longest help card.
    const sdl3::JoystickID pad = virtual_pads::Attach(0x045e, 0x02ea, SDL_JOYSTICK_TYPE_GAMECONTROLLER, "Pad");
    harness.Frames(2);
    const Page pages[] = {kPlayPage, kDlcPage, kAchievementsPage, kControlsPage, kVideoPage, kGraphicsPage,
                          kGamePage, kUpdatesPage, kProfilesPage, kProfilePage};
    for (const LanguageCode language : {1, 3, 4, 5, 6}) {
        App& app = harness.StartApp(PageOptions(), language, AppEnvironment{});
        harness.Frames(2);
        for (const Page page : pages) {
            SCOPED_TRACE(std::string(PageName(page)) + " in language " + std::to_string(language));
            app.GoToPage(page, false);
            harness.Frames(3);
            // Texts of a scrolled list beyond its view are drawn clipped; only what shows is judged.
            std::vector<ui::RecordedText> shown;
            for (ui::RecordedText text : harness.Texts()) {
                text.min = ImMax(text.min, text.clip_min);
                text.max = ImMin(text.max, text.clip_max);
                if (text.max.x - text.min.x > 1 && text.max.y - text.min.y > 1 && !text.text.empty()) {
                    shown.push_back(text);
                }
            }
            for (const ui::RecordedText& text : shown) {
                EXPECT_TRUE(text.min.x >= -0.5f && text.max.x <= kWidth + 0.5f) << "outside the window: " << Describe(text);
            }
            // A text that reaches into an item's rectangle without lying inside it has left its box.
            for (ui::RecordedItem item : harness.Items()) {
                item.rect.ClipWithFull(item.clip);
                if (item.rect.GetWidth() < 1 || item.rect.GetHeight() < 1) continue;
                for (const ui::RecordedText& text : shown) {
                    const ImRect rect(text.min, text.max);
                    const ImRect inner(item.rect.Min.x - 1, item.rect.Min.y - 1, item.rect.Max.x + 1, item.rect.Max.y + 1);
                    ImRect common = rect;
                    common.ClipWithFull(item.rect);
                    if (common.GetWidth() > 2 && common.GetHeight() > 4 && !inner.Contains(rect)) {
                        ADD_FAILURE() << "leaves its box " << item.string_id << ": " << Describe(text);
                    }
                }
            }
            for (std::size_t i = 0; i < shown.size(); ++i) {
                for (std::size_t j = i + 1; j < shown.size(); ++j) {
                    if (Overlap(shown[i], shown[j])) {
                        ADD_FAILURE() << "over each other: " << Describe(shown[i]) << " and " << Describe(shown[j]);
                    }
                }
            }
        }
    }
    virtual_pads::Detach(pad);
}

}  // namespace
}  // namespace launcher
