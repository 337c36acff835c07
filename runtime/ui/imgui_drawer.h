#pragma once
// Draws the ImGui dialogs of one window. The drawer owns its ImGui context, hears the window's input as
// an input listener at its z-order, and draws each frame only through its immediate drawer, so whoever
// presents (the GL presenter, or a renderer in the immediate drawer's place) gets the same triangles.
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <vector>

#include <imgui.h>

#include "runtime/ui/immediate_drawer.h"
#include "runtime/ui/presenter.h"
#include "runtime/ui/style.h"
#include "runtime/ui/window_listener.h"

namespace rex::ui {

class ImGuiDialog;
class Window;

class ImGuiDrawer final : public UIDrawer, public WindowInputListener {
public:
    using FontCallback = std::function<void(ImFontAtlas*)>;
    using StyleCallback = std::function<void(ImGuiStyle&, Style&)>;

    // Runs the style callback, then the font callback, before the font atlas is built. `window` may be
    // none (no input then).
    ImGuiDrawer(Window* window, std::size_t z_order, FontCallback font_callback = {},
                StyleCallback style_callback = {});
    // Dialogs still on the drawer are detached: they stay valid and are no longer drawn.
    ~ImGuiDrawer() override;
    ImGuiDrawer(const ImGuiDrawer&) = delete;
    ImGuiDrawer& operator=(const ImGuiDrawer&) = delete;

    void SetPresenter(Presenter* presenter);
    void SetImmediateDrawer(ImmediateDrawer* immediate_drawer);
    Presenter* presenter() const { return presenter_; }
    ImmediateDrawer* immediate_drawer() const { return immediate_drawer_; }

    Window* window() const { return window_; }
    ImGuiIO& GetIO();
    ImGuiContext* imgui_context() const { return context_; }
    const Style& style() const { return style_; }

    bool HasDialogs() const { return !dialogs_.empty(); }
    // One ImGui frame of every dialog, through the immediate drawer; nothing without dialogs or without
    // an immediate drawer.
    void Draw(AppUIDrawContext& context) override;
    bool WantsContinuousPaint() const override { return HasDialogs(); }

    bool OnKeyDown(KeyEvent& event) override;
    void OnKeyUp(KeyEvent& event) override;
    void OnTextInput(TextInputEvent& event) override;
    void OnMouseDown(MouseEvent& event) override;
    void OnMouseUp(MouseEvent& event) override;
    void OnMouseMove(MouseEvent& event) override;
    void OnMouseWheel(MouseEvent& event) override;

private:
    friend class ImGuiDialog;
    void AddDialog(ImGuiDialog* dialog);
    void RemoveDialog(ImGuiDialog* dialog);

    void SetupKeyMap();
    void UpdateKey(const KeyEvent& event);
    void EnsureFontTexture();
    void RenderDrawData(AppUIDrawContext& context, const ImDrawData& data);

    Window* window_;
    std::size_t z_order_;
    ImGuiContext* context_ = nullptr;
    Style style_;
    Presenter* presenter_ = nullptr;
    ImmediateDrawer* immediate_drawer_ = nullptr;
    std::unique_ptr<ImmediateTexture> font_texture_;  // made by immediate_drawer_ at the first Draw
    std::vector<ImGuiDialog*> dialogs_;               // creation order
    std::chrono::steady_clock::time_point last_frame_{};
};

}  // namespace rex::ui
