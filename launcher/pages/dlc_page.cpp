// The DLC page: the install panel (choose a folder, its search and the installation of what is new
// in it) and the list of installed content with its removal. All of it on the UI thread; the search
// and the listing run as tasks, the installation on the installer's thread.
#include "launcher/pages/dlc_page.h"

#include <SDL2/SDL_scancode.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <system_error>

#include "launcher/setup/data_root.h"
#include "launcher/shell/app.h"
#include "launcher/shell/gamepads.h"
#include "launcher/shell/text_ids.h"
#include "launcher/ui/hints.h"
#include "launcher/ui/interact.h"
#include "launcher/ui/key_latch.h"
#include "launcher/ui/nav.h"
#include "launcher/ui/shapes.h"
#include "launcher/ui/text.h"
#include "launcher/ui/widgets.h"
#include "platform/sdl3/dialogs.h"
#include "platform/sdl3/open_path.h"

namespace launcher {
namespace {

namespace fs = std::filesystem;

// Looks at the path itself without following links, so a symbolic link to a folder does not count.
// A missing path or a failed query also gives false, since the error goes into the local code and
// is not thrown.
bool IsRealFolder(const fs::path& path) {
    std::error_code error;
    return fs::is_directory(fs::symlink_status(path, error));
}

constexpr ui::TextStyle kTitle{ui::Font::kOswaldBold, 40, 0};
constexpr ui::TextStyle kSubtitle{ui::Font::kSourceSansRegular, 15, 0};
constexpr ui::TextStyle kPanelTitle{ui::Font::kOswaldBold, 24, 0};
constexpr ui::TextStyle kBody{ui::Font::kSourceSansRegular, 15, 0};
constexpr ui::TextStyle kStatusLine1{ui::Font::kSourceSansBold, 15, 0};
constexpr ui::TextStyle kStatusLine2{ui::Font::kSourceSansRegular, 13, 0};
constexpr ui::TextStyle kChooseLabel{ui::Font::kOswaldBold, 18, 0};
constexpr ui::TextStyle kOpenLabel{ui::Font::kSourceSansBold, 15, 0};
constexpr ui::TextStyle kCount{ui::Font::kSourceSansRegular, 14, 0};
constexpr ui::TextStyle kNote{ui::Font::kSourceSansRegular, 14, 0};
constexpr ui::TextStyle kRowName{ui::Font::kSourceSansBold, 16, 0};
constexpr ui::TextStyle kRowSize{ui::Font::kSourceSansRegular, 13, 0};
constexpr ui::TextStyle kBadge{ui::Font::kSourceSansBold, 11, 0.06f};
constexpr ui::TextStyle kRemoveLabel{ui::Font::kSourceSansBold, 14, 0};
constexpr ui::TextStyle kEmptyLine{ui::Font::kSourceSansBold, 16, 0};
constexpr ui::TextStyle kEmptyHint{ui::Font::kSourceSansRegular, 14, 0};
constexpr ui::Colour kPanelFill = 0xed151212;
constexpr ui::Colour kTileFill = 0xff231530;
constexpr ui::Colour kNeutralOutline = 0x33ffffff;
constexpr ui::Colour kNeutralFill = 0x08ffffff;
constexpr ui::Colour kDarkButton = 0xb30d0a0a;
constexpr ui::Colour kNoteColour = 0xfff2a66a;

// The line centred in the width, shortened to it.
void CentredLine(const ui::TextStyle& style, float left, float width, float top, ui::Colour colour,
                 const std::string& text) {
    // Shortened before it is measured, so the offset that centres the line comes from the text
    // really drawn.
    const std::string shown = ui::Ellipsize(style, text, width);
    ui::DrawText(style, ImVec2(left + (width - ui::MeasureText(style, shown).x) / 2, top), colour, shown);
}

// The arc's start angle is taken from ImGui's clock and no state is kept. At 5 radians a second a
// turn takes about 1.26 seconds; the arc spans 4.7 radians, roughly three quarters of the circle.
void Spinner(ImVec2 centre) {
    const float s = ui::Scale();
    const float start = 5 * static_cast<float>(ImGui::GetTime());
    ImDrawList* draw = ImGui::GetWindowDrawList();
    draw->PathArcTo(centre, 11 * s, start, start + 4.7f, 32);
    draw->PathStroke(ui::colour::kAccent, 0, 2.4f * s);
}

// The status area of the install panel: the dashed frame in the status's tone, its icon or the
// spinner, its two lines and the progress bar.
void DrawStatusArea(const ImRect& area, const DlcStatus& status) {
    const float s = ui::Scale();
    const float pad = 24 * s;
    // A tone of zero stands for no tone: the frame and its fill then take the neutral colours
    // instead of a faded version of the tone.
    const ui::Colour outline = status.tone ? ui::ScaleAlpha(status.tone, 0.6f) : kNeutralOutline;
    ui::FillRect(area, status.tone ? ui::ScaleAlpha(status.tone, 0.08f) : kNeutralFill, 12);
    ui::DashedRect(area, outline, 12, 6, 4);
    // A second outline one unit further in, with its radius smaller by one, makes the dashes two
    // units thick.
    ui::DashedRect(ImRect(area.Min.x + s, area.Min.y + s, area.Max.x - s, area.Max.y - s), outline, 11, 6, 4);
    const float lines_height = 30 * s + 12 * s + ui::LineHeight(kStatusLine1) + 10 * s + ui::LineHeight(kStatusLine2);
    const float content_top = (area.Min.y + area.Max.y - lines_height) / 2;
    const float centre_x = (area.Min.x + area.Max.x) / 2;
    // DlcStatusOf leaves the icon unset only while busy, and that is what selects the spinner. Its
    // centre lies 15 units down, half the height of the icon it replaces.
    if (status.icon == ui::Icon::kNone) {
        Spinner(ImVec2(centre_x, content_top + 15 * s));
    } else {
        ui::DrawIcon(status.icon, ImVec2(centre_x - 15 * s, content_top), 30, status.icon_colour,
                     status.icon == ui::Icon::kCheck ? 2.6f : 1.6f);
    }
    const float line1_top = content_top + 42 * s;
    const float line_width = area.GetWidth() - 32 * s;
    CentredLine(kStatusLine1, area.Min.x + 16 * s, line_width, line1_top, ui::colour::kText, status.line1);
    CentredLine(kStatusLine2, area.Min.x + 16 * s, line_width, line1_top + ui::LineHeight(kStatusLine1) + 10 * s,
                status.line2_colour, status.line2);
    if (status.progress_bar) {
        ui::ProgressBar(ImRect(area.Min.x + pad, area.Max.y - 20 * s - 6 * s, area.Max.x - pad, area.Max.y - 20 * s),
                        status.fraction, 0x1fffffff, ui::colour::kAccent);
    }
}

}  // namespace

// Below 1 GiB the size is in whole MB and never less than 1, so 0 bytes gives "1 MB"; from there
// on it is in GB with one decimal. 1610612736 bytes is 1.5 GiB and prints as "1.5 GB" before its
// point is replaced.
std::string DlcSizeText(std::uint64_t bytes, const TextTable& texts) {
    constexpr double kGiB = 1073741824.0;
    char text[48];
    if (static_cast<double>(bytes) < kGiB) {
        std::snprintf(text, sizeof text, "%.0f MB", std::max(1.0, static_cast<double>(bytes) / 1048576.0));
    } else {
        std::snprintf(text, sizeof text, "%.1f GB", static_cast<double>(bytes) / kGiB);
    }
    std::string result;
    for (const char* c = text; *c; ++c) {
        if (*c == '.') {
            // Puts the first character of the language's text in place of the point, so the
            // separator follows the launcher's language.
            result += texts[291][0];
        } else {
            result += *c;
        }
    }
    return result;
}

// Chooses what the status area shows from the installer's progress and the search. The cases are
// tried in order and the first that fits returns: work under way, a finished installation, a
// finished search, and last the idle invitation.
DlcStatus DlcStatusOf(const DlcState& dlc, const DlcInstallProgress& progress, const TextTable& texts) {
    DlcStatus status;
    // In the installer's progress, state 1 is a running installation and state 2 a finished one;
    // the rest of the page tests the same two values.
    const bool installing = progress.state == 1;
    status.busy = installing || dlc.search.Pending();
    if (status.busy) {
        status.tone = ui::colour::kAccent;
        status.line2 = dlc.folder;
        if (installing) {
            // The index counts from zero, so the first of three packages is shown with 1 and 3.
            status.line1 = FillText(texts[414], {progress.name, std::to_string(progress.index + 1),
                                                 std::to_string(progress.count)});
            // With a total of zero there is no bar, and the fraction stays at 0 instead of
            // dividing by zero.
            status.progress_bar = progress.total > 0;
            status.fraction = progress.total ? static_cast<float>(static_cast<double>(progress.done) /
                                                                  static_cast<double>(progress.total))
                                             : 0.0f;
        } else {
            status.line1 = texts[413];
        }
        return status;
    }
    // Tested before the packages because those are still set from the search that led to the
    // installation; the other way round its result would never be shown.
    if (progress.state == 2) {
        const bool failed = !progress.failed.empty();
        status.tone = failed ? ui::colour::kRed : ui::colour::kGreen;
        status.icon = failed ? ui::Icon::kAlert : ui::Icon::kCheck;
        status.icon_colour = status.tone;
        // The first line goes by the number installed even when some failed, so a partly
        // successful run shows its count here and the failed names on the second line. With none
        // installed it takes the same text as the idle state.
        status.line1 = progress.installed == 0   ? std::string(texts[411])
                       : progress.installed == 1 ? std::string(texts[415])
                                                 : FillText(texts[416], {std::to_string(progress.installed)});
        status.line2 = texts[417];
        if (failed) {
            std::string names;
            // The separator goes before every name but the first: two failures "a" and "b" become
            // "a, b".
            for (const std::string& name : progress.failed) names += (names.empty() ? "" : ", ") + name;
            status.line2 = FillText(texts[310], {names});
            status.line2_colour = ui::colour::kRed;
        }
        return status;
    }
    if (dlc.packages) {
        status.line2 = dlc.folder;
        // Reached when a search has finished and no installation is running or finished. An empty
        // result gets the alert icon but no tone, so the frame stays neutral; packages with
        // nothing left to install get the green check.
        if (dlc.packages->empty()) {
            status.icon = ui::Icon::kAlert;
            status.icon_colour = ui::colour::kTextMuted;
            status.line1 = texts[418];
        } else {
            status.tone = ui::colour::kGreen;
            status.icon = ui::Icon::kCheck;
            status.icon_colour = ui::colour::kGreen;
            status.line1 = texts[419];
        }
        return status;
    }
    status.icon = ui::Icon::kUpload;
    status.icon_colour = ui::colour::kTextMuted;
    status.line1 = texts[411];
    status.line2 = texts[412];
    return status;
}

// Makes a folder the current one and starts its search. While a search or an installation runs the
// choice is dropped, not queued, so the folder on show stays the one being worked on.
void DlcState::SetFolder(App& app, const std::string& chosen) {
    if (search.Pending() || installer.Progress().state == 1) return;
    folder = chosen;
    // The old packages and the finished installation are cleared before the new search starts,
    // since DlcStatusOf would otherwise go on describing the previous folder.
    packages.reset();
    installer.ClearFinished();
    // The path and the launcher folder are captured by value, so the search does not touch this
    // state while the UI thread uses it. The second function supplies an empty list as the result
    // in place of a search's own.
    search.Start(
        "the DLC search",
        [path = fs::path(chosen), launcher_folder = app.InstallFolder()] { return ScanDlcPackages(path, launcher_folder); },
        [](std::string) { return std::vector<DlcPackage>{}; });
}

void DlcState::OpenFolderDialog(App& app) {
    // Without a system dialog the folder is typed into the prompt instead. Both ways end in the
    // same result slot, which Poll empties.
    if (!sdl3::DialogsAvailable()) {
        prompt.Open(app.Text(308));
        return;
    }
    // The callback gets its own heap-allocated shared pointer to the result slot, so the slot
    // outlives this call and stays valid for as long as that copy exists.
    sdl3::ShowOpenFolderDialog(OnFileDialogResult, new std::shared_ptr<DialogResult>(dialog), app.Window(), nullptr,
                               false);
}

void DlcState::RefreshInstalled(App& app) {
    // Draw asks for a listing while this is false; setting it before anything else keeps Draw from
    // asking again every frame.
    listing_requested = true;
    if (installed_task.Pending()) return;
    installed_task.Start(
        "the installed DLC's listing",
        [launcher_folder = app.InstallFolder()] { return ListInstalledDlc(launcher_folder); },
        [](std::string) { return std::vector<InstalledDlc>{}; });
}

// Carries the page's work from step to step: a chosen folder starts a search, a finished search
// starts the installation, and a finished installation refreshes the listing and the marks. Each
// step only checks whether something is ready.
void DlcState::Poll(App& app) {
    if (const std::optional<std::string> chosen = dialog->Take()) SetFolder(app, *chosen);

    if (search.Finished()) {
        packages = search.Take();
        std::vector<DlcPackage> selected;
        names_sent.clear();
        for (const DlcPackage& package : *packages) {
            // Only content type 2 that is not yet installed goes to the installer. The rest stays
            // in packages, where it still tells a folder with nothing new from an empty one.
            if (package.content_type != 2 || package.installed) continue;
            selected.push_back(package);
            names_sent.push_back(package.file_name);
        }
        // With nothing selected the installer is left alone, and the status comes from the
        // packages instead of from an installation of zero items.
        if (!selected.empty()) {
            installer.Start(app.InstallFolder(), std::move(selected));
            install_watched = true;
        }
    }
    // The previous listing stays on show until this one replaces it, so the rows do not vanish
    // during a refresh.
    if (installed_task.Finished()) installed = installed_task.Take();

    // The finished state can last for many frames; the flag makes the follow-up run once for each
    // installation started here.
    if (install_watched && installer.Progress().state == 2) {
        install_watched = false;
        RefreshInstalled(app);
        const fs::path content = DlcContentFolder(app.InstallFolder());
        for (const std::string& name : names_sent) {
            // A package counts as new if its folder is really there, checked on disk and not taken
            // from the installer's count. The same check then brings the searched packages' marks
            // up to date.
            if (IsRealFolder(content / name)) new_names.insert(name);
        }
        if (packages) {
            for (DlcPackage& package : *packages) package.installed = IsRealFolder(content / package.file_name);
        }
    }
}

// Deletes one entry and brings the page's own records into line with it. The name must not be a
// reference to removal_armed, which is cleared before the name is used for the last time.
void DlcState::Remove(App& app, const std::string& name) {
    RemoveInstalledDlc(app.InstallFolder(), name);
    removal_armed.clear();
    new_names.erase(name);
    RefreshInstalled(app);
    if (packages) {
        for (DlcPackage& package : *packages) {
            // Clears the mark from the last search too, so that packages agrees with the disk
            // without the folder being searched again.
            if (package.file_name == name) package.installed = false;
        }
    }
}

}  // namespace launcher

namespace launcher {

void DlcState::Draw(App& app, const ImRect& content) {
    if (!listing_requested) RefreshInstalled(app);
    // Before the prompt draws: the Enter that confirms a typed folder must not also choose again.
    const bool popup_before = ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId);
    Prompt(app);
    const float s = ui::Scale();
    const float L = content.Min.x, T = content.Min.y, R = content.Max.x, B = content.Max.y;
    // One copy of the progress serves both panels, so the status and the remove buttons agree
    // within a frame.
    const DlcInstallProgress progress = installer.Progress();
    const DlcStatus status = DlcStatusOf(*this, progress, app.texts());

    const float left = L + 40 * s;
    ui::DrawText(kTitle, ImVec2(left, T + 24 * s), ui::colour::kText, ui::ToUpper(app.Text(304)));
    const float subtitle_top = T + 24 * s + ui::LineHeight(kTitle) + 8 * s;
    ui::DrawText(kSubtitle, ImVec2(left, subtitle_top), ui::colour::kTextSecondary, app.Text(305));
    const float panels_top = subtitle_top + ui::LineHeight(kSubtitle) + 18 * s;
    // The install panel has a fixed width and the list takes the rest. At scale 1, with content
    // from 0 to 1280, the first runs from 40 to 560 and the second from 580 to 1240.
    const ImRect install(left, panels_top, left + 520 * s, B - 20 * s);
    const ImRect listed(install.Max.x + 20 * s, panels_top, R - 40 * s, B - 20 * s);
    for (const auto& [panel, outline] : {std::pair{install, 0x1affffffu}, std::pair{listed, 0x14ffffffu}}) {
        ui::FillRect(panel, kPanelFill, 14);
        ui::StrokeRect(panel, outline, 14, 1);
    }
    DrawInstallPanel(app, install, status, popup_before);
    DrawInstalledPanel(app, listed, progress);
}

// Laid out from both ends: the heading and text go down from the top, the buttons are placed from
// the bottom, and the status area fills what is left. The buttons' height must therefore be known
// before the area is drawn.
void DlcState::DrawInstallPanel(App& app, const ImRect& install, const DlcStatus& status, bool popup_before) {
    const float s = ui::Scale();
    const float pad = 24 * s;
    const ImRect tile(install.Min.x + pad, install.Min.y + pad, install.Min.x + pad + 52 * s, install.Min.y + pad + 52 * s);
    ui::FillRect(tile, kTileFill, 12);
    ui::DrawIcon(ui::Icon::kPackage, ImVec2(tile.Min.x + 13 * s, tile.Min.y + 13 * s), 26, ui::colour::kAccent, 1.6f);
    ui::DrawText(kPanelTitle, ImVec2(tile.Max.x + 16 * s, tile.Min.y), ui::colour::kText, ui::ToUpper(app.Text(306)),
                 tile.GetHeight());
    const float inner_width = install.GetWidth() - 2 * pad;
    const float text_top = tile.Max.y + 16 * s;
    const float text_height = ui::DrawWrappedText(kBody, ImVec2(install.Min.x + pad, text_top), inner_width, 1.55f,
                                                  ui::colour::kTextSecondary, app.Text(307));
    // The two buttons stand side by side at the bottom; where their labels are too long for that
    // (French), "Open the DLC folder" goes under "Choose folder…" so that neither leaves the panel.
    const std::string choose_label = ui::ToUpper(app.Text(308));
    const float glyph = ui::HintGlyphWidth(ui::Hint::kConfirm, 24);
    const float choose_width = 2 * 22 * s + glyph + 10 * s + ui::MeasureText(kChooseLabel, choose_label).x;
    const float open_width = (18 + 12 + 16 + 18) * s + ui::MeasureText(kOpenLabel, app.Text(309)).x;
    // At scale 1 the inner width is 520 - 48 = 472. Buttons of 250 and 200 need 462 with their gap
    // and share a row; 250 and 220 need 482 and are stacked.
    const bool one_row = choose_width + 12 * s + open_width <= install.GetWidth() - 2 * pad;
    const float buttons_bottom = install.Max.y - pad;
    const float open_top = buttons_bottom - 52 * s;
    // When stacked, the upper button starts 64 units above the lower one, its own 52 and a gap of
    // 12, and the status area shrinks by as much.
    const float buttons_top = one_row ? open_top : open_top - 12 * s - 52 * s;

    const ImRect area(install.Min.x + pad, text_top + text_height + 16 * s, install.Max.x - pad, buttons_top - 16 * s);
    DrawStatusArea(area, status);

    // The two buttons.
    const ImRect choose(install.Min.x + pad, buttons_top, install.Min.x + pad + choose_width, buttons_top + 52 * s);
    const ImGuiID choose_id = ImGui::GetID("##dlc_choose");
    // The button is passed as enabled even while busy. Being busy shows in the paler fill, and the
    // press is dropped where open_dialog is set.
    const ui::ItemFlags choose_flags = ui::Interact("##dlc_choose", choose, true);
    app.SetFirstItem(choose_id);
    ui::Colour choose_fill = (choose_flags & ui::kItemHovered) ? ui::Lighten(ui::colour::kAccent) : ui::colour::kAccent;
    if (status.busy) choose_fill = ui::ScaleAlpha(choose_fill, 0.6f);
    ui::FillRect(choose, choose_fill, 10);
    ui::DrawHintGlyph(ui::Hint::kConfirm, ImVec2(choose.Min.x + 22 * s, choose.GetCenter().y - 12 * s), 24, true);
    ui::DrawText(kChooseLabel, ImVec2(choose.Min.x + 22 * s + glyph + 10 * s, choose.Min.y), ui::colour::kInkOnAccent,
                 choose_label, 52 * s);
    if (choose_flags & ui::kItemFocused) ui::FocusRing(choose, 10);
    bool open_dialog = (choose_flags & ui::kItemPressed) && !status.busy;

    const float open_left = one_row ? choose.Max.x + 12 * s : choose.Min.x;
    const ImRect open(open_left, open_top, open_left + open_width, buttons_bottom);
    const ui::ItemFlags open_flags = ui::Interact("##dlc_open", open, true);
    ui::FillRect(open, (open_flags & ui::kItemHovered) ? ui::Lighten(kDarkButton) : kDarkButton, 10);
    ui::StrokeRect(open, 0x2effffff, 10, 1);
    ui::DrawText(kOpenLabel, ImVec2(open.Min.x + 18 * s, open.Min.y), ui::colour::kText, app.Text(309), 52 * s);
    ui::DrawIcon(ui::Icon::kArrowRight, ImVec2(open.Max.x - 18 * s - 16 * s, open.GetCenter().y - 8 * s), 16,
                 ui::colour::kText, 1.6f);
    if (open_flags & ui::kItemFocused) ui::FocusRing(open, 10);
    if (open_flags & ui::kItemPressed) {
        const std::filesystem::path content_folder = DlcContentFolder(app.InstallFolder());
        std::error_code ignored;
        // The folder may not exist before the first installation, so it is made before it is
        // opened. A failure here is ignored and the opening is still tried.
        std::filesystem::create_directories(content_folder, ignored);
        OpenPath(content_folder);
    }
    // Asked again because the prompt has been drawn since popup_before was taken. The Enter case
    // below needs both, as the prompt may have closed in this very frame.
    const bool popup = ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId);
    const bool anything_focused = (choose_flags | open_flags) & ui::kItemFocused;
    // The gamepad's lower face button chooses a folder only when neither button has focus and
    // ImGui has no focused item. Otherwise the press belongs to the focused item, for example a
    // remove button in the list.
    if (!anything_focused && !status.busy && !popup && ImGui::GetCurrentContext()->NavId == 0 &&
        Gamepads::Keys().PressedThisFrame(GamepadKey::kFaceDown)) {
        open_dialog = true;
    }
    // The footer offers "Choose folder…" on Enter also while no cursor shows, as it does on arriving
    // at the page from the tabs or with the mouse: the hidden focus alone would not take the key.
    if (!status.busy && !popup && !popup_before && !ui::NavigationCursorVisible() &&
        (ui::KeyPressed(SDL_SCANCODE_RETURN) || ui::KeyPressed(SDL_SCANCODE_KP_ENTER))) {
        open_dialog = true;
    }
    // The button, the gamepad and Enter all set one flag, so two of them in the same frame still
    // open a single dialog.
    if (open_dialog) OpenFolderDialog(app);
}

// Draws the heading with its count, the optional note, and then either the empty message or the
// scrolling rows. Each part moves the top of the next one down, so the rows get the height that
// remains.
void DlcState::DrawInstalledPanel(App& app, const ImRect& listed, const DlcInstallProgress& progress) {
    const float s = ui::Scale();
    const float pad = 24 * s;
    const float title_top = listed.Min.y + pad;
    ui::DrawText(kPanelTitle, ImVec2(listed.Min.x + pad, title_top), ui::colour::kText, ui::ToUpper(app.Text(311)));
    // Before the first listing arrives the count is zero, which takes the plural text like every
    // number but one.
    const std::size_t count = installed ? installed->size() : 0;
    const std::string count_text =
        count == 1 ? std::string(app.Text(421)) : FillText(app.Text(422), {std::to_string(count)});
    ui::DrawText(kCount, ImVec2(listed.Max.x - pad - ui::MeasureText(kCount, count_text).x, title_top),
                 ui::colour::kTextMuted, count_text, ui::LineHeight(kPanelTitle));
    float list_top = title_top + ui::LineHeight(kPanelTitle) + 14 * s;
    const char* note = ExtraTexts(app.language())[kExtraSongListNote];
    // The note depends on the language; where it is null or empty no box is drawn and the list
    // starts directly under the heading.
    if (note && *note) {
        const float note_width = listed.GetWidth() - 2 * pad - (12 + 18 + 10 + 12) * s;
        // This first pass is for the height alone. The box must be sized and filled before the
        // text, or it would cover it.
        const float note_height = ui::DrawWrappedText(kNote, ImVec2(), note_width, 1.45f, 0, note, false);
        const ImRect box(listed.Min.x + pad, list_top, listed.Max.x - pad, list_top + note_height + 24 * s);
        ui::FillRect(box, ui::ScaleAlpha(kNoteColour, 0.1f), 10);
        ui::DrawIcon(ui::Icon::kInfo, ImVec2(box.Min.x + 12 * s, box.Min.y + 12 * s), 18, kNoteColour, 1.6f);
        ui::DrawWrappedText(kNote, ImVec2(box.Min.x + (12 + 18 + 10) * s, box.Min.y + 12 * s), note_width, 1.45f,
                            ui::colour::kTextSecondary, note);
        list_top = box.Max.y + 14 * s;
    }
    const ImRect list(listed.Min.x + pad, list_top, listed.Max.x - pad, listed.Max.y - pad);
    // Covers both no listing yet and an empty one. While a listing is pending only an ellipsis
    // appears, so the page does not claim that nothing is installed before it knows.
    if (!installed || installed->empty()) {
        const bool pending = installed_task.Pending();
        const float middle = (list.Min.y + list.Max.y) / 2;
        CentredLine(kEmptyLine, list.Min.x, list.GetWidth(), middle - ui::LineHeight(kEmptyLine), ui::colour::kTextSecondary,
                    pending ? "\xE2\x80\xA6" : app.Text(423));
        if (!pending) {
            CentredLine(kEmptyHint, list.Min.x, list.GetWidth(), middle + 6 * s, ui::colour::kTextMuted, app.Text(424));
        }
        return;
    }
    const std::vector<InstalledDlc>& entries = *installed;
    // Rows are 68 high and 76 apart, and the last has no gap after it: three rows take 3 * 76 - 8
    // = 220 units. If that exceeds the list's height, the rows give up 12 units of width at the
    // right.
    const float rows_height = static_cast<float>(entries.size()) * 76 * s - 8 * s;
    const float row_width = list.GetWidth() - (rows_height > list.GetHeight() ? 12 * s : 0);
    // The removal waits until the rows are done, because Remove changes removal_armed and
    // new_names, which the loop reads for each row. The copy also keeps the name intact when
    // removal_armed is cleared.
    std::string remove_now;
    ui::BeginScrollArea("##dlc_installed", list);
    // The cursor's screen position already includes the scrolling, so rows placed from it move
    // with the list.
    const ImVec2 origin = ImGui::GetCursorScreenPos();
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const InstalledDlc& entry = entries[i];
        const bool fresh = new_names.count(entry.name) != 0;
        const ImRect row(origin.x, origin.y + static_cast<float>(i) * 76 * s, origin.x + row_width,
                         origin.y + static_cast<float>(i) * 76 * s + 68 * s);
        ui::FillRect(row, fresh ? ui::ScaleAlpha(ui::colour::kAccent, 0.08f) : 0x0affffff, 10);
        ui::StrokeRect(row, 0x14ffffff, 10, 1);
        const ImRect row_tile(row.Min.x + 14 * s, row.Min.y + 12 * s, row.Min.x + 58 * s, row.Min.y + 56 * s);
        ui::FillRect(row_tile, kTileFill, 8);
        ui::DrawIcon(ui::Icon::kGuitar, ImVec2(row_tile.Min.x + 11 * s, row_tile.Min.y + 11 * s), 22, ui::colour::kAccent,
                     1.6f);

        // Removal takes two presses: the first arms the row and changes its label and colour, the
        // second removes it. Only one name is stored, so arming another row disarms this one.
        const bool armed = removal_armed == entry.name;
        const char* remove_text = armed ? app.Text(313) : app.Text(312);
        const float remove_width = (14 + 16 + 8 + 14) * s + ui::MeasureText(kRemoveLabel, remove_text).x;
        const ImRect remove(row.Max.x - 12 * s - remove_width, row.Min.y + 14 * s, row.Max.x - 12 * s, row.Min.y + 54 * s);
        // The right limit for the name and size. It starts left of the remove button and moves
        // further left past the badge, so long names are shortened before they reach either.
        float text_right = remove.Min.x - 12 * s;
        if (fresh) {
            const std::string badge_text = ui::ToUpper(app.Text(420));
            const float badge_width = ui::MeasureText(kBadge, badge_text).x + 12 * s;
            const float badge_height = ui::LineHeight(kBadge) + 6 * s;
            const ImRect badge(text_right - badge_width, (row.Min.y + row.Max.y - badge_height) / 2, text_right,
                               (row.Min.y + row.Max.y + badge_height) / 2);
            ui::FillRect(badge, ui::colour::kAccent, 4);
            ui::DrawText(kBadge, ImVec2(badge.Min.x + 6 * s, badge.Min.y), ui::colour::kInkOnAccent, badge_text,
                         badge.GetHeight());
            text_right = badge.Min.x - 12 * s;
        }
        const float text_left = row_tile.Max.x + 14 * s;
        const float names_top =
            (row.Min.y + row.Max.y - ui::LineHeight(kRowName) - 2 * s - ui::LineHeight(kRowSize)) / 2;
        ui::DrawText(kRowName, ImVec2(text_left, names_top), ui::colour::kText,
                     ui::Ellipsize(kRowName, entry.display_name, text_right - text_left));
        ui::DrawText(kRowSize, ImVec2(text_left, names_top + ui::LineHeight(kRowName) + 2 * s), ui::colour::kTextMuted,
                     ui::Ellipsize(kRowSize, DlcSizeText(entry.size, app.texts()), text_right - text_left));

        // All rows use the same "##remove" label; the row's index on the ID stack keeps their
        // buttons apart.
        ImGui::PushID(static_cast<int>(i));
        // Nothing can be removed while an installation is running.
        const bool enabled = progress.state != 1;
        const ui::ItemFlags flags = ui::Interact("##remove", remove, enabled);
        ImGui::PopID();
        const ui::Colour fill = armed ? ui::colour::kAccent : kDarkButton;
        ui::FillRect(remove, (flags & ui::kItemHovered) ? ui::Lighten(fill) : fill, 10);
        ui::StrokeRect(remove, armed ? ui::colour::kAccent : 0x29ffffff, 10, 1);
        const ui::Colour ink = armed ? ui::colour::kInkOnAccent : ui::colour::kText;
        ui::DrawIcon(ui::Icon::kTrash, ImVec2(remove.Min.x + 14 * s, remove.Min.y + 12 * s), 16, ink, 1.6f);
        ui::DrawText(kRemoveLabel, ImVec2(remove.Min.x + (14 + 16 + 8) * s, remove.Min.y), ink, remove_text,
                     remove.GetHeight());
        if (flags & ui::kItemFocused) ui::FocusRing(remove, 10);
        if (flags & ui::kItemPressed) {
            if (armed) {
                remove_now = entry.name;
            } else {
                removal_armed = entry.name;
            }
        }
    }
    // The rows are painted at computed positions, so this item of their full size tells ImGui how
    // far the area can scroll.
    ImGui::Dummy(ImVec2(row_width, rows_height));
    ui::EndScrollArea();
    if (!remove_now.empty()) Remove(app, remove_now);
}

// A typed folder goes into the slot the system dialog uses, so Poll passes it to SetFolder under
// the same rules.
void DlcState::Prompt(App& app) {
    if (std::optional<std::string> typed = prompt.Draw(app.Text(425), app.Text(235))) dialog->Put(std::move(*typed));
}

}  // namespace launcher
