// The Controls page's help card: the tips for the kind of row shown, the reset button and the note
// on saving under it.
#include "launcher/controls/controls_page.h"

#include <algorithm>

#include "launcher/controls/calibration.h"
#include "launcher/controls/controls_page_style.h"
#include "launcher/controls/gamepad_section.h"
#include "launcher/controls/microphone_level.h"
#include "launcher/controls/remap.h"
#include "launcher/options/save_words.h"
#include "launcher/shell/app.h"
#include "launcher/shell/text_ids.h"
#include "launcher/ui/fonts.h"
#include "launcher/ui/hints.h"
#include "launcher/ui/nav.h"
#include "launcher/ui/shapes.h"
#include "launcher/ui/text.h"
#include "launcher/ui/widgets.h"

namespace launcher {
namespace {

using namespace controls_style;

// The stored tips call the clear key "X", the Xbox pad's label; shown, they name the clear key of the
// controller in use, as the footer's clear hint does (F on the keyboard). A family whose glyph is a
// shape keeps the text.
std::string WithClearKey(std::string_view text, std::string_view label) {
    std::string out(text);
    if (label.empty() || label == "X") return out;
    const auto letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
    for (std::size_t at = out.find('X'); at != std::string::npos; at = out.find('X', at)) {
        const bool alone = (at == 0 || !letter(out[at - 1])) && (at + 1 == out.size() || !letter(out[at + 1]));
        if (!alone) {
            ++at;
            continue;
        }
        out.replace(at, 1, label);
        at += label.size();
    }
    return out;
}

// The help card's footer, "Changes are saved automatically", said only while saves write the file
// (the Settings pages say why they do not); where its top is.
float DrawCardFooter(App& app, const ImRect& card) {
    const float s = ui::Scale();
    const bool saved = app.LastSave().written;
    const char* footer = saved ? app.Text(439) : ExtraTexts(app.language())[kExtraChangesNotSaved];
    // It keeps the card's inner margin: a sentence too long for one line (French) takes two, centred.
    const float footer_room = card.GetWidth() - 44 * s;
    const float footer_step = ui::LineHeight(kCardFooter) / (kCardFooter.size * s);
    const float footer_height = ui::DrawWrappedText(kCardFooter, ImVec2(), footer_room, footer_step, 0, footer, false);
    const float footer_top = card.Max.y - 22 * s - footer_height;
    ui::DrawWrappedText(kCardFooter, ImVec2(card.Min.x + 22 * s, footer_top), footer_room, footer_step,
                        saved ? ui::colour::kTextDim : ui::colour::kRed, footer, true, 0.5f);
    return footer_top;
}

// The card's texts above the reset button, whose top is `bottom`: where a language's tips need more
// room they scroll there rather than run under the button.
void DrawHelpTexts(App& app, const HelpCard& help, const ImRect& card, float bottom, ui::Colour accent) {
    const float s = ui::Scale();
    const ExtraTextTable& extra = ExtraTexts(app.language());
    ui::BeginScrollArea("##help", ImRect(card.Min.x, card.Min.y, card.Max.x, bottom));
    ImGuiWindow* help_area = ImGui::GetCurrentWindow();
    const float card_left = help_area->Pos.x + 22 * s;
    const float card_width = card.GetWidth() - 44 * s - (help_area->ScrollbarY ? 12 * s : 0);
    const float help_top = help_area->Pos.y - help_area->Scroll.y;
    float card_y = help_top + 22 * s;
    ui::DrawText(kCardTitle, ImVec2(card_left, card_y), accent, ui::ToUpper(app.Text(help.title)));
    card_y += ui::LineHeight(kCardTitle) + 8 * s;
    card_y += ui::DrawWrappedText(kCardHeading, ImVec2(card_left, card_y), card_width, 1.1f, ui::colour::kText,
                                  app.Text(help.heading)) + 14 * s;
    card_y += ui::DrawWrappedText(kCardBody, ImVec2(card_left, card_y), card_width, 1.5f, ui::colour::kTextSecondary,
                                  app.Text(help.body)) + 14 * s;
    for (const int bullet : help.bullets) {
        const char* stored = bullet == kExtraKeyboardBullet ? extra[kExtraTapStrumBullet] : app.Text(bullet);
        if (stored == nullptr) continue;
        const std::string text = WithClearKey(stored, ui::HintGlyphLabel(ui::Hint::kWest));
        const float line = kCardBullet.size * 1.4f * s;
        ui::FillRect(ImRect(card_left, card_y + line / 2 - 4 * s, card_left + 8 * s, card_y + line / 2 + 4 * s),
                     ui::colour::kAccent, 0);
        card_y += ui::DrawWrappedText(kCardBullet, ImVec2(card_left + 16 * s, card_y), card_width - 16 * s, 1.4f,
                                      ui::colour::kTextSecondary, text) + 8 * s;
    }

    ImGui::SetCursorScreenPos(ImVec2(help_area->Pos.x, help_top));
    ImGui::Dummy(ImVec2(card.GetWidth() - 12 * s, card_y - help_top));
    ui::EndScrollArea();
}

// The reset button, outside the navigation (the Y hint is its shortcut), with the Y glyph before
// its label; its item's flags.
ui::ItemFlags DrawResetButton(App& app, const ImRect& reset) {
    const float s = ui::Scale();
    ui::BeginNoNavigation();
    const ui::ItemFlags reset_flags = ui::Interact("##reset", reset, true);
    ui::EndNoNavigation();
    ui::FillRect(reset, (reset_flags & ui::kItemHovered) ? ui::Lighten(0xb30d0a0a) : 0xb30d0a0a, 10);
    ui::StrokeRect(reset, 0x2effffff, 10, 1);
    const float glyph_width = ui::HintGlyphWidth(ui::Hint::kNorth, 24);
    // A label too long for one line beside the glyph (Spanish) takes two, inside the button.
    const float label_room = reset.GetWidth() - 24 * s - glyph_width - 10 * s;
    const float label_width = std::min(ui::MeasureText(kResetLabel, app.Text(15)).x, label_room);
    const float reset_left = reset.GetCenter().x - (glyph_width + 10 * s + label_width) / 2;
    ui::DrawHintGlyph(ui::Hint::kNorth, ImVec2(reset_left, reset.GetCenter().y - 12 * s), 24, false);
    const float label_height = ui::DrawWrappedText(kResetLabel, ImVec2(), label_room, 1.1f, 0, app.Text(15), false);
    if (label_height > ui::LineHeight(kResetLabel) * 1.5f) {
        ui::DrawWrappedText(kResetLabel, ImVec2(reset_left + glyph_width + 10 * s, reset.GetCenter().y - label_height / 2),
                            label_room, 1.1f, ui::colour::kText, app.Text(15));
    } else {
        ui::DrawText(kResetLabel, ImVec2(reset_left + glyph_width + 10 * s, reset.Min.y), ui::colour::kText, app.Text(15),
                     reset.GetHeight());
    }
    return reset_flags;
}

}  // namespace

void ControlsState::DrawHelpCard(App& app, const PageFrame& frame, const ImRect& card, ui::Colour accent) {
    const float s = ui::Scale();
    const ControlsDevice* device = frame.device;
    DrawPanel(card, 14, 0x1affffff);
    const HelpKind kind = frame.shown.microphone ? HelpKind::kMicrophone
                          : !device              ? HelpKind::kKeyboard
                          : device->joystick_type == sdl3::kJoystickTypeGuitar  ? HelpKind::kGuitar
                          : device->joystick_type == sdl3::kJoystickTypeDrumKit ? HelpKind::kDrumKit
                          : frame.singer                                        ? HelpKind::kSingingController
                                                                                : HelpKind::kController;
    // The card's footer: the reset button (mouse and Y only) above the saving note.
    const float footer_top = DrawCardFooter(app, card);
    const ImRect reset(card.Min.x + 22 * s, footer_top - 8 * s - 46 * s, card.Max.x - 22 * s, footer_top - 8 * s);
    DrawHelpTexts(app, HelpCardOf(kind), card, reset.Min.y - 8 * s, accent);
    const ui::ItemFlags reset_flags = DrawResetButton(app, reset);
    const bool popup = ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId);
    const bool shortcut = !ControlsListening(*this) && !popup && !app.WaitingForButtonRelease() && ui::HintPressed(ui::Hint::kNorth);
    if ((reset_flags & ui::kItemPressed) || shortcut) {
        ResetControls(app, device ? device->id : 0, frame.shown.microphone);
    }
}

void ControlsState::ResetControls(App& app, sdl3::JoystickID id, bool microphone) {
    app.CancelAssignment();
    OptionValues& values = app.options().values;
    if (microphone) {
        for (int i = 0; i < 2; ++i) {
            values.usb_microphone[i].clear();
            values.usb_microphone_channel[i] = 0;
            values.usb_microphone_gain[i] = kDefaultMicrophoneGain;
        }
    } else if (id != 0) {
        const std::string key = DeviceKey(id);
        values.gamepad_whammy_calibration = SetDeviceCalibration(values.gamepad_whammy_calibration, key, "");
        values.gamepad_tilt_calibration = SetDeviceCalibration(values.gamepad_tilt_calibration, key, "");
        values.gamepad_device_remap = ResetDeviceRemap(values.gamepad_remap, values.gamepad_device_remap,
                                                       GamepadTypeName(selection.gamepad_type), key);
    } else {
        values.UseGuitarKeyboardLayout();
    }
    app.SaveOptions();
}

}  // namespace launcher
