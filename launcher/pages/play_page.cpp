// The home page: the game's name and description, the Play and Quit buttons, the last session, the
// three summary cards (achievements, video settings, updates) and the notice banner. It only reads
// the App and makes requests: play, quit or another page.
#include "launcher/pages/play_page.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "launcher/pages/game_end_notice.h"
#include "launcher/pages/play_state.h"
#include "launcher/pages/updates_page.h"
#include "launcher/shell/app.h"
#include "launcher/shell/text_ids.h"
#include "launcher/ui/colours.h"
#include "launcher/ui/hints.h"
#include "launcher/ui/icons.h"
#include "launcher/ui/interact.h"
#include "launcher/ui/shapes.h"
#include "launcher/ui/text.h"
#include "launcher/ui/widgets.h"
#include "launcher/update/version.h"
#include "platform/sdl3/open_path.h"

namespace launcher {
namespace {

constexpr ui::Colour kCardFill = 0xed151212;
constexpr ui::Colour kCardOutline = 0x14ffffff;
constexpr ui::TextStyle kCardTitle{ui::Font::kSourceSansBold, 12, 0.12f};
constexpr ui::TextStyle kChipText{ui::Font::kSourceSansSemiBold, 13, 0};
constexpr ui::TextStyle kStatusLine{ui::Font::kSourceSansSemiBold, 15, 0};
constexpr ui::TextStyle kDetailLine{ui::Font::kSourceSansRegular, 13, 0};
constexpr ui::TextStyle kBigNumber{ui::Font::kOswaldBold, 30, 0};
constexpr ui::TextStyle kScoreLine{ui::Font::kSourceSansBold, 14, 0};
constexpr ui::TextStyle kBodyText{ui::Font::kSourceSansRegular, 14, 0};
constexpr ui::TextStyle kPlayLabel{ui::Font::kOswaldBold, 28, 0.06f};
constexpr ui::TextStyle kQuitLabel{ui::Font::kSourceSansSemiBold, 16, 0};
constexpr ui::TextStyle kDescription{ui::Font::kSourceSansRegular, 16, 0};
constexpr ui::TextStyle kGameTitle{ui::Font::kOswaldBold, 84, 0.01f};
constexpr ui::TextStyle kBannerMessage{ui::Font::kSourceSansMedium, 14, 0};
constexpr float kBannerLineFactor = 1.35f;
constexpr ui::TextStyle kLinkStyle{ui::Font::kSourceSansSemiBold, 14, 0};
// Travels in the same `target` argument of NoticeBanner as the page numbers, so it must differ
// from the number of a page that a banner links to; otherwise that link would open the folder.
constexpr int kLogsFolderTarget = 12;

// The updates card's height, which does not depend on what it says.
float UpdatesCardHeight() {
    // 16 above the first line, 2 between the lines and 16 below the second. DrawUpdatesCard places
    // its lines with the same 16 and 2, so the two must change together.
    return (16 + 2 + 16) * ui::Scale() + ui::LineHeight(kStatusLine) + ui::LineHeight(kDetailLine);
}

// The chips rows: each chip's rectangle relative to the first chip's top-left, for a row width.
std::vector<ImRect> LayOutChips(const std::vector<std::string>& chips, float width) {
    const float s = ui::Scale();
    const float height = ui::LineHeight(kChipText) + 10 * s;
    std::vector<ImRect> rects;
    float x = 0;
    float y = 0;
    for (const std::string& chip : chips) {
        // The 20 is the padding of both sides; DrawSettingsCard starts the text 10 into the chip.
        const float w = ui::MeasureText(kChipText, chip).x + 20 * s;
        // A chip wider than the whole row stays at the row's start, since `x > 0` keeps it from
        // leaving an empty row above. At scale 1 in a width of 300, chips of 120, 100 and 90 start
        // at 0, 126 and 232; the third would end at 322, so it opens the next row.
        if (x > 0 && x + w > width) {
            x = 0;
            y += height + 6 * s;
        }
        rects.emplace_back(x, y, x + w, y + height);
        x += w + 6 * s;
    }
    return rects;
}

}  // namespace

// The order here is the order on the card: size, display mode, renderer, frame rate, then the
// scaler and antialiasing.
std::vector<std::string> SettingsChips(const App& app) {
    const Options& options = app.options();
    const OptionValues& v = options.values;
    std::vector<std::string> chips;
    // The window's own size counts in window mode alone; the other modes show the size of the
    // output.
    const PixelSize size = v.display_mode == DisplayMode::kWindow ? PixelSize{v.window_width, v.window_height}
                                                                   : options.OutputSize();
    // The two bytes are the UTF-8 multiplication sign, as in "1920 × 1080". The space after them
    // also ends the hex escape, which would otherwise take in a hex digit that followed.
    chips.push_back(std::to_string(size.width) + " \xC3\x97 " + std::to_string(size.height));
    chips.push_back(app.Text(v.display_mode == DisplayMode::kExclusive ? 27
                             : v.display_mode == DisplayMode::kBorderless ? 28
                                                                           : 29));
    chips.push_back(v.devuvo_z_avezirod ? "DevuvoZAvezirod" : "Xenos");
    constexpr std::array<int, 6> kListedRates = {60, 120, 144, 160, 165, 240};
    // A rate outside the list gets no chip: 144 adds "144 FPS", 75 adds nothing.
    if (std::find(kListedRates.begin(), kListedRates.end(), v.frame_rate) != kListedRates.end()) {
        chips.push_back(std::to_string(v.frame_rate) + " FPS");
    }
    // The scaler and the antialiasing are left out when the option is off, even if they are set.
    // Each is compared as one value, so at most two chips come from this block.
    if (v.devuvo_z_avezirod) {
        if (v.scaler == Scaler::kFsr) chips.push_back("FSR 1");
        if (v.scaler == Scaler::kNis) chips.push_back("NIS");
        if (v.antialiasing == Antialiasing::kSmaa) chips.push_back("SMAA");
        if (v.antialiasing == Antialiasing::kFxaa) chips.push_back("FXAA");
    }
    return chips;
}

// Small codes read as decimal and large ones, such as Windows exception codes, as eight hex
// digits: 3 gives "3", 65536 gives "0x00010000". The longest text is 10 characters and its
// terminator, which fits the buffer.
std::string ExitCodeText(std::uint32_t code) {
    char text[16];
    if (code < 0x10000) {
        std::snprintf(text, sizeof text, "%u", code);
    } else {
        std::snprintf(text, sizeof text, "0x%08X", code);
    }
    return text;
}

std::string ReleaseVersionText(const std::string& tag) {
    // "v1.2.0" becomes "1.2.0", while a tag that is just "v" is kept, as cutting it would leave an
    // empty text.
    if (tag.size() > 1 && (tag[0] == 'v' || tag[0] == 'V')) return tag.substr(1);
    return tag;
}

std::string LastSessionText(const std::vector<ProfileGame>& games, const TextTable& texts, LanguageCode language) {
    const ProfileGame* last = nullptr;
    for (const ProfileGame& game : games) {
        // An entry without a last-played time does not count, so a game that is listed but was
        // never played gets the same text as one that is not listed.
        if (game.is_this_game && game.play_time.last != 0) last = &game;
    }
    if (!last) return texts[384];
    return FillText(texts[383], {FormatLastPlayed(last->play_time.last, language),
                                 FormatPlayTime(last->play_time.seconds, language)});
}

// Draws the card's ground and returns whether it was pressed in this frame. Callers must call it
// before they draw their content, because the fill would cover it. A null title leaves out the
// chevron too, even on a clickable card.
bool SummaryCard(std::string_view id, const ImRect& rect, const char* title, bool clickable) {
    const float s = ui::Scale();
    // Done ahead of the fill, which needs to know whether the card is hovered. A card that is not
    // clickable has no flags, so it shows no hover or focus and never reports a press.
    ui::ItemFlags flags = clickable ? ui::Interact(id, rect, true) : 0;
    ui::FillRect(rect, (flags & ui::kItemHovered) ? ui::Lighten(kCardFill) : kCardFill, 12);
    ui::StrokeRect(rect, kCardOutline, 12, 1);
    if (title) {
        const float line = ui::LineHeight(kCardTitle);
        ui::DrawText(kCardTitle, ImVec2(rect.Min.x + 20 * s, rect.Min.y + 18 * s), ui::colour::kTextMuted, title);
        if (clickable) {
            ui::DrawIcon(ui::Icon::kChevronRight, ImVec2(rect.Max.x - 36 * s, rect.Min.y + 18 * s + (line - 16 * s) / 2),
                         16, ui::colour::kTextMuted, 2);
        }
    }
    if (flags & ui::kItemFocused) ui::FocusRing(rect, 12);
    return (flags & ui::kItemPressed) != 0;
}

void NoticeBanner(App& app, const ImRect& given, bool attention, std::string_view message, const char* link,
                  int target) {
    const float s = ui::Scale();
    // A message without a link that does not fit one line wraps, and the banner grows to hold it.
    const float text_width = given.Max.x - 16 * s - (given.Min.x + 48 * s);
    // A message with a link stays on one line, as the link is placed beside it.
    const bool wraps = (!link || !*link) && ui::MeasureText(kBannerMessage, message).x > text_width;
    // The last argument makes this a measuring pass that draws nothing, so the position and the
    // colour 0 do not matter. The width and line factor must match those of the drawing call
    // below, or the banner's height would not fit its text.
    const float wrapped_height =
        wraps ? ui::DrawWrappedText(kBannerMessage, given.Min, text_width, kBannerLineFactor, 0, message, false) : 0;
    // The given rectangle is the least height and the banner grows downwards. At scale 1, with 52
    // given, a wrapped text 60 high makes it 80 (10 above and below), while one of 25 leaves it at
    // 52.
    const ImRect rect(given.Min, ImVec2(given.Max.x, std::max(given.Max.y, given.Min.y + wrapped_height + 20 * s)));
    const ui::Colour colour = attention ? ui::colour::kRed : ui::colour::kGreen;
    ui::FillRect(rect, attention ? 0xff1c1f3a : 0xff1f2817, 10);
    ui::StrokeRect(rect, ui::ScaleAlpha(colour, 0.55f), 10, 1);
    const float cy = (rect.Min.y + rect.Max.y) / 2;
    ui::DrawIcon(attention ? ui::Icon::kAlert : ui::Icon::kCheck, ImVec2(rect.Min.x + 16 * s, cy - 10 * s), 20, colour,
                 2);
    if (wraps) {
        ui::DrawWrappedText(kBannerMessage, ImVec2(rect.Min.x + 48 * s, rect.Min.y + 10 * s), text_width,
                            kBannerLineFactor, ui::colour::kText, message);
        return;
    }
    ui::DrawText(kBannerMessage, ImVec2(rect.Min.x + 48 * s, rect.Min.y), ui::colour::kText, message,
                 rect.GetHeight());
    if (!link || !*link) return;
    const float message_width = ui::MeasureText(kBannerMessage, message).x;
    // The link sits 36 from the right edge unless the message reaches too far, and then 24 after
    // the message. In a banner 620 wide at scale 1, a link of 80 starts at 504 beside a message of
    // 300, but at 532 beside one of 460.
    const float x = std::max(rect.Max.x - 36 * s - ui::MeasureText(kLinkStyle, link).x,
                             rect.Min.x + 48 * s + message_width + 24 * s);
    if (ui::LinkButton("notice", ImVec2(x, cy - ui::LineHeight(kLinkStyle) / 2), link, 14)) {
        if (target == kLogsFolderTarget) {
            OpenPath(app.InstallFolder() / "logs");
        } else {
            app.GoToPage(target, ui::ActivatedByNavigation());
        }
    }
}

namespace {

// The achievements card at `top` between `left` and `right`: the unlocked count, the gamerscore
// and the progress bar, or a note while there is no list. Returns the card.
ImRect DrawAchievementsCard(App& app, float left, float right, float top) {
    const float s = ui::Scale();
    const float title_line = ui::LineHeight(kCardTitle);
    // Top to bottom: 18, the title, 10, the big number, 10, the bar's 8 and 18. The offsets of
    // `body` and `bar_top` below repeat these, and the height is the same when the note takes the
    // list's place.
    const ImRect achievements_card(left, top, right,
                                   top + (18 + 10 + 10 + 8 + 18) * s + title_line + ui::LineHeight(kBigNumber));
    if (SummaryCard("##achievements", achievements_card, app.Text(19), true)) {
        app.GoToPage(kAchievementsPage, ui::ActivatedByNavigation());
    }
    const ImVec2 body(left + 20 * s, achievements_card.Min.y + (18 + 10) * s + title_line);
    const AchievementList* list = app.achievements.list ? &*app.achievements.list : nullptr;
    // An empty list is treated like a missing one, which also keeps `total` from being 0 in the
    // bar's division.
    if (!list || list->achievements.empty()) {
        ui::DrawWrappedText(kBodyText, body, achievements_card.GetWidth() - 40 * s, 1.4f, ui::colour::kTextMuted,
                            app.Text(21));
    } else {
        const std::size_t total = list->achievements.size();
        const std::string count = std::to_string(list->unlocked_count) + " / " + std::to_string(total);
        ui::DrawText(kBigNumber, body, ui::colour::kText, count);
        const std::string score = std::to_string(list->earned_gamerscore) + " / " + std::to_string(list->total_gamerscore) + " G";
        const float score_width = ui::MeasureText(kScoreLine, score).x;
        // Right-aligned by its measured width and set lower than the count's top, by about 21.5 at
        // scale 1. The 30 and 14 repeat the sizes of kBigNumber and kScoreLine, so a change to
        // either style has to be made here as well.
        ui::DrawText(kScoreLine, ImVec2(right - 20 * s - score_width, body.y + (30 * 1.193f - 14 * 1.024f) * s),
                     ui::colour::kAccent, score);
        const float bar_top = body.y + ui::LineHeight(kBigNumber) + 10 * s;
        ui::ProgressBar(ImRect(left + 20 * s, bar_top, right - 20 * s, bar_top + 8 * s),
                        static_cast<float>(list->unlocked_count) / static_cast<float>(total), 0x1fffffff,
                        ui::colour::kAccent);
    }
    return achievements_card;
}

// The video settings card at `top`, its chips in rows that it grows to hold. Returns the card.
ImRect DrawSettingsCard(App& app, float left, float right, float top) {
    const float s = ui::Scale();
    const std::vector<std::string> chips = SettingsChips(app);
    // The chips are laid out before the card is drawn, since the card's height depends on their
    // rows. The 40 is the inset of 20 on both sides.
    const std::vector<ImRect> chip_rects = LayOutChips(chips, (right - left) - 40 * s);
    const float chips_top = (18 + 12) * s + ui::LineHeight(kCardTitle);
    // Rows only go down, so the last chip's bottom is the height of them all.
    const float chips_height = chip_rects.empty() ? 0 : chip_rects.back().Max.y;
    const ImRect settings(left, top, right, top + chips_top + chips_height + 18 * s);
    if (SummaryCard("##settings", settings, app.Text(380), true)) app.GoToPage(kVideoPage, ui::ActivatedByNavigation());
    for (std::size_t i = 0; i < chips.size(); ++i) {
        // LayOutChips gives positions relative to the first chip, so they are moved to the card's
        // inside here. Its rectangles are in the order of `chips`, which lets one index serve
        // both.
        const ImVec2 at(settings.Min.x + 20 * s, settings.Min.y + chips_top);
        const ImRect chip(at.x + chip_rects[i].Min.x, at.y + chip_rects[i].Min.y, at.x + chip_rects[i].Max.x,
                          at.y + chip_rects[i].Max.y);
        ui::FillRect(chip, 0x1affffff, 4);
        ui::DrawText(kChipText, ImVec2(chip.Min.x + 10 * s, chip.Min.y), ui::colour::kText, chips[i], chip.GetHeight());
    }
    return settings;
}

// The updates card at `top`: the check's state beside its dot, and the running version's line.
void DrawUpdatesCard(App& app, float left, float right, float top) {
    const float s = ui::Scale();
    // Without a release address the card cannot be pressed, and its second line says text 217 in
    // place of the version and check time.
    const bool has_source = !app.updates.release_url.empty();
    const ImRect updates(left, top, right, top + UpdatesCardHeight());
    if (SummaryCard("##updates", updates, nullptr, has_source)) app.GoToPage(kUpdatesPage, ui::ActivatedByNavigation());
    // The card tells the check's state as the Updates page does: the same states, dots in the
    // colours of that page's badges, and a failed check's time as the time it was tried.
    const Version running = ParseVersion(kBuildVersion);
    CheckState check = CheckStateOf(app.updates.task.Pending(), app.updates.last_check, running);
    // Before any check of this run, a list read in an earlier run still counts.
    if (check == CheckState::kNone && app.options().values.launcher_last_update_check > 0)
        check = CheckState::kUpToDate;
    const ExtraTextTable& extra = ExtraTexts(app.language());
    std::string status;
    ui::Colour dot = ui::colour::kTextMuted;
    switch (check) {
        case CheckState::kRunning:
            status = app.Text(426), dot = ui::colour::kAccent;
            break;
        case CheckState::kNewer:
            // Both dereferences rely on kNewer being reported only for a finished check that holds
            // a release newer than `running`; a change to CheckStateOf must keep that.
            status = FillText(app.Text(233), {ReleaseVersionText(app.updates.last_check->NewerRelease(running)->tag)});
            dot = ui::colour::kAccent;
            break;
        case CheckState::kFailed:
            status = app.Text(428), dot = ui::colour::kRed;
            break;
        case CheckState::kUpToDate:
            status = app.Text(381), dot = ui::colour::kGreen;
            break;
        // The dot keeps the muted colour it was given at the start.
        case CheckState::kNone: status = extra[kExtraNotChecked]; break;
    }
    const float dot_top = (updates.Min.y + updates.Max.y) / 2 - 5 * s;
    ui::FillRect(ImRect(left + 20 * s, dot_top, left + 30 * s, dot_top + 10 * s), dot, 5);
    // From the text's left edge, 44 in, to 20 before the card's right edge: 276 of the card's 340
    // at scale 1. Both lines are shortened to this width, as the card does not grow.
    const float lines_width = (right - 20 * s) - (left + 44 * s);
    ui::DrawText(kStatusLine, ImVec2(left + 44 * s, updates.Min.y + 16 * s), ui::colour::kText,
                 ui::Ellipsize(kStatusLine, status, lines_width));
    // The missing source is tested first, so it wins over a failed check. The failed case reads
    // the time from `last_check`, which must therefore be set whenever that state is reported.
    const std::string detail =
        !has_source ? std::string(app.Text(217))
        : check == CheckState::kFailed
            ? FillText(extra[kExtraVersionTried],
                       {kBuildVersion, CheckTimeText(app.updates.last_check->finished_at, app.texts(), app.language())})
            : FillText(app.Text(382), {kBuildVersion, LastUpdateCheckText(app)});
    ui::DrawText(kDetailLine,
                 ImVec2(left + 44 * s, updates.Min.y + 16 * s + ui::LineHeight(kStatusLine) + 2 * s),
                 ui::colour::kTextMuted, ui::Ellipsize(kDetailLine, detail, lines_width));
}

// The Play and Quit buttons, 68 high, from `x` at `buttons_top`; they make the page's requests.
void DrawPlayAndQuit(App& app, float x, float buttons_top) {
    const float s = ui::Scale();
    const float buttons_bottom = buttons_top + 68 * s;
    const float middle = (buttons_top + buttons_bottom) / 2;
    const std::string play_label = ui::ToUpper(app.Text(18));
    const float glyph = ui::HintGlyphWidth(ui::Hint::kConfirm, 30);
    // Padding of 44, the glyph, a gap of 14, the label and 44 again. The glyph and label are drawn
    // below at the same offsets.
    const float play_width = (44 + 14 + 44) * s + glyph + ui::MeasureText(kPlayLabel, play_label).x;
    const ImRect play(x, buttons_top, x + play_width, buttons_bottom);
    // Taken from the same string and ID stack as the Interact call below, so that the page's first
    // item names this very button.
    const ImGuiID play_id = ImGui::GetID("##play");
    const ui::ItemFlags play_flags = ui::Interact("##play", play, true);
    app.SetFirstItem(play_id);
    ui::FillRect(play, (play_flags & ui::kItemHovered) ? ui::Lighten(ui::colour::kAccent) : ui::colour::kAccent, 10);
    ui::DrawHintGlyph(ui::Hint::kConfirm, ImVec2(play.Min.x + 44 * s, middle - 15 * s), 30, true);
    ui::DrawText(kPlayLabel, ImVec2(play.Min.x + 44 * s + glyph + 14 * s, buttons_top), ui::colour::kInkOnAccent,
                 play_label, 68 * s);
    if (play_flags & ui::kItemFocused) ui::FocusRing(play, 10);
    if (play_flags & ui::kItemPressed) app.SetPending(PendingAction::kPlay);

    // Starts 14 after the Play button, whose width follows its translated label. The 52 in the
    // width is 26 on either side of the text, which is drawn 26 in.
    const float quit_left = play.Max.x + 14 * s;
    const ImRect quit(quit_left, buttons_top, quit_left + 52 * s + ui::MeasureText(kQuitLabel, app.Text(17)).x,
                      buttons_bottom);
    const ui::ItemFlags quit_flags = ui::Interact("##quit", quit, true);
    ui::FillRect(quit, (quit_flags & ui::kItemHovered) ? ui::Lighten(0xb30d0a0a) : 0xb30d0a0a, 10);
    ui::StrokeRect(quit, 0x2effffff, 10, 1);
    ui::DrawText(kQuitLabel, ImVec2(quit.Min.x + 26 * s, buttons_top), ui::colour::kText, app.Text(17), 68 * s);
    if (quit_flags & ui::kItemFocused) ui::FocusRing(quit, 10);
    if (quit_flags & ui::kItemPressed) app.SetPending(PendingAction::kClose);
}

// The main area at `x`, from the content's `bottom` up: the last session, the buttons, the
// description and the game's title.
void DrawMainArea(App& app, float x, float bottom) {
    const float s = ui::Scale();
    // Everything above hangs on this line: each piece's top is its lower neighbour's top less a
    // gap and its own height, so a change here moves the whole column.
    const float bottom_line = bottom - 44 * s - ui::LineHeight(kDetailLine);
    ui::DrawText(kDetailLine, ImVec2(x, bottom_line), ui::colour::kTextMuted,
                 LastSessionText(app.profiles.games, app.texts(), app.language()));

    // The 68 is the buttons' height and must match the one in DrawPlayAndQuit, or the gap of 18
    // above the last line changes.
    const float buttons_top = bottom_line - 18 * s - 68 * s;
    DrawPlayAndQuit(app, x, buttons_top);

    const float description = buttons_top - 28 * s - ui::LineHeight(kDescription);
    ui::DrawText(kDescription, ImVec2(x, description), ui::colour::kTextSecondary, app.Text(16));
    // 84 repeats the size of kGameTitle; at scale 1 the title gets a box 79.8 high, which ends 14
    // above the description.
    const float title_height = 84 * 0.95f * s;
    ui::DrawText(kGameTitle, ImVec2(x, description - 14 * s - title_height), ui::colour::kText,
                 ui::ToUpper("Stagefire"), title_height);
}

}  // namespace

// The cards on the right form a chain: each function returns its rectangle and the next card
// starts 12 below it, so chips that need another row push the updates card down. The notice is
// drawn last, so a banner that has grown lies over the main area and not under it.
void PlayState::Draw(App& app, const ImRect& content) {
    const float s = ui::Scale();
    // The right column, its cards from the top down.
    const float left = content.Max.x - 372 * s;
    // The column is 340 wide at scale 1, from 372 to 32 before the content's right edge.
    const float right = content.Max.x - 32 * s;
    const ImRect achievements = DrawAchievementsCard(app, left, right, content.Min.y + 28 * s);
    const ImRect settings = DrawSettingsCard(app, left, right, achievements.Max.y + 12 * s);
    DrawUpdatesCard(app, left, right, settings.Max.y + 12 * s);

    const float x = content.Min.x + 56 * s;
    DrawMainArea(app, x, content.Max.y);
    // 620 wide and 52 high at scale 1; NoticeBanner may make it taller, never shorter.
    DrawNotice(app, ImRect(x, content.Min.y + 28 * s, x + 620 * s, content.Min.y + 80 * s));
}

void PlayState::DrawNotice(App& app, const ImRect& banner) const {
    // One notice shows at a time and the first that applies wins. A clean exit gives no value and
    // falls through to the notices below. `end` lives for the whole chain, so the text passed on
    // as a view stays valid during the call.
    if (const std::optional<GameEndNotice> end =
            GameEndNoticeOf(app.game.last_exit_code, app.game.last_end_signal, app.language())) {
        // With no logs link the null link ends NoticeBanner before it looks at the target, so the
        // 0 is never used as a page. A declined start takes this way.
        NoticeBanner(app, banner, end->attention, end->text, end->logs_link ? app.Text(300) : nullptr,
                     end->logs_link ? kLogsFolderTarget : 0);
    } else if (!crash_notice.empty()) {
        NoticeBanner(app, banner, true, crash_notice, nullptr, 0);
    } else if (!options_notice.empty()) {
        NoticeBanner(app, banner, true, options_notice, nullptr, 0);
    } else if (!app.profiles.notice.empty()) {
        // The profiles bring their own tone, unlike the two notices above, which are shown as
        // failures.
        NoticeBanner(app, banner, app.profiles.notice_attention, app.profiles.notice, nullptr, 0);
    } else if (!app.updates.updated_from.empty()) {
        // `updated_from` only decides that the notice shows; the text names the version running
        // now, and the link leads to the Updates page.
        NoticeBanner(app, banner, false, FillText(app.Text(232), {kBuildVersion}), app.Text(234), kUpdatesPage);
    }
}

}  // namespace launcher
