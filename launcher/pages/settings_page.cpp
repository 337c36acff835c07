// The three Settings pages: the heading and the category list, the rows panel with its value rows
// (drawn in settings_row_list.cpp) and reset button, and the description panel of the selected row.
// A change reaches the options at once and the file at the end of the frame.
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "launcher/options/save_words.h"
#include "launcher/pages/settings_page_style.h"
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

using settings_style::kSectionHeading;

constexpr ui::Colour kPanelFill = 0xed151212;
constexpr ui::Colour kInactiveCategory = 0xb30d0a0a;

constexpr ui::TextStyle kHeading{ui::Font::kOswaldBold, 40, 0};
constexpr ui::TextStyle kCategoryLabel{ui::Font::kOswaldSemiBold, 19, 0.04f};
constexpr ui::TextStyle kNote{ui::Font::kSourceSansRegular, 13, 0};
constexpr ui::TextStyle kSubtitle{ui::Font::kSourceSansRegular, 15, 0};
constexpr ui::TextStyle kBadgeLabel{ui::Font::kSourceSansRegular, 13, 0};
constexpr ui::TextStyle kBadgeValue{ui::Font::kSourceSansBold, 13, 0};
constexpr ui::TextStyle kFooterText{ui::Font::kSourceSansRegular, 14, 0};
constexpr ui::TextStyle kResetText{ui::Font::kSourceSansSemiBold, 14, 0};
constexpr ui::TextStyle kTitle{ui::Font::kOswaldBold, 28, 0};
constexpr ui::TextStyle kDescription{ui::Font::kSourceSansRegular, 16, 0};
constexpr ui::TextStyle kCurrentCaption{ui::Font::kSourceSansRegular, 13, 0};
constexpr ui::TextStyle kCurrentValue{ui::Font::kOswaldSemiBold, 20, 0};

// One entry of the category list: `text` is the id of its name in the text table, and `icon` is
// path data that DrawIconPath draws.
struct Category {
    Page page;
    int text;
    const char* icon;
};
// The position here is the category number used throughout the page: it places the entry in the
// list, picks the remembered row in `selected_row` and names the page on the reset button.
// Reordering the entries moves all of these together.
constexpr std::array<Category, 3> kCategories = {{
    {kGamePage, 6, "<path d='M12 3a9 9 0 1 0 0 18a9 9 0 1 0 0-18M3 12h18M12 3c3 3 3 15 0 18M12 3c-3 3-3 15 0 18'/>"},
    {kVideoPage, 4, "<path d='M3 5h18v12H3zM8 21h8M12 17v4'/>"},
    {kGraphicsPage, 5, "<path d='M12 3l8 4.5v9L12 21l-8-4.5v-9zM12 12l8-4.5M12 12v9M12 12L4 7.5'/>"},
}};

// A page outside the table gets 1, the Video entry, so the result is a valid index into
// kCategories for any page.
int CategoryOf(Page page) {
    for (std::size_t i = 0; i < kCategories.size(); ++i) {
        if (kCategories[i].page == page) return static_cast<int>(i);
    }
    return 1;
}

int SubtitleText(Page page) { return page == kGamePage ? 385 : page == kVideoPage ? 386 : 387; }

// The rows of the current page, built afresh from the options.
std::vector<SettingsRow> PageRows(App& app) {
    // The Game page alone needs the controls, for the reserved keys its developer-keys row warns
    // about.
    if (app.CurrentPage() == kGamePage) {
        return GameRows(app.options(), app.texts(), app.controls.ReservedKeyWarning(app));
    }
    if (app.CurrentPage() == kVideoPage) return VideoRows(app.options(), app.texts());
    return GraphicsRows(app.options(), app.texts(), ExtraTexts(app.language()));
}

// The rows panel: its frame, the subtitle's line and the area the rows scroll in.
struct PanelLayout {
    // DrawPanelFrame fills this in. The rows are laid out in `rows_area`, and the back end's badge
    // is centred on the subtitle's line.
    ImRect rect;
    float subtitle_top = 0;
    float subtitle_line = 0;
    ImRect rows_area;
};

// The page's heading above the category list, shrunk to the list's width when it is wider.
void DrawHeading(App& app, const ImRect& content) {
    const float s = ui::Scale();
    const std::string heading = ui::ToUpper(app.Text(3));
    ui::TextStyle heading_style = kHeading;
    const float heading_width = ui::MeasureText(heading_style, heading).x;
    // The size shrinks in proportion to the overflow: at scale 1, a heading 275 wide at size 40 is
    // drawn at 40 * 220 / 275 = 32.
    if (heading_width > 220 * s) heading_style.size *= 220 * s / heading_width;
    ui::DrawText(heading_style, ImVec2(content.Min.x + 40 * s, content.Min.y + 24 * s), ui::colour::kText, heading,
                 40 * s);
}

// The rows panel's frame and the page's subtitle at its top.
PanelLayout DrawPanelFrame(App& app, const ImRect& content) {
    const float s = ui::Scale();
    PanelLayout panel;
    // The sides leave a gap of 24 to the category list, which ends at 260, and to the description
    // panel, which starts 360 from the right edge.
    panel.rect = ImRect(content.Min.x + 284 * s, content.Min.y + 24 * s, content.Max.x - 384 * s,
                        content.Max.y - 20 * s);
    ui::FillRect(panel.rect, kPanelFill, 14);
    ui::StrokeRect(panel.rect, 0x14ffffff, 14, 1);
    panel.subtitle_top = panel.rect.Min.y + 20 * s;
    panel.subtitle_line = ui::LineHeight(kSubtitle);
    ui::DrawText(kSubtitle, ImVec2(panel.rect.Min.x + 24 * s, panel.subtitle_top), ui::colour::kTextMuted,
                 app.Text(SubtitleText(app.CurrentPage())));
    // The height between the subtitle and the footer is the rows' own; the footer's button band
    // starts 66 above the panel's bottom.
    panel.rows_area = ImRect(panel.rect.Min.x + 16 * s, panel.subtitle_top + panel.subtitle_line + 16 * s,
                             panel.rect.Max.x - 16 * s, panel.rect.Max.y - 74 * s);
    return panel;
}

// The Graphics page's badge at the subtitle's right: the graphics API the game draws with.
void DrawBackendBadge(App& app, const PanelLayout& panel) {
    const float s = ui::Scale();
    const std::string label = std::string(app.Text(46)) + ": ";
    const OptionValues& values = app.options().values;
    // One renderer draws with Vulkan whatever the API option says; `use_vulkan` counts only for
    // the other one.
    const char* backend = values.devuvo_z_avezirod || values.use_vulkan ? "Vulkan" : "DirectX 12";
    const float label_width = ui::MeasureText(kBadgeLabel, label).x;
    // The badge is sized from its two texts plus 10 of padding on each side, and grows leftwards
    // from a fixed right edge.
    const float width = label_width + ui::MeasureText(kBadgeValue, backend).x + 20 * s;
    const float height = ui::LineHeight(kBadgeLabel) + 10 * s;
    const float right = panel.rect.Max.x - 24 * s;
    const float top = panel.subtitle_top + (panel.subtitle_line - height) / 2;
    ui::FillRect(ImRect(right - width, top, right, top + height), 0x14ffffff, 6);
    ui::DrawText(kBadgeLabel, ImVec2(right - width + 10 * s, top + 5 * s), ui::colour::kTextMuted, label);
    ui::DrawText(kBadgeValue, ImVec2(right - width + 10 * s + label_width, top + 5 * s), ui::colour::kText, backend);
}

}  // namespace

// One frame of the page. The rows are built once at the start, and DrawRows updates both a stepped
// row and the options through its callback, so the description drawn later shows the new value.
// Changes to which rows exist, and a reset's new values, show in the rows from the next frame,
// when they are built again.
void SettingsState::Draw(App& app, const ImRect& content) {
    const float s = ui::Scale();
    const float y0 = content.Min.y, x1 = content.Max.x, y1 = content.Max.y;
    const int category = CategoryOf(app.CurrentPage());
    std::vector<SettingsRow> rows = PageRows(app);
    bool changed = false;

    DrawHeading(app, content);
    const ImGuiID active_category = DrawCategoryList(app, content);
    const PanelLayout panel = DrawPanelFrame(app, content);
    // A reference into the per-category array, so that DrawRows moves the stored selection and
    // each category remembers its own row.
    std::int32_t& selected = selected_row[category];
    // The number of rows can differ between frames, so a remembered selection is brought back into
    // range before it is used as an index.
    if (!rows.empty()) selected = std::clamp<std::int32_t>(selected, 0, static_cast<std::int32_t>(rows.size()) - 1);
    if (DrawRows(app, panel.rows_area, rows, selected, active_category)) changed = true;
    // The back end's badge, after the rows, so that it shows a renderer switched in this frame.
    if (app.CurrentPage() == kGraphicsPage) DrawBackendBadge(app, panel);

    if (DrawPanelFooter(app, panel.rect, category)) changed = true;
    // This runs after DrawRows so that it describes the row selected in this frame. With no rows
    // it gets null and draws the empty panel.
    DrawDescription(app, ImRect(x1 - 360 * s, y0 + 24 * s, x1 - 40 * s, y1 - 20 * s),
                    rows.empty() ? nullptr : &rows[static_cast<std::size_t>(selected)], category);

    // The end of the frame: the launcher's language first, so that the file and the texts agree.
    if (changed) {
        // The stored value may be 0 for the system's language, so it is resolved before it is
        // compared. The language is switched only when the result differs, and one save covers all
        // the frame's changes.
        const LanguageCode wanted = ResolveLanguage(app.options().values.launcher_language);
        if (wanted != app.language()) app.SetLanguage(wanted);
        app.SaveOptions();
    }
}

// Draws the categories, handles their input and returns the current page's item, which DrawRows
// uses as the place to go back to. It runs before the rows, so the `selected_row_item` it reads
// was set when the rows were last drawn; 0 means there is no row to go to.
ImGuiID SettingsState::DrawCategoryList(App& app, const ImRect& content) {
    const float s = ui::Scale();
    const float x0 = content.Min.x, y0 = content.Min.y, y1 = content.Max.y;
    std::vector<std::pair<ImGuiID, ImGuiID>> category_items;
    ImGuiID active_category = 0;
    for (std::size_t i = 0; i < kCategories.size(); ++i) {
        const Category& entry = kCategories[i];
        // The entries are 56 high and 64 apart, which leaves gaps of 8; the third one starts at 84
        // + 2 * 64 = 212.
        const float top = y0 + (84 + 64 * static_cast<float>(i)) * s;
        const ImRect item(x0 + 40 * s, top, x0 + 260 * s, top + 56 * s);
        // All entries use the same label, so the page number in the id scope keeps their ids
        // apart. The id has to be taken inside this scope to match the focused item later.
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
        // Pressing the current page's own category does not open the page again.
        if ((flags & ui::kItemPressed) && !active) app.GoToPage(entry.page, false);
        // Enter on the page's own category goes on to its rows, where Enter changes a value.
        if ((flags & ui::kItemPressed) && active && ui::ActivatedByNavigation() && selected_row_item != 0) {
            ui::RequestFocus(selected_row_item, true);
        }
    }
    active_category_item = active_category;
    app.SetFirstItem(active_category);
    // The first call only measures, because the note is placed from the bottom up and its height
    // depends on how the text wraps.
    const float note_height = ui::DrawWrappedText(kNote, ImVec2(), 220 * s, 1.5f, 0, app.Text(388), false);
    ui::DrawWrappedText(kNote, ImVec2(x0 + 40 * s, y1 - 20 * s - note_height), 220 * s, 1.5f, ui::colour::kTextMuted,
                        app.Text(388));
    const bool on_category = std::any_of(category_items.begin(), category_items.end(),
                                         [](const auto& item) { return item.first == ui::FocusedItem(); });
    // Right leaves the list for the selected row. The move is cancelled once it is used, so that
    // the same press does not move the focus a second time.
    if (on_category && ui::NavigationMove() == ui::MoveDirection::kRight && selected_row_item != 0) {
        ui::RequestFocus(selected_row_item, true);
        ui::CancelNavigationMove();
    }
    app.MoveListFocus(category_items);
    return active_category;
}

// Draws the save note and the reset button, and returns true when the page was reset, which makes
// Draw save the options.
bool SettingsState::DrawPanelFooter(App& app, const ImRect& panel, int category) {
    const float s = ui::Scale();
    // The dividing line is rounded to whole pixels and is at least one thick: scale 1.5 gives 2,
    // and scale 0.4 would round to 0 but still gives 1.
    ui::FillRect(ImRect(panel.Min.x + 16 * s, panel.Max.y - 78 * s, panel.Max.x - 16 * s,
                        panel.Max.y - 78 * s + std::max(1.0f, std::round(s))),
                 0x14ffffff, 0);
    const std::string reset_label = CapText(FillText(app.Text(390), {app.Text(kCategories[category].text)}), 95);
    const float glyph = ui::HintGlyphWidth(ui::Hint::kNorth, 20);
    // The button is as wide as its translated label needs and is anchored at the right, so the
    // note beside it takes what remains.
    const float button_width = 14 * s + glyph + 8 * s + ui::MeasureText(kResetText, reset_label).x + 14 * s;
    const float band_top = panel.Max.y - 66 * s;
    const ImRect reset(panel.Max.x - 24 * s - button_width, band_top, panel.Max.x - 24 * s, band_top + 38 * s);
    const float note_left = panel.Min.x + 48 * s;
    // For a panel 700 wide and a button of 200 at scale 1 this is 668 - 200 - 56 = 412: the note
    // runs from 48 to 460, and the button starts at 476.
    const float note_width = (panel.Max.x - 16 * s) - (panel.Min.x + 16 * s) - button_width - (8 + 24 + 16 + 8) * s;
    // The note tells the truth about the file: after a save that did not write it, why.
    const std::string unsaved = UnsavedNote(app.LastSave(), app.options().path, app.language());
    const char* note = unsaved.empty() ? app.Text(14) : unsaved.c_str();
    const float footer_height = ui::DrawWrappedText(kFooterText, ImVec2(), note_width, 1.3f, 0, note, false);
    // The note is centred on the button's 38-high band whether it takes one line or more.
    const float footer_top = band_top + (38 * s - footer_height) / 2;
    ui::DrawWrappedText(kFooterText, ImVec2(note_left, footer_top), note_width, 1.3f,
                        unsaved.empty() ? ui::colour::kTextMuted : ui::colour::kRed, note);
    // The icon is centred on the note's first line, not the whole note: a line of 14 * 1.3 = 18.2
    // puts the 16-high icon 1.1 below the note's top.
    ui::DrawIcon(unsaved.empty() ? ui::Icon::kCheck : ui::Icon::kAlert,
                 ImVec2(panel.Min.x + 24 * s, footer_top + (14 * 1.3f * s - 16 * s) / 2), 16,
                 unsaved.empty() ? ui::colour::kGreen : ui::colour::kRed, unsaved.empty() ? 2.4f : 2.0f);
    // The button is kept out of focus navigation, since keyboard and gamepad reach it through the
    // North hint instead.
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
    // A click on the button always counts, but the North hint is ignored while any popup is open,
    // so that a press meant for the popup does not reset the page behind it.
    if (!(reset_flags & ui::kItemPressed) && (popup || !ui::HintPressed(ui::Hint::kNorth))) return false;
    // Each reset changes only its own page's options in memory; writing the file is left to Draw.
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
        // The title may wrap, so what follows is placed by the height it actually took.
        y += ui::DrawWrappedText(kTitle, ImVec2(info.Min.x + 24 * s, y), wrap, 1.1f, ui::colour::kText, row.label);
        y += 14 * s;
        // The returned height is not needed, because the value box below is placed from the
        // panel's bottom edge.
        ui::DrawWrappedText(kDescription, ImVec2(info.Min.x + 24 * s, y), wrap, 1.5f, ui::colour::kTextSecondary,
                            row.description);
        const float caption_line = ui::LineHeight(kCurrentCaption);
        // The row's own accessors supply the text, so a locked row can show its locked text here
        // just as it does in the list.
        std::string current = row.ShownValue();
        if (!row.ShownBadge().empty()) current += " \xC2\xB7 " + row.ShownBadge();
        // The value wraps rather than losing its end ("DevuvoZAvezirod · RECOMMENDED").
        const float value_wrap = info.GetWidth() - 48 * s - 32 * s;
        // DrawWrappedText takes its line step as a multiple of the font size. Dividing the natural
        // line height by that size gives the font's own spacing, so a one-line value is as high as
        // plain text.
        const float value_step = ui::LineHeight(kCurrentValue) / (kCurrentValue.size * s);
        const float value_height =
            ui::DrawWrappedText(kCurrentValue, ImVec2(), value_wrap, value_step, ui::colour::kText, current, false);
        // The box holds 14 of padding above and below, the caption, a gap of 4 and the measured
        // value. Its bottom is fixed, so a value that wraps makes it grow upwards.
        const float box_height = (14 + 4 + 14) * s + caption_line + value_height;
        const ImRect box(info.Min.x + 24 * s, info.Max.y - 24 * s - box_height, info.Max.x - 24 * s, info.Max.y - 24 * s);
        ui::FillRect(box, 0x0fffffff, 10);
        ui::DrawText(kCurrentCaption, ImVec2(box.Min.x + 16 * s, box.Min.y + 14 * s), ui::colour::kTextMuted, app.Text(389));
        // The wrap width and line step must be the ones used for measuring, or the text would not
        // fit the box's height.
        ui::DrawWrappedText(kCurrentValue, ImVec2(box.Min.x + 16 * s, box.Min.y + 14 * s + caption_line + 4 * s),
                            value_wrap, value_step, ui::colour::kText, current);
    }
}

}  // namespace launcher
