/*
 * Puts a dialog on its drawer's list when constructed and takes it off when destroyed; without a
 * drawer it does neither.
 */
#include "runtime/ui/imgui_dialog.h"

#include "runtime/test_seams.h"
#include "runtime/ui/imgui_drawer.h"

namespace rex::ui {

ImGuiDialog::ImGuiDialog(ImGuiDrawer* drawer) : drawer_(drawer) {
    seams::Journal(seams::names::kDialogCreate);
    if (drawer_ != nullptr) drawer_->AddDialog(this);
}

ImGuiDialog::~ImGuiDialog() {
    seams::Journal(seams::names::kDialogDestroy);
    if (drawer_ != nullptr) drawer_->RemoveDialog(this);
}

}  // namespace rex::ui
