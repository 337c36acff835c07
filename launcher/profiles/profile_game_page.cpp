// The profile's page of one game: its completion and counts, the filter chips, and each achievement
// as a card with its unlock date and the star that pins an unlocked one to the profile's showcase,
// the only thing the page writes.
#include <imgui.h>
#include <imgui_internal.h>

#include <cmath>
#include <string>

#include "launcher/profiles/profile_page_style.h"
#include "launcher/profiles/profile_views.h"
#include "launcher/shell/app.h"
#include "launcher/ui/achievement_icon.h"
#include "launcher/ui/colours.h"
#include "launcher/ui/hints.h"
#include "launcher/ui/icons.h"
#include "launcher/ui/interact.h"
#include "launcher/ui/nav.h"
#include "launcher/ui/shapes.h"
#include "launcher/ui/text.h"
#include "launcher/ui/widgets.h"

namespace launcher {
namespace {

using namespace profile_style;

// These colours hold alpha in the top byte, then blue, green and red, the order FromRgb produces,
// so kSecretInk 0xfff2c0c9 is red 0xc9, green 0xc0 and blue 0xf2.
constexpr ui::Colour kLockedScore = 0xff8a8080;
constexpr ui::Colour kLockedStatus = 0xff9c9393;
constexpr ui::Colour kSecretInk = 0xfff2c0c9;
constexpr ui::Colour kSecretFill = 0xff40282c;
// Bit in Achievement::flags. When it is clear the achievement is secret, and its title and text
// stay replaced until it is unlocked.
constexpr std::uint32_t kShowsWhileLocked = 8;
constexpr const char* kStar = "<path d='M12 3.2l2.7 5.6 6.1.8-4.5 4.2 1.1 6.1L12 17l-5.4 2.9 1.1-6.1-4.5-4.2 6.1-.8z'/>";

constexpr ui::TextStyle kChip{ui::Font::kSourceSansBold, 14, 0};
constexpr ui::TextStyle kTitle{ui::Font::kOswaldBold, 34, 0};
constexpr ui::TextStyle kSubtitle{ui::Font::kSourceSansRegular, 13, 0};
constexpr ui::TextStyle kEmpty{ui::Font::kSourceSansRegular, 15, 0};
constexpr ui::TextStyle kScore{ui::Font::kOswaldBold, 20, 0};
constexpr ui::TextStyle kCardTitle{ui::Font::kSourceSansBold, 15, 0};
constexpr ui::TextStyle kCardText{ui::Font::kSourceSansRegular, 13, 0};
constexpr ui::TextStyle kStatus{ui::Font::kSourceSansBold, 12, 0};
constexpr ui::TextStyle kSecretTag{ui::Font::kSourceSansBold, 10, 0.08f};

const ui::HintButtonStyle kBackButton{1, 'B', {ui::Font::kSourceSansBold, 15, 0}, 44, 16, 22, 22, 8};

}  // namespace

// Draws the page and handles its input in one pass each frame. Header input is taken before the
// list is built, so a filter change reaches the cards in the same frame. Each early return must
// leave the no-navigation scope and the scroll area closed.
void ProfilesState::ProfileGamePage(App& app, const ImRect& content) {
    Profile* profile = store.Find(store.current);
    if (!profile) {
        app.GoToPage(kPlayPage, false);
        return;
    }
    if (games.empty()) {
        app.GoToPage(kProfilePage, false);
        return;
    }
    // The index can outlive the list it was chosen from, because ApplyProfileGames replaces games.
    // Falling back to 0 is valid only because the empty case has already returned.
    if (selected_game >= games.size()) selected_game = 0;
    ProfileGame& game = games[selected_game];
    const AchievementList& list = game.list;
    const bool present = list.list_read;
    const ui::Colour accent = GameColour(game.game.accent);
    const float s = ui::Scale();

    const ImRect header(content.Min.x + 40 * s, content.Min.y + 24 * s, content.Max.x - 40 * s,
                        content.Min.y + (24 + 96) * s);
    ui::FillRect(header, kPanelFill, 14);
    ui::StrokeRect(header, kPanelOutline, 14, 1);
    const float middle = header.GetCenter().y;
    // Navigation moves between the cards only: B, X and A on a card stand in for these.
    ui::BeginNoNavigation();
    const float back_width = ui::HintButtonWidth(kBackButton, app.Text(347));
    // The press is only remembered here. Acting on it after the header is drawn keeps that frame's
    // header whole and lets EndNoNavigation run first.
    const bool back =
        ui::HintButton("##back", ImVec2(header.Min.x + 20 * s, middle - 22 * s), kBackButton, app.Text(347), true) &
        ui::kItemPressed;
    const float p = header.Min.x + 20 * s + back_width + 24 * s;
    CompletionRing(ImVec2(p + 30 * s, middle), GameCompletion(game), accent);

    // Without a list both numbers are 0. With one, count - unlocked below is an unsigned
    // subtraction, so it relies on unlocked_count not exceeding the number of achievements.
    const std::uint32_t unlocked = present ? list.unlocked_count : 0;
    const std::uint32_t count = present ? static_cast<std::uint32_t>(list.achievements.size()) : 0;
    // A chip's position here is the value stored in game_filter and handed to GamePageOrder, so
    // the order of these three texts must match what that function expects.
    const std::string chips[3] = {FillText(app.Text(202), {std::to_string(unlocked)}),
                                  FillText(app.Text(203), {std::to_string(count - unlocked)}), app.Text(410)};
    float chip_right = header.Max.x - 20 * s;
    // The chips are placed from right to left because their widths depend on the translated text
    // and the last one is anchored to the header's edge. Afterwards chip_right is 8 units left of
    // the first chip, which is where the X glyph and then the title's limit are measured from.
    for (int i = 2; i >= 0; --i) {
        const float width = ui::MeasureText(kChip, chips[i]).x + 32 * s;
        const ImRect chip(chip_right - width, middle - 20 * s, chip_right, middle + 20 * s);
        // The three chips share one label, so the pushed index is what gives each its own ImGui
        // id.
        ImGui::PushID(i);
        const ui::ItemFlags flags = ui::Interact("##filter", chip, true);
        ImGui::PopID();
        const bool chosen = game_filter == i;
        const ui::Colour fill = chosen ? ui::colour::kAccent : kDarkFill;
        ui::FillRect(chip, (!chosen && (flags & ui::kItemHovered)) ? ui::Lighten(fill) : fill, 20);
        if (!chosen) ui::StrokeRect(chip, kDarkOutline, 20, 1);
        ui::DrawText(kChip, ImVec2(chip.Min.x + 16 * s, chip.Min.y), chosen ? ui::colour::kInkOnAccent : ui::colour::kText,
                     chips[i], chip.GetHeight());
        if (flags & ui::kItemPressed) game_filter = i;
        chip_right = chip.Min.x - 8 * s;
    }
    ui::EndNoNavigation();
    const float glyph_width = ui::HintGlyphWidth(ui::Hint::kWest, 24);
    const float glyph_left = chip_right - glyph_width;
    ui::DrawHintGlyph(ui::Hint::kWest, ImVec2(glyph_left, middle - 12 * s), 24, false);
    const bool popup = ImGui::IsPopupOpen(0u, ImGuiPopupFlags_AnyPopupId);
    // X steps through the filters as 0, 1, 2 and back to 0. It is ignored while a popup is open,
    // so a press meant for the popup does not also change the list behind it.
    if (!popup && ui::HintPressed(ui::Hint::kWest)) game_filter = (game_filter + 1) % 3;

    const float title_left = p + 82 * s;
    const float title_width = glyph_left - 20 * s - title_left;
    std::string subtitle = FillText(app.Text(497), {std::to_string(unlocked), std::to_string(count),
                                                    std::to_string(present ? list.earned_gamerscore : 0),
                                                    std::to_string(present ? list.total_gamerscore : 0)});
    subtitle += " · " + FillText(app.Text(498), {std::to_string(profile->showcase.size())});
    // The subtitle is pulled up 6 units into the title's line. The same 6 is subtracted where the
    // subtitle is drawn, and both must change together or the pair is no longer centred.
    const float block = ui::LineHeight(kTitle) - 6 * s + ui::LineHeight(kSubtitle);
    const float title_top = middle - block / 2;
    ui::DrawText(kTitle, ImVec2(title_left, title_top), ui::colour::kText,
                 ui::Ellipsize(kTitle, ui::ToUpper(game.game.name), title_width));
    ui::DrawText(kSubtitle, ImVec2(title_left, title_top + ui::LineHeight(kTitle) - 6 * s), ui::colour::kTextMuted,
                 ui::Ellipsize(kSubtitle, subtitle, title_width));
    if (back) {
        view = 1;
        app.GoToPage(kProfilePage, true);
        return;
    }
    // A game without a readable list shows the header alone. A list that the filter leaves empty
    // gets a message instead.
    if (!present) return;

    // These are indexes into list.achievements, not copies. The original index is needed below
    // because achievement_textures runs parallel to that vector, whatever order the cards are
    // shown in.
    const std::vector<std::size_t> order = GamePageOrder(list.achievements, game_filter);
    const ImRect area(content.Min.x + 40 * s, header.Max.y + 16 * s, content.Max.x - 40 * s, content.Max.y - 20 * s);
    if (order.empty()) {
        const float width = ui::MeasureText(kEmpty, app.Text(211)).x;
        ui::DrawText(kEmpty, ImVec2(area.GetCenter().x - width / 2, area.Min.y + 40 * s), ui::colour::kTextMuted,
                     app.Text(211));
        return;
    }
    ui::BeginScrollArea("##profile_game_list", area);
    ImGuiWindow* region = ImGui::GetCurrentWindow();
    // Leaves 4 units free on each side, and a further 14 when the region has a scrollbar, so the
    // cards do not run under it.
    const float usable = area.GetWidth() - 8 * s - (region->ScrollbarY ? 14 * s : 0);
    const int columns = GamePageColumns(usable, s);
    // Takes the 12-unit gaps out first and rounds down to keep the row within the width: at scale
    // 1, 1000 usable in 3 columns gives (1000 - 24) / 3, so 325 each.
    const float column_width = std::floor((usable - 12 * s * static_cast<float>(columns - 1)) / static_cast<float>(columns));
    // Cards are drawn at absolute screen positions, so the scroll offset has to be subtracted by
    // hand.
    const ImVec2 origin(region->Pos.x + 4 * s, region->Pos.y + 4 * s - region->Scroll.y);
    const bool newer = store.newer_schema;
    for (std::size_t j = 0; j < order.size(); ++j) {
        const std::size_t index = order[j];
        const Achievement& a = list.achievements[index];
        // Fills row by row. With 2 columns, j = 5 lands in column 1 of row 2, which starts 184
        // units down. Rows are 92 apart and cards 82 high, leaving a gap of 10.
        const float left = origin.x + static_cast<float>(static_cast<int>(j) % columns) * (column_width + 12 * s);
        const float top = origin.y + static_cast<float>(static_cast<int>(j) / columns) * 92 * s;
        const ShowcaseKey key{game.game.title_id, a.id};
        // Worked out per card inside the loop, so it sees a pin changed by an earlier card in this
        // frame. The title id is part of the key because the showcase belongs to the profile, not
        // to one game.
        const PinView pin = PinViewOf(profile->showcase, key, a.unlock_time != 0, newer);
        const ImRect card(left, top, left + column_width, top + 82 * s);
        // The card only reports the request, and does so only when its star is enabled. The change
        // is made in the stored profile and saved at once; this card's star shows it from the next
        // frame.
        if (ProfileAchievementCard(app, card, a, ProfileAchievementIcon(game, index), pin.pinned, pin.star_enabled)) {
            TogglePin(profile->showcase, key);
            store.SaveProfile(*profile);
        }
    }
    // Rounds up so a part-filled last row counts: 7 cards in 2 columns make (7 + 1) / 2 = 4 rows.
    const int rows = (static_cast<int>(order.size()) + columns - 1) / columns;
    ImGui::SetCursorScreenPos(ImVec2(region->Pos.x, region->Pos.y - region->Scroll.y));
    // Tells ImGui how tall the content is, since the hand-placed cards do not define the scroll
    // range themselves. For 4 rows, 4 * 92 - 2 = 366: four cards of 82, three gaps of 10 and a
    // margin of 4 above and below.
    ImGui::Dummy(ImVec2(usable, static_cast<float>(rows) * 92 * s - 2 * s));
    ui::EndScrollArea();
}

bool ProfilesState::ProfileAchievementCard(App& app, const ImRect& rect, const Achievement& achievement, TextureId icon,
                                           bool pinned, bool star_enabled) {
    const float s = ui::Scale();
    const bool unlocked = achievement.unlock_time != 0;
    const bool secret = !(achievement.flags & kShowsWhileLocked);
    // Secret stays true after unlocking and then only adds a tag; hidden also requires the
    // achievement to be locked, and is what replaces the title, the text and the icon's look.
    const bool hidden = !unlocked && secret;
    // The achievement's id, not its position, identifies the widgets, so they keep their identity
    // when the filter moves the card.
    ImGui::PushID(static_cast<int>(achievement.id));
    const float middle = rect.GetCenter().y;
    const ImRect star(rect.Max.x - 14 * s - 38 * s, middle - 19 * s, rect.Max.x - 14 * s, middle + 19 * s);
    // The star lies inside the card's rectangle and is submitted first, as ImGui by default gives
    // the mouse to the earlier of two overlapping items. Navigation skips it and stops on the card
    // instead.
    ui::BeginNoNavigation();
    const ui::ItemFlags star_flags = ui::Interact("star", star, star_enabled);
    ui::EndNoNavigation();
    // Enabled even when the star is not, so navigation can still reach and scroll to every card;
    // the return value filters out presses that may not pin.
    const ui::ItemFlags flags = ui::Interact("card", rect, true);
    ImGui::PopID();

    ui::FillRect(rect, (flags & ui::kItemHovered) ? ui::Lighten(kPanelFill) : kPanelFill, 10);
    ui::StrokeRect(rect, kPanelOutline, 10, 1);
    if (flags & ui::kItemFocused) ui::FocusRing(rect, 10);
    const float icon_top = middle - 24 * s;
    ui::DrawAchievementIcon(icon, ImRect(rect.Min.x + 14 * s, icon_top, rect.Min.x + 62 * s, icon_top + 48 * s),
                            unlocked, hidden);

    ImDrawList* draw = ImGui::GetWindowDrawList();
    const ImVec2 centre = star.GetCenter();
    if (pinned) {
        draw->AddCircleFilled(centre, 19 * s, ui::ScaleAlpha(ui::colour::kAccent, 0.15f), 48);
        draw->AddCircle(centre, 18.5f * s, ui::colour::kAccent, 48, 1 * s);
    } else {
        draw->AddCircleFilled(centre, 19 * s, (star_flags & ui::kItemHovered) ? ui::Lighten(kDarkFill) : kDarkFill, 48);
        draw->AddCircle(centre, 18.5f * s, kDarkOutline, 48, 1 * s);
    }
    // Pinned is tested before enabled, so a pinned star keeps the accent colour even when it
    // cannot be changed.
    const ui::Colour star_colour = pinned         ? ui::colour::kAccent
                                   : star_enabled ? ui::colour::kTextSecondary
                                                  : ui::ScaleAlpha(ui::colour::kTextFaint, 0.5f);
    ui::DrawIconPath(kStar, ImVec2(centre.x - 9 * s, centre.y - 9 * s), 18, star_colour, pinned ? 3.0f : 1.8f);

    const std::string score = std::to_string(achievement.gamerscore) + " G";
    const float score_width = ui::MeasureText(kScore, score).x;
    const float score_left = star.Min.x - 14 * s - score_width;
    ui::DrawText(kScore, ImVec2(score_left, middle - ui::LineHeight(kScore) / 2),
                 unlocked ? ui::colour::kAccent : kLockedScore, score);

    // The text gets whatever lies between the icon and the score, which was itself placed
    // leftwards from the star. Long scores therefore shorten the title and description.
    const float column_left = rect.Min.x + 62 * s + 14 * s;
    const float column = score_left - 14 * s - column_left;
    const std::string title = hidden ? std::string(app.Text(209)) : achievement.label;
    const std::string text = hidden     ? std::string(app.Text(210))
                             : unlocked ? achievement.description
                                        : achievement.unachieved_description;
    std::string status;
    if (unlocked) {
        const std::string date = FormatDate(achievement.unlock_time, app.language());
        // An unlock time that yields no date still counts as unlocked and gets the text without
        // one.
        status = date.empty() ? std::string(app.Text(205)) : FillText(app.Text(356), {date});
    } else {
        status = app.Text(206);
    }
    const float block = ui::LineHeight(kCardTitle) + ui::LineHeight(kCardText) + ui::LineHeight(kStatus);
    const float top = middle - block / 2;
    const std::string shown_title = ui::Ellipsize(kCardTitle, title, column);
    ui::DrawText(kCardTitle, ImVec2(column_left, top), ui::colour::kText, shown_title);
    if (unlocked && secret) {
        const std::string tag = ui::ToUpper(app.Text(399));
        const float tag_left = column_left + ui::MeasureText(kCardTitle, shown_title).x + 8 * s;
        const float tag_width = ui::MeasureText(kSecretTag, tag).x + 12 * s;
        // The tag is left out rather than cut. In a column of 300, a title 250 wide and a tag 50
        // wide need 250 + 8 + 50 = 308, so no tag is drawn.
        if (tag_left + tag_width <= column_left + column) {
            const float line_middle = top + ui::LineHeight(kCardTitle) / 2;
            const ImRect box(tag_left, line_middle - 8 * s, tag_left + tag_width, line_middle + 8 * s);
            ui::FillRect(box, kSecretFill, 4);
            ui::DrawText(kSecretTag, ImVec2(box.Min.x + 6 * s, box.Min.y), kSecretInk, tag, box.GetHeight());
        }
    }
    const float text_top = top + ui::LineHeight(kCardTitle);
    ui::DrawText(kCardText, ImVec2(column_left, text_top), ui::colour::kTextMuted, ui::Ellipsize(kCardText, text, column));
    ui::DrawText(kStatus, ImVec2(column_left, text_top + ui::LineHeight(kCardText)),
                 unlocked ? ui::colour::kGreen : kLockedStatus, ui::Ellipsize(kStatus, status, column));

    // A mouse click on the card's body is ignored; only a press made through navigation stands in
    // for the star.
    const bool by_navigation = (flags & ui::kItemPressed) && ui::ActivatedByNavigation();
    return star_enabled && ((star_flags & ui::kItemPressed) || by_navigation);
}

}  // namespace launcher
