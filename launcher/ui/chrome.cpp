// The frame every page sits in: the ground with the artwork, the header band (logo, title, tabs or
// set-up steps, donate button) and the footer band (the connected controller, the version and the
// page's shortcut hints), the tab order, where Back leads and the moves along a page's rows.
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <array>
#include <cmath>

#include "launcher/profiles/avatars.h"
#include "launcher/shell/app.h"
#include "launcher/shell/device.h"
#include "launcher/shell/log.h"
#include "launcher/ui/colours.h"
#include "launcher/ui/hints.h"
#include "launcher/ui/icons.h"
#include "launcher/ui/interact.h"
#include "launcher/ui/key_latch.h"
#include "launcher/ui/nav.h"
#include "launcher/ui/shapes.h"
#include "launcher/ui/svg.h"
#include "launcher/ui/text.h"
#include "launcher/ui/widgets.h"
#include "launcher/update/version.h"
#include "platform/sdl3/gamepads.h"
#include "platform/sdl3/open_path.h"
#include "profile_store/store_text.h"

#ifndef STAGEFIRE_DONATION_URL
// Used when the build defines no address; with the empty string OpenDonationPage just logs and
// returns.
#define STAGEFIRE_DONATION_URL ""
#endif

namespace launcher {
namespace {

// An achievement's flags: its details show while it is locked.
constexpr std::uint32_t kShowsWhileLocked = 8;

// The achievement in the page's detail is a locked secret, which Reveal shows and hides again.
bool RevealOffered(const AchievementList& list, std::uint64_t selected) {
    // `selected` is an index into the list and may be past its end, as it is for any value when
    // the list is empty.
    if (selected >= list.achievements.size()) return false;
    const Achievement& achievement = list.achievements[selected];
    // An unlock time of 0 means locked. Flags of 12 contain the 8, so that achievement's details
    // show anyway and Reveal is not offered; flags of 4 do not, so it is.
    return achievement.unlock_time == 0 && !(achievement.flags & kShowsWhileLocked);
}

// A page and the number of its label among the launcher's texts.
struct Tab {
    Page page;
    int label;
};
// The order here is the order on screen and the order CycleTab steps through. TabOf names position
// 4 outright for two more pages, so moving the video entry means changing that number too.
constexpr std::array<Tab, 6> kTabs = {{{kPlayPage, 0},
                                       {kDlcPage, 303},
                                       {kAchievementsPage, 1},
                                       {kControlsPage, 2},
                                       {kVideoPage, 3},
                                       {kUpdatesPage, 7}}};

// The tab position of a page, or -1 for the profile pages (and any number that is no page).
int TabOf(Page page) {
    // These two pages have no entry of their own and light up the video tab.
    if (page == kGraphicsPage || page == kGamePage) return 4;
    for (int i = 0; i < static_cast<int>(kTabs.size()); ++i) {
        if (kTabs[i].page == page) return i;
    }
    return -1;
}

constexpr ui::TextStyle kTabStyle{ui::Font::kOswaldSemiBold, 16, 0.04f};
constexpr ui::TextStyle kFooterStyle{ui::Font::kSourceSansRegular, 14, 0};

// The width DrawFooterGlyph fills for the same glyph. DrawFooter adds these widths up to align the
// hints to the right, so a change to one of the two functions needs the same change in the other.
float FooterGlyphWidth(std::int32_t glyph) {
    const float s = ui::Scale();
    if (glyph == App::kGlyphShoulders) {
        return ui::HintGlyphWidth(ui::Hint::kLeftShoulder, 24) + 4 * s + ui::HintGlyphWidth(ui::Hint::kRightShoulder, 24);
    }
    if (glyph == App::kGlyphLeftRight) return 32 * s;
    // Apart from the two special values handled above, a footer glyph is the number of a ui::Hint.
    return ui::HintGlyphWidth(static_cast<ui::Hint>(glyph), 24);
}

void DrawFooterGlyph(std::int32_t glyph, ImVec2 at) {
    const float s = ui::Scale();
    if (glyph == App::kGlyphShoulders) {
        ui::DrawHintGlyph(ui::Hint::kLeftShoulder, at, 24, false);
        ui::DrawHintGlyph(ui::Hint::kRightShoulder,
                          ImVec2(at.x + ui::HintGlyphWidth(ui::Hint::kLeftShoulder, 24) + 4 * s, at.y), 24, false);
    } else if (glyph == App::kGlyphLeftRight) {
        // Half of the 24 unit height as rounding gives the pill round ends; the two triangles sit
        // mirrored around its centre, with a gap of 3 units between their bases.
        const ImRect pill(at, ImVec2(at.x + 32 * s, at.y + 24 * s));
        ui::FillRect(pill, 0x24ffffff, 12);
        ImDrawList* list = ImGui::GetWindowDrawList();
        const ImVec2 c = pill.GetCenter();
        list->AddTriangleFilled(ImVec2(c.x - 7 * s, c.y), ImVec2(c.x - 1.5f * s, c.y - 4 * s),
                                ImVec2(c.x - 1.5f * s, c.y + 4 * s), 0xffeae6e6);
        list->AddTriangleFilled(ImVec2(c.x + 7 * s, c.y), ImVec2(c.x + 1.5f * s, c.y + 4 * s),
                                ImVec2(c.x + 1.5f * s, c.y - 4 * s), 0xffeae6e6);
    } else {
        ui::DrawHintGlyph(static_cast<ui::Hint>(glyph), at, 24, false);
    }
}

}  // namespace

void App::DrawBackground(ImVec2 size, float overlay) {
    const ImVec2 origin = ImGui::GetMainViewport()->Pos;
    const ImRect rect(origin, ImVec2(origin.x + size.x, origin.y + size.y));
    // The loop clears every frame to the ground colour before anything is drawn, so the ground needs
    // no fill of its own; the artwork is opaque and covers the window, so it needs no blending. On a
    // software renderer each full-window layer costs as much as the rest of a page.
    ImDrawList* list = ImGui::GetWindowDrawList();
    // The callbacks are queued in the draw list and run in order with its commands, so they
    // enclose just the artwork. Without the reset after it, translucent fills and text drawn later
    // would lose their blending.
    list->AddCallback(DrawWithoutBlending, nullptr);
    ui::DrawArt(rect, ImVec2(ui::kArtFocusX, ui::kArtFocusY));
    list->AddCallback(ImDrawCallback_ResetRenderState, nullptr);
    // An overlay of 0 adds no layer at all, which spares the cost of another full-window fill.
    if (overlay > 0) ui::FillRect(rect, ui::ScaleAlpha(ui::colour::kDimmingOverlay, overlay), 0);
}

// Lays out the two bands and then decides what Return does. DrawHeader refills the list of header
// items that is cleared here, so the focus test at the end has to come after it.
void App::DrawChrome(ImVec2 size) {
    const float s = ui::Scale();
    const ImVec2 origin = ImGui::GetMainViewport()->Pos;
    // Band heights are rounded to whole pixels, so their edges stay sharp: at a scale of 1.1 the
    // header's 79.2 becomes 79 and the footer's 57.2 becomes 57.
    const float header = std::floor(72 * s + 0.5f);
    const float footer = std::floor(52 * s + 0.5f);
    // Ids are collected anew during the frame; without clearing, the list would grow and keep
    // items that are no longer drawn.
    focus_.header_items.clear();
    constexpr ImGuiWindowFlags kBand =
        ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse;
    ImGui::SetCursorScreenPos(origin);
    // NavFlattened lets keyboard and gamepad moves cross between the header and the window around
    // it, as if both were one.
    ImGui::BeginChild("##header", ImVec2(size.x, header), false, kBand | ImGuiWindowFlags_NavFlattened);
    DrawHeader(ImRect(origin, ImVec2(origin.x + size.x, origin.y + header)));
    ImGui::EndChild();
    ImGui::SetCursorScreenPos(ImVec2(origin.x, origin.y + size.y - footer));
    // The footer is just drawn: it takes neither the mouse nor navigation, so its hints cannot get
    // the focus.
    ImGui::BeginChild("##footer", ImVec2(size.x, footer), false,
                      kBand | ImGuiWindowFlags_NoInputs | ImGuiWindowFlags_NoNav);
    DrawFooter(ImRect(ImVec2(origin.x, origin.y + size.y - footer), ImVec2(origin.x + size.x, origin.y + size.y)),
               FooterHints());
    ImGui::EndChild();
    // The footer's Enter acts on the page's focused item even before a move has shown its ring; the
    // Play page and the set-up screen give Return a meaning of their own then, a dialog keeps its keys,
    // and a header item the mouse clicked last is not what the page's Enter means.
    const bool header_focused =
        std::find(focus_.header_items.begin(), focus_.header_items.end(), ui::FocusedItem()) != focus_.header_items.end();
    ui::SetReturnPressesHiddenFocus(!setup_mode_ && page_ != kPlayPage && profiles.dialog == 0 && !game.running &&
                                    !header_focused);
}

// Shows the title's picture when one is loaded, otherwise the pick icon on an accent square.
// `icon_size` is in unscaled units and matters for the second form alone, while `rect` is already
// in pixels.
void App::DrawGameLogo(const ImRect& rect, float icon_size) {
    if (achievements.title_texture) {
        ui::DrawTextureRounded(achievements.title_texture, rect, 8);
        ui::StrokeRect(rect, ui::ScaleAlpha(ui::colour::kText, 0.08f), 8, 1 / ui::Scale());
        return;
    }
    ui::FillRect(rect, ui::colour::kAccent, 8);
    const float icon = icon_size * ui::Scale();
    const ImVec2 c = rect.GetCenter();
    ui::DrawIcon(ui::Icon::kPick, ImVec2(c.x - icon / 2, c.y - icon / 2), icon_size, ui::colour::kInkOnAccent, 2);
}

// Draws from the outer edges inwards: logo and title on the left, avatar and donate button on the
// right, then the tabs or the set-up steps in between. Clickable items add their ids to
// header_items, and the avatar or the current tab becomes header_target, where MoveListFocus goes
// when moving up from the first row.
void App::DrawHeader(const ImRect& r) {
    const float s = ui::Scale();
    const float cy = (r.Min.y + r.Max.y) / 2;
    ui::FillRect(r, ui::colour::kHeaderFill, 0);
    ui::FillRect(ImRect(r.Min.x, r.Max.y - std::floor(s + 0.5f), r.Max.x, r.Max.y), ui::colour::kHairline, 0);
    DrawGameLogo(ImRect(r.Min.x + 28 * s, cy - 18 * s, r.Min.x + 64 * s, cy + 18 * s), 20);

    constexpr ui::TextStyle kTitle{ui::Font::kOswaldBold, 17, 0.02f};
    constexpr ui::TextStyle kSubtitle{ui::Font::kSourceSansBold, 11, 0.16f};
    const float title_line = 17.85f * s;
    const float subtitle_line = 11.55f * s;
    // The line heights are 1.05 times the type sizes 17 and 11; the two lines are centred together
    // as one block of 29.4 units.
    const float top = cy - (title_line + subtitle_line) / 2;
    const float x = r.Min.x + 76 * s;
    ui::DrawText(kTitle, ImVec2(x, top), ui::colour::kText, ui::Ellipsize(kTitle, "STAGEFIRE", 182 * s), title_line);
    ui::DrawText(kSubtitle, ImVec2(x, top + title_line), ui::colour::kTextDim,
                 ui::Ellipsize(kSubtitle, ui::ToUpper("Launcher"), 182 * s), subtitle_line);

    const float right = r.Max.x - 28 * s;
    // A range test on the enum: it holds as long as the profile pages stay next to each other,
    // with the list first and the editor last.
    const bool profile_page = page_ >= kProfilesPage && page_ <= kProfileEditPage;
    // Without an avatar the donate button moves into its place at the right margin.
    float donate_right = right;
    // During set-up, or when the store has no current profile, the pointer is null and the avatar
    // is skipped.
    if (const Profile* profile = setup_mode_ ? nullptr : profiles.store.Current()) {
        const ImRect avatar(right - 42 * s, cy - 21 * s, right, cy + 21 * s);
        // Taken from the same label under the same ID stack as the item below, so that it can be
        // compared with the focused id later.
        const ImGuiID id = ImGui::GetID("##avatar");
        const ui::ItemFlags flags = ui::Interact("##avatar", avatar, true);
        focus_.header_items.push_back(id);
        // On the profile pages no tab is current, so moving up from a list leads to the avatar.
        if (profile_page) focus_.header_target = id;
        ui::DrawAvatar(avatar.Min, 42, profile->avatar, profiles.AvatarTexture(*profile), profile->color);
        ImDrawList* list = ImGui::GetWindowDrawList();
        const ImVec2 centre = avatar.GetCenter();
        // The white focus ring takes precedence over the accent ring that marks an open profile
        // page.
        if ((flags & ui::kItemFocused) && ui::NavigationCursorVisible()) {
            list->AddCircle(centre, 26.5f * s, 0xffffffff, 64, 3 * s);
        } else if (profile_page) {
            list->AddCircle(centre, 25.5f * s, ui::colour::kAccent, 64, 3 * s);
        }
        if (flags & ui::kItemPressed) {
            // Selects the profile in use before the list opens, so that the list does not start on
            // an earlier selection.
            profiles.selected = profile->id;
            GoToPage(kProfilesPage, ui::ActivatedByNavigation());
        }
        donate_right = avatar.Min.x - 14 * s;
    }
    ui::ButtonStyle donate;
    donate.kind = 3;
    donate.text = {ui::Font::kSourceSansBold, 14, 0};
    donate.height = 40;
    donate.padding = 14;
    donate.rounding = 20;
    donate.icon = ui::Icon::kHeart;
    donate.icon_size = 16;
    donate.icon_filled = true;
    donate.gap = 8;
    const float donate_width = ui::ButtonWidth(donate, Text(8));
    // The button's width follows its translated label, so its left edge is worked out from the
    // fixed right one.
    if (ui::Button("##donate", ImVec2(donate_right - donate_width, cy - 20 * s), donate, Text(8), true)) {
        OpenDonationPage();
    }
    focus_.header_items.push_back(ImGui::GetID("##donate"));

    // The tab row (or the set-up steps), centred in the middle band and never starting left of it.
    const float band_left = r.Min.x + 282 * s;
    // The title starts at 76 units and is cut at 182, so it ends by 258 and leaves 24 free before
    // the band. Using 282 on both sides keeps the middle of the band at the middle of the window.
    const float band_right = r.Max.x - 282 * s;
    // Set-up has no tabs: returning here leaves header_target as it was and adds no tab ids.
    if (setup_mode_) {
        DrawSetupSteps(r, band_left, band_right);
        return;
    }
    std::array<std::string, kTabs.size()> labels;
    std::array<float, kTabs.size()> widths{};
    float total = ui::HintGlyphWidth(ui::Hint::kLeftShoulder, 24) + ui::HintGlyphWidth(ui::Hint::kRightShoulder, 24) +
                  54 * s;
    for (std::size_t i = 0; i < kTabs.size(); ++i) {
        labels[i] = ui::ToUpper(Text(kTabs[i].label));
        // The 26 units are 13 on either side of the label, which is why the text below is drawn 13
        // from the tab's left edge.
        widths[i] = ui::MeasureText(kTabStyle, labels[i]).x + 26 * s;
        total += widths[i];
    }
    // At scale 1 and a width of 1280 the band runs from 282 to 998. A row of 600 starts at 340; a
    // row of 800 would start at 240, under the title, so it is held at 282 and runs over on the
    // right instead.
    const float x0 = std::floor(std::max(band_left, (band_left + band_right - total) / 2) + 0.5f);
    ui::DrawHintGlyph(ui::Hint::kLeftShoulder, ImVec2(x0, cy - 12 * s), 24, false);
    float tab_x = x0 + ui::HintGlyphWidth(ui::Hint::kLeftShoulder, 24) + 12 * s;
    // This is -1 on a profile page, which matches no index, so no tab is highlighted there.
    const int current = TabOf(page_);
    // Stays empty until a check has been made; then it holds a release newer than this build, if
    // there is one, and puts the dot on the updates tab.
    const std::optional<Release> newer =
        updates.last_check ? updates.last_check->NewerRelease(ParseVersion(kBuildVersion)) : std::nullopt;
    for (std::size_t i = 0; i < kTabs.size(); ++i) {
        const ImRect tab(tab_x, r.Min.y, tab_x + widths[i], r.Max.y);
        // The tabs share one label, so the index on the ID stack is what tells them apart. The id
        // has to be read before PopID, or it would be the same for the whole row.
        ImGui::PushID(static_cast<int>(i));
        const ImGuiID id = ImGui::GetID("##tab");
        const ui::ItemFlags flags = ui::Interact("##tab", tab, true);
        ImGui::PopID();
        focus_.header_items.push_back(id);
        const bool is_current = static_cast<int>(i) == current;
        ui::Colour colour = is_current ? 0xffffffff : ui::colour::kTextMuted;
        if (!is_current && (flags & ui::kItemHovered)) colour = ui::Lighten(colour);
        ui::DrawText(kTabStyle, ImVec2(tab.Min.x + 13 * s, r.Min.y), colour, labels[i], r.GetHeight());
        if (is_current) {
            ui::FillRect(ImRect(tab.Min.x, r.Max.y - 3 * s, tab.Max.x, r.Max.y), ui::colour::kAccent, 0);
            focus_.header_target = id;
        }
        if (kTabs[i].page == kUpdatesPage && newer) {
            const ImVec2 c(tab.Max.x - 6 * s, cy - 12 * s);
            // A square of 7 units with a rounding of 4 comes out as a round dot.
            ui::FillRect(ImRect(c.x - 3.5f * s, c.y - 3.5f * s, c.x + 3.5f * s, c.y + 3.5f * s), ui::colour::kAccent, 4);
        }
        if ((flags & ui::kItemFocused) && ui::NavigationCursorVisible()) {
            ui::FocusRing(ImRect(tab.Min.x, r.Min.y + 16 * s, tab.Max.x, r.Max.y - 16 * s), 4);
        }
        // `current` was read before the loop, so a page change here does not move the highlight
        // halfway through the row.
        if (flags & ui::kItemPressed) GoToPage(kTabs[i].page, ui::ActivatedByNavigation());
        tab_x = tab.Max.x + 6 * s;
    }
    ui::DrawHintGlyph(ui::Hint::kRightShoulder, ImVec2(tab_x, cy - 12 * s), 24, false);
}

// Draws the four numbered steps with bars between them, centred like the tabs. The widths summed
// up first must match what the second loop advances by, or the row would sit off centre.
void App::DrawSetupSteps(const ImRect& r, float left, float right) {
    constexpr ui::TextStyle kNumber{ui::Font::kOswaldBold, 15, 0};
    constexpr std::array<int, 4> kLabels = {240, 241, 242, 243};
    const float s = ui::Scale();
    const float cy = (r.Min.y + r.Max.y) / 2;
    std::array<std::string, kLabels.size()> labels;
    // Four steps have three gaps of 64 units, 192 in all; a step itself takes 40 units for its
    // circle and spacing, plus its label.
    float total = (kLabels.size() - 1) * 64 * s;
    for (std::size_t i = 0; i < kLabels.size(); ++i) {
        labels[i] = ui::ToUpper(Text(kLabels[i]));
        total += 40 * s + ui::MeasureText(kTabStyle, labels[i]).x;
    }
    float x = std::floor(std::max(left, (left + right - total) / 2) + 0.5f);
    ImDrawList* list = ImGui::GetWindowDrawList();
    const int current = setup.step;
    for (int i = 0; i < static_cast<int>(kLabels.size()); ++i) {
        const ImVec2 centre(x + 15 * s, cy);
        ui::Colour label_colour = 0xff8a8080;
        // Steps before the current one get a tick on a filled disc; the current one and those to
        // come get their number in a ring. At step 2 the first two are ticked and the third, shown
        // as 3, is lit.
        if (i < current) {
            list->AddCircleFilled(centre, 15 * s, ui::colour::kAccent, 32);
            ui::DrawIcon(ui::Icon::kCheck, ImVec2(centre.x - 7 * s, cy - 7 * s), 14, ui::colour::kInkOnAccent, 3);
            label_colour = ui::colour::kTextSecondary;
        } else {
            const bool now = i == current;
            if (now) list->AddCircleFilled(centre, 15 * s, 0xff231530, 32);
            list->AddCircle(centre, 14 * s, now ? ui::colour::kAccent : 0x2effffff, 32, 2 * s);
            const std::string number = std::to_string(i + 1);
            const float width = ui::MeasureText(kNumber, number).x;
            ui::DrawText(kNumber, ImVec2(centre.x - width / 2, cy - 15 * s), now ? 0xffc68cff : 0xff8a8080, number,
                         30 * s);
            if (now) label_colour = 0xffffffff;
        }
        ui::DrawText(kTabStyle, ImVec2(x + 40 * s, r.Min.y), label_colour, labels[i], r.GetHeight());
        x += 40 * s + ui::MeasureText(kTabStyle, labels[i]).x;
        if (i + 1 < static_cast<int>(kLabels.size())) {
            // The bar covers units 14 to 50 of the 64 unit gap, leaving 14 free at both ends. It
            // takes the accent colour once the step to its left is finished.
            ui::FillRect(ImRect(x + 14 * s, cy - s, x + 50 * s, cy + s), i < current ? ui::colour::kAccent : 0x24ffffff,
                         0);
            x += 64 * s;
        }
    }
}

// Chooses the hints by what holds the keys: set-up first, then an open dialog, then the page.
// Entries pair a glyph with a text number and are drawn from left to right. The list just
// describes the keys; handling them happens elsewhere, so both have to be changed together.
std::vector<App::FooterHint> App::FooterHints() const {
    // The plain numbers are cast to ui::Hint when drawn, so they have to agree with that enum; the
    // last two are the special glyphs that FooterGlyphWidth and DrawFooterGlyph handle themselves.
    constexpr std::int32_t A = 0, B = 1, X = 2, Y = 3, View = 6, Tabs = kGlyphShoulders, Arrows = kGlyphLeftRight;
    if (setup_mode_) {
        switch (setup.step) {
            case 0: return {{A, 283}, {Y, 8}, {B, 17}};
            case 1:
                // Continue only once the chosen image was found valid: before, its button is disabled.
                if (setup.iso && !setup.iso_task.Pending() && setup.iso->status == 0) {
                    return {{A, 283}, {X, 476}, {Y, 8}, {B, 260}};
                }
                return {{X, 476}, {Y, 8}, {B, 260}};
            case 2:
                // Once the extraction is done there is no way back on offer, just A. While it
                // runs, B carries a different text than before the start or after a failure.
                switch (setup.extraction.Progress().state) {
                    case ExtractionState::Done: return {{A, 283}, {Y, 8}};
                    case ExtractionState::Running: return {{Y, 8}, {B, 282}};
                    default: return {{Y, 8}, {B, 260}};
                }
            case 3: return {{A, 18}, {X, 289}, {Y, 8}};
            default: return {};
        }
    }
    // A dialog over the page answers its own keys: the page's are not offered under it.
    if (profiles.dialog == static_cast<int>(ProfileDialogMode::kCreateProfile)) {
        std::vector<FooterHint> hints;
        // With a choice in focus A acts on that choice. Otherwise A is offered once the name has
        // more than blanks in it: "  " trims to nothing and gives no hint. B appears after a save
        // that failed.
        if (profiles.form_choice_focused) {
            hints.push_back({A, 11});
        } else if (!Trim(profiles.name).empty()) {
            hints.push_back({A, 324});
        }
        if (profiles.form_save_failed) hints.push_back({B, 235});
        return hints;
    }
    if (profiles.dialog == static_cast<int>(ProfileDialogMode::kKeepSaves)) return {{A, 11}};
    switch (page_) {
        case kPlayPage: return {{A, 13}, {Y, 8}, {View, 509}, {Tabs, 373}, {B, 17}};
        case kDlcPage: return {{A, 425}, {Tabs, 373}, {B, 12}};
        case kAchievementsPage:
            // Without a list there is nothing to view, reveal or filter.
            if (!achievements.list || achievements.list->achievements.empty()) return {{Tabs, 373}, {B, 12}};
            // The detail shows the card in focus already: Enter has nothing more to show. Reveal is for
            // a locked secret.
            if (RevealOffered(*achievements.list, achievements.selected)) {
                return {{Y, 408}, {X, 409}, {Tabs, 373}, {B, 12}};
            }
            return {{X, 409}, {Tabs, 373}, {B, 12}};
        case kControlsPage:
            // Where the game hears no microphone its rows only show the stored choices.
            if (controls.selection.microphone_selected && !controls.game_hears_microphone) {
                return {{Y, 375}, {Tabs, 373}, {B, 12}};
            }
            // Clear acts on the chip in focus; from the device list Enter opens the device's panel.
            if (!controls.chip_clear_offered) return {{A, 440}, {Y, 375}, {Tabs, 373}, {B, 12}};
            return {{A, 440}, {X, 441}, {Y, 375}, {Tabs, 373}, {B, 12}};
        // The three pages share one tab and one set of hints.
        case kVideoPage:
        case kGraphicsPage:
        case kGamePage:
            // While a value is being changed, the arrows adjust it and A ends that state, so
            // neither the tab switch nor B is offered.
            if (focus_.value_changing) return {{Arrows, 374}, {A, 508}, {Y, 375}};
            return {{A, 507}, {Y, 375}, {Tabs, 373}, {B, 12}};
        case kUpdatesPage: return {{A, 213}, {Tabs, 373}, {B, 12}};
        case kProfilesPage: {
            // A names what the selected card does: the profile in use is seen (and edited with Y),
            // another one is used. A store of a newer launcher is read-only: no edit, no new profile.
            const Profile* current = profiles.store.Current();
            // The selected id may match no profile, which gives null.
            const Profile* selection = profiles.store.Find(profiles.selected);
            // A selection that is missing counts as the current profile. With profile 1 in use and
            // 2 selected this is false, and so it is when no profile is in use.
            const bool in_use = current && (!selection || selection->id == current->id);
            const bool create = profiles.create_focused && !profiles.store.newer_schema;
            // The create card goes before the other two cases. X stands for the same action, so it
            // is left out below while A already offers it.
            std::vector<FooterHint> hints{{A, create ? 483 : in_use ? 335 : 486}};
            if (!profiles.store.newer_schema) {
                if (in_use) hints.push_back({Y, 336});
                if (!create) hints.push_back({X, 483});
            }
            hints.push_back({B, 12});
            return hints;
        }
        case kProfilePage: return {{A, 11}, {Y, 344}, {Tabs, 487}, {B, 12}};
        case kProfileGamePage: return {{A, 488}, {X, 409}, {B, 347}};
        case kProfileEditPage: return {{A, 505}, {Arrows, 489}, {B, 235}};
        default: return {};
    }
}

// Draws the status and version from the left margin and the hints up against the right one. The
// two sides are placed independently of each other.
void App::DrawFooter(const ImRect& r, const std::vector<FooterHint>& hints) {
    const float s = ui::Scale();
    const float cy = (r.Min.y + r.Max.y) / 2;
    ui::FillRect(r, ui::colour::kFooterFill, 0);
    ui::FillRect(ImRect(r.Min.x, r.Min.y, r.Max.x, r.Min.y + std::floor(s + 0.5f)), ui::colour::kHairline, 0);

    // The best class among the connected pads: a guitar, then a drum kit, then any other gamepad.
    int best = 0;
    // With no gamepad connected the loop does not run and `best` stays 0, the keyboard entry.
    for (const sdl3::JoystickID id : sdl3::GetGamepads()) {
        const int type = sdl3::JoystickTypeForID(id);
        // max makes the result independent of the order of the pads: a drum kit and a guitar give
        // 3 either way round.
        best = std::max(best, type == sdl3::kJoystickTypeGuitar ? 3 : type == sdl3::kJoystickTypeDrumKit ? 2 : 1);
    }
    struct Status {
        ui::Icon icon;
        ui::Colour colour;
        int text;
    };
    // Indexed by `best`, so the entries must stay in the order of the ranks 0 to 3.
    constexpr std::array<Status, 4> kStatus = {{{ui::Icon::kKeyboard, ui::colour::kTextDim, 376},
                                                {ui::Icon::kGamepad, ui::colour::kGreen, 379},
                                                {ui::Icon::kDrum, ui::colour::kGreen, 378},
                                                {ui::Icon::kGuitar, ui::colour::kGreen, 377}}};
    const Status& status = kStatus[best];
    const float line = r.GetHeight();
    float x = r.Min.x + 28 * s;
    ui::DrawIcon(status.icon, ImVec2(x, cy - 10 * s), 20, status.colour, 1.6f);
    x += 20 * s + 8 * s;
    ui::DrawText(kFooterStyle, ImVec2(x, r.Min.y), ui::colour::kTextSecondary, Text(status.text), line);
    x += ui::MeasureText(kFooterStyle, Text(status.text)).x + 16 * s;
    std::string version = FillText(Text(9), {kBuildVersion});
    // Caps the length at 63 bytes, not characters.
    if (version.size() > 63) version.resize(63);
    ui::DrawText(kFooterStyle, ImVec2(x, r.Min.y), ui::colour::kTextFaint, version, line);

    float width = 0;
    // Measures the whole row first, since its start depends on its width. Two hints take both
    // glyphs and texts, 8 units inside each pair and one gap of 20 between them; the last hint
    // adds no gap, so its text ends at the margin.
    for (std::size_t i = 0; i < hints.size(); ++i) {
        width += FooterGlyphWidth(hints[i].glyph) + 8 * s + ui::MeasureText(kFooterStyle, Text(hints[i].label)).x;
        if (i + 1 < hints.size()) width += 20 * s;
    }
    x = r.Max.x - 28 * s - width;
    for (const FooterHint& hint : hints) {
        DrawFooterGlyph(hint.glyph, ImVec2(x, cy - 12 * s));
        x += FooterGlyphWidth(hint.glyph) + 8 * s;
        ui::DrawText(kFooterStyle, ImVec2(x, r.Min.y), ui::colour::kTextSecondary, Text(hint.label), line);
        // The extra 20 units after the last hint do no harm, because nothing is drawn after it.
        x += ui::MeasureText(kFooterStyle, Text(hint.label)).x + 20 * s;
    }
}

void App::CycleTab(int direction) {
    const int position = TabOf(page_);
    const int count = static_cast<int>(kTabs.size());
    int next = 0;
    // From a profile page, which has no tab, going forward enters at the first tab and going back
    // at the last.
    if (position < 0) {
        next = direction > 0 ? 0 : count - 1;
    } else {
        // In C++ the remainder of a negative number is negative, hence the second step: from tab 0
        // back, -1 % 6 is -1, plus 6 is 5, the last tab. The graphics page counts as 4, so forward
        // from it leads to 5.
        next = ((position + direction) % count + count) % count;
    }
    GoToPage(kTabs[next].page, true);
}

// The profile pages form a small hierarchy; the editor can be reached from more than one place and
// returns to the page it noted on opening. Other pages lead to Play, and Play leads to itself.
Page App::BackTarget() const {
    switch (page_) {
        case kProfilePage: return kProfilesPage;
        case kProfileGamePage: return kProfilePage;
        case kProfileEditPage: return profiles.editor_opened_from;
        default: return kPlayPage;
    }
}

// Moves the focus up or down a list whose rows hold up to two items, staying in the same column.
// True means the move was dealt with here and ImGui's own is cancelled; false leaves it to ImGui,
// as for left and right or when the focus lies outside the rows.
bool App::MoveListFocus(const std::vector<std::pair<ImGuiID, ImGuiID>>& rows) {
    const ui::MoveDirection move = ui::NavigationMove();
    if (move != ui::MoveDirection::kUp && move != ui::MoveDirection::kDown) return false;
    const ImGuiID focused = ImGui::GetFocusID();
    // An id of 0 means no item has the focus. Without this test it would match a row that holds 0
    // for an empty column.
    if (focused == 0) return false;
    std::size_t row = 0;
    int column = -1;
    for (; row < rows.size(); ++row) {
        if (rows[row].first == focused) column = 0;
        else if (rows[row].second == focused) column = 1;
        // Leaves before `row` is advanced, so it still names the matching row below.
        if (column >= 0) break;
    }
    if (column < 0) return false;
    // Picks the id in the column found above, so a move from a second item lands on a second item.
    const auto item = [&rows, column](std::size_t at) { return column == 0 ? rows[at].first : rows[at].second; };
    ImGuiID target = 0;
    if (move == ui::MoveDirection::kUp) {
        // From the first row the focus goes to the current tab or the avatar, whichever DrawHeader
        // noted.
        target = row == 0 ? focus_.header_target : item(row - 1);
    } else if (row + 1 < rows.size()) {
        // On the last row the target stays 0: the focus does not move, yet the move is still
        // cancelled below, so ImGui cannot carry it off to some other item.
        target = item(row + 1);
    }
    if (target != 0) ui::RequestFocus(target, true);
    ui::CancelNavigationMove();
    return true;
}

void App::OpenDonationPage() {
    // The address is fixed at build time. An empty one or a failed opening ends in a log line, and
    // the user sees no message from here.
    const std::string_view url = STAGEFIRE_DONATION_URL;
    if (url.empty()) {
        Log("donation page: none in this build");
        return;
    }
    if (!OpenUrl(url)) Log("donation page: could not be opened");
}

}  // namespace launcher
