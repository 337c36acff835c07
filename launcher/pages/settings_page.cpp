// The three Settings pages: the heading and the category list, the rows panel with its value rows
// and reset button, and the description panel of the selected row. A change reaches the options at
// once and the file at the end of the frame.
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "launcher/options/save_words.h"
#include "launcher/pages/settings_rows.h"
#include "launcher/shell/app.h"
#include "launcher/shell/language.h"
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
constexpr ui::Colour kInactiveCategory = 0xb30d0a0a;
constexpr ui::Colour kWarning = 0xff47c5e8;
constexpr ui::Colour kHover = 0x14ffffff;

constexpr ui::TextStyle kHeading{ui::Font::kOswaldBold, 40, 0};
constexpr ui::TextStyle kCategoryLabel{ui::Font::kOswaldSemiBold, 19, 0.04f};
constexpr ui::TextStyle kNote{ui::Font::kSourceSansRegular, 13, 0};
constexpr ui::TextStyle kSubtitle{ui::Font::kSourceSansRegular, 15, 0};
constexpr ui::TextStyle kBadgeLabel{ui::Font::kSourceSansRegular, 13, 0};
constexpr ui::TextStyle kBadgeValue{ui::Font::kSourceSansBold, 13, 0};
constexpr ui::TextStyle kSectionHeading{ui::Font::kSourceSansBold, 12, 0.14f};
constexpr ui::TextStyle kFooterText{ui::Font::kSourceSansRegular, 14, 0};
constexpr ui::TextStyle kResetText{ui::Font::kSourceSansSemiBold, 14, 0};
constexpr ui::TextStyle kRowLabel{ui::Font::kSourceSansSemiBold, 17, 0};
constexpr ui::TextStyle kRowSummary{ui::Font::kSourceSansRegular, 13, 0};
constexpr ui::TextStyle kRowValue{ui::Font::kOswaldSemiBold, 19, 0.02f};
constexpr ui::TextStyle kRowBadge{ui::Font::kSourceSansBold, 10, 0.08f};
constexpr ui::TextStyle kTitle{ui::Font::kOswaldBold, 28, 0};
constexpr ui::TextStyle kDescription{ui::Font::kSourceSansRegular, 16, 0};
constexpr ui::TextStyle kCurrentCaption{ui::Font::kSourceSansRegular, 13, 0};
constexpr ui::TextStyle kCurrentValue{ui::Font::kOswaldSemiBold, 20, 0};

struct Category {
    Page page;
    int text;
    const char* icon;
};
constexpr std::array<Category, 3> kCategories = {{
    {kGamePage, 6, "<path d='M12 3a9 9 0 1 0 0 18a9 9 0 1 0 0-18M3 12h18M12 3c3 3 3 15 0 18M12 3c-3 3-3 15 0 18'/>"},
    {kVideoPage, 4, "<path d='M3 5h18v12H3zM8 21h8M12 17v4'/>"},
    {kGraphicsPage, 5, "<path d='M12 3l8 4.5v9L12 21l-8-4.5v-9zM12 12l8-4.5M12 12v9M12 12L4 7.5'/>"},
}};

int CategoryOf(Page page) {
    for (std::size_t i = 0; i < kCategories.size(); ++i) {
        if (kCategories[i].page == page) return static_cast<int>(i);
    }
    return 1;
}

int SubtitleText(Page page) { return page == kGamePage ? 385 : page == kVideoPage ? 386 : 387; }

constexpr float kWidestValueColumn = 280;
constexpr float kNarrowestValueColumn = 160;
// What a row takes beside its name and value column: the margins and the two arrows (or the lock).
constexpr float kRowChrome = 20 + 16 + 56 + 12 + 40 + 16;
// A name too long for its line wraps onto a second, the two lines closer than the text's own spacing
// so that they and the summary fit the row.
constexpr float kWrappedLabelStep = 1.2f;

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

// What a row did this frame.
struct RowResult {
    ImGuiID id = 0;
    bool selected = false;     // took the focus or was clicked
    bool activated = false;    // A or Enter on it
    int step = 0;              // -1 or +1 from an arrow button
};

}  // namespace

void SettingsState::Draw(App& app, const ImRect& content) {
    const float s = ui::Scale();
    const float x0 = content.Min.x, y0 = content.Min.y, x1 = content.Max.x, y1 = content.Max.y;
    const int category = CategoryOf(app.CurrentPage());
    std::vector<SettingsRow> rows = app.CurrentPage() == kGamePage     ? GameRows(app.options(), app.texts(), app.controls.ReservedKeyWarning(app))
                                    : app.CurrentPage() == kVideoPage ? VideoRows(app.options(), app.texts())
                                                          : GraphicsRows(app.options(), app.texts(), ExtraTexts(app.language()));
    bool changed = false;

    // The heading and the category list.
    const std::string heading = ui::ToUpper(app.Text(3));
    ui::TextStyle heading_style = kHeading;
    const float heading_width = ui::MeasureText(heading_style, heading).x;
    if (heading_width > 220 * s) heading_style.size *= 220 * s / heading_width;
    ui::DrawText(heading_style, ImVec2(x0 + 40 * s, y0 + 24 * s), ui::colour::kText, heading, 40 * s);
    std::vector<std::pair<ImGuiID, ImGuiID>> category_items;
    ImGuiID active_category = 0;
    for (std::size_t i = 0; i < kCategories.size(); ++i) {
        const Category& entry = kCategories[i];
        const float top = y0 + (84 + 64 * static_cast<float>(i)) * s;
        const ImRect item(x0 + 40 * s, top, x0 + 260 * s, top + 56 * s);
        ImGui::PushID(entry.page);
        const ImGuiID id = ImGui::GetID("##category");
        const ui::ItemFlags flags = ui::Interact("##category", item, true);
        ImGui::PopID();
        category_items.emplace_back(id, 0);
        const bool active = entry.page == app.CurrentPage();
        if (active) active_category = id;
        const ui::Colour fill = active ? ui::colour::kAccent : kInactiveCategory;
        ui::FillRect(item, (flags & ui::kItemHovered) ? ui::Lighten(fill) : fill, 10);
        ui::StrokeRect(item, active ? ui::colour::kAccent : 0x1fffffff, 10, 1);
        const ui::Colour ink = active ? ui::colour::kInkOnAccent : ui::colour::kTextSecondary;
        const float cy = item.GetCenter().y;
        ui::DrawIconPath(entry.icon, ImVec2(item.Min.x + 16 * s, cy - 10 * s), 20, ink, 1.8f);
        ui::DrawText(kCategoryLabel, ImVec2(item.Min.x + 48 * s, item.Min.y), ink, ui::ToUpper(app.Text(entry.text)),
                     56 * s);
        if (flags & ui::kItemFocused) ui::FocusRing(item, 10);
        if ((flags & ui::kItemPressed) && !active) app.GoToPage(entry.page, false);
        // Enter on the page's own category goes on to its rows, where Enter changes a value.
        if ((flags & ui::kItemPressed) && active && ui::ActivatedByNavigation() && selected_row_item != 0) {
            ui::RequestFocus(selected_row_item, true);
        }
    }
    active_category_item = active_category;
    app.SetFirstItem(active_category);
    const float note_height = ui::DrawWrappedText(kNote, ImVec2(), 220 * s, 1.5f, 0, app.Text(388), false);
    ui::DrawWrappedText(kNote, ImVec2(x0 + 40 * s, y1 - 20 * s - note_height), 220 * s, 1.5f, ui::colour::kTextMuted,
                        app.Text(388));
    const bool on_category = std::any_of(category_items.begin(), category_items.end(),
                                         [](const auto& item) { return item.first == ui::FocusedItem(); });
    if (on_category && ui::NavigationMove() == ui::MoveDirection::kRight && selected_row_item != 0) {
        ui::RequestFocus(selected_row_item, true);
        ui::CancelNavigationMove();
    }
    app.MoveListFocus(category_items);

    // The rows panel.
    const ImRect panel(x0 + 284 * s, y0 + 24 * s, x1 - 384 * s, y1 - 20 * s);
    ui::FillRect(panel, kPanelFill, 14);
    ui::StrokeRect(panel, 0x14ffffff, 14, 1);
    const float subtitle_top = panel.Min.y + 20 * s;
    const float subtitle_line = ui::LineHeight(kSubtitle);
    ui::DrawText(kSubtitle, ImVec2(panel.Min.x + 24 * s, subtitle_top), ui::colour::kTextMuted,
                 app.Text(SubtitleText(app.CurrentPage())));
    std::int32_t& selected = selected_row[category];
    if (!rows.empty()) selected = std::clamp<std::int32_t>(selected, 0, static_cast<std::int32_t>(rows.size()) - 1);
    const ImRect area(panel.Min.x + 16 * s, subtitle_top + subtitle_line + 16 * s, panel.Max.x - 16 * s,
                      panel.Max.y - 74 * s);
    const ImGuiID focused = ui::FocusedItem();
    const ImGuiID area_id = ImGui::GetID("##settings_rows");
    bool editing_held = false;
    std::vector<std::pair<ImGuiID, ImGuiID>> row_items;
    bool rows_hold_navigation = false;
    ui::BeginScrollArea("##settings_rows", area);
    const bool entered = rows_page != app.CurrentPage() || rows_frame + 1 != ImGui::GetFrameCount();
    rows_page = app.CurrentPage();
    rows_frame = ImGui::GetFrameCount();
    {
        // Whether the rows hold the navigation: the focus sits on one of them (ids are the same every
        // frame, scoped by the row keys inside the region). Escape on a row hands the focus to the
        // region itself (or to nothing) before the App's Back rule runs: that still counts as the rows.
        rows_hold_navigation = (focused == 0 || focused == area_id) && rows_held_navigation;
        for (const SettingsRow& row : rows) {
            ImGui::PushID(row.key.c_str());
            rows_hold_navigation = rows_hold_navigation || ImGui::GetID("##row") == focused;
            ImGui::PopID();
        }
        rows_held_navigation = rows_hold_navigation;
        // The region took the focus from its row (Back): give it back, unless the App's Back rule
        // moves it on, which replaces this request.
        if (focused == area_id && rows_hold_navigation && selected_row_item != 0) {
            ui::RequestFocus(selected_row_item, ui::NavigationCursorVisible());
        }
        const bool rows_show_focus = (rows_hold_navigation && ui::NavigationCursorVisible()) ||
                                     (!app.GamepadDrivesUi() && ImGui::IsMouseHoveringRect(area.Min, area.Max, false));
        ImGuiWindow* window = ImGui::GetCurrentWindow();
        const bool scrollbar = window->ScrollbarY;
        const float left = area.Min.x + 4 * s;
        const float right = area.Max.x - (4 + (scrollbar ? 12 : 0)) * s;
        float y = area.Min.y - ImGui::GetScrollY();
        const float value_column = ValueColumnWidth(rows, right - left);
        for (std::size_t i = 0; i < rows.size(); ++i) {
            SettingsRow& row = rows[i];
            if (!row.heading.empty()) {
                y += 10 * s;
                ui::DrawText(kSectionHeading, ImVec2(left + 16 * s, y), ui::colour::kAccent, row.heading);
                y += ui::LineHeight(kSectionHeading) + 8 * s;
            }
            const ImRect r(left, y, right, y + 68 * s);
            const float cy = r.GetCenter().y;
            const bool is_selected = static_cast<std::int32_t>(i) == selected;
            if (entered && is_selected) {
                // From the top when the selected row shows there, else with that row at the top.
                const float row_top = r.Min.y + ImGui::GetScrollY() - area.Min.y;
                ImGui::SetScrollY(row_top + r.GetHeight() <= area.GetHeight() ? 0 : row_top - 8 * s);
            }
            const bool highlighted = is_selected && rows_show_focus;
            const bool changeable = row.Changeable();
            const float vr = r.Max.x - (12 + (row.disabled ? 96 : 40) + 16) * s;
            const float vl = vr - value_column;
            ImGui::PushID(row.key.c_str());
            const ImGuiID row_id = ImGui::GetID("##row");
            const bool editing = app.ValueChanging() && focused == row_id && changeable;
            // The arrows are registered before the row, so that a click on them is theirs.
            int step = 0;
            ui::ItemFlags prev = 0, next = 0;
            const ImRect prev_rect(vl - 56 * s, cy - 20 * s, vl - 16 * s, cy + 20 * s);
            const ImRect next_rect(vr + 16 * s, cy - 20 * s, vr + 56 * s, cy + 20 * s);
            if (changeable) {
                ui::BeginNoNavigation();
                prev = ui::Interact("##prev", prev_rect, true);
                next = ui::Interact("##next", next_rect, true);
                ui::EndNoNavigation();
                if (prev & ui::kItemPressed) step = -1;
                if (next & ui::kItemPressed) step = +1;
            }
            const ui::ItemFlags flags = ui::Interact("##row", r, true);
            row_items.emplace_back(row_id, 0);
            if (focused == row_id || ((flags & ui::kItemHovered) && ImGui::IsMouseClicked(ImGuiMouseButton_Left))) {
                selected = static_cast<std::int32_t>(i);
                selected_row_item = row_id;
            } else if (is_selected) {
                selected_row_item = row_id;
            }
            if ((flags & ui::kItemPressed) && ui::ActivatedByNavigation() && changeable) {
                app.SetValueChanging(!app.ValueChanging());
            }
            if (app.ValueChanging() && focused == row_id && changeable) editing_held = true;
            if (editing) {
                const ui::MoveDirection move = ui::NavigationMove();
                if (move == ui::MoveDirection::kLeft) step = -1;
                if (move == ui::MoveDirection::kRight) step = +1;
                if (move != ui::MoveDirection::kNone) ui::CancelNavigationMove();
            }
            if (step != 0 && changeable) {
                const auto count = static_cast<std::int32_t>(row.values.size());
                row.index = (row.ClampedIndex() + step + count) % count;
                row.on_change(row.index);
                selected = static_cast<std::int32_t>(i);
                selected_row_item = row_id;
                changed = true;
            }

            if (highlighted) {
                ui::FillRect(r, ui::ScaleAlpha(ui::colour::kAccent, 0.14f), 10);
                ui::StrokeRect(r, ui::colour::kAccent, 10, 3);
            } else if (flags & ui::kItemHovered) {
                ui::FillRect(r, kHover, 10);
            }
            if (!highlighted && (flags & ui::kItemFocused)) ui::FocusRing(r, 10);
            if (row.disabled) {
                ui::DrawIcon(ui::Icon::kLock, ImVec2(r.Max.x - 69 * s, cy - 9 * s), 18, ui::colour::kTextFaint, 2);
            } else if (changeable) {
                const bool lit = app.ValueChanging() && focused == row_id;
                for (const auto& [rect, item, icon] : {std::tuple(prev_rect, prev, ui::Icon::kChevronLeft),
                                                       std::tuple(next_rect, next, ui::Icon::kChevronRight)}) {
                    const ui::Colour fill = lit ? ui::colour::kAccent : 0x1affffff;
                    ui::FillRect(rect, (item & ui::kItemHovered) ? ui::Lighten(fill) : fill, 20);
                    ui::DrawIcon(icon, ImVec2(rect.Min.x + 11 * s, rect.Min.y + 11 * s), 18,
                                 lit ? ui::colour::kInkOnAccent : ui::colour::kText, 2.2f);
                }
            }
            const float text_right = row.disabled ? vl : vl - 56 * s;
            const float text_width = std::max(text_right - 16 * s - (r.Min.x + 20 * s), 40 * s);
            const bool fits = ui::MeasureText(kRowLabel, row.label).x <= text_width;
            const bool wrapped = !fits && WrapsOnTwoLines(row.label, text_width);
            const float label_height =
                wrapped ? ui::DrawWrappedText(kRowLabel, ImVec2(), text_width, kWrappedLabelStep, 0, row.label, false)
                        : ui::LineHeight(kRowLabel);
            const float second_line = ui::LineHeight(kRowSummary);
            const float label_top = cy - (label_height + 2 * s + second_line) / 2;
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

            const std::string badge = ui::ToUpper(row.ShownBadge());
            const float badge_text = badge.empty() ? 0 : ui::MeasureText(kRowBadge, badge).x;
            const float badge_block = badge.empty() ? 0 : badge_text + 20 * s;
            const std::string value = ui::Ellipsize(kRowValue, row.ShownValue(), value_column - badge_block);
            const float value_width = ui::MeasureText(kRowValue, value).x;
            const float value_line = ui::LineHeight(kRowValue);
            const float value_top = cy - (value_line + (row.disabled ? 0 : 9 * s)) / 2;
            const float value_left = (vl + vr) / 2 - (value_width + badge_block) / 2;
            ui::DrawText(kRowValue, ImVec2(value_left, value_top),
                         row.disabled ? ui::colour::kTextMuted : highlighted ? ui::colour::kAccentLight : ui::colour::kText,
                         value);
            if (!badge.empty()) {
                const float badge_top = value_top + (value_line - 18 * s) / 2;
                const ImRect box(value_left + value_width + 8 * s, badge_top,
                                 value_left + value_width + 8 * s + badge_text + 12 * s, badge_top + 18 * s);
                const bool accent = row.ShownBadgeAccent();
                ui::FillRect(box, accent ? ui::colour::kAccent : ui::ScaleAlpha(kWarning, 0.18f), 4);
                ui::DrawText(kRowBadge, ImVec2(box.Min.x + 6 * s, box.Min.y), accent ? ui::colour::kInkOnAccent : kWarning,
                             badge, 18 * s);
            }
            if (changeable) {
                const auto count = static_cast<float>(row.values.size());
                const float marks_width = count * 18 * s + (count - 1) * 5 * s;
                float mark = (vl + vr) / 2 - marks_width / 2;
                const float mark_top = value_top + value_line + 6 * s;
                for (std::size_t v = 0; v < row.values.size(); ++v, mark += 23 * s) {
                    ui::FillRect(ImRect(mark, mark_top, mark + 18 * s, mark_top + 3 * s),
                                 static_cast<std::int32_t>(v) == row.ClampedIndex() ? ui::colour::kAccent : 0x2effffff, 2);
                }
            }
            ImGui::PopID();
            y = r.Max.y + 8 * s;
        }
        // The content's height, so that the region scrolls.
        ImGui::SetCursorScreenPos(ImVec2(area.Min.x, area.Min.y - ImGui::GetScrollY()));
        ImGui::Dummy(ImVec2(1, y + ImGui::GetScrollY() - area.Min.y));
    }
    if (rows_hold_navigation) {
        app.SetBackTarget(active_category);
        if (!app.MoveListFocus(row_items) && ui::NavigationMove() == ui::MoveDirection::kLeft) {
            ui::RequestFocus(active_category, true);
            ui::CancelNavigationMove();
        }
    }
    ui::EndScrollArea();
    if (app.ValueChanging() && !editing_held && !rows_hold_navigation) app.SetValueChanging(false);

    // The back end's badge, after the rows, so that it shows a renderer switched in this frame.
    if (app.CurrentPage() == kGraphicsPage) {
        const std::string label = std::string(app.Text(46)) + ": ";
        const char* backend = app.options().values.devuvo_z_avezirod || app.options().values.use_vulkan ? "Vulkan" : "DirectX 12";
        const float label_width = ui::MeasureText(kBadgeLabel, label).x;
        const float width = label_width + ui::MeasureText(kBadgeValue, backend).x + 20 * s;
        const float height = ui::LineHeight(kBadgeLabel) + 10 * s;
        const float right = panel.Max.x - 24 * s;
        const float top = subtitle_top + (subtitle_line - height) / 2;
        ui::FillRect(ImRect(right - width, top, right, top + height), 0x14ffffff, 6);
        ui::DrawText(kBadgeLabel, ImVec2(right - width + 10 * s, top + 5 * s), ui::colour::kTextMuted, label);
        ui::DrawText(kBadgeValue, ImVec2(right - width + 10 * s + label_width, top + 5 * s), ui::colour::kText, backend);
    }

    if (DrawPanelFooter(app, panel, category)) changed = true;
    DrawDescription(app, ImRect(x1 - 360 * s, y0 + 24 * s, x1 - 40 * s, y1 - 20 * s),
                    rows.empty() ? nullptr : &rows[static_cast<std::size_t>(selected)], category);

    // The end of the frame: the launcher's language first, so that the file and the texts agree.
    if (changed) {
        const LanguageCode wanted = ResolveLanguage(app.options().values.launcher_language);
        if (wanted != app.language()) app.SetLanguage(wanted);
        app.SaveOptions();
    }
}

bool SettingsState::DrawPanelFooter(App& app, const ImRect& panel, int category) {
    const float s = ui::Scale();
    ui::FillRect(ImRect(panel.Min.x + 16 * s, panel.Max.y - 78 * s, panel.Max.x - 16 * s,
                        panel.Max.y - 78 * s + std::max(1.0f, std::round(s))),
                 0x14ffffff, 0);
    const std::string reset_label = CapText(FillText(app.Text(390), {app.Text(kCategories[category].text)}), 95);
    const float glyph = ui::HintGlyphWidth(ui::Hint::kNorth, 20);
    const float button_width = 14 * s + glyph + 8 * s + ui::MeasureText(kResetText, reset_label).x + 14 * s;
    const float band_top = panel.Max.y - 66 * s;
    const ImRect reset(panel.Max.x - 24 * s - button_width, band_top, panel.Max.x - 24 * s, band_top + 38 * s);
    const float note_left = panel.Min.x + 48 * s;
    const float note_width = (panel.Max.x - 16 * s) - (panel.Min.x + 16 * s) - button_width - (8 + 24 + 16 + 8) * s;
    // The note tells the truth about the file: after a save that did not write it, why.
    const std::string unsaved = UnsavedNote(app.LastSave(), app.options().path, app.language());
    const char* note = unsaved.empty() ? app.Text(14) : unsaved.c_str();
    const float footer_height = ui::DrawWrappedText(kFooterText, ImVec2(), note_width, 1.3f, 0, note, false);
    const float footer_top = band_top + (38 * s - footer_height) / 2;
    ui::DrawWrappedText(kFooterText, ImVec2(note_left, footer_top), note_width, 1.3f,
                        unsaved.empty() ? ui::colour::kTextMuted : ui::colour::kRed, note);
    ui::DrawIcon(unsaved.empty() ? ui::Icon::kCheck : ui::Icon::kAlert,
                 ImVec2(panel.Min.x + 24 * s, footer_top + (14 * 1.3f * s - 16 * s) / 2), 16,
                 unsaved.empty() ? ui::colour::kGreen : ui::colour::kRed, unsaved.empty() ? 2.4f : 2.0f);
    ui::BeginNoNavigation();
    const ui::ItemFlags reset_flags = ui::Interact("##reset", reset, true);
    ui::EndNoNavigation();
    if (reset_flags & ui::kItemHovered) ui::FillRect(reset, 0x14ffffff, 19);
    ui::StrokeRect(reset, 0x29ffffff, 19, 1);
    const float reset_cy = reset.GetCenter().y;
    ui::DrawHintGlyph(ui::Hint::kNorth, ImVec2(reset.Min.x + 14 * s, reset_cy - 10 * s), 20, false);
    ui::DrawText(kResetText, ImVec2(reset.Min.x + 14 * s + glyph + 8 * s, reset.Min.y), ui::colour::kText,
                 reset_label, reset.GetHeight());
    const bool popup = ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId);
    if (!(reset_flags & ui::kItemPressed) && (popup || !ui::HintPressed(ui::Hint::kNorth))) return false;
    if (app.CurrentPage() == kGamePage) ResetGamePage(app.options());
    if (app.CurrentPage() == kVideoPage) ResetVideoPage(app.options());
    if (app.CurrentPage() == kGraphicsPage) ResetGraphicsPage(app.options());
    return true;
}

void SettingsState::DrawDescription(App& app, const ImRect& info, const SettingsRow* shown, int category) {
    const float s = ui::Scale();
    ui::FillRect(info, kPanelFill, 14);
    ui::StrokeRect(info, 0x1affffff, 14, 1);
    if (shown) {
        const SettingsRow& row = *shown;
        const float wrap = info.GetWidth() - 48 * s;
        float y = info.Min.y + 24 * s;
        ui::DrawText(kSectionHeading, ImVec2(info.Min.x + 24 * s, y), ui::colour::kAccent,
                     ui::ToUpper(app.Text(kCategories[category].text)));
        y += ui::LineHeight(kSectionHeading) + 14 * s;
        y += ui::DrawWrappedText(kTitle, ImVec2(info.Min.x + 24 * s, y), wrap, 1.1f, ui::colour::kText, row.label);
        y += 14 * s;
        ui::DrawWrappedText(kDescription, ImVec2(info.Min.x + 24 * s, y), wrap, 1.5f, ui::colour::kTextSecondary,
                            row.description);
        const float caption_line = ui::LineHeight(kCurrentCaption);
        std::string current = row.ShownValue();
        if (!row.ShownBadge().empty()) current += " \xC2\xB7 " + row.ShownBadge();
        // The value wraps rather than losing its end ("DevuvoZAvezirod · RECOMMENDED").
        const float value_wrap = info.GetWidth() - 48 * s - 32 * s;
        const float value_step = ui::LineHeight(kCurrentValue) / (kCurrentValue.size * s);
        const float value_height =
            ui::DrawWrappedText(kCurrentValue, ImVec2(), value_wrap, value_step, ui::colour::kText, current, false);
        const float box_height = (14 + 4 + 14) * s + caption_line + value_height;
        const ImRect box(info.Min.x + 24 * s, info.Max.y - 24 * s - box_height, info.Max.x - 24 * s, info.Max.y - 24 * s);
        ui::FillRect(box, 0x0fffffff, 10);
        ui::DrawText(kCurrentCaption, ImVec2(box.Min.x + 16 * s, box.Min.y + 14 * s), ui::colour::kTextMuted, app.Text(389));
        ui::DrawWrappedText(kCurrentValue, ImVec2(box.Min.x + 16 * s, box.Min.y + 14 * s + caption_line + 4 * s),
                            value_wrap, value_step, ui::colour::kText, current);
    }
}

}  // namespace launcher
