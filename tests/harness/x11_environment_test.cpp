// The window tests' environment: the wrapper's Xvfb is reachable, and a mapped window's pixels read back.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdlib>
#include <string>

namespace {

// Opens the display, maps a black window, fills a square in it and compares one pixel inside and
// one outside with the expected colours.
TEST(X11Environment, MappedWindowReadsBackWhatWasDrawn) {
    const char* display_name = std::getenv("DISPLAY");
    ASSERT_NE(display_name, nullptr) << "the x11 label runs tests under run_with_xvfb.sh";
    Display* display = XOpenDisplay(nullptr);
    ASSERT_NE(display, nullptr) << display_name;

    const int screen = DefaultScreen(display);
    Window window = XCreateSimpleWindow(display, RootWindow(display, screen), 0, 0, 64, 48, 0,
                                        BlackPixel(display, screen), BlackPixel(display, screen));
    XSelectInput(display, window, StructureNotifyMask | ExposureMask);
    XMapWindow(display, window);
    XEvent event;
    do {
        // Blocks until the server reports the window as mapped, which relies on
        // StructureNotifyMask having been selected before XMapWindow. Drawing into an unmapped
        // window is lost, and XGetImage on one is an error.
        XNextEvent(display, &event);
    } while (event.type != MapNotify);

    XGCValues values{};
    values.foreground = 0x3366CC;  // 24-bit TrueColor: the pixel value is the RGB triple
    GC gc = XCreateGC(display, window, GCForeground, &values);
    XFillRectangle(display, window, gc, 8, 8, 16, 16);
    XSync(display, False);

    XImage* image = XGetImage(display, window, 0, 0, 64, 48, AllPlanes, ZPixmap);
    ASSERT_NE(image, nullptr);
    // The square covers 8 to 23 on both axes, so (12, 12) lies inside it and (40, 40) shows the
    // background. The mask drops bits above the 24 colour bits.
    EXPECT_EQ(XGetPixel(image, 12, 12) & 0xFFFFFF, 0x3366CCu);
    EXPECT_EQ(XGetPixel(image, 40, 40) & 0xFFFFFF, 0u);
    XDestroyImage(image);

    XFreeGC(display, gc);
    XDestroyWindow(display, window);
    XCloseDisplay(display);
}

}  // namespace
