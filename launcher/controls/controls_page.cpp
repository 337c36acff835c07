// The Controls page: the connected controllers, the keyboard and the microphone in a list, the
// chosen one's mapping panel, and a help card with "Reset to defaults" (help_card.cpp).
#include "launcher/controls/controls_page.h"

#include <algorithm>

#include "launcher/controls/controls_page_style.h"
#include "launcher/controls/subtype_list.h"
#include "launcher/shell/app.h"
#include "launcher/shell/text_ids.h"
#include "launcher/ui/fonts.h"
#include "launcher/ui/icons.h"
#include "launcher/ui/nav.h"
#include "launcher/ui/shapes.h"
#include "launcher/ui/text.h"
#include "launcher/ui/widgets.h"

namespace launcher {
namespace {

using namespace controls_style;

constexpr ui::Colour kBadgeColour = 0xff47c5e8;
constexpr ui::Colour kNoticeColour = 0xffc68cff;
constexpr ui::Colour kGreyIcon = 0xffd0c9c9;
constexpr ui::Colour kGreyBox = 0xff272222;

// Negative values keep these two rows apart from the controllers, whose scope is their SDL
// joystick id.
constexpr int kKeyboardScope = -1;
constexpr int kMicrophoneScope = -2;

// What one row of the device list shows.
struct DeviceRow {
    // Tells the kind of row and also seeds its ImGui id in DrawDeviceList, so it must differ
    // between rows.
    int scope = 0;
    ui::Icon icon = ui::Icon::kGamepad;
    ui::Colour icon_colour = kGreyIcon;
    ui::Colour box_colour = kGreyBox;
    std::string name;
    std::string detail;
    // Controller rows keep this green; the keyboard row replaces it according to `mnk_mode`.
    ui::Colour dot = ui::colour::kGreen;
};

// The list's rows: the controllers in SDL's order, then the keyboard and the microphone.
std::vector<DeviceRow> ListDeviceRows(App& app, ControlsState& controls, const std::vector<ControlsDevice>& devices,
                                      const std::string& vocals) {
    std::vector<DeviceRow> rows;
    // The controllers must come first and in the order of `devices`, because IsShownRow and
    // DrawDeviceList use a row's index as an index into that list.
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
        row.detail = DeviceDetail(listed, controls.IsSinger(app, controls.DeviceKey(listed.id)), app.texts(), vocals);
    }
    {
        DeviceRow& row = rows.emplace_back();
        row.scope = kKeyboardScope;
        row.icon = ui::Icon::kKeyboard;
        row.name = app.Text(376);
        row.detail = app.Text(app.options().values.mnk_mode ? 434 : 435);
        // The vocals word needs `mnk_mode` as well as the singer setting, so a keyboard that is
        // switched off does not show it.
        if (app.options().values.mnk_mode && controls.IsSinger(app, kKeyboardDeviceKey)) {
            row.detail.append(" \u00b7 ").append(vocals);
        }
        row.dot = app.options().values.mnk_mode ? ui::colour::kGreen : ui::colour::kTextFaint;
    }
    {
        DeviceRow& row = rows.emplace_back();
        row.scope = kMicrophoneScope;
        row.icon = ui::Icon::kMicrophone;
        row.name = app.Text(510);
        row.detail = controls.MicrophoneSummary(app, row.dot);
    }
    return rows;
}

// The row is the one shown as chosen.
bool IsShownRow(const DeviceRow& row, int index, const ShownRow& shown) {
    // The two fixed rows go by their own flags and ignore the index; a controller row is matched
    // by its position.
    return row.scope == kKeyboardScope     ? shown.keyboard
           : row.scope == kMicrophoneScope ? shown.microphone
                                           : index == shown.device;
}

// One row of the device list as its item left it: the card with its ring when chosen, the icon
// box, the name and the dot before the detail line.
void DrawDeviceRow(const DeviceRow& row, const ImRect& rect, bool selected, ui::ItemFlags flags) {
    const float s = ui::Scale();
    const ui::Colour fill = selected ? ui::ScaleAlpha(ui::colour::kAccent, 0.14f) : kPanelFill;
    ui::FillRect(rect, (flags & ui::kItemHovered) ? ui::Lighten(fill) : fill, 10);
    ui::StrokeRect(rect, ui::colour::kHairline, 10, 1);
    if (selected) {
        // The ring's radius of 13.5 is the card's 10 plus the 3.5 it stands off, which keeps the
        // corners concentric. It fits into the gap of 10 between two rows.
        const ImRect outer(rect.Min.x - 3.5f * s, rect.Min.y - 3.5f * s, rect.Max.x + 3.5f * s, rect.Max.y + 3.5f * s);
        ui::StrokeRect(outer, ui::colour::kAccent, 13.5f, 3);
    }
    if (flags & ui::kItemFocused) ui::FocusRing(rect, 10);
    // The box is 40 units square and centred on the row. The icon of 24 sits 8 units in, as 8 + 24
    // + 8 = 40.
    const ImRect box(rect.Min.x + 14 * s, rect.GetCenter().y - 20 * s, rect.Min.x + 54 * s, rect.GetCenter().y + 20 * s);
    ui::FillRect(box, row.box_colour, 8);
    ui::DrawIcon(row.icon, ImVec2(box.Min.x + 8 * s, box.Min.y + 8 * s), 24, row.icon_colour, 1.6f);
    const float text_left = box.Max.x + 12 * s;
    // At scale 1 a 280 wide row starts its text at 66 and has 280 - 14 - 66 = 200 left. The detail
    // line loses 14 more to its dot.
    const float text_width = rect.Max.x - 14 * s - text_left;
    const float name_line = ui::LineHeight(kRowName), detail_line = ui::LineHeight(kRowDetail);
    // Both lines and the 2 units between them are centred as one block, so the position follows
    // the fonts' line heights.
    const float top = rect.GetCenter().y - (name_line + 2 * s + detail_line) / 2;
    ui::DrawText(kRowName, ImVec2(text_left, top), ui::colour::kText, ui::Ellipsize(kRowName, row.name, text_width));
    const float detail_top = top + name_line + 2 * s;
    const ImVec2 dot(text_left + 4 * s, detail_top + detail_line / 2);
    ImGui::GetWindowDrawList()->AddCircleFilled(dot, 4 * s, row.dot, 16);
    ui::DrawText(kRowDetail, ImVec2(text_left + 14 * s, detail_top), ui::colour::kTextMuted,
                 ui::Ellipsize(kRowDetail, row.detail, text_width - 14 * s));
}

// The note at the foot of the device list column.
void DrawListNote(App& app, const ImRect& column) {
    const float s = ui::Scale();
    const float list_left = column.Min.x, list_right = column.Max.x;
    const float note_width = list_right - list_left - 28 * s;
    // This first call only measures, since the note hangs from the foot of the column and its top
    // depends on its height. Width and line spacing must match the drawing call below, or the text
    // will not fit the panel. The 24 units are the padding of 12 above and below.
    const float note_height = ui::DrawWrappedText(kRowDetail, ImVec2(), note_width, 1.45f, 0, app.Text(436), false) + 24 * s;
    const ImRect note(list_left, column.Max.y - 20 * s - note_height, list_right, column.Max.y - 20 * s);
    DrawPanel(note, 10, ui::colour::kHairline);
    ui::DrawWrappedText(kRowDetail, ImVec2(note.Min.x + 14 * s, note.Min.y + 12 * s), note_width, 1.45f,
                        ui::colour::kTextMuted, app.Text(436));
}

// The mapping panel's header line: the microphone's with its badge, or the shown controller's or
// the keyboard's name.
void DrawPanelHeader(App& app, const ControlsDevice* device, bool microphone, ImVec2 at, float width) {
    const float s = ui::Scale();
    const float inner_left = at.x, header_top = at.y;
    const float header_line = ui::LineHeight(kPanelHeader);
    std::string header;
    float header_room = width;
    if (microphone) {
        header = app.Text(510);
        const std::string badge = ui::ToUpper(app.Text(57));
        const float badge_text = ui::MeasureText(kBadge, badge).x;
        // Room for the badge is taken off before the header is cut: 12 units of gap and 6 of
        // padding on either side of its text. At scale 1, a width of 500 and a badge text of 60
        // leave 416. A header that measures 200 then puts the pill from 212 to 284.
        header_room -= badge_text + 24 * s;
        // The capitals are made before the cut because they are what is drawn, and they are
        // usually wider.
        header = ui::Ellipsize(kPanelHeader, ui::ToUpper(header), header_room);
        const float header_width = ui::MeasureText(kPanelHeader, header).x;
        const float pill_top = header_top + (header_line - 18 * s) / 2;
        const ImRect pill(inner_left + header_width + 12 * s, pill_top, inner_left + header_width + 24 * s + badge_text,
                          pill_top + 18 * s);
        ui::FillRect(pill, ui::ScaleAlpha(kBadgeColour, 0.18f), 4);
        ui::DrawText(kBadge, ImVec2(pill.Min.x + 6 * s, pill.Min.y), kBadgeColour, badge, 18 * s);
    } else {
        // A null device means the keyboard here, as the microphone has been dealt with above.
        header = ui::Ellipsize(kPanelHeader,
                               ui::ToUpper(FillText(app.Text(437), {device ? DeviceDisplayName(*device, app.texts())
                                                                       : std::string(app.Text(376))})),
                               header_room);
    }
    ui::DrawText(kPanelHeader, ImVec2(inner_left, header_top), ui::colour::kText, header, header_line);
}

}  // namespace

// Runs one frame of the page. What is shown is settled once in `frame`, and the list, the panel
// and the help card all draw from that snapshot. A choice made in the list changes `selection`
// only, so the three columns agree within a frame.
void ControlsState::ControlsPage(App& app, const ImRect& content) {
    const float s = ui::Scale();
    const float x0 = content.Min.x, y0 = content.Min.y, x1 = content.Max.x, y1 = content.Max.y;
    const ExtraTextTable& extra = ExtraTexts(app.language());
    // Must happen before the panel is drawn, since ChipClearRequested sets it again for a focused
    // chip.
    chip_clear_offered = false;
    PageFrame frame;
    // A language without its own extra text has a null entry here and falls back to text 525.
    frame.vocals = extra[kExtraVocals] ? extra[kExtraVocals] : app.Text(525);

    // The chosen row; a change of the shown controller's type ends an assignment made for the old one.
    frame.devices = ListControlsDevices();
    frame.shown = ResolveSelection(frame.devices, selection);
    // Points into `frame.devices`, so that vector must not change for the rest of the frame.
    frame.device = frame.shown.device >= 0 ? &frame.devices[static_cast<std::size_t>(frame.shown.device)] : nullptr;
    const int shown_type = frame.device ? frame.device->gamepad_type : 0;
    // Type 0 stands for no controller, so unplugging the only pad, of type 5 for example, also
    // ends its assignment. Two pads of the same type look alike to this test; choosing another row
    // in DrawDeviceList cancels on its own account.
    if (shown_type != selection.gamepad_type && assigned_control >= 0) app.CancelAssignment();
    selection.gamepad_type = shown_type;
    frame.singer = frame.device && IsSinger(app, DeviceKey(frame.device->id));

    // The focus goes into the panel once no item is held.
    bool focus_panel = false;
    // The list sets the request later in the frame, so it is honoured in the next frame at the
    // earliest, when the panel already shows the chosen row.
    if (panel_focus_request && ImGui::GetActiveID() == 0) {
        panel_focus_request = false;
        focus_panel = true;
    }
    // Emptied before the panel is drawn and read after it: the rows steer the navigation in
    // DrawMappingPanel, the first item receives the focus below.
    panel_rows.clear();
    panel_first_item = 0;
    const ui::Colour accent = PageAccent(frame.device ? frame.device->joystick_type : 0);

    // At scale 1, a content 1280 wide starting at 0 gives the list 40 to 320, the panel 340 to 920
    // and the help card 940 to 1240.
    const ImGuiID selected_item = DrawDeviceList(app, frame, ImRect(x0 + 40 * s, y0, x0 + 320 * s, y1));
    // The mapping panel of the row shown this frame (a row chosen now shows from the next one).
    DrawMappingPanel(app, frame, ImRect(x0 + 340 * s, y0 + 24 * s, x1 - 360 * s, y1 - 20 * s), selected_item);
    // With no item to focus the request is simply used up and the focus stays where it is.
    if (focus_panel && panel_first_item != 0) ui::RequestFocus(panel_first_item, true);
    DrawHelpCard(app, frame, ImRect(x1 - 340 * s, y0 + 24 * s, x1 - 40 * s, y1 - 20 * s), accent);
}

// Draws the list, applies a choice and returns the item of the row shown this frame. The panel
// uses that item as the way back into the list.
ImGuiID ControlsState::DrawDeviceList(App& app, const PageFrame& frame, const ImRect& column) {
    const float s = ui::Scale();
    const float list_left = column.Min.x, list_right = column.Max.x, y0 = column.Min.y;
    const ShownRow& shown = frame.shown;
    ui::DrawText(kTitle, ImVec2(list_left, y0 + 24 * s), ui::colour::kText, ui::ToUpper(app.Text(2)), 40 * s);
    ui::DrawText(kListHeading, ImVec2(list_left, y0 + 86 * s), ui::colour::kTextMuted, ui::ToUpper(app.Text(433)));
    float y = y0 + 86 * s + ui::LineHeight(kListHeading) + 10 * s;
    if (frame.devices.empty()) {
        const ImRect placeholder(list_left, y, list_right, y + 66 * s);
        ui::DashedRect(placeholder, 0x2effffff, 10, 4, 3);
        const float width = ui::MeasureText(kPlaceholder, app.Text(471)).x;
        ui::DrawText(kPlaceholder, ImVec2(placeholder.GetCenter().x - width / 2, placeholder.Min.y), ui::colour::kTextDim,
                     app.Text(471), placeholder.GetHeight());
        // The placeholder takes the same 66 units and gap of 10 as a row.
        y += 76 * s;
    }

    const std::vector<DeviceRow> rows = ListDeviceRows(app, *this, frame.devices, frame.vocals);
    std::vector<std::pair<ImGuiID, ImGuiID>> row_items;
    ImGuiID selected_item = 0;
    int chosen_row = -1;  // the row pressed (or moved into with Right) this frame
    const ImGuiID focused = ui::FocusedItem();
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const DeviceRow& row = rows[i];
        const bool selected = IsShownRow(row, static_cast<int>(i), shown);
        const ImRect rect(list_left, y, list_right, y + 66 * s);
        // The id comes from the scope instead of the position, so a row keeps its item, and with
        // it the focus, when a controller above it disappears.
        ImGui::PushID(row.scope);
        const ImGuiID id = ImGui::GetID("##device");
        const ui::ItemFlags flags = ui::Interact("##device", rect, true);
        ImGui::PopID();
        row_items.emplace_back(id, 0);
        if (selected) selected_item = id;
        DrawDeviceRow(row, rect, selected, flags);

        if (flags & ui::kItemPressed) {
            chosen_row = static_cast<int>(i);
            // A mouse press leaves the focus out of the panel, and also withdraws a request still
            // pending.
            panel_focus_request = ui::ActivatedByNavigation();
        } else if (focused == id && ui::NavigationMove() == ui::MoveDirection::kRight) {
            chosen_row = static_cast<int>(i);
            panel_focus_request = true;
            // The move is used up here so that the list navigation after the loop does not act on
            // it again.
            ui::CancelNavigationMove();
        }
        y = rect.Max.y + 10 * s;
    }
    // Choosing the row already shown leaves a running assignment alone, though the focus may still
    // go into the panel.
    if (chosen_row >= 0 && !IsShownRow(rows[static_cast<std::size_t>(chosen_row)], chosen_row, shown)) {
        const DeviceRow& row = rows[static_cast<std::size_t>(chosen_row)];
        app.CancelAssignment();
        selection.keyboard_selected = row.scope == kKeyboardScope;
        selection.microphone_selected = row.scope == kMicrophoneScope;
        // The remembered controller id is replaced only by another controller's, so it survives a
        // visit to the keyboard or the microphone. The keyboard's index equals the number of
        // devices and fails this test.
        if (static_cast<std::size_t>(chosen_row) < frame.devices.size()) {
            selection.device_id = frame.devices[static_cast<std::size_t>(chosen_row)].id;
        }
    }
    app.SetFirstItem(selected_item);
    app.MoveListFocus(row_items);
    DrawListNote(app, column);
    return selected_item;
}

void ControlsState::DrawMappingPanel(App& app, const PageFrame& frame, const ImRect& panel, ImGuiID selected_item) {
    const float s = ui::Scale();
    DrawPanel(panel, 14, ui::colour::kHairline);
    const float inner_left = panel.Min.x + 20 * s, inner_width = panel.GetWidth() - 40 * s;
    const float header_top = panel.Min.y + 20 * s;
    DrawPanelHeader(app, frame.device, frame.shown.microphone, ImVec2(inner_left, header_top), inner_width);

    ui::Colour description_colour = ui::colour::kTextMuted;
    // Must run before the text is drawn, as it may change the colour through its reference
    // parameter.
    const std::string description = PanelDescription(app, frame, description_colour);
    const float description_top = header_top + ui::LineHeight(kPanelHeader);
    ui::DrawText(kDescription, ImVec2(inner_left, description_top), description_colour,
                 ui::Ellipsize(kDescription, description, inner_width));

    // The inset of 17 and the 3 added to the origin below make 20, which lines the rows up with
    // the header.
    const ImRect area(panel.Min.x + 17 * s, description_top + ui::LineHeight(kDescription) + 12 * s,
                      panel.Max.x - 17 * s, panel.Max.y - 17 * s);
    ui::BeginScrollArea("##mapping", area);
    {
        // A visible scrollbar takes 12 units from the rows. At scale 1, a 580 wide panel has an
        // area of 546 and rows of 540, or 528 beside the bar.
        const bool scrollbar = ImGui::GetCurrentWindow()->ScrollbarY;
        // The sections are given screen positions, so the scroll offset has to be subtracted by
        // hand.
        const ImVec2 origin(area.Min.x + 3 * s, area.Min.y + 3 * s - ImGui::GetScrollY());
        const float width = area.GetWidth() - 6 * s - (scrollbar ? 12 * s : 0);
        float height = 0;
        if (frame.shown.microphone) {
            height = MicrophonesSection(app, origin, width);
        } else if (const ControlsDevice* device = frame.device) {
            height = GamepadSection(app, origin, width, device->id, device->gamepad_type, device->joystick_type, true);
        } else {
            height = KeyboardSection(app, origin, width);
        }
        // The dummy item covers the full height of the section, which gives ImGui the range to
        // scroll over. The 6 units are the margin of 3 above and below.
        ImGui::SetCursorScreenPos(ImVec2(area.Min.x, area.Min.y - ImGui::GetScrollY()));
        ImGui::Dummy(ImVec2(area.GetWidth(), height + 6 * s));
        const ImGuiID now_focused = ui::FocusedItem();
        // A row can hold two items, so both ids of the pair are compared.
        const bool in_panel = std::any_of(panel_rows.begin(), panel_rows.end(), [&](const auto& row) {
            return row.first == now_focused || row.second == now_focused;
        });
        if (in_panel) {
            app.SetBackTarget(selected_item);
            // The order matters: the panel's own navigation gets the move first, and Left returns
            // to the device list only if it was not taken there.
            if (!app.MoveListFocus(panel_rows) && ui::NavigationMove() == ui::MoveDirection::kLeft) {
                ui::RequestFocus(selected_item, true);
                ui::CancelNavigationMove();
            }
        }
    }
    ui::EndScrollArea();
}

// Picks the line under the header. The microphone comes first, then a controller, and what remains
// is the keyboard, so a notice appears only there.
std::string ControlsState::PanelDescription(App& app, const PageFrame& frame, ui::Colour& colour) {
    const ControlsDevice* device = frame.device;
    const bool plain = device && device->joystick_type != sdl3::kJoystickTypeGuitar &&
                       device->joystick_type != sdl3::kJoystickTypeDrumKit;
    if (frame.shown.microphone) return SingersText(app);
    if (device) {
        // A guitar or drum kit keeps the general text even when it is a singer's device.
        if (plain && frame.singer) {
            // Only fills the parameter; the colour is not used here.
            ui::Colour dot = 0;
            return std::string(app.Text(510)) + ": " + MicrophoneSummary(app, dot);
        }
        return app.Text(438);
    }
    // Zero means no notice was set. An expired one is not cleared, it just fails the comparison
    // and gives way to text 472.
    if (notice_until_ns != 0 && app.steady_clock_ns() < notice_until_ns) {
        colour = kNoticeColour;
        return notice;
    }
    return app.Text(472);
}

}  // namespace launcher
