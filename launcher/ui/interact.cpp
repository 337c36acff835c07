/*
 * Turns a rectangle into a Dear ImGui item and reports what happened to it as flags. Both Interact
 * forms end in Register, which reserves the layout space, notes the item for a running focus scan,
 * serves a waiting focus request, runs the button logic and, if asked, appends the outcome to the
 * test record. RequestFocus only stores an id: it takes effect when that item is next registered,
 * or lapses as BeginFocusScan counts frames.
 */
#include "launcher/ui/interact.h"

#include "launcher/shell/gamepads.h"

namespace launcher::ui {
namespace {

// A request not served after this many counted frames lapses.
constexpr int kFramesToWait = 4;

struct FocusState {
    ImGuiID pending = 0;
    bool show_cursor = false;
    int frames_waited = 0;
    bool recording = false;
    ImGuiID first = 0;
};
FocusState g_focus;  // UI thread only

struct Record {
    bool on = false;
    int frame = -1;
    std::vector<RecordedItem> items;
    ImGuiID focused = 0;
};
Record g_record;  // UI thread only

void RecordItem(std::string_view string_id, ImGuiID id, const ImRect& rect, bool enabled, ItemFlags flags) {
    const int frame = ImGui::GetFrameCount();
    // The first item of a new frame drops the previous frame's list, so the record stays readable
    // between frames.
    if (frame != g_record.frame) {
        g_record.items.clear();
        g_record.focused = 0;
        g_record.frame = frame;
    }
    ImDrawList* draw = ImGui::GetWindowDrawList();
    g_record.items.push_back(
        {std::string(string_id), id, rect, enabled, flags, ImRect(draw->GetClipRectMin(), draw->GetClipRectMax())});
    if (flags & kItemFocused) g_record.focused = id;
}

// The north and west face buttons are the pages' shortcuts: held without the south button, they
// must not also press the focused item.
bool ShortcutButtonHeld() {
    const GamepadKeys& keys = Gamepads::Keys();
    return (keys.Held(GamepadKey::kFaceUp) || keys.Held(GamepadKey::kFaceLeft)) && !keys.Held(GamepadKey::kFaceDown);
}

void ServeFocusRequest(ImGuiWindow* window, ImGuiID id, const ImRect& rect) {
    ImGuiContext& g = *GImGui;
    g_focus.pending = 0;
    ImGui::SetFocusID(id, window);
    // Comes after SetFocusID, which can itself hide the navigation cursor.
    if (g_focus.show_cursor) g.NavDisableHighlight = false;
    // Vertically only: the item's own width decides nothing.
    const ImRect target(window->InnerRect.Min.x, rect.Min.y, window->InnerRect.Min.x, rect.Max.y);
    // Scrolls no further than needed to bring the item's edges into view, and leaves parent
    // windows where they are.
    ImGui::ScrollToRectEx(window, target, ImGuiScrollFlags_KeepVisibleEdgeX | ImGuiScrollFlags_KeepVisibleEdgeY |
                                              ImGuiScrollFlags_NoScrollParent);
}

ItemFlags Register(std::string_view string_id, ImGuiID id, const ImRect& rect, bool enabled) {
    ImGuiContext& g = *GImGui;
    ImGuiWindow* window = g.CurrentWindow;
    ImGui::SetCursorScreenPos(rect.Min);
    ImGui::ItemSize(rect.GetSize());
    if (!enabled) {
        // Id 0 keeps the rectangle out of navigation and hover while clipping and layout still see
        // it.
        ImGui::ItemAdd(rect, 0);
        if (g_record.on) RecordItem(string_id, id, rect, false, 0);
        return 0;
    }
    // Noted before the visibility test, so an item scrolled out of view can still be the page's
    // first.
    if (g_focus.recording && g_focus.first == 0 && !(g.CurrentItemFlags & ImGuiItemFlags_NoNav)) g_focus.first = id;
    const bool visible = ImGui::ItemAdd(rect, id);
    // Served even when the item is clipped, since the scroll is what brings it into view. While
    // another item is active the request waits, so that a drag or a text field does not lose the
    // focus.
    if (id == g_focus.pending && (g.ActiveId == 0 || g.ActiveId == id)) ServeFocusRequest(window, id, rect);

    ItemFlags flags = 0;
    if (visible) {
        bool hovered = false;
        bool held = false;
        bool pressed = ImGui::ButtonBehavior(rect, id, &hovered, &held);
        if (pressed && ShortcutButtonHeld()) pressed = false;
        if (hovered) flags |= kItemHovered;
        if (held) flags |= kItemHeld;
        if (pressed) flags |= kItemPressed;
    }
    // Read after the request was served, so an item that just got the focus can report it in the
    // same frame. Child windows under the same root count as the focused window.
    if (g.NavId == id && !g.NavDisableHighlight && g.NavWindow &&
        (g.NavWindow == window || g.NavWindow->RootWindow == window->RootWindow)) {
        flags |= kItemFocused;
    }
    if (flags & kItemHovered) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
    if (g_record.on) RecordItem(string_id, id, rect, true, flags);
    return flags;
}

}  // namespace

ItemFlags Interact(ImGuiID id, const ImRect& rect, bool enabled) { return Register({}, id, rect, enabled); }

ItemFlags Interact(std::string_view id, const ImRect& rect, bool enabled) {
    // Both ends are passed because a string_view need not end in a zero byte.
    return Register(id, ImGui::GetID(id.data(), id.data() + id.size()), rect, enabled);
}

void RequestFocus(ImGuiID id, bool show_cursor) {
    g_focus.pending = id;
    g_focus.show_cursor = show_cursor;
    g_focus.frames_waited = 0;
}

bool FocusRequestPending() { return g_focus.pending != 0; }

void BeginFocusScan() {
    // The increment comes last in the condition, so frames with an active item are not counted.
    // For a request made while a page draws, the next three scans count 1, 2 and 3 and its item
    // may still take it; the fourth drops it before any item registers.
    if (g_focus.pending != 0 && GImGui->ActiveId == 0 && ++g_focus.frames_waited >= kFramesToWait) {
        g_focus.pending = 0;
    }
    g_focus.recording = true;
    g_focus.first = 0;
}

ImGuiID EndFocusScan() {
    g_focus.recording = false;
    return g_focus.first;
}

bool ActivatedByNavigation() { return !ImGui::IsMouseClicked(ImGuiMouseButton_Left) && !ImGui::IsMouseReleased(ImGuiMouseButton_Left); }

void SetItemRecord(bool on) { g_record.on = on; }
const std::vector<RecordedItem>& ItemRecord() { return g_record.items; }
ImGuiID RecordedFocusedId() { return g_record.focused; }
void ClearItemRecord() {
    g_record.items.clear();
    g_record.focused = 0;
    // No frame has this number, so the next recorded item starts a fresh list even within the same
    // frame.
    g_record.frame = -1;
}

}  // namespace launcher::ui
