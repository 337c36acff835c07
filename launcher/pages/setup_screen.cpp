// The first-run screen: Welcome, the disc image's choice and check, the extraction of the game's
// files into "assets", and the last step that starts the game or opens the settings. Drawn in place
// of the pages while the set-up flag is set; the check runs as a task and the extraction on its
// worker, both polled here once a frame.
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <utility>

#include "launcher/setup/setup_texts.h"
#include "launcher/shell/app.h"
#include "launcher/shell/text_ids.h"
#include "launcher/ui/colours.h"
#include "launcher/ui/fonts.h"
#include "launcher/ui/hints.h"
#include "launcher/ui/icons.h"
#include "launcher/ui/interact.h"
#include "launcher/ui/nav.h"
#include "launcher/ui/shapes.h"
#include "launcher/ui/text.h"
#include "platform/sdl3/dialogs.h"
#include "platform/sdl3/gamepads.h"

namespace launcher {
namespace {

namespace fs = std::filesystem;
namespace colour = ui::colour;

constexpr std::string_view kGameTitle = "Stagefire";
constexpr std::string_view kRegion = "USA";

// Colours are packed the way ImGui packs them by default, with alpha in the top byte, then blue,
// green and red: kErrorRed holds alpha ff, blue 2b, green 33 and red b8. Swapping red and blue
// here would turn the error card blue.
constexpr ui::Colour kCardFill = 0xed151212;
constexpr ui::Colour kCardOutline = 0x1affffff;
constexpr ui::Colour kBoxFill = 0x0dffffff;
constexpr ui::Colour kIconTile = 0xff231530;
constexpr ui::Colour kErrorRed = 0xff2b33b8;
constexpr ui::Colour kErrorBody = 0xffc4c9e3;
constexpr ui::Colour kBarTrack = 0x1affffff;

constexpr ui::TextStyle kStepLabel{ui::Font::kSourceSansBold, 13, 0.22f};
constexpr ui::TextStyle kBodyText{ui::Font::kSourceSansRegular, 16, 0};
constexpr ui::TextStyle kRowTitle{ui::Font::kSourceSansBold, 15, 0};
constexpr ui::TextStyle kRegular14{ui::Font::kSourceSansRegular, 14, 0};
constexpr ui::TextStyle kBold14{ui::Font::kSourceSansBold, 14, 0};
constexpr ui::TextStyle kNote{ui::Font::kSourceSansRegular, 13, 0};
constexpr ui::TextStyle kCardTitle{ui::Font::kOswaldBold, 22, 0};
constexpr ui::TextStyle kCardBody{ui::Font::kSourceSansRegular, 15, 0};
constexpr ui::TextStyle kPercentage{ui::Font::kOswaldBold, 88, 0};
constexpr ui::TextStyle kFileLabel{ui::Font::kSourceSansBold, 12, 0.1f};

constexpr ui::TextStyle kPrimaryText{ui::Font::kOswaldBold, 22, 0.06f};
constexpr ui::TextStyle kSecondaryText{ui::Font::kSourceSansSemiBold, 16, 0};
// Sizes in these styles are unscaled. The 60 shared by the styles of the bottom row equals the 60
// that Draw reserves below CardLayout::buttons, so a change to one needs the other. The letters
// pair with the hints the steps read: 'B' goes with hints_.back and 'X' with hints_.west.
constexpr ui::HintButtonStyle kStartButton{0, 'A', kPrimaryText, 60, 34, 10, 28, 12};
constexpr ui::HintButtonStyle kExtractButton{0, 'A', kPrimaryText, 60, 30, 10, 28, 12};
constexpr ui::HintButtonStyle kPlayButton{0, 'A', {ui::Font::kOswaldBold, 24, 0.06f}, 60, 40, 10, 28, 12};
constexpr ui::HintButtonStyle kQuietButton{1, 0, kSecondaryText, 60, 24, 10, 24, 10};
constexpr ui::HintButtonStyle kBackButton{1, 'B', kSecondaryText, 60, 24, 10, 24, 10};
constexpr ui::HintButtonStyle kReviewButton{1, 'X', kSecondaryText, 60, 22, 10, 24, 10};
constexpr ui::HintButtonStyle kCancelButton{2, 'B', {ui::Font::kSourceSansBold, 16, 0}, 60, 24, 10, 24, 10};
constexpr ui::HintButtonStyle kOtherButton{1, 'X', {ui::Font::kSourceSansBold, 15, 0}, 44, 18, 8, 22, 8};
constexpr ui::HintButtonStyle kBrowseButton{1, 'X', kBold14, 40, 16, 8, 22, 8};

constexpr const char* kDash = "\u2014";

// The card's inner area and the top of its button row, in screen pixels.
struct CardLayout {
    float left;
    float right;
    float top;
    // Draw sets this 32 + 60 scaled units above the panel's bottom. Welcome alone tests its
    // content against it and tightens its spacing; the other steps draw down from the top without
    // a check.
    float buttons;
    float width() const { return right - left; }
};

// This frame's hint presses, read once (none while a popup is open). Confirm counts only while the
// navigation ring is hidden: with the ring shown, the focused button takes the press itself.
struct SetupHints {
    bool back = false;
    bool west = false;
    bool confirm = false;
};

bool Pressed(ui::ItemFlags flags) { return (flags & ui::kItemPressed) != 0; }

// Keeps the part after the last separator, so "/games/disc.iso" gives "disc.iso"; a path that ends
// in a separator gives an empty string.
std::string FileNameOf(const fs::path& path) { return path.filename().string(); }

}  // namespace

// Nothing is returned here: the choice arrives later in iso_dialog, and Poll picks it up on a
// following frame. The typed prompt ends in the same place, because Draw puts its text into
// iso_dialog too.
void SetupState::OpenIsoDialog(App& app) {
    if (!sdl3::DialogsAvailable()) {
        prompt.Open(app.Text(476));
        return;
    }
    const sdl3::DialogFileFilter filters[] = {{app.Text(290), "iso"}};
    // The callback gets a heap copy of the shared_ptr as its raw user pointer. That copy holds its
    // own reference, so the result object outlives this SetupState if the dialog answers late.
    sdl3::ShowOpenFileDialog(OnFileDialogResult, new std::shared_ptr<DialogResult>(iso_dialog), app.Window(), filters,
                             1, nullptr, false);
}

void SetupState::StartIsoCheck(const std::string& path) {
    // A path that comes in while a check is pending is dropped, not queued, so name_under_check
    // and the running task keep describing the same image.
    if (iso_task.Pending()) return;
    // The old message and the old result go before the task starts. DiscImage would otherwise have
    // a finished check and a pending one at once, and its default focus relies on iso being empty
    // while a check runs.
    error_text.clear();
    iso.reset();
    const fs::path image(path);
    name_under_check = FileNameOf(image);
    // Both lambdas capture the path by value because the task runs on after this function has
    // returned. The second one builds the result for a check that ends in an error: it fills in
    // the image, so that the error card can name the file, and ignores the message.
    iso_task.Start(
        "the ISO check", [image] { return RunIsoCheck(image); },
        [image](std::string) {
            IsoCheck failed;
            failed.image = image;
            return failed;
        });
}

void SetupState::Poll(App& app) {
    // The choice is taken before the step is looked at, so a late path is removed from iso_dialog
    // instead of waiting there and starting a check when the player comes back.
    const std::optional<std::string> chosen = iso_dialog->Take();
    // A path that arrives once the player has left the disc image's step is dropped.
    if (chosen && step == 1) StartIsoCheck(*chosen);

    // The result is collected whatever the step, so leaving the disc image's step during a check
    // does not lose it. The focus request lets the button that now matters take the focus: Extract
    // for a good image, the other-image button for a bad one.
    if (iso_task.Finished()) {
        iso = iso_task.Take();
        focus_request = true;
    }
    // Sampling stops outside the Running state, so the rate keeps its last value instead of
    // sinking while the byte count stands still.
    const ExtractionProgress progress = extraction.Progress();
    if (progress.state == ExtractionState::Running) rate.Sample(app.steady_clock_ns(), progress.done);
}

namespace {

// What the steps share: the App, the card and the hints, and the focus bookkeeping of the main button.
class SetupStepPainter {
public:
    // The card and the hints are held by reference, so a painter must not outlive the Draw call
    // that built them. The scale is read once, which gives a whole step one scale.
    SetupStepPainter(App& app, const CardLayout& card, const SetupHints& hints)
        : app_(app), card_(card), hints_(hints), s_(ui::Scale()) {}

    void Welcome();
    void DiscImage();
    void Extraction();
    void Done();

private:
    const char* Text(int number) const { return app_.Text(number); }
    // An extra text, or the table's text where the language has none.
    const char* Extra(ExtraTextId id, int fallback) const {
        // A null entry marks a missing translation. Extra(kExtraWelcomeTitle, 244), for instance,
        // shows text 244 in a language without that extra title.
        const char* extra = ExtraTexts(app_.language())[id];
        return extra ? extra : Text(fallback);
    }
    std::string Gigabytes(std::uint64_t bytes) const { return FormatGigabytes(bytes, app_.language()); }
    // Makes the drawn item the step's default focus and serves the focus request with it. True when
    // the confirm hint presses it (Return while the ring is hidden).
    bool DefaultFocus(std::string_view id) {
        // ImGui hashes the id together with the current ID stack, so this must be called in the
        // same ID scope as the button; inside a PushID the hash would name no drawn item.
        const ImGuiID item = ImGui::GetID(id.data(), id.data() + id.size());
        app_.SetFirstItem(item);
        // The request is served once and then cleared, so the first caller in a frame gets it. The
        // steps therefore call DefaultFocus for at most one button a frame.
        if (app_.setup.focus_request) {
            app_.setup.focus_request = false;
            // With a gamepad the ring shows at once. Without one the button is focused but the
            // ring stays hidden, and a press of Return then comes back through hints_.confirm
            // below.
            const bool show = app_.GamepadDrivesUi() || sdl3::HasGamepad();
            ui::RequestFocus(item, show);
            ui::SetNavigationCursorVisible(show);
        }
        return hints_.confirm;
    }
    // Draw has already chosen this frame's step, so the old one finishes drawing and the new one
    // appears on the next frame. Callers run DefaultFocus before this, otherwise the old step's
    // button would use up the new request.
    void GoToStep(int step) {
        app_.setup.step = step;
        app_.setup.focus_request = true;
    }
    // The step's label, title and body from `top` down; gives the point below them.
    ImVec2 Heading(std::string_view label, std::string_view title, std::string_view body, float size,
                   ui::Colour title_colour, float gap, float top) {
        // `top` is in screen pixels, while `size` and `gap` are unscaled. The wrapped texts return
        // the height they took, which pushes the cursor down, so a title that breaks into two
        // lines moves the rest of the step with it.
        ImVec2 cursor(card_.left, top);
        ui::DrawText(kStepLabel, cursor, colour::kAccent, ui::ToUpper(label));
        cursor.y += ui::LineHeight(kStepLabel) + 8 * s_;
        const ui::TextStyle title_style{ui::Font::kOswaldBold, size, 0};
        cursor.y += ui::DrawWrappedText(title_style, cursor, card_.width(), 1.0f, title_colour, ui::ToUpper(title));
        cursor.y += gap * s_;
        cursor.y += ui::DrawWrappedText(kBodyText, cursor, card_.width(), 1.55f, colour::kTextSecondary, body);
        return cursor;
    }
    // Two buttons of a row: the second 14 right of the first; returns the presses.
    std::pair<ui::ItemFlags, ui::ItemFlags> ButtonRow(std::string_view first_id, const ui::HintButtonStyle& first,
                                                      std::string_view first_label, bool first_enabled,
                                                      std::string_view second_id, const ui::HintButtonStyle& second,
                                                      std::string_view second_label) {
        const ImVec2 at(card_.left, card_.buttons);
        const ui::ItemFlags a = ui::HintButton(first_id, at, first, first_label, first_enabled);
        // The second button's place follows the first one's measured width, so a longer
        // translation shifts it. With scale 1, a row at 92 and a first button 200 wide, the second
        // starts at 92 + 200 + 14 = 306.
        const float second_x = at.x + ui::HintButtonWidth(first, first_label) + 14 * s_;
        const ui::ItemFlags b = ui::HintButton(second_id, ImVec2(second_x, at.y), second, second_label, true);
        return {a, b};
    }
    void StatusRow(float top, bool valid);
    float DrawErrorCard(float top, const IsoCheck& check);
    void StartExtraction(const IsoCheck& check);

    App& app_;
    const CardLayout& card_;
    const SetupHints& hints_;
    float s_;
};

void SetupStepPainter::Welcome() {
    ImVec2 cursor = Heading(Text(473), Extra(kExtraWelcomeTitle, 244), Extra(kExtraWelcomeBody, 245), 52, colour::kText, 16, card_.top);
    // Asked again on every frame, so space freed while the screen is open shows up. An unknown
    // volume reports 0 and so gets the red line. This row informs but does not block Start; the
    // binding test is in StartExtraction.
    const std::uint64_t free = app_.setup.free_disk_space(app_.InstallFolder());
    struct Row {
        ui::Icon icon;
        std::string title;
        std::string description;
        ui::Colour colour;
    };
    const Row rows[] = {
        {ui::Icon::kDisc, Text(246), FormatText(Text(247), kGameTitle), colour::kTextMuted},
        {ui::Icon::kFolder, Text(248), FormatText(Text(249), "StagefireRecomp"), colour::kTextMuted},
        {ui::Icon::kDrive, Text(250), FormatText(Text(251), Gigabytes(kNeededSpaceEstimate), Gigabytes(free)),
         free < kNeededSpaceEstimate ? colour::kRed : colour::kTextMuted},
    };
    const float text_height = ui::LineHeight(kRowTitle) + ui::LineHeight(kRegular14);
    // The final false makes this a measuring pass that draws nothing. It uses the same style,
    // width and line spacing as the drawing call below, or the fit test would judge a different
    // height.
    const float note_height = ui::DrawWrappedText(kNote, cursor, card_.width(), 1.4f, 0, Text(252), false);
    // Roomy spacing unless the rows and the note would reach the buttons.
    float padding = 12, gap = 10, above = 24;
    // Both lambdas capture by reference, so they see the tighter values once those are set. With
    // scale 1 and texts no taller than 40, a row is 40 + 24 = 64 and the block takes 24 + 30 + 192
    // = 246 plus the note; the tight spacing gives 16 + 18 + 156 = 190.
    const auto row_height = [&] { return std::max(40 * s_, text_height) + 2 * padding * s_; };
    const auto bottom = [&] { return cursor.y + (above + 2 * gap + gap) * s_ + 3 * row_height() + note_height; };
    if (bottom() > card_.buttons) padding = 6, gap = 6, above = 16;

    float y = cursor.y + above * s_;
    for (const Row& row : rows) {
        const ImRect box(card_.left, y, card_.right, y + row_height());
        ui::FillRect(box, kBoxFill, 10);
        const float cy = box.GetCenter().y;
        // The tile is 40 wide and high, centred in the row; the icon of 22 sits 9 in from its
        // edges, as 9 + 22 + 9 = 40.
        const ImRect tile(box.Min.x + 14 * s_, cy - 20 * s_, box.Min.x + 54 * s_, cy + 20 * s_);
        ui::FillRect(tile, kIconTile, 8);
        ui::DrawIcon(row.icon, ImVec2(tile.Min.x + 9 * s_, tile.Min.y + 9 * s_), 22, colour::kAccent);
        const float text_left = tile.Max.x + 14 * s_;
        const float text_top = cy - text_height / 2;
        ui::DrawText(kRowTitle, ImVec2(text_left, text_top), colour::kText, row.title);
        const float room = box.Max.x - 14 * s_ - text_left;
        ui::DrawText(kRegular14, ImVec2(text_left, text_top + ui::LineHeight(kRowTitle)), row.colour,
                     ui::Ellipsize(kRegular14, row.description, room));
        // The gap is added after the last row as well, which leaves y at the note's top. That is
        // why bottom() counts three gaps, not two.
        y = box.Max.y + gap * s_;
    }
    ui::DrawWrappedText(kNote, ImVec2(card_.left, y), card_.width(), 1.4f, colour::kTextDim, Text(252));

    const auto [start, quit] =
        ButtonRow("##start", kStartButton, ui::ToUpper(Text(253)), true, "##quit", kQuietButton, Text(17));
    // DefaultFocus stands first because of the short circuit: placed after Pressed(start), it
    // would be skipped on the frame of a press and the step would register no first item.
    if (DefaultFocus("##start") || Pressed(start)) {
        GoToStep(1);
    } else if (Pressed(quit) || hints_.back) {
        app_.SetPending(PendingAction::kClose);
    }
}

void SetupStepPainter::StatusRow(float top, bool valid) {
    // The pointer stays null while a check runs and is followed only past the early return below.
    // A caller that passes valid must have a finished check in setup.iso.
    const IsoCheck* check = valid ? &*app_.setup.iso : nullptr;
    // DiscImage adds the same 64 when it places the error text under this row, so the two must
    // change together.
    const float height = 64 * s_;
    const ImRect row(card_.left, top, card_.right, top + height);
    ui::FillRect(row, kBoxFill, 10);
    ui::StrokeRect(row, valid ? ui::ScaleAlpha(colour::kGreen, 0.45f) : 0x14ffffff, 10, 1);
    const float cy = row.GetCenter().y;
    const ImRect tile(row.Min.x + 12 * s_, cy - 20 * s_, row.Min.x + 52 * s_, cy + 20 * s_);
    ui::FillRect(tile, 0x14ffffff, 8);
    ui::DrawIcon(ui::Icon::kDisc, ImVec2(tile.Min.x + 9 * s_, tile.Min.y + 9 * s_), 22, colour::kTextMuted);

    const std::string status = Text(valid ? 258 : 257);
    const ui::Colour status_colour = valid ? colour::kGreen : colour::kAccentLight;
    // The right side is laid out first and the file name gets what is left. With scale 1, a right
    // edge at 620 and a status 80 wide, the status starts at 524, the check icon at 500, and the
    // name must end by 488.
    float status_left = row.Max.x - 16 * s_ - ui::MeasureText(kRowTitle, status).x;
    ui::DrawText(kRowTitle, ImVec2(status_left, row.Min.y), status_colour, status, height);
    if (valid) {
        status_left -= 24 * s_;
        ui::DrawIcon(ui::Icon::kCheck, ImVec2(status_left, cy - 9 * s_), 18, colour::kGreen, 2.5f);
    }
    const float text_left = tile.Max.x + 14 * s_;
    const float room = status_left - 12 * s_ - text_left;
    if (!valid) {
        ui::DrawText(kRowTitle, ImVec2(text_left, row.Min.y), colour::kText,
                     ui::Ellipsize(kRowTitle, app_.setup.name_under_check, room), height);
        return;
    }
    const float text_top = cy - (ui::LineHeight(kRowTitle) + ui::LineHeight(kNote)) / 2;
    ui::DrawText(kRowTitle, ImVec2(text_left, text_top), colour::kText,
                 ui::Ellipsize(kRowTitle, FileNameOf(check->image), room));
    // The size is signed, so it is raised to 0 before the cast; a size of -1 would otherwise
    // become a number near 18 quintillion and be shown as gigabytes.
    const std::string details = FormatText(Text(259), kGameTitle, kRegion) + " \u00b7 " +
                                Gigabytes(static_cast<std::uint64_t>(std::max<std::int64_t>(check->size, 0))) + " GB";
    ui::DrawText(kNote, ImVec2(text_left, text_top + ui::LineHeight(kRowTitle)), colour::kTextMuted,
                 ui::Ellipsize(kNote, details, room));
}

float SetupStepPainter::DrawErrorCard(float top, const IsoCheck& check) {
    // The card's texts come from the check's status, title id and checksum. They are measured
    // before anything is drawn, because ImGui paints in call order and the background needs its
    // final height before the text goes on top.
    const ErrorCardTexts texts = launcher::ErrorCard(check.status, check.title_id, check.crc, app_.language());
    const float padding = 20 * s_;
    const float text_left = card_.left + padding + 40 * s_ + 16 * s_;
    const float text_width = card_.right - padding - text_left;
    const std::string title = ui::ToUpper(texts.title);
    const float title_height = ui::DrawWrappedText(kCardTitle, ImVec2(), text_width, 1.0f, 0, title, false);
    const float body_height = ui::DrawWrappedText(kCardBody, ImVec2(), text_width, 1.45f, 0, texts.body, false);
    // The head is at least as tall as the icon's circle, whose diameter is 40, so a short title
    // and body cannot pull the detail rows up into it.
    const float head = std::max(40 * s_, title_height + 4 * s_ + body_height);
    const float label_row = ui::LineHeight(kRegular14) + 6 * s_;
    // The 2 counts the label and value rows drawn by the loop below; a further pair there needs a
    // larger factor here, or it runs out of the card.
    const ImRect box(card_.left, top, card_.right, top + padding + head + 16 * s_ + 2 * label_row + padding);
    ui::FillRect(box, ui::ScaleAlpha(kErrorRed, 0.16f), 12);
    ui::StrokeRect(box, ui::ScaleAlpha(colour::kRed, 0.55f), 12, 1);
    const ImVec2 centre(box.Min.x + padding + 20 * s_, box.Min.y + padding + 20 * s_);
    ImGui::GetWindowDrawList()->AddCircleFilled(centre, 20 * s_, kErrorRed, 32);
    ui::DrawIcon(ui::Icon::kClose, ImVec2(centre.x - 10 * s_, centre.y - 10 * s_), 20, 0xffffffff, 2.5f);
    float y = box.Min.y + padding;
    y += ui::DrawWrappedText(kCardTitle, ImVec2(text_left, y), text_width, 1.0f, 0xffffffff, title) + 4 * s_;
    ui::DrawWrappedText(kCardBody, ImVec2(text_left, y), text_width, 1.45f, kErrorBody, texts.body);

    y = box.Min.y + padding + head + 16 * s_;
    const float value_left = box.Min.x + padding + 130 * s_ + 12 * s_;
    const float value_room = box.Max.x - padding - value_left;
    // The labels are wrapped in std::string so that both pairs have one type, which the braced
    // list needs to be deduced. Values too long for their column are shortened, labels are drawn
    // whole.
    for (const auto& [label, value] : {std::pair{std::string(Text(268)), FileNameOf(check.image)},
                                       std::pair{std::string(Text(269)), texts.detail}}) {
        ui::DrawText(kRegular14, ImVec2(box.Min.x + padding, y), colour::kTextMuted, label);
        ui::DrawText(kBold14, ImVec2(value_left, y), 0xffffffff, ui::Ellipsize(kBold14, value, value_room));
        y += label_row;
    }
    return box.Max.y;
}

void SetupStepPainter::StartExtraction(const IsoCheck& check) {
    SetupState& setup = app_.setup;
    // Space is measured again at the press, since it can have changed since Welcome. On a
    // shortfall the step stays and the message names the volume's total plus kExtractionReserve
    // against what is free; the checked image is kept, so the player can free space and press
    // again.
    const std::uint64_t free = setup.free_disk_space(app_.InstallFolder());
    if (!EnoughSpaceToExtract(free, check.volume.total)) {
        setup.error_text = FormatText(Text(274), Gigabytes(check.volume.total + kExtractionReserve), Gigabytes(free));
        return;
    }
    setup.error_text.clear();
    // Samples from an earlier, cancelled or failed run are dropped before the new one starts,
    // since its byte count begins again and old values would distort the time left.
    setup.rate.Reset();
    setup.extraction.Start(check.image, check.volume, app_.InstallFolder() / "assets");
    GoToStep(2);
}

void SetupStepPainter::DiscImage() {
    SetupState& setup = app_.setup;
    const bool checking = setup.iso_task.Pending();
    // These flags exclude one another, and with none of them set no image has been checked yet.
    // `valid` also promises that setup.iso holds a value, which the dereference further down
    // relies on.
    const bool valid = !checking && setup.iso && setup.iso->status == 0;
    const bool in_error = !checking && setup.iso && setup.iso->status != 0;
    const ImVec2 cursor = Heading(FormatText(Text(474), "2", "4"), Text(254), FormatText(Text(255), kGameTitle), 52,
                                  colour::kText, 14, card_.top);
    const float top = cursor.y + 22 * s_;
    // The hint, the button and the default focus gather in one flag, so the dialog opens once
    // however many of them fire. On a bool, |= evaluates its right side even when the flag is
    // already true, so the buttons are still drawn and the focus still registered.
    bool open_dialog = hints_.west;
    if (in_error) {
        const float below = DrawErrorCard(top, *setup.iso) + 16 * s_;
        const std::string label = Text(272);
        open_dialog |= Pressed(ui::HintButton("##other", ImVec2(card_.left, below), kOtherButton, label, true));
        open_dialog |= DefaultFocus("##other");
        const float note_left = card_.left + ui::HintButtonWidth(kOtherButton, label) + 12 * s_;
        ui::DrawText(kRegular14, ImVec2(note_left, below), colour::kTextMuted, Text(273), kOtherButton.height * s_);
    } else {
        const ImRect zone(card_.left, top, card_.right, top + 150 * s_);
        ui::FillRect(zone, 0x08ffffff, 12);
        ui::DashedRect(zone, 0x33ffffff, 12, 6 * s_, 5 * s_);
        const std::string browse = Text(476);
        // Icon 30, gap 10 and button 40, plus the text line and its gap of 10. With scale 1 and a
        // line of 20 that makes 110, so the content starts 20 below the top of the zone of 150.
        const float inner = (30 + 10 + 40) * s_ + ui::LineHeight(kRowTitle) + 10 * s_;
        float y = zone.GetCenter().y - inner / 2;
        const float cx = zone.GetCenter().x;
        ui::DrawIcon(ui::Icon::kUpload, ImVec2(cx - 15 * s_, y), 30, colour::kTextMuted);
        y += 40 * s_;
        const std::string drag = Text(256);
        ui::DrawText(kRowTitle, ImVec2(cx - ui::MeasureText(kRowTitle, drag).x / 2, y), 0xffffffff, drag);
        y += ui::LineHeight(kRowTitle) + 10 * s_;
        const float browse_width = ui::HintButtonWidth(kBrowseButton, browse);
        open_dialog |= Pressed(ui::HintButton("##browse", ImVec2(cx - browse_width / 2, y), kBrowseButton, browse, true));
        // Browse is the default while there is no result. Once an image is valid the focus belongs
        // to Extract, and asking here as well would take the request away from it.
        if (!setup.iso) open_dialog |= DefaultFocus("##browse");
        float below = zone.Max.y;
        if (checking || valid) {
            StatusRow(below + 12 * s_, valid);
            below += 12 * s_ + 64 * s_;
        }
        if (!setup.error_text.empty()) {
            ui::DrawWrappedText(kRegular14, ImVec2(card_.left, below + 12 * s_), card_.width(), 1.4f, colour::kRed,
                                setup.error_text);
        }
    }
    if (open_dialog) app_.setup.OpenIsoDialog(app_);

    const auto [extract, back] = ButtonRow("##extract", kExtractButton, ui::ToUpper(Text(261)), valid, "##back",
                                           kQuietButton, Text(260));
    // `valid` is tested first so that a disabled Extract neither takes the focus nor uses up the
    // request meant for Browse or the error card's button.
    const bool confirmed = valid && DefaultFocus("##extract");
    if ((Pressed(extract) || confirmed) && valid) {
        StartExtraction(*setup.iso);
    } else if (Pressed(back) || hints_.back) {
        // A check under way is not stopped by going back; Poll stores its result, and the step
        // shows it when the player returns.
        GoToStep(0);
    }
}

void SetupStepPainter::Extraction() {
    SetupState& setup = app_.setup;
    // One snapshot serves the whole frame, so the heading, bar, file name and buttons agree even
    // if the worker finishes while the frame is being drawn.
    const ExtractionProgress progress = setup.extraction.Progress();
    const bool done = progress.state == ExtractionState::Done;
    const bool failed = progress.state == ExtractionState::Failed;
    const std::string label = FormatText(Text(474), "3", "4");
    ImVec2 cursor;
    if (done) {
        cursor = Heading(label, Text(277), Text(278), 52, colour::kText, 14, card_.top);
    } else if (failed) {
        cursor = Heading(label, Text(284), FormatText(Text(285), progress.path, progress.message), 52, colour::kRed, 14,
                         card_.top);
    } else {
        cursor = Heading(label, Extra(kExtraInstallingTitle, 275), Extra(kExtraInstallingBody, 276), 52, colour::kText, 14, card_.top);
    }
    float y = cursor.y + 28 * s_;
    const ui::Colour strong = failed ? colour::kRed : colour::kAccent;
    const int percent = ExtractionPercentage(progress.done, progress.total, done);
    const float percent_line = 88 * 0.9f * s_;
    ui::DrawText(kPercentage, ImVec2(card_.left, y), strong, std::to_string(percent) + "%", percent_line);
    const std::string left = done ? std::string(Text(477))
                                  : FormatText(Text(279), RemainingTime(progress.done, progress.total,
                                                                        setup.rate.BytesPerSecond()));
    const float left_x = card_.right - ui::MeasureText(kRegular14, left).x;
    ui::DrawText(kRegular14, ImVec2(left_x, y + percent_line - ui::LineHeight(kRegular14) - 8 * s_), colour::kTextMuted,
                 left);
    y += percent_line + 14 * s_;
    // Done forces a full bar whatever the counts say, and a total of 0 gives an empty bar instead
    // of a division by zero. The casts come before the division: 750 of 1000 gives 0.75, where
    // whole numbers would give 0.
    const double fraction = done ? 1.0
                                 : progress.total ? static_cast<double>(progress.done) / static_cast<double>(progress.total)
                                                  : 0.0;
    ui::ProgressBar(ImRect(card_.left, y, card_.right, y + 14 * s_), static_cast<float>(fraction), kBarTrack, strong);
    y += 14 * s_ + 16 * s_;

    const float box_padding = 14 * s_;
    const ImRect box(card_.left, y, card_.right,
                     y + 2 * box_padding + ui::LineHeight(kFileLabel) + 4 * s_ + ui::LineHeight(kRegular14));
    ui::FillRect(box, kBoxFill, 10);
    ui::DrawText(kFileLabel, ImVec2(box.Min.x + box_padding, box.Min.y + box_padding), colour::kTextDim, Text(280));
    const std::string file = done || progress.file.empty() ? std::string(kDash) : progress.file;
    ui::DrawText(kRegular14,
                 ImVec2(box.Min.x + box_padding, box.Min.y + box_padding + ui::LineHeight(kFileLabel) + 4 * s_),
                 colour::kTextSecondary, ui::Ellipsize(kRegular14, file, box.GetWidth() - 2 * box_padding));
    y = box.Max.y + 14 * s_;
    ui::DrawIcon(ui::Icon::kCheck, ImVec2(card_.left, y), 16, colour::kGreen, 2.5f);
    ui::DrawText(kRegular14, ImVec2(card_.left + 24 * s_, y), colour::kTextMuted, FormatText(Text(281), kGameTitle),
                 16 * s_);

    const ImVec2 at(card_.left, card_.buttons);
    if (done) {
        // This runs on every frame of the finished step, so the flag is what keeps the
        // achievements from being loaded again once they have been requested.
        if (!app_.achievements.requested) app_.achievements.Load(app_);
        const bool go = Pressed(ui::HintButton("##continue", at, kStartButton, ui::ToUpper(Text(283)), true));
        if (DefaultFocus("##continue") || go) GoToStep(3);
    } else if (failed) {
        const bool back = Pressed(ui::HintButton("##back", at, kBackButton, Text(260), true));
        // The finished check stays in setup.iso, so the disc image's step opens with Extract
        // enabled and a retry needs no new check.
        if (DefaultFocus("##back") || back || hints_.back) GoToStep(1);
    } else {
        // No default focus is set while files are being extracted, so Return with the ring hidden
        // does not cancel. The focus request from GoToStep(2) also stays waiting, and Continue or
        // Back takes it when the run ends.
        const bool cancel = Pressed(ui::HintButton("##cancel", at, kCancelButton, Text(282), true));
        if (cancel || hints_.back) {
            setup.extraction.Cancel();
            GoToStep(1);
        }
    }
}

void SetupStepPainter::Done() {
    const ImVec2 centre(card_.left + 32 * s_, card_.top + 32 * s_);
    ImGui::GetWindowDrawList()->AddCircleFilled(centre, 32 * s_, colour::kAccent, 48);
    ui::DrawIcon(ui::Icon::kCheck, ImVec2(centre.x - 16 * s_, centre.y - 16 * s_), 32, colour::kInkOnAccent, 2.5f);
    const ImVec2 cursor = Heading(Text(475), Extra(kExtraReadyTitle, 286), Extra(kExtraReadyBody, 287), 56, colour::kText, 16,
                                  card_.top + (64 + 22) * s_);
    const float padding = 14 * s_;
    const float y = cursor.y + 16 * s_;
    // Measured at the width used for drawing, the card less a padding on both sides, so the box
    // behind the note fits its wrapped lines.
    const float note = ui::DrawWrappedText(kRegular14, ImVec2(), card_.width() - 2 * padding, 1.45f, 0, Text(288), false);
    const ImRect box(card_.left, y, card_.right, y + note + 2 * padding);
    ui::FillRect(box, kBoxFill, 10);
    ui::DrawWrappedText(kRegular14, ImVec2(box.Min.x + padding, box.Min.y + padding), card_.width() - 2 * padding, 1.45f,
                        colour::kTextMuted, Text(288));

    const auto [play, review] = ButtonRow("##play", kPlayButton, ui::ToUpper(Text(18)), true, "##review",
                                          kReviewButton, Text(289));
    if (DefaultFocus("##play") || Pressed(play)) {
        // The store is replaced just before it is asked for a current profile. With one, the game
        // is requested; without one, set-up mode ends and the player lands on the launcher's pages
        // instead.
        app_.profiles.store = ProfileStore::Load();
        if (app_.profiles.store.Current()) {
            // The set-up flag stays: this step shows again once the game has ended.
            app_.SetPending(PendingAction::kPlay);
        } else {
            app_.EndSetupMode();
        }
    } else if (Pressed(review) || hints_.west) {
        app_.EndSetupMode();
        app_.GoToPage(kVideoPage, false);
    }
}

}  // namespace

void SetupState::Draw(App& app, ImVec2 size) {
    // Polling comes before the early return below, so results are still collected while the
    // pipelines' screen is up.
    Poll(app);
    // A Play from the last step that prepares the pipelines first shows that screen until it ends.
    if (app.pipelines.preparing) {
        app.pipelines.Draw(app, size);
        return;
    }
    app.DrawBackground(size, step == 3 ? 0.0f : 0.55f);
    const float s = ui::Scale();
    const ImVec2 origin = ImGui::GetMainViewport()->Pos;
    // Header and footer heights are rounded to whole pixels: at scale 1.3, 72 becomes 93.6 and
    // then 94, and 52 becomes 67.6 and then 68.
    const float header = std::floor(72 * s + 0.5f);
    const float footer = std::floor(52 * s + 0.5f);
    // The panel is 600 wide, or less where the window leaves less than that between margins of 56.
    // At 1280 by 720 and scale 1 it spans 56 to 656 and 104 to 636, so the card's inner area runs
    // from 92 to 620 and its buttons start at 544.
    const ImRect panel(origin.x + 56 * s, origin.y + header + 32 * s,
                       origin.x + 56 * s + std::min(size.x - 112 * s, 600 * s), origin.y + size.y - footer - 32 * s);
    ui::FillRect(panel, kCardFill, 16);
    ui::StrokeRect(panel, kCardOutline, 16, 1);
    const CardLayout card{panel.Min.x + 36 * s, panel.Max.x - 36 * s, panel.Min.y + 32 * s,
                          panel.Max.y - (32 + 60) * s};

    // Taken before the prompt draws: the Esc that closes it must not also leave the step.
    const bool popup = ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId) || prompt.IsOpen();
    // Poll has already run in this frame, so a typed path waits in iso_dialog and its check starts
    // on the next one.
    if (std::optional<std::string> typed = prompt.Draw(app.Text(283), app.Text(235)))
        iso_dialog->Put(std::move(*typed));
    // The hints stay false while a popup is open, which blocks the steps' shortcuts without a test
    // in each step.
    SetupHints hints;
    if (!popup) {
        hints.back = ui::HintPressed(ui::Hint::kBack);
        hints.west = ui::HintPressed(ui::Hint::kWest);
        hints.confirm = ui::HintPressed(ui::Hint::kConfirm) && !ui::NavigationCursorVisible();
        if (ui::HintPressed(ui::Hint::kNorth)) app.OpenDonationPage();
    }

    // The first item is cleared before the step draws and set again by DefaultFocus. A running
    // extraction sets none, so no item of an earlier step is left behind as the target.
    app.SetFirstItem(0);
    // The scan brackets the step's widgets alone; the prompt is drawn before it and the chrome
    // after it.
    ui::BeginFocusScan();
    SetupStepPainter painter(app, card, hints);
    switch (step) {
        case 0: painter.Welcome(); break;
        case 1: painter.DiscImage(); break;
        case 2: painter.Extraction(); break;
        case 3: painter.Done(); break;
        // An unknown step draws nothing inside the panel, but the focus scan is still closed and
        // the chrome still drawn.
        default: break;
    }
    ui::EndFocusScan();
    app.DrawChrome(size);
}

}  // namespace launcher
