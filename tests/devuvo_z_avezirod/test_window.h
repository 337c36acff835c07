#pragma once
// A mapped Xlib window on its own connection, as the program's UI thread holds it, for the renderer
// tests that present under the test's Xvfb.
#include <X11/Xlib.h>

#include "runtime/ui/window.h"

namespace devuvo_z_avezirod::test {

struct TestWindow {
    Display* display = XOpenDisplay(nullptr);
    ::Window window = 0;

    TestWindow(int width, int height) {
        if (!display) return;
        const int screen = DefaultScreen(display);
        window = XCreateSimpleWindow(display, RootWindow(display, screen), 0, 0, width, height, 0, 0, 0);
        XSelectInput(display, window, StructureNotifyMask);
        XMapWindow(display, window);
        for (XEvent event; XNextEvent(display, &event), event.type != MapNotify;) {
        }
    }
    ~TestWindow() { Close(); }
    void Close() {
        if (!display) return;
        XDestroyWindow(display, window);
        XCloseDisplay(display);
        display = nullptr;
    }
    rex::ui::NativeWindowHandle handle() const { return {display, window}; }
};

}  // namespace devuvo_z_avezirod::test
