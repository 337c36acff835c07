#pragma once
// Items: every clickable thing of a page is a rectangle with an id, tied to Dear ImGui's hover,
// press and keyboard/controller navigation; and the kit's focus control (asking for the focus on an
// item, finding a page's first item). UI thread only, inside a frame.
#include <imgui.h>
#include <imgui_internal.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace launcher::ui {

// What an item did this frame: four bytes, each 0 or 1.
using ItemFlags = std::uint32_t;
inline constexpr ItemFlags kItemHovered = 1u << 0;
inline constexpr ItemFlags kItemHeld = 1u << 8;
inline constexpr ItemFlags kItemPressed = 1u << 16;
inline constexpr ItemFlags kItemFocused = 1u << 24;

// Registers the item over `rect` (screen pixels). Disabled, the rectangle only takes up layout space
// and the result is 0. The string form hashes `id` in the current id scope.
ItemFlags Interact(ImGuiID id, const ImRect& rect, bool enabled);
ItemFlags Interact(std::string_view id, const ImRect& rect, bool enabled);

// Asks that `id` take the navigation focus as soon as it is registered, within the next three frames
// (frames in which another item is active do not count); replaces an earlier request. With
// `show_cursor` the navigation cursor (and so the focus ring) shows.
void RequestFocus(ImGuiID id, bool show_cursor);
bool FocusRequestPending();

// Around a page's drawing: the result is the first navigable item the page registered, or 0.
void BeginFocusScan();
ImGuiID EndFocusScan();

// False when the left mouse button was clicked or let go this frame: whatever was pressed was
// pressed with the mouse.
bool ActivatedByNavigation();

// The item record for page tests: off by default and free when off. While on, every registered
// item of the latest frame is kept, with the id of the item that was focused.
struct RecordedItem {
    std::string string_id;  // empty for the id form
    ImGuiID id = 0;
    ImRect rect;
    bool enabled = false;
    ItemFlags flags = 0;
    ImRect clip;  // the clip rectangle it was registered under (a scrolled list's rows lie partly outside)
};
void SetItemRecord(bool on);
const std::vector<RecordedItem>& ItemRecord();
ImGuiID RecordedFocusedId();
void ClearItemRecord();

}  // namespace launcher::ui
