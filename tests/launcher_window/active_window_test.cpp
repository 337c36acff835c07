// The active window that decides the launcher's start-up display, read from the X server the way a
// window manager announces it (_NET_ACTIVE_WINDOW on the root), else from the input focus.
#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <optional>

#include "platform/sdl3/x11_windows.h"

namespace {

class ActiveWindow : public testing::Test {
protected:
    void SetUp() override {
        display_ = XOpenDisplay(nullptr);
        ASSERT_NE(display_, nullptr);
        active_ = XInternAtom(display_, "_NET_ACTIVE_WINDOW", False);
    }
    void TearDown() override {
        XDeleteProperty(display_, DefaultRootWindow(display_), active_);
        XSetInputFocus(display_, PointerRoot, RevertToPointerRoot, CurrentTime);
        XCloseDisplay(display_);
    }

    Window MapWindow(int x, int y, int width, int height) {
        XSetWindowAttributes attributes{};
        attributes.override_redirect = True;  // placed where asked, as no window manager runs here
        const Window window = XCreateWindow(display_, DefaultRootWindow(display_), x, y, width, height, 0,
                                            CopyFromParent, InputOutput, CopyFromParent, CWOverrideRedirect, &attributes);
        XClassHint hint{const_cast<char*>("game"), const_cast<char*>("Game")};
        XSetClassHint(display_, window, &hint);
        XMapWindow(display_, window);
        XSync(display_, False);
        return window;
    }

    void Announce(Window window) {
        XChangeProperty(display_, DefaultRootWindow(display_), active_, XA_WINDOW, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(&window), 1);
        XSync(display_, False);
    }

    static bool Equal(const std::optional<platform::X11Rect>& rect, platform::X11Rect expected) {
        return rect && rect->x == expected.x && rect->y == expected.y && rect->width == expected.width &&
               rect->height == expected.height;
    }

    Display* display_ = nullptr;
    Atom active_ = 0;
};

TEST_F(ActiveWindow, TheAnnouncedWindowElseTheFocusElseNone) {
    EXPECT_EQ(platform::ForegroundWindowRect(), std::nullopt) << "nothing active, the focus on the pointer's root";

    const Window announced = MapWindow(100, 50, 300, 200);
    const Window focused = MapWindow(700, 400, 320, 240);
    Announce(announced);
    EXPECT_TRUE(Equal(platform::ForegroundWindowRect(), {100, 50, 300, 200}));

    // A window manager that has not yet updated the root names a window that is gone: no guess.
    XDestroyWindow(display_, announced);
    XSync(display_, False);
    EXPECT_EQ(platform::ForegroundWindowRect(), std::nullopt);

    // Without the announcement the focused program's window counts.
    XDeleteProperty(display_, DefaultRootWindow(display_), active_);
    XSetInputFocus(display_, focused, RevertToPointerRoot, CurrentTime);
    XSync(display_, False);
    EXPECT_TRUE(Equal(platform::ForegroundWindowRect(), {700, 400, 320, 240}));
    EXPECT_TRUE(Equal(platform::WindowRectOnRoot(display_, focused), {700, 400, 320, 240}));
    EXPECT_EQ(platform::WindowRectOnRoot(display_, 0), std::nullopt);
    XDestroyWindow(display_, focused);
}

}  // namespace
