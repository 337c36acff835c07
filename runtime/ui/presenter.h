#pragma once
// What draws a window's frames. A paint clears the window, lets the UI drawers draw in z-order (higher
// on top) and shows the result. UI thread only.
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace rex::ui {

class Presenter;
class Window;

// One frame of UI drawing: the presenter that shows it (none when a renderer collects the triangles
// itself) and the size of the target in pixels.
class AppUIDrawContext {
public:
    AppUIDrawContext(Presenter* presenter, std::uint32_t width, std::uint32_t height)
        : presenter_(presenter), width_(width), height_(height) {}
    Presenter* presenter() const { return presenter_; }
    std::uint32_t width() const { return width_; }
    std::uint32_t height() const { return height_; }

private:
    Presenter* presenter_;
    std::uint32_t width_;
    std::uint32_t height_;
};

class UIDrawer {
public:
    virtual ~UIDrawer() = default;
    virtual void Draw(AppUIDrawContext& context) = 0;
    // True while the drawer shows something that changes by itself, so the window paints continuously.
    virtual bool WantsContinuousPaint() const { return false; }
};

class Presenter {
public:
    virtual ~Presenter() = default;

    // Called by the window while it is open; false when the presenter cannot draw in it.
    virtual bool AttachToWindow(Window& window) = 0;
    virtual void DetachFromWindow() = 0;
    virtual void Paint(Window& window) = 0;

    void AddUIDrawer(UIDrawer* drawer, std::size_t z_order);
    void RemoveUIDrawer(UIDrawer* drawer);
    bool AnyUIDrawerWantsContinuousPaint() const;

protected:
    void DrawUIDrawers(AppUIDrawContext& context);

private:
    std::vector<std::pair<std::size_t, UIDrawer*>> ui_drawers_;  // ascending z
};

}  // namespace rex::ui
