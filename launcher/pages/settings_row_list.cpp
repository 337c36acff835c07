// The rows of a Settings page in their scroll area: each row's name and the line under it, its
// arrows (or a locked row's lock), and the value column with the value's badge and the marks of the
// values' positions. The focus moves between the rows and back to the category list.
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "launcher/pages/settings_page_style.h"
#include "launcher/pages/settings_rows.h"
#include "launcher/shell/app.h"
#include "launcher/ui/colours.h"
#include "launcher/ui/icons.h"
#include "launcher/ui/interact.h"
#include "launcher/ui/nav.h"
#include "launcher/ui/shapes.h"
#include "launcher/ui/text.h"
#include "launcher/ui/widgets.h"

namespace launcher {
namespace {

using settings_style::kSectionHeading;

constexpr ui::TextStyle kRowLabel{ui::Font::kSourceSansSemiBold, 17, 0};
constexpr ui::TextStyle kRowSummary{ui::Font::kSourceSansRegular, 13, 0};
constexpr ui::TextStyle kRowValue{ui::Font::kOswaldSemiBold, 19, 0.02f};
constexpr ui::TextStyle kRowBadge{ui::Font::kSourceSansBold, 10, 0.08f};

constexpr float kWidestValueColumn = 280;
constexpr float kNarrowestValueColumn = 160;
// What a row takes beside its name and value column: the margins and the two arrows (or the lock).
constexpr float kRowChrome = 20 + 16 + 56 + 12 + 40 + 16;
// A name too long for its line wraps onto a second, the two lines closer than the text's own spacing
// so that they and the summary fit the row.
constexpr float kWrappedLabelStep = 1.2f;

constexpr ui::Colour kWarning = 0xff47c5e8;
constexpr ui::Colour kHover = 0x14ffffff;

float WidestWord(const ui::TextStyle& style, std::string_view text) {
    float widest = 0;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t end = std::min(text.find(' ', at), text.size());
        widest = std::max(widest, ui::MeasureText(style, text.substr(at, end - at)).x);
        at = end + 1;
    }
    return widest;
}

// The value column is as wide as the page's widest value (with its badge) or row of position marks,
// up to 280, and narrower where the names would otherwise have no room for their longest word: a
// name that does not fit on one line takes two, broken between words.
float ValueColumnWidth(const std::vector<SettingsRow>& rows, float row_width) {
    const float s = ui::Scale();
    float widest = 0, word = 0;
    for (const SettingsRow& row : rows) {
        word = std::max(word, WidestWord(kRowLabel, row.label));
        if (row.disabled) {
            widest = std::max(widest, ui::MeasureText(kRowValue, row.disabled_text).x);
            continue;
        }
        for (std::size_t v = 0; v < row.values.size(); ++v) {
            const std::string badge = v < row.badges.size() ? ui::ToUpper(row.badges[v]) : std::string();
            const float badge_block = badge.empty() ? 0 : ui::MeasureText(kRowBadge, badge).x + 20 * s;
            widest = std::max(widest, ui::MeasureText(kRowValue, row.values[v]).x + badge_block);
        }
        if (row.Changeable()) {
            const auto count = static_cast<float>(row.values.size());
            widest = std::max(widest, count * 18 * s + (count - 1) * 5 * s);
        }
    }
    const float column =
        std::min({std::ceil(widest), kWidestValueColumn * s, row_width - kRowChrome * s - std::ceil(word)});
    return std::max(column, std::min(std::ceil(widest), kNarrowestValueColumn * s));
}

// Whether the name fits `width` on two lines broken between words.
bool WrapsOnTwoLines(std::string_view name, float width) {
    if (WidestWord(kRowLabel, name) > width) return false;
    const float height = ui::DrawWrappedText(kRowLabel, ImVec2(), width, kWrappedLabelStep, 0, name, false);
    return height <= 2 * kWrappedLabelStep * kRowLabel.size * ui::Scale() + 0.5f;
}

// One frame's pass over the rows: where they go and what held the focus when it began, the page's
// selection it moves, and what the rows did.
struct RowPass {
    ImRect area;
    float left = 0, right = 0;  // the rows' sides, clear of the scroll bar
    float value_column = 0;
    ImGuiID focused = 0;
    bool entered = false;     // the page was entered afresh: it scrolls to its selected row
    bool show_focus = false;  // the selected row is drawn highlighted
    std::int32_t& selected;
    ImGuiID& selected_row_item;
    float y = 0;  // the top of the next row
    bool changed = false;
    bool editing_held = false;  // the row whose value is being changed still holds the focus
    std::vector<std::pair<ImGuiID, ImGuiID>> items = {};  // the rows' focus items, in order
};

// A row as placed this frame, before its input.
struct PlacedRow {
    std::int32_t index = 0;
    ImRect rect;
    float cy = 0;
    float value_left = 0, value_right = 0;  // the value column, between the arrows
    bool selected = false;
    bool highlighted = false;
    bool changeable = false;
};

// What a row's items reported this frame.
struct RowInput {
    ImGuiID id = 0;
    ui::ItemFlags flags = 0;
    ImRect prev_rect, next_rect;
    ui::ItemFlags prev = 0, next = 0;
};

// A section's name above its first row; the top of that row.
float DrawSectionHeading(const std::string& heading, float left, float y) {
    const float s = ui::Scale();
    y += 10 * s;
    ui::DrawText(kSectionHeading, ImVec2(left + 16 * s, y), ui::colour::kAccent, heading);
    y += ui::LineHeight(kSectionHeading) + 8 * s;
    return y;
}

// The row at the pass's next top. A page entered afresh scrolls to its selected row here.
PlacedRow PlaceRow(const RowPass& pass, const SettingsRow& row, std::int32_t index) {
    const float s = ui::Scale();
    PlacedRow placed;
    placed.index = index;
    placed.rect = ImRect(pass.left, pass.y, pass.right, pass.y + 68 * s);
    placed.cy = placed.rect.GetCenter().y;
    placed.selected = index == pass.selected;
    if (pass.entered && placed.selected) {
        // From the top when the selected row shows there, else with that row at the top.
        const float row_top = placed.rect.Min.y + ImGui::GetScrollY() - pass.area.Min.y;
        ImGui::SetScrollY(row_top + placed.rect.GetHeight() <= pass.area.GetHeight() ? 0 : row_top - 8 * s);
    }
    placed.highlighted = placed.selected && pass.show_focus;
    placed.changeable = row.Changeable();
    placed.value_right = placed.rect.Max.x - (12 + (row.disabled ? 96 : 40) + 16) * s;
    placed.value_left = placed.value_right - pass.value_column;
    return placed;
}

// The row's arrows, then the row itself: the focus or a click selects it, A or Enter starts or ends
// changing its value, and an arrow (or Left and Right while changing) steps the value.
RowInput HandleRowInput(App& app, RowPass& pass, SettingsRow& row, const PlacedRow& placed) {
    const float s = ui::Scale();
    const float cy = placed.cy, vl = placed.value_left, vr = placed.value_right;
    RowInput input;
    input.id = ImGui::GetID("##row");
    const bool editing = app.ValueChanging() && pass.focused == input.id && placed.changeable;
    // The arrows are registered before the row, so that a click on them is theirs.
    int step = 0;
    input.prev_rect = ImRect(vl - 56 * s, cy - 20 * s, vl - 16 * s, cy + 20 * s);
    input.next_rect = ImRect(vr + 16 * s, cy - 20 * s, vr + 56 * s, cy + 20 * s);
    if (placed.changeable) {
        ui::BeginNoNavigation();
        input.prev = ui::Interact("##prev", input.prev_rect, true);
        input.next = ui::Interact("##next", input.next_rect, true);
        ui::EndNoNavigation();
        if (input.prev & ui::kItemPressed) step = -1;
        if (input.next & ui::kItemPressed) step = +1;
    }
    input.flags = ui::Interact("##row", placed.rect, true);
    pass.items.emplace_back(input.id, 0);
    if (pass.focused == input.id ||
        ((input.flags & ui::kItemHovered) && ImGui::IsMouseClicked(ImGuiMouseButton_Left))) {
        pass.selected = placed.index;
        pass.selected_row_item = input.id;
    } else if (placed.selected) {
        pass.selected_row_item = input.id;
    }
    if ((input.flags & ui::kItemPressed) && ui::ActivatedByNavigation() && placed.changeable) {
        app.SetValueChanging(!app.ValueChanging());
    }
    if (app.ValueChanging() && pass.focused == input.id && placed.changeable) pass.editing_held = true;
    if (editing) {
        const ui::MoveDirection move = ui::NavigationMove();
        if (move == ui::MoveDirection::kLeft) step = -1;
        if (move == ui::MoveDirection::kRight) step = +1;
        if (move != ui::MoveDirection::kNone) ui::CancelNavigationMove();
    }
    if (step != 0 && placed.changeable) {
        const auto count = static_cast<std::int32_t>(row.values.size());
        row.index = (row.ClampedIndex() + step + count) % count;
        row.on_change(row.index);
        pass.selected = placed.index;
        pass.selected_row_item = input.id;
        pass.changed = true;
    }
    return input;
}

// The selected row's accent while the rows show the focus, else the hover shade and the focus ring.
void DrawRowBackground(const PlacedRow& placed, ui::ItemFlags flags) {
    const ImRect& r = placed.rect;
    if (placed.highlighted) {
        ui::FillRect(r, ui::ScaleAlpha(ui::colour::kAccent, 0.14f), 10);
        ui::StrokeRect(r, ui::colour::kAccent, 10, 3);
    } else if (flags & ui::kItemHovered) {
        ui::FillRect(r, kHover, 10);
    }
    if (!placed.highlighted && (flags & ui::kItemFocused)) ui::FocusRing(r, 10);
}

// A locked row's lock, or a changeable row's two arrows, `lit` while its value is being changed.
void DrawRowControls(const SettingsRow& row, const PlacedRow& placed, const RowInput& input, bool lit) {
    const float s = ui::Scale();
    if (row.disabled) {
        ui::DrawIcon(ui::Icon::kLock, ImVec2(placed.rect.Max.x - 69 * s, placed.cy - 9 * s), 18,
                     ui::colour::kTextFaint, 2);
    } else if (placed.changeable) {
        for (const auto& [rect, item, icon] : {std::tuple(input.prev_rect, input.prev, ui::Icon::kChevronLeft),
                                               std::tuple(input.next_rect, input.next, ui::Icon::kChevronRight)}) {
            const ui::Colour fill = lit ? ui::colour::kAccent : 0x1affffff;
            ui::FillRect(rect, (item & ui::kItemHovered) ? ui::Lighten(fill) : fill, 20);
            ui::DrawIcon(icon, ImVec2(rect.Min.x + 11 * s, rect.Min.y + 11 * s), 18,
                         lit ? ui::colour::kInkOnAccent : ui::colour::kText, 2.2f);
        }
    }
}

// The row's name on one line, on two broken between words, or cut short, and the line under it.
void DrawRowName(const SettingsRow& row, const PlacedRow& placed) {
    const float s = ui::Scale();
    const ImRect& r = placed.rect;
    const float text_right = row.disabled ? placed.value_left : placed.value_left - 56 * s;
    const float text_width = std::max(text_right - 16 * s - (r.Min.x + 20 * s), 40 * s);
    const bool fits = ui::MeasureText(kRowLabel, row.label).x <= text_width;
    const bool wrapped = !fits && WrapsOnTwoLines(row.label, text_width);
    const float label_height =
        wrapped ? ui::DrawWrappedText(kRowLabel, ImVec2(), text_width, kWrappedLabelStep, 0, row.label, false)
                : ui::LineHeight(kRowLabel);
    const float second_line = ui::LineHeight(kRowSummary);
    const float label_top = placed.cy - (label_height + 2 * s + second_line) / 2;
    const ui::Colour label_colour = row.disabled ? ui::colour::kTextMuted : ui::colour::kText;
    if (wrapped) {
        ui::DrawWrappedText(kRowLabel, ImVec2(r.Min.x + 20 * s, label_top), text_width, kWrappedLabelStep,
                            label_colour, row.label);
    } else {
        ui::DrawText(kRowLabel, ImVec2(r.Min.x + 20 * s, label_top), label_colour,
                     fits ? row.label : ui::Ellipsize(kRowLabel, row.label, text_width));
    }
    ui::DrawText(kRowSummary, ImVec2(r.Min.x + 20 * s, label_top + label_height + 2 * s),
                 ui::colour::kTextMuted, ui::Ellipsize(kRowSummary, row.SecondLine(), text_width));
}

// Under a changeable row's value, one mark per value, the current one lit.
void DrawPositionMarks(const SettingsRow& row, const PlacedRow& placed, float top) {
    const float s = ui::Scale();
    const auto count = static_cast<float>(row.values.size());
    const float marks_width = count * 18 * s + (count - 1) * 5 * s;
    float mark = (placed.value_left + placed.value_right) / 2 - marks_width / 2;
    for (std::size_t v = 0; v < row.values.size(); ++v, mark += 23 * s) {
        ui::FillRect(ImRect(mark, top, mark + 18 * s, top + 3 * s),
                     static_cast<std::int32_t>(v) == row.ClampedIndex() ? ui::colour::kAccent : 0x2effffff, 2);
    }
}

// The value column: the shown value in its middle with its badge beside it, and the position marks.
void DrawRowValue(const SettingsRow& row, const PlacedRow& placed, float value_column) {
    const float s = ui::Scale();
    const float vl = placed.value_left, vr = placed.value_right;
    const std::string badge = ui::ToUpper(row.ShownBadge());
    const float badge_text = badge.empty() ? 0 : ui::MeasureText(kRowBadge, badge).x;
    const float badge_block = badge.empty() ? 0 : badge_text + 20 * s;
    const std::string value = ui::Ellipsize(kRowValue, row.ShownValue(), value_column - badge_block);
    const float value_width = ui::MeasureText(kRowValue, value).x;
    const float value_line = ui::LineHeight(kRowValue);
    const float value_top = placed.cy - (value_line + (row.disabled ? 0 : 9 * s)) / 2;
    const float value_left = (vl + vr) / 2 - (value_width + badge_block) / 2;
    const ui::Colour value_colour = row.disabled        ? ui::colour::kTextMuted
                                    : placed.highlighted ? ui::colour::kAccentLight
                                                         : ui::colour::kText;
    ui::DrawText(kRowValue, ImVec2(value_left, value_top), value_colour, value);
    if (!badge.empty()) {
        const float badge_top = value_top + (value_line - 18 * s) / 2;
        const ImRect box(value_left + value_width + 8 * s, badge_top,
                         value_left + value_width + 8 * s + badge_text + 12 * s, badge_top + 18 * s);
        const bool accent = row.ShownBadgeAccent();
        ui::FillRect(box, accent ? ui::colour::kAccent : ui::ScaleAlpha(kWarning, 0.18f), 4);
        ui::DrawText(kRowBadge, ImVec2(box.Min.x + 6 * s, box.Min.y), accent ? ui::colour::kInkOnAccent : kWarning,
                     badge, 18 * s);
    }
    if (placed.changeable) DrawPositionMarks(row, placed, value_top + value_line + 6 * s);
}

// One row under the ones before it (and its section's name above it), in the row's own id scope.
void DrawRow(App& app, RowPass& pass, SettingsRow& row, std::int32_t index) {
    const float s = ui::Scale();
    if (!row.heading.empty()) pass.y = DrawSectionHeading(row.heading, pass.left, pass.y);
    const PlacedRow placed = PlaceRow(pass, row, index);
    ImGui::PushID(row.key.c_str());
    const RowInput input = HandleRowInput(app, pass, row, placed);
    DrawRowBackground(placed, input.flags);
    DrawRowControls(row, placed, input, app.ValueChanging() && pass.focused == input.id);
    DrawRowName(row, placed);
    DrawRowValue(row, placed, pass.value_column);
    ImGui::PopID();
    pass.y = placed.rect.Max.y + 8 * s;
}

}  // namespace

bool SettingsState::DrawRows(App& app, const ImRect& area, std::vector<SettingsRow>& rows, std::int32_t& selected,
                             ImGuiID active_category) {
    const float s = ui::Scale();
    const ImGuiID focused = ui::FocusedItem();
    const ImGuiID area_id = ImGui::GetID("##settings_rows");
    ui::BeginScrollArea("##settings_rows", area);
    const bool entered = rows_page != app.CurrentPage() || rows_frame + 1 != ImGui::GetFrameCount();
    rows_page = app.CurrentPage();
    rows_frame = ImGui::GetFrameCount();
    const bool rows_hold_navigation = ClaimRowsNavigation(rows, focused, area_id);
    const bool rows_show_focus = (rows_hold_navigation && ui::NavigationCursorVisible()) ||
                                 (!app.GamepadDrivesUi() && ImGui::IsMouseHoveringRect(area.Min, area.Max, false));
    const bool scrollbar = ImGui::GetCurrentWindow()->ScrollbarY;
    const float left = area.Min.x + 4 * s;
    const float right = area.Max.x - (4 + (scrollbar ? 12 : 0)) * s;
    RowPass pass{.area = area,
                 .left = left,
                 .right = right,
                 .value_column = ValueColumnWidth(rows, right - left),
                 .focused = focused,
                 .entered = entered,
                 .show_focus = rows_show_focus,
                 .selected = selected,
                 .selected_row_item = selected_row_item,
                 .y = area.Min.y - ImGui::GetScrollY()};
    for (std::size_t i = 0; i < rows.size(); ++i) DrawRow(app, pass, rows[i], static_cast<std::int32_t>(i));
    // The content's height, so that the region scrolls.
    ImGui::SetCursorScreenPos(ImVec2(area.Min.x, area.Min.y - ImGui::GetScrollY()));
    ImGui::Dummy(ImVec2(1, pass.y + ImGui::GetScrollY() - area.Min.y));
    if (rows_hold_navigation) {
        app.SetBackTarget(active_category);
        if (!app.MoveListFocus(pass.items) && ui::NavigationMove() == ui::MoveDirection::kLeft) {
            ui::RequestFocus(active_category, true);
            ui::CancelNavigationMove();
        }
    }
    ui::EndScrollArea();
    if (app.ValueChanging() && !pass.editing_held && !rows_hold_navigation) app.SetValueChanging(false);
    return pass.changed;
}

bool SettingsState::ClaimRowsNavigation(const std::vector<SettingsRow>& rows, ImGuiID focused, ImGuiID area_id) {
    // Whether the rows hold the navigation: the focus sits on one of them (ids are the same every
    // frame, scoped by the row keys inside the region). Escape on a row hands the focus to the
    // region itself (or to nothing) before the App's Back rule runs: that still counts as the rows.
    bool hold = (focused == 0 || focused == area_id) && rows_held_navigation;
    for (const SettingsRow& row : rows) {
        ImGui::PushID(row.key.c_str());
        hold = hold || ImGui::GetID("##row") == focused;
        ImGui::PopID();
    }
    rows_held_navigation = hold;
    // The region took the focus from its row (Back): give it back, unless the App's Back rule
    // moves it on, which replaces this request.
    if (focused == area_id && hold && selected_row_item != 0) {
        ui::RequestFocus(selected_row_item, ui::NavigationCursorVisible());
    }
    return hold;
}

}  // namespace launcher
