#pragma once
// The App's record of what the Settings pages own: the selected row of each category and the items
// the focus moves between. They survive page changes.
#include <imgui.h>
#include <imgui_internal.h>

#include <array>
#include <cstdint>
#include <vector>

namespace launcher {

class App;
struct SettingsRow;

struct SettingsState {
    // Per category: 0 Game, 1 Video, 2 Graphics.
    std::array<std::int32_t, 3> selected_row = {0, 0, 0};
    // As last drawn; 0 = none.
    ImGuiID active_category_item = 0;
    ImGuiID selected_row_item = 0;
    // Whether a row held the focus when an item last held it: Escape takes the library's focus away
    // in the frame in which the App's Back rule needs to know where it was.
    bool rows_held_navigation = false;
    // The page and the frame the rows' scroll area was last drawn for: a page entered afresh (another
    // one, or after other pages) scrolls to its selected row, not to where another page was left.
    std::int32_t rows_page = -1;
    int rows_frame = -1;

    // The page of the current category (Video, Graphics or Game), into the content rectangle.
    void Draw(App& app, const ImRect& content);

private:
    // The category list under the heading; the id of the current page's category.
    ImGuiID DrawCategoryList(App& app, const ImRect& content);
    // The rows in their scroll area, `selected` the current page's selected row; true when a row
    // changed its value.
    bool DrawRows(App& app, const ImRect& area, std::vector<SettingsRow>& rows, std::int32_t& selected,
                  ImGuiID active_category);
    // Whether the rows hold the navigation this frame; gives the focus back to the selected row
    // when Back handed it to their region.
    bool ClaimRowsNavigation(const std::vector<SettingsRow>& rows, ImGuiID focused, ImGuiID area_id);

    // The rows panel's footer, the saving note and the reset button (true when it reset the page),
    // and the description panel of the row shown (none: an empty page).
    bool DrawPanelFooter(App& app, const ImRect& panel, int category);
    void DrawDescription(App& app, const ImRect& info, const SettingsRow* shown, int category);
};

}  // namespace launcher
