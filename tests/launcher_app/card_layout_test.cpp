// Every page in every language at the smallest window and at the usual one: each text and each
// button lies inside the card (or button, chip, tile) it starts in, and inside the window. A text or
// button that runs past the right edge of its card shows over the card's outline or the next card.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <imgui_internal.h>

#include "launcher/shell/app.h"
#include "launcher/ui/shapes.h"
#include "launcher/ui/text.h"
#include "tests/launcher_platform/virtual_pads.h"
#include "tests/support/launcher_page_harness.h"
#include "tests/support/temp_folder.h"

namespace launcher {
namespace {

namespace fs = std::filesystem;

struct WindowSize {
    const char* name;
    int width;
    int height;
};
// The launcher's window is never smaller than 1000 x 600; it opens at 1280 x 760.
constexpr WindowSize kSizes[] = {{"smallest", 1000, 600}, {"usual", 1280, 760}};
constexpr LanguageCode kLanguages[] = {1, 3, 4, 5, 6};
constexpr Page kPages[] = {kPlayPage,    kDlcPage,     kAchievementsPage, kControlsPage,    kVideoPage,       kGraphicsPage,
                           kGamePage,    kUpdatesPage, kProfilesPage,     kProfilePage,     kProfileGamePage, kProfileEditPage};

Options PageOptions(const WindowSize& size) {
    return stagefire::test::WindowedPageOptions("card_layout", size.width, size.height);
}

// A drawn thing as it shows: its rectangle cut to the clip it was drawn under.
struct Shown {
    std::string what;
    ImRect rect;
};

std::string Describe(const ImRect& rect) {
    std::ostringstream out;
    out << rect.Min.x << "," << rect.Min.y << " to " << rect.Max.x << "," << rect.Max.y;
    return out.str();
}

std::optional<ImRect> Visible(ImRect rect, const ImRect& clip) {
    rect.ClipWithFull(clip);
    if (rect.GetWidth() < 1 || rect.GetHeight() < 1) return std::nullopt;
    return rect;
}

// The card a thing belongs to: the smallest fill, larger than the thing, under the thing's
// top-left corner. A fill the size of the thing is its own background (a button's), not its card.
std::optional<ImRect> CardOf(const ImRect& thing, const std::vector<ImRect>& fills) {
    const ImVec2 corner(thing.Min.x + 1, thing.Min.y + 1);
    const float area = thing.GetWidth() * thing.GetHeight();
    std::optional<ImRect> card;
    for (const ImRect& fill : fills) {
        if (!fill.Contains(corner) || fill.GetWidth() * fill.GetHeight() <= area + 1) continue;
        const bool same = std::abs(fill.Min.x - thing.Min.x) < 1.5f && std::abs(fill.Min.y - thing.Min.y) < 1.5f &&
                          std::abs(fill.Max.x - thing.Max.x) < 1.5f && std::abs(fill.Max.y - thing.Max.y) < 1.5f;
        if (same) continue;
        if (!card || fill.GetWidth() * fill.GetHeight() < card->GetWidth() * card->GetHeight()) card = fill;
    }
    return card;
}

// What the latest frame drew outside its card or the window, one line each.
std::vector<std::string> Escapes(const stagefire::test::PageHarness& harness, int width, int height) {
    std::vector<ImRect> fills;
    for (const ui::RecordedFill& fill : ui::FillRecord()) {
        if (auto rect = Visible(fill.rect, fill.clip)) fills.push_back(*rect);
    }
    std::vector<Shown> shown;
    for (const ui::RecordedText& text : harness.Texts()) {
        if (text.text.empty()) continue;
        if (auto rect = Visible(ImRect(text.min, text.max), ImRect(text.clip_min, text.clip_max))) {
            shown.push_back({"text \"" + text.text + "\"", *rect});
        }
    }
    for (const ui::RecordedItem& item : harness.Items()) {
        if (auto rect = Visible(item.rect, item.clip)) shown.push_back({"item " + item.string_id, *rect});
    }
    std::vector<std::string> escapes;
    const ImRect window(0, 0, static_cast<float>(width), static_cast<float>(height));
    for (const Shown& thing : shown) {
        const ImRect loose(thing.rect.Min.x + 1, thing.rect.Min.y + 1, thing.rect.Max.x - 1, thing.rect.Max.y - 1);
        if (!window.Contains(loose)) {
            escapes.push_back(thing.what + " at " + Describe(thing.rect) + " leaves the window");
            continue;
        }
        const std::optional<ImRect> card = CardOf(thing.rect, fills);
        if (card && !card->Contains(loose)) {
            escapes.push_back(thing.what + " at " + Describe(thing.rect) + " leaves its card at " + Describe(*card));
        }
    }
    return escapes;
}

TEST(CardLayout, EveryPageInEveryLanguageAtBothSizesKeepsTextsAndButtonsInTheirCards) {
    for (const WindowSize& size : kSizes) {
        stagefire::test::PageHarness harness;
        std::string error;
        ASSERT_TRUE(harness.Open(size.width, size.height, error)) << error;
        ui::SetFillRecord(true);
        // The keyboard's hint glyphs ("Enter", "Esc") are wider than a controller's; with a controller
        // the Controls page shows its longest help card.
        for (const bool with_pad : {false, true}) {
            const sdl3::JoystickID pad =
                with_pad ? virtual_pads::Attach(0x045e, 0x02ea, SDL_JOYSTICK_TYPE_GAMECONTROLLER, "Pad") : 0;
            harness.Frames(2);
            for (const LanguageCode language : kLanguages) {
                App& app = harness.StartApp(PageOptions(size), language, AppEnvironment{});
                harness.Frames(2);
                for (const Page page : kPages) {
                    SCOPED_TRACE(std::string(PageName(page)) + " in language " + std::to_string(language) + ", " +
                                 size.name + " window, " + (with_pad ? "a controller" : "the keyboard"));
                    if (page == kProfileEditPage) {
                        app.profiles.OpenProfileEdit(app);
                    } else {
                        app.GoToPage(page, false);
                    }
                    harness.Frames(3);
                    SCOPED_TRACE("shown: " + std::string(PageName(app.CurrentPage())));
                    for (const std::string& escape : Escapes(harness, size.width, size.height)) ADD_FAILURE() << escape;
                }
            }
            if (with_pad) virtual_pads::Detach(pad);
        }
        ui::SetFillRecord(false);
        ui::ClearFillRecord();
    }
}

}  // namespace
}  // namespace launcher
