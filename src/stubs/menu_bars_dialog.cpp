/*
 * Ignores the drawer and returns an empty pointer, so the caller owns nothing.
 */
#include "src/stubs/menu_bars_dialog.h"

#include "runtime/test_seams.h"

namespace stagefire {

std::unique_ptr<rex::ui::ImGuiDialog> CreateMenuBarsDialog(rex::ui::ImGuiDrawer*) {
    rex::seams::Journal("stub.create_menu_bars_dialog");
    return nullptr;
}

}  // namespace stagefire
