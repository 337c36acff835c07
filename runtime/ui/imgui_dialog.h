#pragma once
// A dialog drawn by an ImGui drawer each frame while it exists: creating one shows it, deleting it
// closes it. The order of the virtual operations is an interface: the program's dialogs override them
// slot by slot.
#include <imgui.h>

namespace rex::ui {

class ImGuiDrawer;

class ImGuiDialog {
public:
    ImGuiDialog(const ImGuiDialog&) = delete;
    ImGuiDialog& operator=(const ImGuiDialog&) = delete;

    virtual ~ImGuiDialog();
    // Dialogs draw in ascending order (ties in creation order), so a higher one lies on top.
    virtual int DrawOrder() const { return 0; }
    // Once, before the first frame that draws the dialog.
    virtual void OnShow() {}
    // The drawer is being deleted before the dialog; the dialog is no longer drawn.
    virtual void OnDrawerDetached() {}
    // One ImGui frame, between NewFrame and Render.
    virtual void OnDraw(ImGuiIO& io) = 0;

    ImGuiDrawer* drawer() const { return drawer_; }

protected:
    explicit ImGuiDialog(ImGuiDrawer* drawer);

private:
    friend class ImGuiDrawer;
    ImGuiDrawer* drawer_;  // none once the drawer is gone
    bool shown_ = false;
};

}  // namespace rex::ui
