// Page 7, the player's window on the self-update: the state of the last check and of a running
// update, the one button that checks or installs, the check at start-up, and the newer releases'
// notes. It keeps nothing of its own but the parsed notes.
#include "launcher/pages/updates_page.h"

#include <SDL2/SDL_scancode.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <cmath>
#include <cstdio>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "launcher/pages/play_page.h"
#include "launcher/shell/app.h"
#include "launcher/ui/colours.h"
#include "launcher/ui/hints.h"
#include "launcher/ui/icons.h"
#include "launcher/ui/interact.h"
#include "launcher/ui/key_latch.h"
#include "launcher/ui/nav.h"
#include "launcher/ui/shapes.h"
#include "launcher/ui/text.h"
#include "launcher/ui/utf8.h"
#include "launcher/ui/widgets.h"
#include "launcher/update/release_notes.h"
#include "launcher/update/version.h"
#include "platform/sdl3/open_path.h"

namespace launcher {
namespace {

// The time from 1601 to 1970 in steps of 100 nanoseconds: 11,644,473,600 seconds times 10,000,000.
// Adding it turns Unix time into the count that is passed to FormatDate.
constexpr std::uint64_t kSteps1601To1970 = 116444736000000000ull;
constexpr ui::Colour kPanelFill = 0xed151212;
constexpr ui::Colour kCardOutline = 0x1affffff;
constexpr ui::Colour kPanelOutline = 0x14ffffff;
constexpr ui::Colour kTileFill = 0x0dffffff;
constexpr ui::Colour kTileLabel = 0xff9c9393;
constexpr ui::TextStyle kTitle{ui::Font::kOswaldBold, 40, 0};
constexpr ui::TextStyle kHeadline{ui::Font::kOswaldBold, 26, 0};
constexpr ui::TextStyle kSubline{ui::Font::kSourceSansRegular, 14, 0};
constexpr ui::TextStyle kTileLabelStyle{ui::Font::kSourceSansBold, 12, 0.1f};
constexpr ui::TextStyle kTileValue{ui::Font::kOswaldSemiBold, 20, 0};
constexpr ui::TextStyle kSmall{ui::Font::kSourceSansRegular, 13, 0};
constexpr ui::TextStyle kButtonLabel{ui::Font::kOswaldBold, 20, 0.05f};
constexpr ui::TextStyle kRowTitle{ui::Font::kSourceSansBold, 15, 0};
constexpr ui::TextStyle kLinkLine{ui::Font::kSourceSansBold, 14, 0};
constexpr ui::TextStyle kNotesHeading{ui::Font::kOswaldBold, 24, 0};
constexpr ui::TextStyle kNotesEmpty{ui::Font::kSourceSansRegular, 15, 0};
constexpr ui::TextStyle kCaption{ui::Font::kSourceSansBold, 12, 0.1f};

// The releases page of the program's repository, a build setting.
constexpr const char* kReleasesPageUrl = STAGEFIRE_RELEASES_PAGE_URL;

// Bytes in MiB with one decimal, in the language's decimal separator.
std::string Mebibytes(std::uint64_t bytes, const TextTable& texts) {
    // The largest 64-bit byte count is about 17.6 trillion MiB, some 16 characters with its
    // decimal, so 32 are enough.
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", double(bytes) / double(1u << 20));
    std::string shown = text;
    // Only the first byte of text 291 is used, so the separator has to be a single-byte character.
    // 1,572,864 bytes print as "1.5" and become "1,5" where that text starts with a comma.
    for (char& c : shown)
        if (c == '.') c = texts[291][0];
    return shown;
}

// The release bodies last shown, parsed once: the page draws them every frame.
struct ParsedNotes {
    // Entry i here belongs to entry i of `blocks` and to release i of the list last given to For.
    // The texts are copied rather than pointed to, because the caller's list can point at a
    // Release that lives for a single frame.
    std::vector<std::string> bodies;
    std::vector<std::vector<NoteBlock>> blocks;

    // Compares the count and then the bodies up to the first difference, and parses the whole list
    // again on a mismatch. The reference it returns holds good until a later call with other
    // bodies rebuilds the vectors. An empty list on the first call matches the empty cache and
    // gives an empty result.
    const std::vector<std::vector<NoteBlock>>& For(const std::vector<const Release*>& releases) {
        bool same = releases.size() == bodies.size();
        for (std::size_t i = 0; same && i < releases.size(); ++i) same = releases[i]->body == bodies[i];
        if (!same) {
            bodies.clear();
            blocks.clear();
            for (const Release* release : releases) {
                bodies.push_back(release->body);
                blocks.push_back(ParseReleaseNotes(release->body));
            }
        }
        return blocks;
    }
};
ParsedNotes parsed_notes;  // UI thread only

// The headline's badge: the check's state as an icon, or the spinner while it runs.
void DrawCheckBadge(const ImRect& badge, CheckState check) {
    const float s = ui::Scale();
    // An icon of 28 set 14 in from the corner is centred in the badge of 56.
    const ImVec2 icon_at(badge.Min.x + 14 * s, badge.Min.y + 14 * s);
    switch (check) {
        case CheckState::kRunning: {
            ui::FillRect(badge, ui::ScaleAlpha(ui::colour::kAccent, 0.14f), 12);
            const float t = float(ImGui::GetTime());
            ImDrawList* draw = ImGui::GetWindowDrawList();
            // The arc covers 4.7 radians, about three quarters of a circle, and its start moves by
            // 5 radians a second, so a turn takes roughly 1.26 seconds. The clock drives it, so
            // the speed does not depend on the frame rate.
            draw->PathArcTo(badge.GetCenter(), 10.5f * s, 5 * t, 5 * t + 4.7f, 32);
            draw->PathStroke(ui::colour::kAccent, 0, 2.4f * s);
            break;
        }
        case CheckState::kNewer:
            ui::FillRect(badge, ui::colour::kAccent, 12);
            ui::DrawIcon(ui::Icon::kArrowDown, icon_at, 28, ui::colour::kInkOnAccent, 2.4f);
            break;
        case CheckState::kFailed:
            ui::FillRect(badge, ui::ScaleAlpha(ui::colour::kRed, 0.16f), 12);
            ui::DrawIcon(ui::Icon::kAlert, icon_at, 28, ui::colour::kRed, 2.4f);
            break;
        case CheckState::kUpToDate:
            ui::FillRect(badge, ui::ScaleAlpha(ui::colour::kGreen, 0.16f), 12);
            ui::DrawIcon(ui::Icon::kCheck, icon_at, 28, ui::colour::kGreen, 2.4f);
            break;
        case CheckState::kNone:
            ui::FillRect(badge, ui::ScaleAlpha(ui::colour::kAccent, 0.14f), 12);
            ui::DrawIcon(ui::Icon::kRotateRight, icon_at, 28, ui::colour::kAccent, 2.4f);
            break;
    }
}

// The update's status line under the button, and its bar while it runs.
void DrawUpdateProgress(const App& app, const UpdateProgress& progress, ImVec2 at) {
    const float s = ui::Scale();
    const float x = at.x, y = at.y;
    std::string line;
    ui::Colour colour = ui::colour::kTextSecondary;
    // The bar is full unless a download with a known size narrows it, so verifying and the later
    // states show a complete bar, and so does a download whose total is still 0.
    float fraction = 1;
    switch (progress.state) {
        case UpdateState::Downloading:
            line = FillText(app.Text(228),
                            {Mebibytes(progress.received, app.texts()), Mebibytes(progress.total, app.texts())});
            // 30 MiB received of 120 gives 0.25. The division is made in double, since whole
            // numbers would give 0 until the very end.
            if (progress.total > 0) fraction = float(double(progress.received) / double(progress.total));
            break;
        case UpdateState::Verifying:
            line = app.Text(229);
            break;
        case UpdateState::Failed: {
            // The worker's own message is the fallback; the three kinds below have translated
            // texts that replace it. FileInUse also puts the detail into its text.
            std::string reason = progress.error;
            if (progress.error_kind == UpdateErrorKind::NoChecksum) reason = app.Text(236);
            if (progress.error_kind == UpdateErrorKind::ChecksumMismatch) reason = app.Text(237);
            if (progress.error_kind == UpdateErrorKind::FileInUse) reason = FillText(app.Text(238), {progress.detail});
            // The reason is cut to 383 bytes first and the whole line to 511, so a long reason
            // cannot use up the room for the sentence around it.
            line = CapBytes(FillText(app.Text(231), {CapBytes(reason, 384)}), 512);
            colour = ui::colour::kRed;
            break;
        }
        default:
            line = app.Text(230);
            break;
    }
    ui::DrawText(kSmall, ImVec2(x, y + 14 * s), colour, ui::Ellipsize(kSmall, line, 472 * s));
    // A failure shows its text without a bar. DrawStatusCard still reserves the bar's height in
    // that state, so the card keeps its size when an update fails.
    if (progress.state != UpdateState::Failed) {
        const float bar_top = y + 14 * s + ui::LineHeight(kSmall) + 8 * s;
        ui::ProgressBar(ImRect(x, bar_top, x + 472 * s, bar_top + 6 * s), fraction, 0x1fffffff, ui::colour::kAccent);
    }
}

}  // namespace

CheckState CheckStateOf(bool checking, const std::optional<UpdateCheck>& result, const Version& running) {
    // The order sets the priority. A running check hides the previous result, and a newer release
    // is looked for before `ok` is read, so a result that carries one counts as kNewer either way.
    // With no result at all the state is kNone, hence kFailed and kUpToDate imply that a result
    // exists.
    if (checking) return CheckState::kRunning;
    if (!result) return CheckState::kNone;
    if (result->NewerRelease(running)) return CheckState::kNewer;
    return result->ok ? CheckState::kUpToDate : CheckState::kFailed;
}

std::string CheckFailureText(const UpdateCheck& check, const TextTable& texts, const ExtraTextTable& extra) {
    // A rate limit has a complete text of its own and skips the reason. Other failures put their
    // reason into text 224, and the server's status number appears only for kStatus.
    if (check.rate_limited) return texts[225];
    std::string reason;
    switch (check.failure) {
        case CheckFailure::kUnreachable: reason = extra[kExtraServerUnreachable]; break;
        case CheckFailure::kStatus: reason = FillText(extra[kExtraServerAnswered], {std::to_string(check.status)}); break;
        case CheckFailure::kNoList: reason = extra[kExtraAnswerUnreadable]; break;
    }
    return CapBytes(FillText(texts[224], {reason}), 512);
}

std::string CheckTimeText(std::int64_t seconds, const TextTable& texts, LanguageCode language) {
    // Zero stands for no time, and text 22 takes its place. The test also keeps negative values
    // from the unsigned cast below, where they would wrap to a huge date.
    if (seconds <= 0) return texts[22];
    const std::time_t time = static_cast<std::time_t>(seconds);
    std::tm local{};
    localtime_r(&time, &local);
    // Two-digit hours and minutes with the leading space, as in " 09:05", take six characters and
    // the terminator.
    char clock[16];
    std::snprintf(clock, sizeof clock, " %02d:%02d", local.tm_hour, local.tm_min);
    return FormatDate(static_cast<std::uint64_t>(seconds) * 10000000ull + kSteps1601To1970, language) + clock;
}

std::string CapBytes(std::string text, std::size_t bytes) {
    // `bytes` counts like a buffer with a terminator: a text of exactly that length is already
    // cut, and the result has at most bytes - 1 bytes. Zero means no limit.
    if (bytes == 0 || text.size() < bytes) return text;
    // text[size] is the first byte to go. While it is a continuation byte the cut moves back, so
    // no UTF-8 character is split: "aé" takes three bytes, and a cap of 3 starts at 2, finds the
    // second byte of "é", steps to 1 and leaves "a".
    std::size_t size = bytes - 1;
    while (size > 0 && ui::IsContinuationByte(text[size])) --size;
    text.resize(size);
    return text;
}

std::string PublicationDate(std::string_view published_at, LanguageCode language) {
    // sscanf needs a terminated string, which a string_view does not promise, so the text is
    // copied first.
    const std::string text(published_at);
    std::tm parts{};
    if (std::sscanf(text.c_str(), "%d-%d-%dT%d:%d:%d", &parts.tm_year, &parts.tm_mon, &parts.tm_mday, &parts.tm_hour,
                    &parts.tm_min, &parts.tm_sec) == 6) {
        // The tm structure counts years from 1900 and months from 0, so month 3 is stored as 2.
        // The fields are read as UTC by timegm, and the computer's time zone does not shift the
        // result.
        parts.tm_year -= 1900;
        parts.tm_mon -= 1;
        const std::time_t seconds = timegm(&parts);
        if (seconds >= 0) return FormatDate(std::uint64_t(seconds) * 10000000ull + kSteps1601To1970, language);
        // A time before 1970, or one that timegm cannot convert and reports as -1, gives an empty
        // string.
        return {};
    }
    // Reached when fewer than six numbers were read. The first ten characters are shown as they
    // came; a shorter text is returned whole, since substr limits the length itself.
    return text.substr(0, 10);
}

std::string LastUpdateCheckText(const App& app) {
    return CheckTimeText(app.options().values.launcher_last_update_check, app.texts(), app.language());
}

void UpdatesState::Draw(App& app, const ImRect& content) {
    const float s = ui::Scale();
    const float L = content.Min.x, T = content.Min.y, R = content.Max.x, B = content.Max.y;
    ui::DrawText(kTitle, ImVec2(L + 40 * s, T + 24 * s), ui::colour::kText, ui::ToUpper(app.Text(212)));
    const float left = L + 40 * s;
    // The status card is drawn first because its height depends on its texts and on a running
    // update. The start-up panel hangs 16 below the bottom it returns, while the notes fill the
    // column to the right of its 520 and a gap of 24.
    const ImRect card = DrawStatusCard(app, ImVec2(left, T + 80 * s));
    DrawStartupPanel(app, ImVec2(left, card.Max.y + 16 * s));
    DrawReleaseNotes(app, ImRect(left + 520 * s + 24 * s, T + 24 * s, R - 40 * s, B - 20 * s));
}

ImRect UpdatesState::DrawStatusCard(App& app, ImVec2 at) {
    const float s = ui::Scale();
    const Version running = ParseVersion(kBuildVersion);
    const bool checking = task.Pending();
    // A copy of the release, so it does not depend on last_check once taken. In the kNewer state
    // it holds a value, because CheckStateOf asked the same result the same question. It can also
    // be set during a new check if an earlier result is still held.
    const std::optional<Release> newer = last_check ? last_check->NewerRelease(running) : std::nullopt;
    // Taken once, so the card's height, the button and the status line agree within the frame.
    const UpdateProgress progress = update.Progress();
    const CheckState check = CheckStateOf(checking, last_check, running);

    // The status card's texts decide its height, so they come first.
    std::string headline, subline;
    ui::Colour subline_colour = ui::colour::kTextMuted;
    switch (check) {
        case CheckState::kRunning:
            headline = app.Text(426), subline = app.Text(427);
            break;
        case CheckState::kNewer:
            headline = CapBytes(FillText(app.Text(233), {ReleaseVersionText(newer->tag)}), 96);
            subline = CapBytes(FillText(app.Text(226), {PublicationDate(newer->published_at, app.language()),
                                                        Mebibytes(newer->archive_size, app.texts())}),
                               160);
            break;
        case CheckState::kFailed:
            headline = app.Text(428);
            subline = CheckFailureText(*last_check, app.texts(), ExtraTexts(app.language()));
            subline_colour = ui::colour::kRed;
            break;
        case CheckState::kUpToDate:
            headline = app.Text(381), subline = app.Text(214);
            break;
        case CheckState::kNone:
            headline = FillText(app.Text(9), {kBuildVersion}), subline = app.Text(219);
            break;
    }
    // The numeric order of UpdateState matters here: 1 to 5 show the status line and 1 to 4 also
    // lock the button, so state 5 keeps its line while the button works again. Reordering the
    // enumerators changes both ranges.
    const int state = static_cast<int>(progress.state);
    const bool status_line = state >= 1 && state <= 5;
    const float headline_height = 26 * 1.1f * s;
    // A measuring pass at the 400 width and 1.35 spacing of the later drawing call, since a
    // subline that wraps makes the card taller.
    const float subline_height = ui::DrawWrappedText(kSubline, ImVec2(0, 0), 400 * s, 1.35f, 0, subline, false);
    const float block_height = headline_height + 4 * s + subline_height;
    const float row_height = std::max(56 * s, block_height);
    const float tile_height = 24 * s + ui::LineHeight(kTileLabelStyle) + 4 * s + ui::LineHeight(kTileValue);
    const float status_height = status_line ? 14 * s + ui::LineHeight(kSmall) + 8 * s + 6 * s : 0;
    // The sum follows the drawing order: margin, headline row, tiles, button, status line, margin.
    // At scale 1 with the lowest row of 56 that is 196 plus the tiles and the status line. A new
    // element needs its height added here as well as to y.
    const ImRect card(at.x, at.y, at.x + 520 * s,
                      at.y + 24 * s + row_height + 18 * s + tile_height + 18 * s + 56 * s + status_height + 24 * s);
    ui::FillRect(card, kPanelFill, 14);
    ui::StrokeRect(card, kCardOutline, 14, 1);

    // Headline row.
    const float x = card.Min.x + 24 * s;
    const float inner_right = card.Max.x - 24 * s;
    float y = card.Min.y + 24 * s;
    // The badge keeps its 56 and is centred when the text is taller: in a row of 80 it runs from
    // 12 to 68.
    const ImRect badge(x, y + (row_height - 56 * s) / 2, x + 56 * s, y + (row_height + 56 * s) / 2);
    DrawCheckBadge(badge, check);
    const float text_x = badge.Max.x + 16 * s;
    const float text_top = y + (row_height - block_height) / 2;
    ui::DrawText(kHeadline, ImVec2(text_x, text_top), ui::colour::kText,
                 ui::Ellipsize(kHeadline, headline, inner_right - text_x), headline_height);
    ui::DrawWrappedText(kSubline, ImVec2(text_x, text_top + headline_height + 4 * s), 400 * s, 1.35f, subline_colour, subline);
    y += row_height + 18 * s;

    // The two tiles.
    const float tile_width = (472 - 10) * s / 2;
    // The lambda reads y by reference, so both tiles must be drawn before y moves on. Their widths
    // of 231 and the gap of 10 fill the 472 between the card's margins.
    const auto tile = [&](float tile_left, const char* label, const std::string& value) {
        const ImRect rect(tile_left, y, tile_left + tile_width, y + tile_height);
        ui::FillRect(rect, kTileFill, 8);
        ui::DrawText(kTileLabelStyle, ImVec2(tile_left + 14 * s, y + 12 * s), kTileLabel,
                     ui::Ellipsize(kTileLabelStyle, ui::ToUpper(label), tile_width - 28 * s));
        ui::DrawText(kTileValue, ImVec2(tile_left + 14 * s, y + 12 * s + ui::LineHeight(kTileLabelStyle) + 4 * s),
                     ui::colour::kText, ui::Ellipsize(kTileValue, value, tile_width - 28 * s));
    };
    // The launcher and the game are one build with one version: the tile names it once.
    tile(x, app.Text(430), std::string(kBuildVersion));
    // A failed check keeps no time in the options: the tile tells when it was tried instead.
    if (check == CheckState::kFailed) {
        tile(x + tile_width + 10 * s, ExtraTexts(app.language())[kExtraLastAttempt],
             CheckTimeText(last_check->finished_at, app.texts(), app.language()));
    } else {
        tile(x + tile_width + 10 * s, app.Text(429), LastUpdateCheckText(app));
    }
    y += tile_height + 18 * s;

    // The button: installs a newer release, else checks.
    const int label_text = newer ? 227 : checking ? 426 : last_check ? 432 : 213;
    // The button is locked during a check and the update's working states, which keeps a second
    // check or update from being started over the first.
    const bool busy = checking || (state >= 1 && state <= 4);
    const ImRect button(x, y, x + 472 * s, y + 56 * s);
    // The input is handled before the fill, because the button's colour depends on whether the
    // pointer is over it in this frame.
    const ui::ItemFlags flags = ui::Interact("##update_button", button, !busy);
    if (!busy) app.SetFirstItem(ImGui::GetID("##update_button"));
    ui::FillRect(button,
                 busy                            ? ui::ScaleAlpha(ui::colour::kAccent, 0.6f)
                 : (flags & ui::kItemHovered) ? ui::Lighten(ui::colour::kAccent)
                                                 : ui::colour::kAccent,
                 10);
    const std::string label = ui::ToUpper(app.Text(label_text));
    const float glyph = ui::HintGlyphWidth(ui::Hint::kConfirm, 26);
    // Glyph, gap and label are centred as one unit. At scale 1, with a glyph of 26 and a label of
    // 120, they take 158 and start 79 left of the middle.
    const float together = glyph + 12 * s + ui::MeasureText(kButtonLabel, label).x;
    const float start = button.GetCenter().x - together / 2;
    ui::DrawHintGlyph(ui::Hint::kConfirm, ImVec2(start, button.GetCenter().y - 13 * s), 26, true);
    ui::DrawText(kButtonLabel, ImVec2(start + glyph + 12 * s, button.Min.y), ui::colour::kInkOnAccent, label, 56 * s);
    if (flags & ui::kItemFocused) ui::FocusRing(button, 10);
    // The footer offers the button's action on the confirm key, also while no cursor shows.
    const bool confirmed = !busy && !ui::NavigationCursorVisible() &&
                           (ui::KeyPressed(SDL_SCANCODE_RETURN) || ui::KeyPressed(SDL_SCANCODE_KP_ENTER));
    // A known newer release is installed straight from the last result, without another check. The
    // card was measured with the progress read at the top, so an update started here shows its
    // line on the next frame.
    if ((flags & ui::kItemPressed) || confirmed) {
        if (newer) {
            update.Start(*newer, app.InstallFolder());
        } else {
            CheckNow();
        }
    }
    y += 56 * s;

    if (status_line) DrawUpdateProgress(app, progress, ImVec2(x, y));
    return card;
}

void UpdatesState::DrawStartupPanel(App& app, ImVec2 at) {
    const float s = ui::Scale();
    const float row_lines = ui::LineHeight(kRowTitle) + 2 * s + ui::LineHeight(kSmall);
    const ImRect panel(at.x, at.y, at.x + 520 * s, at.y + 18 * s + row_lines + 14 * s + ui::LineHeight(kLinkLine) + 18 * s);
    ui::FillRect(panel, kPanelFill, 14);
    ui::StrokeRect(panel, kPanelOutline, 14, 1);
    const ImRect row(panel.Min.x + 20 * s, panel.Min.y + 18 * s, panel.Max.x - 20 * s, panel.Min.y + 18 * s + row_lines);
    // The whole row reacts, not just the box at its right end, so the texts can be clicked too.
    const ui::ItemFlags row_flags = ui::Interact("##check_on_start", row, true);
    ui::DrawText(kRowTitle, row.Min, ui::colour::kText, app.Text(218));
    ui::DrawText(kSmall, ImVec2(row.Min.x, row.Min.y + ui::LineHeight(kRowTitle) + 2 * s), ui::colour::kTextMuted,
                 app.Text(219));
    const float box_top = (row.Min.y + row.Max.y) / 2 - 11 * s;
    const ImRect box(row.Max.x - 22 * s, box_top, row.Max.x, box_top + 22 * s);
    // The box shows the option as it was before this frame's press is handled below; the change is
    // visible on the next frame.
    if (app.options().values.launcher_check_updates) {
        ui::FillRect(box, ui::colour::kAccent, 4);
        ui::DrawIcon(ui::Icon::kCheck, ImVec2(box.Min.x + 3 * s, box.Min.y + 3 * s), 16, ui::colour::kInkOnAccent, 3);
    } else {
        ui::FillRect(box, 0xb30d0a0a, 4);
        ui::StrokeRect(box, 0x5affffff, 4, 1.5f);
    }
    if (row_flags & ui::kItemFocused) ui::FocusRing(row, 6);
    if (row_flags & ui::kItemPressed) {
        app.options().values.launcher_check_updates = !app.options().values.launcher_check_updates;
        // Written at once, so the choice does not depend on how the launcher is closed.
        app.SaveOptions();
    }
    if (ui::LinkButton("##history", ImVec2(row.Min.x, row.Max.y + 14 * s), app.Text(239), 14))
        OpenUrl(kReleasesPageUrl);
}

void UpdatesState::DrawReleaseNotes(App& app, const ImRect& notes) {
    const float s = ui::Scale();
    const Version running = ParseVersion(kBuildVersion);
    const bool checking = task.Pending();
    ui::FillRect(notes, kPanelFill, 14);
    ui::StrokeRect(notes, kPanelOutline, 14, 1);
    const ImVec2 heading_at(notes.Min.x + 24 * s, notes.Min.y + 24 * s);
    ui::DrawText(kNotesHeading, heading_at, ui::colour::kText, ui::ToUpper(app.Text(431)));
    // The pointers lead into last_check->releases, or to `same` below. They stay good because
    // nothing in this function changes last_check.
    std::vector<const Release*> listed;
    // Declared outside the block because `listed` may point at it until the notes have been drawn;
    // inside, it would be gone before its first use.
    std::optional<Release> same;
    if (last_check && last_check->ok) {
        for (const Release& release : last_check->releases)
            if (IsNewerVersion(release.version, running)) listed.push_back(&release);
        // The running version's own notes stand in when no newer release is listed, so an
        // up-to-date player still has something to read. They are not mixed in with newer ones.
        if (listed.empty() && (same = last_check->FindRelease(running))) listed.push_back(&*same);
    }
    if (!listed.empty()) {
        // The line names the first release in the list's own order; nothing here sorts the
        // releases, so their order in the check's result decides.
        const std::string tag_line =
            listed.front()->tag + " · " + PublicationDate(listed.front()->published_at, app.language());
        // The small text shares the heading's baseline, not its top. With baselines of 20 and 11
        // it starts 9 lower than the heading.
        const float baseline = heading_at.y + ui::Baseline(kNotesHeading);
        ui::DrawText(kSmall,
                     ImVec2(notes.Max.x - 24 * s - ui::MeasureText(kSmall, tag_line).x,
                            baseline - ui::Baseline(kSmall)),
                     ui::colour::kTextMuted, tag_line);
    }
    // The right margin is 16 where the left is 24; the text gives up a further 16 below, which
    // leaves a strip free at the area's right edge.
    const ImRect body(notes.Min.x + 24 * s, heading_at.y + ui::LineHeight(kNotesHeading) + 16 * s, notes.Max.x - 16 * s,
                      notes.Max.y - 24 * s);
    if (listed.empty()) {
        ui::DrawWrappedText(kNotesEmpty, body.Min, notes.GetWidth() - 48 * s, 1.5f, ui::colour::kTextSecondary,
                            app.Text(checking ? 223 : 221));
        return;
    }
    // The result has one entry for each release in `listed`, in the same order, so index i serves
    // both in the loop.
    const auto& blocks = parsed_notes.For(listed);
    ui::BeginScrollArea("##notes", body);
    const float width = ImGui::GetContentRegionAvail().x - 16 * s;
    // The cursor's screen position moves with the scrolling, so notes drawn relative to it scroll
    // although they are painted at absolute points.
    const ImVec2 top = ImGui::GetCursorScreenPos();
    float height = 0;
    for (std::size_t i = 0; i < listed.size(); ++i) {
        // A single release is named by the line beside the heading already, so captions appear
        // when there are several to tell apart.
        if (listed.size() > 1) {
            if (i > 0) height += 18 * s;
            const bool is_newer = IsNewerVersion(listed[i]->version, running);
            const std::string caption = FillText(app.Text(is_newer ? 222 : 220), {CapBytes(listed[i]->tag, 96)});
            ui::DrawText(kCaption, ImVec2(top.x, top.y + height), kTileLabel, caption);
            height += ui::LineHeight(kCaption) + 12 * s;
        }
        height += DrawNoteBlocks(blocks[i], ImVec2(top.x, top.y + height), width, true);
    }
    // Text painted straight into the draw list does not count as content for ImGui. This empty
    // item gives the area the summed height; without it there would be nothing to scroll.
    ImGui::Dummy(ImVec2(width, height));
    ui::EndScrollArea();
}

}  // namespace launcher
