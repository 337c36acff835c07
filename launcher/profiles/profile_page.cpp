// The Profile page: the header card of the profile in use (avatar, name, motto, level and its bar),
// the two section pills and "Edit profile", and under it the Summary or My games, the grid of the
// games the profile has met in any of the maker's launchers. It only reads.
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <string>

#include "launcher/profiles/avatars.h"
#include "launcher/profiles/play_session.h"
#include "launcher/profiles/profile_page_style.h"
#include "launcher/profiles/profile_views.h"
#include "launcher/profiles/profile_operations.h"
#include "launcher/shell/app.h"
#include "launcher/ui/colours.h"
#include "launcher/ui/hints.h"
#include "launcher/ui/interact.h"
#include "launcher/ui/shapes.h"
#include "launcher/ui/text.h"
#include "launcher/ui/widgets.h"

namespace launcher {
namespace {

using namespace profile_style;

// Draws the profile page anew on each call and turns clicks on it into changes of state or page.
// ProfilePage lays the header out from the right: the edit button fixes where the two pills end,
// and the pills fix how much width the name, motto and level get. The rectangle below goes to the
// grid of games or to the summary, by the value of `view`. The grid reads `games` and stores the
// picked index in `selected_game` before it changes page. Positions are logical pixels times
// ui::Scale(), while corner radii and icon sizes are handed over unscaled.
constexpr ui::TextStyle kPill{ui::Font::kOswaldSemiBold, 17, 0.04f};
constexpr ui::TextStyle kName{ui::Font::kOswaldBold, 34, 0};
constexpr ui::TextStyle kMotto{ui::Font::kSourceSansRegular, 14, 0};
constexpr ui::TextStyle kBadge{ui::Font::kSourceSansBold, 13, 0.06f};
constexpr ui::TextStyle kPoints{ui::Font::kSourceSansRegular, 13, 0};
constexpr ui::TextStyle kEmpty{ui::Font::kSourceSansRegular, 15, 0};
constexpr ui::TextStyle kCardBadge{ui::Font::kSourceSansBold, 11, 0.08f};
constexpr ui::TextStyle kGameTitle{ui::Font::kOswaldBold, 22, 0.02f};
constexpr ui::TextStyle kPlayLine{ui::Font::kSourceSansRegular, 13, 0};
constexpr ui::TextStyle kRowLabel{ui::Font::kSourceSansRegular, 14, 0};
constexpr ui::TextStyle kRowValue{ui::Font::kSourceSansBold, 14, 0};
constexpr ui::TextStyle kButtonText{ui::Font::kSourceSansBold, 15, 0};

const ui::HintButtonStyle kEditButton{1, 'Y', {ui::Font::kSourceSansSemiBold, 15, 0}, 46, 16, 23, 22, 8};

// A label on the left of the row and its value right-aligned, both on one line.
void LabelledRow(float left, float right, float top, const char* label, const std::string& value,
                 ui::Colour value_colour) {
    ui::DrawText(kRowLabel, ImVec2(left, top), ui::colour::kTextSecondary, label);
    // The value has no fixed column: its left edge is `right` less its own measured width, so
    // values of different lengths end on the same line.
    ui::DrawText(kRowValue, ImVec2(right - ui::MeasureText(kRowValue, value).x, top), value_colour, value);
}

// One of the card's two buttons, its label centred; the colours by whether it is the accent one.
bool CardButton(const char* id, const ImRect& rect, const std::string& label, bool enabled, bool accent) {
    // The hit test comes first because the fill, the focus ring and the returned press are all
    // read from its flags.
    const ui::ItemFlags flags = ui::Interact(id, rect, enabled);
    const bool hovered = (flags & ui::kItemHovered) != 0;
    const ui::Colour fill = accent ? ui::colour::kAccent : kDarkFill;
    ui::FillRect(rect, hovered ? ui::Lighten(fill) : fill, 10);
    if (!accent) ui::StrokeRect(rect, kDarkOutline, 10, 1);
    // The accent case is tested first, so `enabled` changes the ink of a dark button but not of an
    // accent one. In the grid the accent button belongs to this game, and that one is enabled
    // there in any case.
    const ui::Colour ink = accent ? ui::colour::kInkOnAccent : enabled ? ui::colour::kText : ui::colour::kTextFaint;
    // Cutting to the width less 16 keeps 8 logical pixels free on each side once the label is
    // centred. The cut text, not the full label, must be measured for the centring.
    const std::string shown = ui::Ellipsize(kButtonText, label, rect.GetWidth() - 16 * ui::Scale());
    ui::DrawText(kButtonText, ImVec2(rect.GetCenter().x - ui::MeasureText(kButtonText, shown).x / 2, rect.Min.y), ink,
                 shown, rect.GetHeight());
    if (flags & ui::kItemFocused) ui::FocusRing(rect, 10);
    return (flags & ui::kItemPressed) != 0;
}

}  // namespace

// Draws the header and then one section, in an order the layout needs: each step uses an edge that
// the step before it worked out. It returns early when there is no current profile or when editing
// starts, and then nothing further down is drawn in this call.
void ProfilesState::ProfilePage(App& app, const ImRect& content) {
    const Profile* found = store.Current();
    // Without a current profile there is nothing to show, so control goes to the play page before
    // the pointer is dereferenced below.
    if (!found) {
        app.GoToPage(kPlayPage, false);
        return;
    }
    const Profile& profile = *found;
    const float s = ui::Scale();
    const ImRect header(content.Min.x + 40 * s, content.Min.y + 24 * s, content.Max.x - 40 * s,
                        content.Min.y + (24 + 112) * s);
    ui::FillRect(header, kPanelFill, 14);
    ui::StrokeRect(header, kPanelOutline, 14, 1);
    const float middle = header.GetCenter().y;
    // The size 80 is passed in logical pixels but the position is already scaled. Going up by 40,
    // half the size, centres the avatar on the header's middle.
    ui::DrawAvatar(ImVec2(header.Min.x + 20 * s, middle - 40 * s), 80, profile.avatar, AvatarTexture(profile),
                   profile.color);

    const std::string edit_label = app.Text(344);
    // The button's left edge is found from its measured width, so a longer translation moves the
    // pills and narrows the name's room instead of running out of the header.
    const float edit_left = header.Max.x - 24 * s - ui::HintButtonWidth(kEditButton, edit_label);
    // Made from the same label that the button gets below, and outside any PushID. If the two
    // labels or the ID levels differed, the app would be given an id that belongs to no item here.
    const ImGuiID edit_id = ImGui::GetID("##profile_edit");
    app.SetFirstItem(edit_id);
    // R (the button's own glyph, and the footer's) edits as a click does.
    const bool edit_key = !store.newer_schema && !ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId) &&
                          ui::HintPressed(ui::Hint::kNorth);
    // The button stands before the key in the condition on purpose: `||` skips its right side, so
    // with the key first the button would not be drawn in the frame the key is pressed. The key
    // has its own test for a newer schema because the disabled state covers just the button.
    if ((ui::HintButton("##profile_edit", ImVec2(edit_left, middle - 23 * s), kEditButton, edit_label,
                        !store.newer_schema) &
         ui::kItemPressed) ||
        edit_key) {
        OpenProfileEdit(app);
        return;
    }
    float pill_right = edit_left - 20 * s;
    // Runs from right to left, so section 1 takes the place next to the edit button and section 0
    // the one left of it.
    for (int section : {1, 0}) {
        const std::string label = ui::ToUpper(app.Text(section == 1 ? 343 : 342));
        const float width = ui::MeasureText(kPill, label).x + 40 * s;
        const ImRect pill(pill_right - width, middle - 23 * s, pill_right, middle + 23 * s);
        // Both pills use the label "##section"; the pushed number keeps their ids apart.
        ImGui::PushID(section);
        const ui::ItemFlags flags = ui::Interact("##section", pill, true);
        ImGui::PopID();
        // Any `view` other than 0 counts as section 1, the same test that picks the section at the
        // end of the method.
        const bool shown = (view != 0) == (section == 1);
        const ui::Colour fill = shown ? ui::colour::kAccent : kDarkFill;
        ui::FillRect(pill, (flags & ui::kItemHovered) ? ui::Lighten(fill) : fill, 23);
        if (!shown) ui::StrokeRect(pill, kDarkOutline, 23, 1);
        ui::DrawText(kPill, ImVec2(pill.Min.x + 20 * s, pill.Min.y), shown ? ui::colour::kInkOnAccent : ui::colour::kText,
                     label, pill.GetHeight());
        if (flags & ui::kItemFocused) ui::FocusRing(pill, 23);
        // The section drawn below follows the new value in this same call, while this pill's
        // colours were chosen above and follow on the next one.
        if (flags & ui::kItemPressed) view = section;
        pill_right = pill.Min.x - 8 * s;
    }

    // The name and level block, centred on the header's middle.
    const float x = header.Min.x + (20 + 80 + 20) * s;
    // After the loop `pill_right` lies 8 left of the leftmost pill, and a further 16 is kept free
    // before the name's room ends.
    const float available = pill_right - 16 * s - x;
    const float name_line = ui::LineHeight(kName);
    // The name's line box counts 8 less than its height, 4 at the top and 4 at the bottom, so that
    // the visible letters are centred rather than the box. With a line of 50 at scale 1 the block
    // is 50 - 8 + 4 + 24 = 70: the name starts 39 above the middle, and the badge runs from 11 to
    // 35 below it.
    const float block = name_line - 8 * s + 4 * s + 24 * s;
    const float block_top = middle - block / 2;
    const float name_top = block_top - 4 * s;
    const std::string name = ui::Ellipsize(kName, ui::ToUpper(profile.name), available);
    ui::DrawText(kName, ImVec2(x, name_top), ui::colour::kText, name);
    const float name_width = ui::MeasureText(kName, name).x;
    // The motto needs more than the 12 pixel gap after the name; with a long name it is left out
    // altogether.
    if (!profile.motto.empty() && available > name_width + 12 * s) {
        // Adding the name's baseline and taking off the motto's puts both texts on one baseline
        // despite their different sizes.
        const float motto_top = name_top + ui::Baseline(kName) - ui::Baseline(kMotto);
        ui::DrawText(kMotto, ImVec2(x + name_width + 12 * s, motto_top), ui::colour::kTextMuted,
                     ui::Ellipsize(kMotto, profile.motto, available - name_width - 12 * s));
    }
    const LevelView level = LevelOf(ProfileTotals().earned);
    const std::string badge = ui::ToUpper(LevelText(app.texts(), level.level));
    const float badge_top = block_top + name_line - 8 * s + 4 * s;
    const ImRect box(x, badge_top, x + ui::MeasureText(kBadge, badge).x + 20 * s, badge_top + 24 * s);
    ui::FillRect(box, ui::colour::kAccent, 4);
    ui::DrawText(kBadge, ImVec2(box.Min.x + 10 * s, box.Min.y), ui::colour::kInkOnAccent, badge, box.GetHeight());
    // The 120 keeps room for the two gaps of 12 and the points text. With 500 available and a
    // badge of 80 at scale 1, 300 is left and the bar stops at 220; when little is left the lower
    // bound of 60 holds.
    const float bar_width = std::clamp(available - box.GetWidth() - 120 * s, 60 * s, 220 * s);
    const float bar_left = box.Max.x + 12 * s;
    const float row_middle = box.GetCenter().y;
    ui::ProgressBar(ImRect(bar_left, row_middle - 4 * s, bar_left + bar_width, row_middle + 4 * s), level.fraction,
                    kTrack, ui::colour::kAccent);
    ui::DrawText(kPoints, ImVec2(bar_left + bar_width + 12 * s, box.Min.y), ui::colour::kTextMuted, level.points_text,
                 box.GetHeight());

    const ImRect section(header.Min.x, header.Max.y + 16 * s, header.Max.x, content.Max.y - 20 * s);
    if (view != 0) {
        ProfileGamesSection(app, section);
    } else {
        ProfileSummarySection(app, section);
    }
}

// Lays the games out three to a row inside a scroll area. Inside a card the title, play line, ring
// and rows run down from the top, each placed by the height of the one before, while the buttons
// are fixed to the card's bottom edge.
void ProfilesState::ProfileGamesSection(App& app, const ImRect& section) {
    const float s = ui::Scale();
    // Returns before the scroll area is begun, so no End is owed. It also means there is at least
    // one row when the content height is worked out below.
    if (games.empty()) {
        ui::DrawWrappedText(kEmpty, section.Min, section.GetWidth(), 1.5f, ui::colour::kTextMuted, app.Text(355));
        return;
    }
    ui::BeginScrollArea("##profile_games", section);
    ImGuiWindow* area = ImGui::GetCurrentWindow();
    // A visible scrollbar takes 14 off the width shared by the columns, so the third card does not
    // run under it.
    const float inner = section.GetWidth() - (area->ScrollbarY ? 14 * s : 0);
    const float card_width = (inner - 2 * 16 * s) / 3;
    // A card fills the section's height, so one row needs no scrolling, but it does not shrink
    // below 400 logical pixels; in a lower section the area scrolls.
    const float card_height = std::max(section.GetHeight(), 400 * s);
    // Cards are drawn in screen coordinates, so the scroll offset has to be taken off here;
    // without it they would stand still while the area scrolls.
    const ImVec2 origin(area->Pos.x, area->Pos.y - area->Scroll.y);
    const TextureId picture = app.achievements.title_texture;
    for (std::size_t i = 0; i < games.size(); ++i) {
        ProfileGame& game = games[i];
        const AchievementList& list = game.list;
        const bool present = list.list_read;
        const ui::Colour c = GameColour(game.game.accent);
        // The index gives the column by remainder and the row by division: game 4 lands in column
        // 1 of row 1, both counted from 0.
        const float left = origin.x + static_cast<float>(i % 3) * (card_width + 16 * s);
        const float top = origin.y + static_cast<float>(i / 3) * (card_height + 16 * s);
        const ImRect card(left, top, left + card_width, top + card_height);
        ui::FillRect(card, kPanelFill, 14);
        ui::StrokeRect(card, game.is_this_game ? ui::ScaleAlpha(c, 0.5f) : kPanelOutline, 14, 1);
        const ImRect band(card.Min, ImVec2(card.Max.x, card.Min.y + 132 * s));
        ui::FillRect(band, ui::ScaleAlpha(c, 0.18f), 14, 16 | 32);
        ui::DrawGameIcon(ImVec2(band.GetCenter().x - 36 * s, band.GetCenter().y - 36 * s), 72, game, picture);
        if (game.is_this_game) {
            const std::string badge = ui::ToUpper(app.Text(494));
            const ImRect box(card.Min.x + 12 * s, card.Min.y + 12 * s,
                             card.Min.x + 12 * s + ui::MeasureText(kCardBadge, badge).x + 16 * s,
                             card.Min.y + 12 * s + ui::LineHeight(kCardBadge) + 6 * s);
            ui::FillRect(box, c, 4);
            ui::DrawText(kCardBadge, ImVec2(box.Min.x + 8 * s, box.Min.y), ui::colour::kInkOnAccent, badge,
                         box.GetHeight());
        }
        const float text_left = card.Min.x + 20 * s;
        const float text_width = card_width - 40 * s;
        const float title_top = band.Max.y + 18 * s;
        const float title_height = ui::DrawWrappedText(kGameTitle, ImVec2(text_left, title_top), text_width, 1.1f,
                                                       ui::colour::kText, ui::ToUpper(game.game.name));
        // A game without a play session under this profile says so, as the summary's totals do: the
        // day its launcher last recorded it is no day it was played.
        std::string play_line = app.Text(384);
        if (game.play_time.last != 0) {
            // Both parts are cut on their own before they are joined, so a long play time cannot
            // use up the room of the last day. The joined line is then shortened to the card's
            // width when it is drawn.
            std::string played = FillText(app.Text(371), {FormatPlayTime(game.play_time.seconds, app.language())});
            CutToWholeCharacters(played, 63);
            std::string last =
                FillText(app.Text(348), {CapitalizeFirst(FormatLastPlayed(game.play_time.last, app.language()))});
            CutToWholeCharacters(last, 95);
            play_line = played + " · " + last;
        }
        const float play_top = title_top + title_height + 4 * s;
        ui::DrawText(kPlayLine, ImVec2(text_left, play_top), ui::colour::kTextMuted,
                     ui::Ellipsize(kPlayLine, play_line, text_width));

        const float ring_top = play_top + ui::LineHeight(kPlayLine) + 16 * s;
        CompletionRing(ImVec2(card.Min.x + 50 * s, ring_top + 30 * s), GameCompletion(game), c);
        const float rows_left = card.Min.x + 100 * s;
        const float rows_right = card.Max.x - 20 * s;
        const float line = ui::LineHeight(kRowLabel);
        // When the list was not read, the counts and scores are shown as 0 rather than taken from
        // it.
        const std::size_t count = present ? list.achievements.size() : 0;
        const std::uint32_t unlocked = present ? list.unlocked_count : 0;
        LabelledRow(rows_left, rows_right, ring_top - 4 * s, app.Text(1),
                    std::to_string(unlocked) + " / " + std::to_string(count), ui::colour::kText);
        const float bar_top = ring_top - 4 * s + line + 4 * s;
        // A game with no achievements gets an empty bar instead of a division by zero; 12 of 48
        // gives 0.25.
        ui::ProgressBar(ImRect(rows_left, bar_top, rows_right, bar_top + 6 * s),
                        count == 0 ? 0.0f : static_cast<float>(unlocked) / static_cast<float>(count), kTrack, c);
        LabelledRow(rows_left, rows_right, ring_top + line + 16 * s, "Gamerscore",
                    std::to_string(present ? list.earned_gamerscore : 0) + " / " +
                        std::to_string(present ? list.total_gamerscore : 0) + " G",
                    c);

        // The inner margins of 20 and the gap of 10 come off first: a card 340 wide at scale 1
        // gives two buttons of 145.
        const float button_width = (card_width - 40 * s - 10 * s) / 2;
        const float button_top = card.Max.y - 20 * s - 46 * s;
        const ImRect see(text_left, button_top, text_left + button_width, button_top + 46 * s);
        const ImRect play(see.Max.x + 10 * s, button_top, see.Max.x + 10 * s + button_width, button_top + 46 * s);
        // The cards repeat the labels "##see" and "##play", so the index has to be part of their
        // ids.
        ImGui::PushID(static_cast<int>(i));
        const bool see_pressed = CardButton("##see", see, app.Text(20), present, false);
        const bool playable = game.is_this_game || game.launcher_exists;
        // Three cases: this game, another game whose launcher exists, and one whose launcher does
        // not, which also has its button disabled.
        const std::string play_label = app.Text(game.is_this_game ? 370 : game.launcher_exists ? 495 : 496);
        const bool play_pressed = CardButton("##play", play, play_label, playable, game.is_this_game);
        ImGui::PopID();
        // A click on the card outside its buttons opens the game as "See achievements" does.
        const ImGuiIO& io = ImGui::GetIO();
        // Both the press and the release must lie on the card and off both buttons. A drag from a
        // button onto the card therefore does nothing, and neither does a click on a disabled
        // button. The hover test drops clicks that land in another window or outside the scroll
        // area.
        const bool card_clicked = present && ImGui::IsWindowHovered() && ImGui::IsMouseReleased(ImGuiMouseButton_Left) &&
                                  card.Contains(io.MousePos) && card.Contains(io.MouseClickedPos[0]) &&
                                  !see.Contains(io.MousePos) && !play.Contains(io.MousePos) &&
                                  !see.Contains(io.MouseClickedPos[0]) && !play.Contains(io.MouseClickedPos[0]);
        if (see_pressed || card_clicked) {
            // The index is stored before the page changes, so the game page finds the right game
            // chosen.
            selected_game = i;
            app.GoToPage(kProfileGamePage, true);
        } else if (play_pressed) {
            StartOtherLauncher(app, game);
        }
    }
    // Rounds up to whole rows: 3 games give 1 and 4 give 2.
    const std::size_t rows = (games.size() + 2) / 3;
    ImGui::SetCursorScreenPos(origin);
    // Reserves the size of the whole grid so that the area knows how far it can scroll. The gap
    // after the last row is taken off again: two rows of 400 at scale 1 make 816.
    ImGui::Dummy(ImVec2(inner, static_cast<float>(rows) * (card_height + 16 * s) - 16 * s));
    ui::EndScrollArea();
}

}  // namespace launcher
