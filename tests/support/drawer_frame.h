#pragma once
// One frame of an ImGui drawer's dialogs, drawn without graphics and read back as the player would see
// its text (support/imgui_screen_text.h).
#include <imgui.h>

#include "runtime/ui/imgui_drawer.h"
#include "runtime/ui/presenter.h"
#include "support/imgui_screen_text.h"

namespace stagefire::test {

// Two frames (a window that sizes itself shows from its second), then what the last one showed; nothing
// when the drawer has no dialogs.
inline ScreenText DrawFrame(rex::ui::ImGuiDrawer& drawer) {
    rex::ui::AppUIDrawContext context(nullptr, 1280, 720);
    drawer.Draw(context);
    drawer.Draw(context);
    ImGuiContext* previous = ImGui::GetCurrentContext();
    ImGui::SetCurrentContext(drawer.imgui_context());
    ScreenText screen;
    if (const ImDrawData* data = ImGui::GetDrawData(); data && data->Valid && drawer.HasDialogs()) {
        screen = ReadScreenText(*data, *ImGui::GetIO().Fonts->Fonts[0]);
    }
    ImGui::SetCurrentContext(previous);
    return screen;
}

}  // namespace stagefire::test
