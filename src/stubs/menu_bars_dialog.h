#pragma once
// Stand-in for the menu bars dialog until it is built: makes no dialog and journals the call
// ("stub.create_menu_bars_dialog").
#include <memory>

#include "runtime/ui/imgui_dialog.h"

namespace rex::ui {
class ImGuiDrawer;
}

namespace stagefire {

std::unique_ptr<rex::ui::ImGuiDialog> CreateMenuBarsDialog(rex::ui::ImGuiDrawer* drawer);

}  // namespace stagefire
