// The Achievements page: the title row with the summary and the filter pills, the card grid of the
// visible achievements, and the detail panel of the selected one. Secret achievements stay hidden
// until unlocked or revealed. It only reads the list; the filter, selection and revealed set are the
// page's state in the App.
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "launcher/shell/app.h"
#include "launcher/shell/text_ids.h"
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

constexpr ui::Colour kPanelFill = 0xed151212;
constexpr ui::Colour kDarkFill = 0xb30d0a0a;
constexpr ui::Colour kSecretText = 0xfff2c3cf;
// The same colour as kRevealFill at a low alpha: the top byte is the alpha, here 0x29 (41 of 255)
// against 0xff.
constexpr ui::Colour kSecretChipFill = 0x29e8a8b8;
constexpr ui::Colour kRevealFill = 0xffe8a8b8;
constexpr ui::Colour kRevealInk = 0xff30141b;
constexpr ui::Colour kLockedScore = 0xff8a8080;
// A bit in Achievement::flags. When it is clear the achievement is secret, so the tests on this
// page are written with a negation.
constexpr std::uint32_t kShowsWhileLocked = 8;

constexpr ui::TextStyle kTitle{ui::Font::kOswaldBold, 40, 0};
constexpr ui::TextStyle kSummaryNumber{ui::Font::kOswaldBold, 22, 0};
constexpr ui::TextStyle kSummaryText{ui::Font::kSourceSansRegular, 14, 0};
constexpr ui::TextStyle kPillText{ui::Font::kSourceSansBold, 14, 0};
constexpr ui::TextStyle kEmptyTitle{ui::Font::kSourceSansSemiBold, 18, 0};
constexpr ui::TextStyle kEmptyText{ui::Font::kSourceSansRegular, 15, 0};
constexpr ui::TextStyle kCardName{ui::Font::kSourceSansSemiBold, 15, 0};
constexpr ui::TextStyle kCardScore{ui::Font::kOswaldBold, 17, 0};
constexpr ui::TextStyle kChipText{ui::Font::kSourceSansBold, 11, 0.06f};
constexpr ui::TextStyle kStatusWord{ui::Font::kSourceSansBold, 12, 0.12f};
constexpr ui::TextStyle kDetailName{ui::Font::kOswaldBold, 28, 0};
constexpr ui::TextStyle kDetailText{ui::Font::kSourceSansRegular, 16, 0};
constexpr ui::TextStyle kRevealText{ui::Font::kSourceSansBold, 15, 0};
constexpr ui::TextStyle kRevealNote{ui::Font::kSourceSansRegular, 13, 0};
constexpr ui::TextStyle kDateLine{ui::Font::kSourceSansBold, 14, 0};
constexpr ui::TextStyle kDetailScore{ui::Font::kOswaldBold, 30, 0};

// The chip of a secret achievement with its left edge at x, centred on the line at `middle`.
void SecretChip(float x, float middle, const std::string& text) {
    const float s = ui::Scale();
    // 7 of padding on each side of the text and a height of 19, all times the interface scale.
    const ImRect chip(x, middle - 9.5f * s, x + ui::MeasureText(kChipText, text).x + 14 * s, middle + 9.5f * s);
    ui::FillRect(chip, kSecretChipFill, 4);
    ui::DrawText(kChipText, ImVec2(chip.Min.x + 7 * s, chip.Min.y), kSecretText, text, chip.GetHeight());
}

// The visible indices: the filter's achievements in file order, the unlocked ones first.
std::vector<std::uint64_t> VisibleAchievements(const std::vector<Achievement>& list, int filter) {
    // Holds indices into the full list, not copies, because `selected` and Icon() use the same
    // numbering.
    std::vector<std::uint64_t> visible;
    for (std::uint64_t i = 0; i < list.size(); ++i) {
        const bool unlocked = list[i].unlock_time != 0;
        if (filter == 0 || (filter == 1 && unlocked) || (filter == 2 && !unlocked)) visible.push_back(i);
    }
    // Stable, so both groups keep file order: with only 1 and 3 unlocked among 0 to 3, the result
    // is 1, 3, 0, 2.
    std::stable_partition(visible.begin(), visible.end(), [&](std::uint64_t i) { return list[i].unlock_time != 0; });
    return visible;
}

}  // namespace

bool AchievementsState::Hidden(const Achievement& a) const {
    // Unlocking ends the hiding by itself, whether or not the id was ever revealed.
    return a.unlock_time == 0 && !(a.flags & kShowsWhileLocked) && !revealed.count(a.id);
}

// Runs the page for one frame, and the order matters: input on the pills may change the filter,
// the visible list is built from it, the selection is corrected against that list, the grid may
// move the selection, and the detail panel comes last so that it shows the result in the same
// frame.
void AchievementsState::Draw(App& app, const ImRect& content) {
    const float s = ui::Scale();
    const float L = content.Min.x, T = content.Min.y, R = content.Max.x, B = content.Max.y;
    const std::string title = ui::ToUpper(app.Text(201));
    ui::DrawText(kTitle, ImVec2(L + 40 * s, T + 24 * s), ui::colour::kText, title, 40 * s);

    // DrawCardGrid and DrawDetail dereference `list` without a test of their own, so this branch
    // has to return before them.
    if (!list || list->achievements.empty()) {
        // A game that failed to write the list says so here, not "play once", which would promise a list.
        // Nor does a title without achievements promise that playing brings some.
        const std::string explanation_text =
            !list && request_failure_code
                ? FillText(ExtraTexts(app.language())[kExtraListNotWritten], {std::to_string(*request_failure_code)})
            : title_has_none ? std::string(ExtraTexts(app.language())[kExtraTitleHasNoAchievements])
                             : std::string(app.Text(208));
        const std::string empty_title =
            title_has_none ? ExtraTexts(app.language())[kExtraNoAchievementsTitle] : app.Text(207);
        // Only measures: the returned height sizes the panel before anything is drawn. Width,
        // style and line spacing must match the drawing call below, or the text would not fit its
        // panel.
        const float explanation =
            ui::DrawWrappedText(kEmptyText, ImVec2(), 520 * s, 1.5f, 0, explanation_text, false);
        // From the top: 48 margin, 64 icon square, 20 gap, one title line, 8 gap, the explanation
        // and 48 margin.
        const float height = (48 + 64 + 20 + 8 + 48) * s + ui::LineHeight(kEmptyTitle) + explanation;
        const ImRect panel(L + 40 * s, T + 82 * s, R - 40 * s, T + 82 * s + height);
        ui::FillRect(panel, kPanelFill, 14);
        ui::StrokeRect(panel, 0x14ffffff, 14, 1);
        const float cx = (panel.Min.x + panel.Max.x) / 2;
        const ImRect square(cx - 32 * s, panel.Min.y + 48 * s, cx + 32 * s, panel.Min.y + 112 * s);
        ui::FillRect(square, 0xff231530, 12);
        // An inset of 17 on both sides of a 30 icon fills the 64 square.
        ui::DrawIcon(ui::Icon::kTrophy, ImVec2(square.Min.x + 17 * s, square.Min.y + 17 * s), 30, ui::colour::kAccent,
                     1.8f);
        const float title_top = square.Max.y + 20 * s;
        ui::DrawWrappedText(kEmptyTitle, ImVec2(panel.Min.x, title_top), panel.GetWidth(), 1, ui::colour::kText,
                            empty_title, true, 0.5f);
        ui::DrawWrappedText(kEmptyText, ImVec2(cx - 260 * s, title_top + ui::LineHeight(kEmptyTitle) + 8 * s), 520 * s,
                            1.5f, ui::colour::kTextMuted, explanation_text, true, 0.5f);
        return;
    }
    // Shadows the member: from here on `list` is the achievement list itself and no longer needs a
    // null test.
    AchievementList& list = *this->list;
    const std::size_t total = list.achievements.size();

    // The summary on the title row.
    const float middle = T + 44 * s;
    // x is the pen of the whole summary; each piece drawn moves it right, so the calls below must
    // stay in reading order.
    float x = L + 40 * s + ui::MeasureText(kTitle, title).x + 28 * s;
    const float big_top = middle - ui::LineHeight(kSummaryNumber) / 2;
    // Puts both sizes on one baseline: if the large one lies 20 below its top and the small one
    // 13, the small text starts 7 lower.
    const float small_top = big_top + ui::Baseline(kSummaryNumber) - ui::Baseline(kSummaryText);
    const auto pair = [&](const std::string& number, ui::Colour colour, const std::string& rest) {
        ui::DrawText(kSummaryNumber, ImVec2(x, big_top), colour, number);
        x += ui::MeasureText(kSummaryNumber, number).x;
        ui::DrawText(kSummaryText, ImVec2(x, small_top), ui::colour::kTextSecondary, rest);
        x += ui::MeasureText(kSummaryText, rest).x + 16 * s;
    };
    pair(std::to_string(list.unlocked_count), ui::colour::kText, " / " + std::to_string(total));
    pair(std::to_string(list.earned_gamerscore), ui::colour::kAccent,
         " / " + std::to_string(list.total_gamerscore) + " G");
    // A list worth no gamerscore would divide by zero, so it shows an empty bar and 0 %.
    const float fraction = list.total_gamerscore == 0 ? 0.0f
                                                      : static_cast<float>(list.earned_gamerscore) /
                                                            static_cast<float>(list.total_gamerscore);
    ui::ProgressBar(ImRect(x, middle - 4 * s, x + 180 * s, middle + 4 * s), fraction, 0x1fffffff, ui::colour::kAccent);
    x += (180 + 16) * s;
    // The share of gamerscore, not of achievements, rounded to the nearest whole: 0.996 reads 100
    // %.
    const std::string percent = std::to_string(lroundf(fraction * 100)) + " %";
    ui::DrawText(kSummaryText, ImVec2(x, middle - ui::LineHeight(kSummaryText) / 2), ui::colour::kTextSecondary, percent);

    // The filter pills, right-aligned, with the X glyph before them.
    const bool popup = ImGui::IsPopupOpen(0u, ImGuiPopupFlags_AnyPopupId);
    const std::string pill_labels[3] = {app.Text(410), FillText(app.Text(202), {std::to_string(list.unlocked_count)}),
                                        FillText(app.Text(203), {std::to_string(total - list.unlocked_count)})};
    // 12 is the two gaps of 6 between three pills, and 32 below is the 16 of padding on each side,
    // so the last pill ends exactly 40 from the right edge.
    float pills_width = 12 * s;
    for (const std::string& label : pill_labels) pills_width += ui::MeasureText(kPillText, label).x + 32 * s;
    float pill_x = R - 40 * s - pills_width;
    const float glyph = ui::HintGlyphWidth(ui::Hint::kWest, 24);
    ui::DrawHintGlyph(ui::Hint::kWest, ImVec2(pill_x - 10 * s - glyph, T + 32 * s), 24, false);
    // Keeps the pills out of keyboard and controller navigation; the west button cycles the filter
    // instead. The flag must be popped after the loop, or the cards would lose navigation too.
    ImGui::PushItemFlag(ImGuiItemFlags_NoNav, true);
    for (int i = 0; i < 3; ++i) {
        const float width = ui::MeasureText(kPillText, pill_labels[i]).x + 32 * s;
        const ImRect pill(pill_x, T + 24 * s, pill_x + width, T + 64 * s);
        // The three pills share one label, so the index is what gives each its own ImGui id.
        ImGui::PushID(i);
        const ui::ItemFlags flags = ui::Interact("##filter", pill, true);
        ImGui::PopID();
        const bool current = filter == i;
        const ui::Colour fill = current ? ui::colour::kAccent : kDarkFill;
        ui::FillRect(pill, (flags & ui::kItemHovered) ? ui::Lighten(fill) : fill, 20);
        ui::StrokeRect(pill, current ? ui::colour::kAccent : 0x24ffffff, 20, 1);
        ui::DrawText(kPillText, ImVec2(pill.Min.x + 16 * s, pill.Min.y),
                     current ? ui::colour::kInkOnAccent : ui::colour::kTextSecondary, pill_labels[i], pill.GetHeight());
        // Set after this pill has been drawn, so its highlight follows in the next frame, while
        // the grid below already uses the new filter.
        if (flags & ui::kItemPressed) filter = i;
        pill_x += width + 6 * s;
    }
    ImGui::PopItemFlag();
    // Steps 0, 1, 2 and back to 0: all, unlocked, locked.
    if (!popup && ui::HintPressed(ui::Hint::kWest)) filter = (filter + 1) % 3;

    // Built only after both ways of changing the filter have run, so the cards match the choice
    // made in this frame.
    const std::vector<std::uint64_t> visible = VisibleAchievements(list.achievements, filter);
    // A selection that is filtered out falls back to the first visible card, and the focus goes with
    // it: a focus left on a hidden card would take the selection back once the card shows again.
    const bool fell_back = std::find(visible.begin(), visible.end(), selected) == visible.end();
    // Without a visible card it becomes 0, still a valid index because the list is not empty here.
    if (fell_back) selected = visible.empty() ? 0 : visible.front();

    // 360 wide and 40 from the right edge. The grid takes the rest less a gap of 24: a content
    // width of 1280 at scale 1 leaves it 816.
    const ImRect panel(R - 400 * s, T + 82 * s, R - 40 * s, B - 20 * s);
    DrawCardGrid(app, ImRect(L + 40 * s, T + 82 * s, panel.Min.x - 24 * s, B - 20 * s), visible, fell_back);
    DrawDetail(app, panel);
}

// Works in two passes over the visible cards: the first measures names to find the height and top
// of each row, the second handles input and draws. It writes `selected`, which DrawDetail reads
// afterwards.
void AchievementsState::DrawCardGrid(App& app, const ImRect& area, const std::vector<std::uint64_t>& visible,
                                     bool fell_back) {
    const float s = ui::Scale();
    const AchievementList& list = *this->list;
    if (visible.empty()) {
        const float width = ui::MeasureText(kEmptyText, app.Text(211)).x;
        ui::DrawText(kEmptyText, ImVec2((area.Min.x + area.Max.x - width) / 2, area.Min.y + 40 * s),
                     ui::colour::kTextMuted, app.Text(211));
    } else {
        ui::BeginScrollArea("##achievements", area);
        ImGuiWindow* region = ImGui::GetCurrentWindow();
        // Cards are placed in screen coordinates, so the scroll offset is taken off by hand. The
        // inset of 4 gives the outer cards room for the selection ring.
        const ImVec2 origin(region->Pos.x + 4 * s, region->Pos.y + 4 * s - region->Scroll.y);
        const float usable = area.GetWidth() - 8 * s - (region->ScrollbarY ? 12 * s : 0);
        // Four columns with three gaps of 12. A usable width of 808 at scale 1 gives (808 - 36) /
        // 4 = 193; rounding down keeps the fourth card inside.
        const float card_width = std::floor((usable - 36 * s) / 4);
        // A row of cards is as tall as its longest name needs: a name wraps within its card and the
        // score line moves down under it, never under the name's last line.
        const auto name_of = [&](const Achievement& a) { return Hidden(a) ? std::string(app.Text(209)) : a.label; };
        // Starts with 0 and gains one entry per row, so it is one longer than row_heights and its
        // last entry is the height of all rows.
        std::vector<float> row_tops(1, 0);
        std::vector<float> row_heights;
        for (std::size_t j = 0; j < visible.size(); j += 4) {
            float height = 150 * s;
            // The last row may hold fewer than four cards, hence the limit at the end of the list.
            for (std::size_t k = j; k < std::min(j + 4, visible.size()); ++k) {
                // Must use the same text, style, width and line spacing as the drawing call below,
                // or the row height would not suit the name.
                const float name = ui::DrawWrappedText(kCardName, ImVec2(), card_width - 28 * s, 1.25f, 0,
                                                       name_of(list.achievements[visible[k]]), false);
                // The name starts at 68, with 8 between it and the score and 14 below. At scale 1
                // a name 60 high and a score line of 25 need 175, more than the minimum of 150.
                height = std::max(height, (68 + 8 + 14) * s + name + ui::LineHeight(kCardScore));
            }
            row_heights.push_back(height);
            // Rows 150 and 175 high at scale 1 start at 0 and 162, and the final entry is 349.
            row_tops.push_back(row_tops.back() + height + 12 * s);
        }
        for (std::size_t j = 0; j < visible.size(); ++j) {
            const std::uint64_t index = visible[j];
            const Achievement& a = list.achievements[index];
            const bool unlocked = a.unlock_time != 0;
            const bool hidden = Hidden(a);
            // Fills row by row: j = 5 is the second column of the second row.
            const float cx = origin.x + static_cast<float>(j % 4) * (card_width + 12 * s);
            const float cy = origin.y + row_tops[j / 4];
            const float card_height = row_heights[j / 4];
            const ImRect card(cx, cy, cx + card_width, cy + card_height);
            // Keyed by the achievement's id, not its place in the grid, so a card keeps its ImGui
            // identity when the filter moves it.
            ImGui::PushID(static_cast<int>(a.id));
            // Taken inside the pushed scope, so that it is the id of this card and not one shared
            // by all.
            const ImGuiID card_id = ImGui::GetID("##card");
            const ui::ItemFlags flags = ui::Interact("##card", card, true);
            ImGui::PopID();
            // Focus alone selects, so moving through the cards with a controller updates the
            // detail panel without a press.
            if (flags & (ui::kItemPressed | ui::kItemFocused)) selected = index;
            const bool is_selected = selected == index;
            if (is_selected) {
                app.SetFirstItem(card_id);
                // Asked for only in the frame of the fallback; repeating it every frame would hold
                // the focus here. Passing the cursor's current visibility keeps it shown or hidden
                // as it was.
                if (fell_back) ui::RequestFocus(card_id, ui::NavigationCursorVisible());
            }
            ui::FillRect(card,
                         is_selected ? ui::ScaleAlpha(ui::colour::kAccent, 0.14f)
                                     : ((flags & ui::kItemHovered) ? ui::Lighten(kPanelFill) : kPanelFill),
                         10);
            ui::StrokeRect(card, 0x14ffffff, 10, 1);
            if (is_selected) {
                // Grown by 3.5 on each side, and the corner radius grows with it from 10 to 13.5,
                // so that the ring stays parallel to the card's edge.
                const ImRect ring(card.Min.x - 3.5f * s, card.Min.y - 3.5f * s, card.Max.x + 3.5f * s,
                                  card.Max.y + 3.5f * s);
                ImGui::GetWindowDrawList()->AddRect(ring.Min, ring.Max, ui::colour::kAccent, 13.5f * s, 0, 3 * s);
            } else if (flags & ui::kItemFocused) {
                ui::FocusRing(card, 10);
            }
            ui::DrawAchievementIcon(Icon(index), ImRect(cx + 14 * s, cy + 14 * s, cx + 58 * s, cy + 58 * s), unlocked,
                                    hidden);
            ui::DrawWrappedText(kCardName, ImVec2(cx + 14 * s, cy + 68 * s), card_width - 28 * s, 1.25f,
                                unlocked ? ui::colour::kText : ui::colour::kTextMuted, name_of(a));
            // Measured from the card's bottom, not from the name, so the scores of one row line up
            // whatever the length of the names.
            const float score_top = cy + card_height - 14 * s - ui::LineHeight(kCardScore);
            const float score_middle = score_top + ui::LineHeight(kCardScore) / 2;
            const std::string score = std::to_string(a.gamerscore) + " G";
            ui::DrawText(kCardScore, ImVec2(cx + 14 * s, score_top), unlocked ? ui::colour::kAccent : kLockedScore,
                         score);
            // Depends on the flag alone, so a secret achievement keeps its chip after it is
            // revealed or unlocked.
            if (!(a.flags & kShowsWhileLocked)) {
                SecretChip(cx + 14 * s + ui::MeasureText(kCardScore, score).x + 8 * s, score_middle,
                           ui::ToUpper(app.Text(399)));
            }
            if (unlocked) {
                // A 16 icon placed 30 from the right edge leaves the same margin of 14 as on the
                // left.
                ui::DrawIcon(ui::Icon::kCheck, ImVec2(card.Max.x - 30 * s, score_middle - 8 * s), 16,
                             ui::colour::kGreen, 2.6f);
            }
        }
        // The cards were placed by absolute position, so the cursor returns to the top of the
        // content and one dummy item spans the full height, which tells ImGui how far the area
        // scrolls.
        ImGui::SetCursorScreenPos(ImVec2(region->Pos.x, region->Pos.y - region->Scroll.y));
        ImGui::Dummy(ImVec2(usable, row_tops.back() + 8 * s));
        ui::EndScrollArea();
    }
}

// Draws the panel from top to bottom with y as the pen, then the date and score row from the
// panel's bottom edge. Needs a non-null list, which Draw has checked.
void AchievementsState::DrawDetail(App& app, const ImRect& panel) {
    const float s = ui::Scale();
    const bool popup = ImGui::IsPopupOpen(0u, ImGuiPopupFlags_AnyPopupId);
    const AchievementList& list = *this->list;
    const std::size_t total = list.achievements.size();
    ui::FillRect(panel, kPanelFill, 14);
    ui::StrokeRect(panel, 0x1affffff, 14, 1);
    // An index past the end leaves the panel empty instead of reading outside the list.
    if (selected >= total) return;
    const Achievement& a = list.achievements[selected];
    const bool unlocked = a.unlock_time != 0;
    // `secret` is a fixed trait of the achievement, while `hidden` is its present state: a secret
    // one that is revealed or unlocked is no longer hidden.
    const bool secret = !(a.flags & kShowsWhileLocked);
    const bool shown_revealed = revealed.count(a.id) != 0;
    const bool hidden = Hidden(a);
    const float left = panel.Min.x + 24 * s;
    const float right = panel.Max.x - 24 * s;
    const float width = right - left;
    float y = panel.Min.y + 24 * s;
    ui::DrawAchievementIcon(Icon(selected), ImRect(left, y, left + 96 * s, y + 96 * s), unlocked, hidden);
    y += (96 + 16) * s;
    const std::string status = ui::ToUpper(app.Text(hidden ? 399 : unlocked ? 205 : 206));
    // At least 19, the height of SecretChip, so that the chip fits on the line.
    const float status_line = std::max(ui::LineHeight(kStatusWord), 19 * s);
    ui::DrawText(kStatusWord, ImVec2(left, y), hidden ? kSecretText : unlocked ? ui::colour::kGreen : ui::colour::kTextMuted,
                 status, status_line);
    // While hidden, the status word is already text 399, and the chip would repeat it.
    if (secret && !hidden) {
        SecretChip(left + ui::MeasureText(kStatusWord, status).x + 8 * s, y + status_line / 2,
                   ui::ToUpper(app.Text(shown_revealed ? 400 : 399)));
    }
    y += status_line + 6 * s;
    y += ui::DrawWrappedText(kDetailName, ImVec2(left, y), width, 1.1f, ui::colour::kText,
                             hidden ? app.Text(209) : a.label);
    y += 16 * s;
    // Not every achievement has a text of its own for the locked state; the general description
    // then stands in.
    const std::string& locked_text = a.unachieved_description.empty() ? a.description : a.unachieved_description;
    // Revealing a locked secret shows the full description, as unlocking does; other locked
    // achievements show the locked text.
    const std::string description = hidden                         ? std::string(app.Text(405))
                                    : (unlocked || shown_revealed) ? a.description
                                                                   : locked_text;
    y += ui::DrawWrappedText(kDetailText, ImVec2(left, y), width, 1.5f, ui::colour::kTextSecondary, description);

    // Tests `secret` and not `hidden`, so the button stays after a reveal and can hide the
    // achievement again.
    if (!unlocked && secret) {
        y += 16 * s;
        const ImRect button(left, y, right, y + 46 * s);
        const ui::ItemFlags flags = ui::Interact("##reveal", button, true);
        const ui::Colour fill = shown_revealed ? kDarkFill : kRevealFill;
        ui::FillRect(button, (flags & ui::kItemHovered) ? ui::Lighten(fill) : fill, 10);
        ui::StrokeRect(button, shown_revealed ? 0x2effffff : kRevealFill, 10, 1);
        const char* label = app.Text(shown_revealed ? 402 : 401);
        const float glyph_width = ui::HintGlyphWidth(ui::Hint::kNorth, 24);
        const float label_width = ui::MeasureText(kRevealText, label).x;
        // Centres the glyph, the gap of 10 and the label as one group.
        const float start = (left + right - glyph_width - 10 * s - label_width) / 2;
        ui::DrawHintGlyph(ui::Hint::kNorth, ImVec2(start, y + 11 * s), 24, false);
        ui::DrawText(kRevealText, ImVec2(start + glyph_width + 10 * s, y),
                     shown_revealed ? ui::colour::kText : kRevealInk, label, 46 * s);
        if (flags & ui::kItemFocused) ui::FocusRing(button, 10);
        // Only the shortcut needs the popup test here; the button's own press comes from Interact.
        if ((flags & ui::kItemPressed) || (!popup && ui::HintPressed(ui::Hint::kNorth))) {
            // `hidden` and `shown_revealed` were read earlier, so the rest of this frame still
            // shows the old state and the change appears in the next.
            if (shown_revealed) {
                revealed.erase(a.id);
            } else {
                revealed.insert(a.id);
            }
        }
        y += (46 + 10) * s;
        ui::DrawWrappedText(kRevealNote, ImVec2(left, y), width, 1.4f, ui::colour::kTextDim,
                            app.Text(shown_revealed ? 404 : 403));
    }

    // The bottom row: the date or "still locked", and the gamerscore.
    const float score_line = ui::LineHeight(kDetailScore);
    const float score_top = panel.Max.y - 24 * s - score_line;
    // Rounds the line's thickness to whole pixels so that it stays crisp: scale 1.25 gives 1, 1.5
    // gives 2.
    const float rule = std::floor(s + 0.5f);
    ui::FillRect(ImRect(left, score_top - 16 * s - rule, right, score_top - 16 * s), 0x1affffff, 0);
    std::string when;
    if (unlocked) {
        const std::string date = FormatDate(a.unlock_time, app.language());
        // When no date can be formatted, the line falls back to the plain unlocked word, text 205.
        when = date.empty() ? std::string(app.Text(205)) : FillText(app.Text(356), {date});
    } else {
        when = app.Text(406);
    }
    // Cut short with 90 kept free at the right, so that a long date does not run into the score.
    ui::DrawText(kDateLine, ImVec2(left, score_top), unlocked ? ui::colour::kGreen : ui::colour::kTextMuted,
                 ui::Ellipsize(kDateLine, when, width - 90 * s), score_line);
    const std::string score = std::to_string(a.gamerscore) + " G";
    ui::DrawText(kDetailScore, ImVec2(right - ui::MeasureText(kDetailScore, score).x, score_top),
                 unlocked ? ui::colour::kAccent : kLockedScore, score);
}

}  // namespace launcher
