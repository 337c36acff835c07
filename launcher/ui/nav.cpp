/*
 * Wraps the navigation fields of Dear ImGui's context in small calls that keep no state of their
 * own. A page draws its items, asks which move was submitted and whether it found a target, and
 * may then cancel it to place the focus itself.
 */
#include "launcher/ui/nav.h"

#include <imgui.h>
#include <imgui_internal.h>

namespace launcher::ui {

bool NavigationCursorVisible() { return !GImGui->NavDisableHighlight; }

void SetNavigationCursorVisible(bool visible) { GImGui->NavDisableHighlight = !visible; }

void TakePointerEvent(const sdl3::Event& event) {
    // Events can arrive while no context exists, and GImGui is null then.
    if (event.type == sdl3::kEventMouseMotion && ImGui::GetCurrentContext()) GImGui->NavDisableHighlight = true;
}

MoveDirection NavigationMove() {
    const ImGuiContext& g = *GImGui;
    // The direction counts only while a move is submitted.
    if (!g.NavMoveSubmitted) return MoveDirection::kNone;
    switch (g.NavMoveDir) {
        case ImGuiDir_Left: return MoveDirection::kLeft;
        case ImGuiDir_Right: return MoveDirection::kRight;
        case ImGuiDir_Up: return MoveDirection::kUp;
        case ImGuiDir_Down: return MoveDirection::kDown;
        default: return MoveDirection::kNone;
    }
}

bool NavigationMoveFoundNothing() { return ImGui::NavMoveRequestButNoResultYet(); }

void CancelNavigationMove() {
    if (GImGui->NavMoveSubmitted) ImGui::NavMoveRequestCancel();
}

unsigned int FocusedItem() { return ImGui::GetFocusID(); }

// Needs its EndNoNavigation in the same window, as the flag sits on a stack; Register also skips
// such items when looking for a page's first.
void BeginNoNavigation() { ImGui::PushItemFlag(ImGuiItemFlags_NoNav, true); }

void EndNoNavigation() { ImGui::PopItemFlag(); }

}  // namespace launcher::ui
