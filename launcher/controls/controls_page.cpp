// The Controls page: the connected controllers, the keyboard and the microphone in a list, the
// chosen one's mapping panel, and a help card with "Reset to defaults".
#include "launcher/controls/controls_page.h"

#include <algorithm>

#include "launcher/controls/gamepad_section.h"
#include "launcher/controls/microphone_level.h"
#include "launcher/controls/remap.h"
#include "launcher/controls/subtype_list.h"
#include "launcher/options/save_words.h"
#include "launcher/shell/app.h"
#include "launcher/shell/text_ids.h"
#include "launcher/ui/fonts.h"
#include "launcher/ui/hints.h"
#include "launcher/ui/icons.h"
#include "launcher/ui/nav.h"
#include "launcher/ui/shapes.h"
#include "launcher/ui/text.h"
#include "launcher/ui/widgets.h"

namespace launcher {
namespace {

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

using ui::Font;
constexpr ui::TextStyle kTitle{Font::kOswaldBold, 40, 0};
constexpr ui::TextStyle kListHeading{Font::kSourceSansBold, 12, 0.12f};
constexpr ui::TextStyle kPlaceholder{Font::kSourceSansRegular, 13, 0};
constexpr ui::TextStyle kRowName{Font::kSourceSansBold, 15, 0};
constexpr ui::TextStyle kRowDetail{Font::kSourceSansRegular, 13, 0};
constexpr ui::TextStyle kPanelHeader{Font::kOswaldBold, 24, 0};
constexpr ui::TextStyle kBadge{Font::kSourceSansBold, 10, 0.08f};
constexpr ui::TextStyle kDescription{Font::kSourceSansRegular, 13, 0};
constexpr ui::TextStyle kCardTitle{Font::kSourceSansBold, 12, 0.12f};
constexpr ui::TextStyle kCardHeading{Font::kOswaldBold, 26, 0};
constexpr ui::TextStyle kCardBody{Font::kSourceSansRegular, 15, 0};
constexpr ui::TextStyle kCardBullet{Font::kSourceSansRegular, 14, 0};
constexpr ui::TextStyle kCardFooter{Font::kSourceSansRegular, 13, 0};
constexpr ui::TextStyle kResetLabel{Font::kSourceSansMedium, 15, 0};

constexpr ui::Colour kPanelFill = 0xed151212;
constexpr ui::Colour kBadgeColour = 0xff47c5e8;
constexpr ui::Colour kNoticeColour = 0xffc68cff;
constexpr ui::Colour kGreyIcon = 0xffd0c9c9;
constexpr ui::Colour kGreyBox = 0xff272222;

constexpr int kKeyboardScope = -1;
constexpr int kMicrophoneScope = -2;

// What one row of the device list shows.
struct DeviceRow {
    int scope = 0;
    ui::Icon icon = ui::Icon::kGamepad;
    ui::Colour icon_colour = kGreyIcon;
    ui::Colour box_colour = kGreyBox;
    std::string name;
    std::string detail;
    ui::Colour dot = ui::colour::kGreen;
};

void DrawPanel(const ImRect& rect, float rounding, ui::Colour outline) {
    ui::FillRect(rect, kPanelFill, rounding);
    ui::StrokeRect(rect, outline, rounding, 1);
}

}  // namespace

void ControlsState::ControlsPage(App& app, const ImRect& content) {
    const float s = ui::Scale();
    const float x0 = content.Min.x, y0 = content.Min.y, x1 = content.Max.x, y1 = content.Max.y;
    const ExtraTextTable& extra = ExtraTexts(app.language());
    chip_clear_offered = false;
    const std::string vocals = extra[kExtraVocals] ? extra[kExtraVocals] : app.Text(525);

    // The chosen row; a change of the shown controller's type ends an assignment made for the old one.
    const std::vector<ControlsDevice> devices = ListControlsDevices();
    const ShownRow shown = ResolveSelection(devices, selection);
    const ControlsDevice* device = shown.device >= 0 ? &devices[static_cast<std::size_t>(shown.device)] : nullptr;
    const int shown_type = device ? device->gamepad_type : 0;
    if (shown_type != selection.gamepad_type && assigned_control >= 0) app.CancelAssignment();
    selection.gamepad_type = shown_type;
    const bool singer = device && IsSinger(app, DeviceKey(device->id));
    const bool plain = device && device->joystick_type != sdl3::kJoystickTypeGuitar &&
                       device->joystick_type != sdl3::kJoystickTypeDrumKit;

    // The focus goes into the panel once no item is held.
    bool focus_panel = false;
    if (panel_focus_request && ImGui::GetActiveID() == 0) {
        panel_focus_request = false;
        focus_panel = true;
    }
    panel_rows.clear();
    panel_first_item = 0;
    const ui::Colour accent = PageAccent(device ? device->joystick_type : 0);

    // The device list.
    const float list_left = x0 + 40 * s, list_right = x0 + 320 * s;
    ui::DrawText(kTitle, ImVec2(list_left, y0 + 24 * s), ui::colour::kText, ui::ToUpper(app.Text(2)), 40 * s);
    ui::DrawText(kListHeading, ImVec2(list_left, y0 + 86 * s), ui::colour::kTextMuted, ui::ToUpper(app.Text(433)));
    float y = y0 + 86 * s + ui::LineHeight(kListHeading) + 10 * s;
    if (devices.empty()) {
        const ImRect placeholder(list_left, y, list_right, y + 66 * s);
        ui::DashedRect(placeholder, 0x2effffff, 10, 4, 3);
        const float width = ui::MeasureText(kPlaceholder, app.Text(471)).x;
        ui::DrawText(kPlaceholder, ImVec2(placeholder.GetCenter().x - width / 2, placeholder.Min.y), ui::colour::kTextDim,
                     app.Text(471), placeholder.GetHeight());
        y += 76 * s;
    }

    std::vector<DeviceRow> rows;
    for (const ControlsDevice& listed : devices) {
        DeviceRow& row = rows.emplace_back();
        row.scope = static_cast<int>(listed.id);
        if (listed.joystick_type == sdl3::kJoystickTypeGuitar) {
            row.icon = ui::Icon::kGuitar;
            row.icon_colour = 0xff89c45b;
            row.box_colour = 0xff2a3a1b;
        } else if (listed.joystick_type == sdl3::kJoystickTypeDrumKit) {
            row.icon = ui::Icon::kDrum;
            row.icon_colour = 0xff6b7bf0;
            row.box_colour = 0xff1c1f3a;
        }
        row.name = DeviceDisplayName(listed, app.texts());
        row.detail = DeviceDetail(listed, IsSinger(app, DeviceKey(listed.id)), app.texts(), vocals);
    }
    {
        DeviceRow& row = rows.emplace_back();
        row.scope = kKeyboardScope;
        row.icon = ui::Icon::kKeyboard;
        row.name = app.Text(376);
        row.detail = app.Text(app.options().values.mnk_mode ? 434 : 435);
        if (app.options().values.mnk_mode && IsSinger(app, kKeyboardDeviceKey)) row.detail.append(" \u00b7 ").append(vocals);
        row.dot = app.options().values.mnk_mode ? ui::colour::kGreen : ui::colour::kTextFaint;
    }
    {
        DeviceRow& row = rows.emplace_back();
        row.scope = kMicrophoneScope;
        row.icon = ui::Icon::kMicrophone;
        row.name = app.Text(510);
        row.detail = MicrophoneSummary(app, row.dot);
    }

    std::vector<std::pair<ImGuiID, ImGuiID>> row_items;
    ImGuiID selected_item = 0;
    int chosen_row = -1;  // the row pressed (or moved into with Right) this frame
    const ImGuiID focused = ui::FocusedItem();
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const DeviceRow& row = rows[i];
        const bool selected = row.scope == kKeyboardScope     ? shown.keyboard
                              : row.scope == kMicrophoneScope ? shown.microphone
                                                              : static_cast<int>(i) == shown.device;
        const ImRect rect(list_left, y, list_right, y + 66 * s);
        ImGui::PushID(row.scope);
        const ImGuiID id = ImGui::GetID("##device");
        const ui::ItemFlags flags = ui::Interact("##device", rect, true);
        ImGui::PopID();
        row_items.emplace_back(id, 0);
        if (selected) selected_item = id;

        const ui::Colour fill = selected ? ui::ScaleAlpha(ui::colour::kAccent, 0.14f) : kPanelFill;
        ui::FillRect(rect, (flags & ui::kItemHovered) ? ui::Lighten(fill) : fill, 10);
        ui::StrokeRect(rect, ui::colour::kHairline, 10, 1);
        if (selected) {
            const ImRect outer(rect.Min.x - 3.5f * s, rect.Min.y - 3.5f * s, rect.Max.x + 3.5f * s, rect.Max.y + 3.5f * s);
            ui::StrokeRect(outer, ui::colour::kAccent, 13.5f, 3);
        }
        if (flags & ui::kItemFocused) ui::FocusRing(rect, 10);
        const ImRect box(rect.Min.x + 14 * s, rect.GetCenter().y - 20 * s, rect.Min.x + 54 * s, rect.GetCenter().y + 20 * s);
        ui::FillRect(box, row.box_colour, 8);
        ui::DrawIcon(row.icon, ImVec2(box.Min.x + 8 * s, box.Min.y + 8 * s), 24, row.icon_colour, 1.6f);
        const float text_left = box.Max.x + 12 * s;
        const float text_width = rect.Max.x - 14 * s - text_left;
        const float name_line = ui::LineHeight(kRowName), detail_line = ui::LineHeight(kRowDetail);
        const float top = rect.GetCenter().y - (name_line + 2 * s + detail_line) / 2;
        ui::DrawText(kRowName, ImVec2(text_left, top), ui::colour::kText, ui::Ellipsize(kRowName, row.name, text_width));
        const float detail_top = top + name_line + 2 * s;
        const ImVec2 dot(text_left + 4 * s, detail_top + detail_line / 2);
        ImGui::GetWindowDrawList()->AddCircleFilled(dot, 4 * s, row.dot, 16);
        ui::DrawText(kRowDetail, ImVec2(text_left + 14 * s, detail_top), ui::colour::kTextMuted,
                     ui::Ellipsize(kRowDetail, row.detail, text_width - 14 * s));

        if (flags & ui::kItemPressed) {
            chosen_row = static_cast<int>(i);
            panel_focus_request = ui::ActivatedByNavigation();
        } else if (focused == id && ui::NavigationMove() == ui::MoveDirection::kRight) {
            chosen_row = static_cast<int>(i);
            panel_focus_request = true;
            ui::CancelNavigationMove();
        }
        y = rect.Max.y + 10 * s;
    }
    if (chosen_row >= 0) {
        const DeviceRow& row = rows[static_cast<std::size_t>(chosen_row)];
        const bool already = row.scope == kKeyboardScope     ? shown.keyboard
                             : row.scope == kMicrophoneScope ? shown.microphone
                                                             : chosen_row == shown.device;
        if (!already) {
            app.CancelAssignment();
            selection.keyboard_selected = row.scope == kKeyboardScope;
            selection.microphone_selected = row.scope == kMicrophoneScope;
            if (static_cast<std::size_t>(chosen_row) < devices.size()) {
                selection.device_id = devices[static_cast<std::size_t>(chosen_row)].id;
            }
        }
    }
    app.SetFirstItem(selected_item);
    app.MoveListFocus(row_items);

    {
        const float note_width = list_right - list_left - 28 * s;
        const float note_height = ui::DrawWrappedText(kRowDetail, ImVec2(), note_width, 1.45f, 0, app.Text(436), false) + 24 * s;
        const ImRect note(list_left, y1 - 20 * s - note_height, list_right, y1 - 20 * s);
        DrawPanel(note, 10, ui::colour::kHairline);
        ui::DrawWrappedText(kRowDetail, ImVec2(note.Min.x + 14 * s, note.Min.y + 12 * s), note_width, 1.45f,
                            ui::colour::kTextMuted, app.Text(436));
    }

    // The mapping panel of the row shown this frame (a row chosen now shows from the next one).
    const ImRect panel(x0 + 340 * s, y0 + 24 * s, x1 - 360 * s, y1 - 20 * s);
    DrawPanel(panel, 14, ui::colour::kHairline);
    const float inner_left = panel.Min.x + 20 * s, inner_width = panel.GetWidth() - 40 * s;
    const float header_top = panel.Min.y + 20 * s;
    const float header_line = ui::LineHeight(kPanelHeader);
    std::string header;
    float header_room = inner_width;
    if (shown.microphone) {
        header = app.Text(510);
        const std::string badge = ui::ToUpper(app.Text(57));
        const float badge_text = ui::MeasureText(kBadge, badge).x;
        header_room -= badge_text + 24 * s;
        header = ui::Ellipsize(kPanelHeader, ui::ToUpper(header), header_room);
        const float header_width = ui::MeasureText(kPanelHeader, header).x;
        const float pill_top = header_top + (header_line - 18 * s) / 2;
        const ImRect pill(inner_left + header_width + 12 * s, pill_top, inner_left + header_width + 24 * s + badge_text,
                          pill_top + 18 * s);
        ui::FillRect(pill, ui::ScaleAlpha(kBadgeColour, 0.18f), 4);
        ui::DrawText(kBadge, ImVec2(pill.Min.x + 6 * s, pill.Min.y), kBadgeColour, badge, 18 * s);
    } else {
        header = ui::Ellipsize(kPanelHeader,
                               ui::ToUpper(FillText(app.Text(437), {device ? DeviceDisplayName(*device, app.texts())
                                                                       : std::string(app.Text(376))})),
                               header_room);
    }
    ui::DrawText(kPanelHeader, ImVec2(inner_left, header_top), ui::colour::kText, header, header_line);

    std::string description;
    ui::Colour description_colour = ui::colour::kTextMuted;
    if (shown.microphone) {
        description = SingersText(app);
    } else if (device) {
        if (plain && singer) {
            ui::Colour dot = 0;
            description = std::string(app.Text(510)) + ": " + MicrophoneSummary(app, dot);
        } else {
            description = app.Text(438);
        }
    } else if (notice_until_ns != 0 && app.steady_clock_ns() < notice_until_ns) {
        description = notice;
        description_colour = kNoticeColour;
    } else {
        description = app.Text(472);
    }
    const float description_top = header_top + header_line;
    ui::DrawText(kDescription, ImVec2(inner_left, description_top), description_colour,
                 ui::Ellipsize(kDescription, description, inner_width));

    const ImRect area(panel.Min.x + 17 * s, description_top + ui::LineHeight(kDescription) + 12 * s,
                      panel.Max.x - 17 * s, panel.Max.y - 17 * s);
    ui::BeginScrollArea("##mapping", area);
    {
        const bool scrollbar = ImGui::GetCurrentWindow()->ScrollbarY;
        const ImVec2 origin(area.Min.x + 3 * s, area.Min.y + 3 * s - ImGui::GetScrollY());
        const float width = area.GetWidth() - 6 * s - (scrollbar ? 12 * s : 0);
        float height = 0;
        if (shown.microphone) {
            height = MicrophonesSection(app, origin, width);
        } else if (device) {
            height = GamepadSection(app, origin, width, device->id, device->gamepad_type, device->joystick_type, true);
        } else {
            height = KeyboardSection(app, origin, width);
        }
        ImGui::SetCursorScreenPos(ImVec2(area.Min.x, area.Min.y - ImGui::GetScrollY()));
        ImGui::Dummy(ImVec2(area.GetWidth(), height + 6 * s));
        const ImGuiID now_focused = ui::FocusedItem();
        const bool in_panel = std::any_of(panel_rows.begin(), panel_rows.end(), [&](const auto& row) {
            return row.first == now_focused || row.second == now_focused;
        });
        if (in_panel) {
            app.SetBackTarget(selected_item);
            if (!app.MoveListFocus(panel_rows) && ui::NavigationMove() == ui::MoveDirection::kLeft) {
                ui::RequestFocus(selected_item, true);
                ui::CancelNavigationMove();
            }
        }
    }
    ui::EndScrollArea();
    if (focus_panel && panel_first_item != 0) ui::RequestFocus(panel_first_item, true);

    // The help card.
    const ImRect card(x1 - 340 * s, y0 + 24 * s, x1 - 40 * s, y1 - 20 * s);
    DrawPanel(card, 14, 0x1affffff);
    const HelpKind kind = shown.microphone ? HelpKind::kMicrophone
                          : !device        ? HelpKind::kKeyboard
                          : device->joystick_type == sdl3::kJoystickTypeGuitar  ? HelpKind::kGuitar
                          : device->joystick_type == sdl3::kJoystickTypeDrumKit ? HelpKind::kDrumKit
                          : singer                                              ? HelpKind::kSingingController
                                                                                : HelpKind::kController;
    const HelpCard help = HelpCardOf(kind);
    // The card's footer: the reset button (mouse and Y only) above "Changes are saved automatically",
    // which is said only while saves write the file; the Settings pages say why they do not.
    const bool saved = app.LastSave().written;
    const char* footer = saved ? app.Text(439) : ExtraTexts(app.language())[kExtraChangesNotSaved];
    // It keeps the card's inner margin: a sentence too long for one line (French) takes two, centred.
    const float footer_room = card.GetWidth() - 44 * s;
    const float footer_step = ui::LineHeight(kCardFooter) / (kCardFooter.size * s);
    const float footer_height = ui::DrawWrappedText(kCardFooter, ImVec2(), footer_room, footer_step, 0, footer, false);
    const float footer_top = card.Max.y - 22 * s - footer_height;
    ui::DrawWrappedText(kCardFooter, ImVec2(card.Min.x + 22 * s, footer_top), footer_room, footer_step,
                        saved ? ui::colour::kTextDim : ui::colour::kRed, footer, true, 0.5f);
    const ImRect reset(card.Min.x + 22 * s, footer_top - 8 * s - 46 * s, card.Max.x - 22 * s, footer_top - 8 * s);
    // The card's texts above the reset button; where a language's tips need more room they scroll
    // there rather than run under the button.
    ui::BeginScrollArea("##help", ImRect(card.Min.x, card.Min.y, card.Max.x, reset.Min.y - 8 * s));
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
    const bool popup = ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId);
    const bool shortcut = !ControlsListening(*this) && !popup && !app.WaitingForButtonRelease() && ui::HintPressed(ui::Hint::kNorth);
    if ((reset_flags & ui::kItemPressed) || shortcut) {
        ResetControls(app, device ? device->id : 0, shown.microphone);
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
