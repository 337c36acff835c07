// The Profile page's Summary: five figures over all the profile's games, the week's play day by day,
// the newest unlocks, and the showcase of up to three achievements the player pinned.
#include <imgui.h>
#include <imgui_internal.h>

#include <string>

#include "launcher/profiles/play_session.h"
#include "launcher/profiles/profile_page_style.h"
#include "launcher/profiles/profile_views.h"
#include "launcher/profiles/profile_operations.h"
#include "launcher/shell/app.h"
#include "launcher/ui/achievement_icon.h"
#include "launcher/ui/colours.h"
#include "launcher/ui/icons.h"
#include "launcher/ui/interact.h"
#include "launcher/ui/shapes.h"
#include "launcher/ui/text.h"

namespace launcher {
namespace {

using namespace profile_style;

// Draws the summary from `play_stats`, `games` and the current profile. ProfileSummarySection
// splits its rectangle into a strip of tiles and three panels beneath, and gives each panel its
// own rectangle. The panels start their content from the shared heading helpers, and the recent
// and showcase rows share one layout of text and score. Those rows hold indices into `games` and
// its achievement lists, so `games` must not change between building the rows and drawing them.
// The one control is the showcase's link, which opens the game page.
constexpr ui::TextStyle kTileLabel{ui::Font::kSourceSansBold, 12, 0.12f};
constexpr ui::TextStyle kTileValue{ui::Font::kOswaldBold, 30, 0};
constexpr ui::TextStyle kTileSubtitle{ui::Font::kSourceSansRegular, 13, 0};
constexpr ui::TextStyle kHeading{ui::Font::kOswaldBold, 20, 0.02f};
constexpr ui::TextStyle kWeekTotal{ui::Font::kSourceSansBold, 13, 0};
constexpr ui::TextStyle kWeekNote{ui::Font::kSourceSansRegular, 13, 0};
constexpr ui::TextStyle kBarText{ui::Font::kSourceSansRegular, 12, 0};
constexpr ui::TextStyle kDay{ui::Font::kSourceSansBold, 13, 0};
constexpr ui::TextStyle kNote{ui::Font::kSourceSansRegular, 13, 0};
constexpr ui::TextStyle kRowScore{ui::Font::kOswaldBold, 18, 0};
constexpr ui::TextStyle kRowTitle{ui::Font::kSourceSansBold, 15, 0};
constexpr ui::TextStyle kRowDetail{ui::Font::kSourceSansRegular, 13, 0};
constexpr ui::TextStyle kLink{ui::Font::kSourceSansBold, 14, 0};

// The heading's line of a panel drawn by DrawSectionCard: its top and height.
float HeadingTop(const ImRect& panel) { return panel.Min.y + 22 * ui::Scale(); }
// Panels start their content from this value, so a change of the heading's font moves them all
// alike.
float HeadingBottom(const ImRect& panel) { return HeadingTop(panel) + ui::LineHeight(kHeading); }

// A row of the recent and showcase panels: the gamerscore at the right in the game's colour and two
// lines between `text_left` and it.
void TwoLineRow(const ImRect& row, float text_left, const std::string& score, ui::Colour colour,
                const std::string& title, const std::string& detail, ui::Colour detail_colour) {
    const float s = ui::Scale();
    // The score is measured first because it decides what the texts may use. In a row from 0 to
    // 300 with a score 40 wide and `text_left` at 50, the texts get 300 - 14 - 40 - 14 - 50 = 182
    // at scale 1.
    const float score_width = ui::MeasureText(kRowScore, score).x;
    ui::DrawText(kRowScore, ImVec2(row.Max.x - 14 * s - score_width, row.Min.y), colour, score, row.GetHeight());
    const float width = row.Max.x - 14 * s - score_width - 14 * s - text_left;
    const float pair = ui::LineHeight(kRowTitle) + ui::LineHeight(kRowDetail);
    // The two lines are centred as a pair, so the rows may differ in height and still look
    // balanced.
    const float top = row.GetCenter().y - pair / 2;
    ui::DrawText(kRowTitle, ImVec2(text_left, top), ui::colour::kText, ui::Ellipsize(kRowTitle, title, width));
    ui::DrawText(kRowDetail, ImVec2(text_left, top + ui::LineHeight(kRowTitle)), detail_colour,
                 ui::Ellipsize(kRowDetail, detail, width));
}

}  // namespace

// Shares the width left after two gaps of 16 as 30 and 43 percent, and the showcase takes what
// remains. A section 1032 wide at scale 1 gives panels of 300, 430 and 270.
void ProfilesState::ProfileSummarySection(App& app, const ImRect& section) {
    const float s = ui::Scale();
    DrawSummaryTiles(app, section);

    // The 88 is the height DrawSummaryTiles gives its boxes; the two must change together or the
    // panels would overlap the tiles or drift from them.
    const float panels_top = section.Min.y + 88 * s + 16 * s;
    const float p = section.GetWidth() - 2 * 16 * s;
    const float week_right = section.Min.x + 0.3f * p;
    const float recent_right = week_right + 16 * s + 0.43f * p;
    DrawWeekPanel(app, ImRect(section.Min.x, panels_top, week_right, section.Max.y));
    DrawRecentPanel(app, ImRect(week_right + 16 * s, panels_top, recent_right, section.Max.y));
    DrawShowcasePanel(app, ImRect(recent_right + 16 * s, panels_top, section.Max.x, section.Max.y));
}

void ProfilesState::DrawSummaryTiles(App& app, const ImRect& section) {
    const float s = ui::Scale();
    const PlayStats& stats = play_stats;
    const std::array<SummaryTile, 5> tiles = SummaryTiles(ProfileTotals(), stats, games, app.texts(), app.language());
    // Five tiles have four gaps of 12 between them: a width of 1048 at scale 1 gives tiles of 200.
    const float tile_width = (section.GetWidth() - 4 * 12 * s) / 5;
    for (std::size_t i = 0; i < tiles.size(); ++i) {
        const SummaryTile& tile = tiles[i];
        const float left = section.Min.x + static_cast<float>(i) * (tile_width + 12 * s);
        const ImRect box(left, section.Min.y, left + tile_width, section.Min.y + 88 * s);
        ui::FillRect(box, kPanelFill, 12);
        ui::StrokeRect(box, kPanelOutline, 12, 1);
        // The room is the tile less 18 on each side, and label, value and subtitle are all cut to
        // fit it.
        const float room = tile_width - 36 * s;
        const float label_top = box.Min.y + 14 * s;
        ui::DrawText(kTileLabel, ImVec2(left + 18 * s, label_top), ui::colour::kTextMuted,
                     ui::Ellipsize(kTileLabel, ui::ToUpper(app.Text(tile.label)), room));
        const float value_top = label_top + ui::LineHeight(kTileLabel) + 2 * s;
        const std::string value = ui::Ellipsize(kTileValue, tile.value, room);
        ui::DrawText(kTileValue, ImVec2(left + 18 * s, value_top),
                     tile.value_in_accent ? ui::colour::kAccent : ui::colour::kText, value);
        const float value_width = ui::MeasureText(kTileValue, value).x;
        // The subtitle shares the value's line and gets what the value leaves. If no more than the
        // gap of 10 is left, it is dropped rather than drawn over the edge.
        if (room > value_width + 10 * s) {
            ui::DrawText(kTileSubtitle,
                         ImVec2(left + 18 * s + value_width + 10 * s,
                                value_top + ui::Baseline(kTileValue) - ui::Baseline(kTileSubtitle)),
                         ui::colour::kTextMuted, ui::Ellipsize(kTileSubtitle, tile.subtitle, room - value_width - 10 * s));
        }
    }
}

// Draws the heading with the week's total at its right, then seven columns with a bar, a text
// above it and the day's label below. The heights come from WeekBars, which is told how tall the
// tallest bar may be.
void ProfilesState::DrawWeekPanel(App& app, const ImRect& week) {
    const float s = ui::Scale();
    const PlayStats& stats = play_stats;
    ui::DrawSectionCard(week, app.Text(367));
    const float heading_middle = (HeadingTop(week) + HeadingBottom(week)) / 2;
    const std::string total = FormatPlayTime(stats.week_total, app.language());
    const std::string note = FillText(app.Text(368), {""});
    const float note_width = ui::MeasureText(kWeekNote, note).x;
    // The heading's right side is built from the edge inwards: the note ends here and the total
    // ends where the note begins, so neither needs a fixed width.
    const float right = week.Max.x - 22 * s;
    ui::DrawText(kWeekNote, ImVec2(right - note_width, heading_middle - ui::LineHeight(kWeekNote) / 2),
                 ui::colour::kTextSecondary, note);
    ui::DrawText(kWeekTotal,
                 ImVec2(right - note_width - ui::MeasureText(kWeekTotal, total).x,
                        heading_middle - ui::LineHeight(kWeekTotal) / 2),
                 ui::colour::kText, total);
    const std::array<std::string, 7> days = DayLabels(app.Text(369));
    const float inner_left = week.Min.x + 22 * s;
    const float column = (week.GetWidth() - 44 * s) / 7;
    // The bars stand on this line, which leaves room below for the day's label, its gap of 6 and
    // the margin. With the panel's bottom at 600 and a label line of 18 at scale 1, it lies at 600
    // - (22 + 18 + 6) = 554.
    const float base = week.Max.y - (22 * s + ui::LineHeight(kDay) + 6 * s);
    // The highest point a bar may reach. The line height and the gap above it keep the text over a
    // full bar clear of the heading.
    const float full_top = HeadingBottom(week) + 24 * s + ui::LineHeight(kBarText) + 6 * s;
    const std::array<WeekBar, 7> bars = WeekBars(stats, base - full_top, s);
    for (std::size_t k = 0; k < 7; ++k) {
        const float left = inner_left + static_cast<float>(k) * column;
        const float middle = left + column / 2;
        // Each bar is 8 narrower than its column, which leaves 8 between neighbours.
        const ImRect bar(left + 4 * s, base - bars[k].height, left + column - 4 * s, base);
        // The same index is used for the day's label, its seconds and its bar, so the three arrays
        // and `today_weekday` must count the days from the same one.
        const bool today = static_cast<int>(k) == stats.today_weekday;
        const std::string above =
            bars[k].stub ? "\xe2\x80\x93" : FormatPlayTime(stats.week_seconds[k], app.language());
        // A stub's mark sits at a fixed 10 above the base line, whatever the stub's height, so the
        // marks of such days line up. A real bar carries its time 4 above its top.
        const float above_bottom = bars[k].stub ? base - 10 * s : bar.Min.y - 4 * s;
        if (bars[k].stub) {
            ui::FillRect(bar, bars[k].colour, 2);
        } else {
            ui::FillRect(bar, bars[k].colour, 3, 16 | 32);
        }
        ui::DrawText(kBarText,
                     ImVec2(middle - ui::MeasureText(kBarText, above).x / 2, above_bottom - ui::LineHeight(kBarText)),
                     ui::colour::kTextMuted, above);
        ui::DrawText(kDay, ImVec2(middle - ui::MeasureText(kDay, days[k]).x / 2, base + 6 * s),
                     today ? ui::colour::kText : ui::colour::kTextMuted, days[k]);
    }
}

// Lists unlocks from the profile's games as rows under the heading, as many as the panel's height
// lets in. There is no scrolling, so the rest are not drawn.
void ProfilesState::DrawRecentPanel(App& app, const ImRect& recent) {
    const float s = ui::Scale();
    ui::DrawSectionCard(recent, app.Text(353));
    const float left = recent.Min.x + 22 * s;
    const float width = recent.GetWidth() - 44 * s;
    const float first = HeadingBottom(recent) + 16 * s;
    const std::vector<GameAchievement> unlocks = RecentUnlocks(games);
    if (unlocks.empty()) {
        ui::DrawWrappedText(kNote, ImVec2(left, first), width, 1.5f, ui::colour::kTextMuted, app.Text(354));
    }
    // The loop uses this count to index `unlocks`, so it must not be larger than the size passed
    // in.
    const std::size_t shown = RecentRowsThatFit(unlocks.size(), first, recent.Max.y, s);
    for (std::size_t r = 0; r < shown; ++r) {
        // An entry holds two indices: one into `games`, the other into that game's achievement
        // list.
        ProfileGame& game = games[unlocks[r].game];
        const Achievement& a = game.list.achievements[unlocks[r].achievement];
        // Rows are 56 tall and start 64 apart, which leaves a gap of 8; the third row starts 128
        // below the first at scale 1.
        const float top = first + static_cast<float>(r) * 64 * s;
        const ImRect row(left, top, left + width, top + 56 * s);
        ui::FillRect(row, 0x0affffff, 10);
        const float icon_top = row.GetCenter().y - 20 * s;
        // The icon is 40 wide and starts 10 in from the row's edge, so the texts at 62 stand 12 to
        // the right of it.
        ui::DrawAchievementIcon(ProfileAchievementIcon(game, unlocks[r].achievement),
                                ImRect(left + 10 * s, icon_top, left + 50 * s, icon_top + 40 * s), true, false);
        const std::string when = CapitalizeFirst(FormatLastPlayed(FiletimeSeconds(a.unlock_time), app.language()));
        TwoLineRow(row, left + 62 * s, std::to_string(a.gamerscore) + " G", GameColour(game.game.accent), a.label,
                   game.game.name + " · " + when, ui::colour::kTextMuted);
    }
}

// Draws the pinned achievements from the top, a hint fixed to the bottom, and a link on the
// heading's line. The link's press is acted on at the very end, so the panel is drawn whole in
// that frame too.
void ProfilesState::DrawShowcasePanel(App& app, const ImRect& showcase) {
    const float s = ui::Scale();
    ui::DrawSectionCard(showcase, app.Text(351));
    const float left = showcase.Min.x + 22 * s;
    const float width = showcase.GetWidth() - 44 * s;
    const float link_width = ui::MeasureText(kLink, app.Text(336)).x;
    const float heading_middle = (HeadingTop(showcase) + HeadingBottom(showcase)) / 2;
    const ImRect link(showcase.Max.x - 22 * s - link_width, heading_middle - ui::LineHeight(kLink) / 2,
                      showcase.Max.x - 22 * s, heading_middle + ui::LineHeight(kLink) / 2);
    // Disabled without games, because a press selects game 0 and opens its page, which needs that
    // entry to exist.
    const ui::ItemFlags flags = ui::Interact("##showcase_change", link, !games.empty());
    ui::DrawText(kLink, link.Min, (flags & ui::kItemHovered) ? ui::colour::kAccentLight : ui::colour::kAccent,
                 app.Text(336));
    if (flags & ui::kItemFocused) ui::FocusRing(link, 4);
    const Profile* profile = store.Current();
    const std::vector<GameAchievement> rows =
        profile ? ShowcaseRows(profile->showcase, games) : std::vector<GameAchievement>{};
    const float first = HeadingBottom(showcase) + 16 * s;
    for (std::size_t r = 0; r < rows.size(); ++r) {
        const ProfileGame& game = games[rows[r].game];
        const Achievement& a = game.list.achievements[rows[r].achievement];
        const ui::Colour c = GameColour(game.game.accent);
        // Rows are 60 tall and start 70 apart, so a gap of 10 separates them.
        const float top = first + static_cast<float>(r) * 70 * s;
        const ImRect row(left, top, left + width, top + 60 * s);
        ui::FillRect(row, ui::ScaleAlpha(c, 0.15f), 10);
        ui::StrokeRect(row, ui::ScaleAlpha(c, 0.35f), 10, 1);
        ui::DrawIcon(ui::Icon::kTrophy, ImVec2(left + 14 * s, row.GetCenter().y - 11 * s), 22, c, 1.8f);
        TwoLineRow(row, left + 50 * s, std::to_string(a.gamerscore) + " G", c, a.label, game.game.name,
                   ui::colour::kTextSecondary);
    }
    // This call serves to get the wrapped text's height. The real one below needs it to place the
    // text so that its last line ends 22 above the panel's bottom; both must use the same style,
    // width and spacing.
    const float hint = ui::DrawWrappedText(kNote, ImVec2(), width, 1.5f, 0, app.Text(352), false);
    ui::DrawWrappedText(kNote, ImVec2(left, showcase.Max.y - 22 * s - hint), width, 1.5f, ui::colour::kTextMuted,
                        app.Text(352));
    if (flags & ui::kItemPressed) {
        // Set before the page changes, so that the page opens on the first game and not on one
        // picked earlier in the grid.
        selected_game = 0;
        app.GoToPage(kProfileGamePage, true);
    }
}

}  // namespace launcher
