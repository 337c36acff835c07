#pragma once
// The App's record of what the Settings pages own: the selected row of each category and the items
// the focus moves between. They survive page changes.
#include <imgui.h>

#include <array>
#include <cstdint>

namespace launcher {

struct SettingsState {
    // Per category: 0 Game, 1 Video, 2 Graphics.
    std::array<std::int32_t, 3> selected_row = {0, 0, 0};
    // As last drawn; 0 = none.
    ImGuiID active_category_item = 0;
    ImGuiID selected_row_item = 0;
    // Whether a row held the focus when an item last held it: Escape takes the library's focus away
    // in the frame in which the App's Back rule needs to know where it was.
    bool rows_held_navigation = false;
};

}  // namespace launcher
