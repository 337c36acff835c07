/*
 * Drives another process's window over its own X connection, opened by each call and closed when
 * the call returns. The calls that take a title share one path: poll the window tree until a title
 * matches or the time is up, run one action on the match, then sync so that the server has handled
 * it before the connection closes. Capturing by id skips the search and does not wait. Both paths
 * replace Xlib's process-wide error handler, because the default one would exit the test when a
 * window vanishes between two requests.
 */
#include "x11_window_tool.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <bit>
#include <functional>
#include <memory>
#include <optional>
#include <thread>

namespace stagefire::test {
namespace {

// unique_ptr does not call its deleter on null, so a failed XOpenDisplay never reaches
// XCloseDisplay.
struct DisplayCloser {
    void operator()(Display* display) const { XCloseDisplay(display); }
};
using DisplayHandle = std::unique_ptr<Display, DisplayCloser>;

// _NET_WM_NAME (UTF-8) when the window has one, else WM_NAME.
std::optional<std::string> WindowTitle(Display* display, Window window) {
    const Atom net_name = XInternAtom(display, "_NET_WM_NAME", False);
    const Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
    Atom type = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long remaining = 0;
    unsigned char* data = nullptr;
    // The length counts 32-bit units, so up to 4096 bytes of title are read.
    if (XGetWindowProperty(display, window, net_name, 0, 1024, False, utf8, &type, &format, &count, &remaining,
                           &data) == Success &&
        data != nullptr) {
        std::string title(reinterpret_cast<const char*>(data), count);
        XFree(data);
        // Checked after the free, so a property of another type is released too before WM_NAME is
        // tried.
        if (type == utf8) return title;
    }
    char* name = nullptr;
    if (XFetchName(display, window, &name) != 0 && name != nullptr) {
        std::string title(name);
        XFree(name);
        return title;
    }
    return std::nullopt;
}

// Depth first below `parent`: without a window manager the program's window is a child of the root;
// with one it may sit inside a frame.
Window FindTitled(Display* display, Window parent, const std::string& title, int depth) {
    // An empty optional equals no string, so a window without a title never matches, not even an
    // empty `title`.
    if (WindowTitle(display, parent) == title) return parent;
    // The search starts at the root with depth 3, so windows up to three levels below the root are
    // looked at.
    if (depth == 0) return None;
    Window root = None;
    Window parent_of = None;
    Window* children = nullptr;
    unsigned count = 0;
    // Zero also when the window has gone since its parent listed it; that branch then counts as
    // not found.
    if (XQueryTree(display, parent, &root, &parent_of, &children, &count) == 0) return None;
    Window found = None;
    // Children come bottom-most first, so of several windows with the same title the first match
    // in that order wins.
    for (unsigned i = 0; i < count && found == None; ++i) found = FindTitled(display, children[i], title, depth - 1);
    if (children != nullptr) XFree(children);
    return found;
}

// True means that `act` ran, once, on the first match; whether the action worked is for `act` to
// report.
bool WithWindow(const std::string& title, std::chrono::milliseconds timeout, std::string& error,
                const std::function<void(Display*, Window)>& act) {
    const DisplayHandle display(XOpenDisplay(nullptr));
    if (!display) {
        error = "no X display to open";
        return false;
    }
    // Windows of another client may go while the tree is walked; such errors are not ours.
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        const Window window = FindTitled(display.get(), DefaultRootWindow(display.get()), title, 3);
        if (window != None) {
            act(display.get(), window);
            XSync(display.get(), False);
            return true;
        }
        // Checked after the search, so even a zero timeout looks once.
        if (std::chrono::steady_clock::now() >= deadline) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    error = "no window titled '" + title + "' appeared";
    return false;
}

// The modifier state stays zero, so the key arrives without Shift or Control. With propagation on,
// the event climbs to an ancestor when no client selected it on the window itself.
void SendKey(Display* display, Window window, unsigned keycode, int type) {
    XEvent event{};
    event.xkey.type = type;
    event.xkey.display = display;
    event.xkey.window = window;
    event.xkey.root = DefaultRootWindow(display);
    event.xkey.subwindow = None;
    event.xkey.time = CurrentTime;
    event.xkey.same_screen = True;
    event.xkey.keycode = keycode;
    XSendEvent(display, window, True, type == KeyPress ? KeyPressMask : KeyReleaseMask, &event);
}

// The window's whole client area through XGetImage; false when the server gives no image of it (not
// mapped, or gone).
bool ReadImage(Display* display, Window window, WindowImage& image, std::string& error) {
    // XGetImage needs a viewable window, one whose ancestors are mapped as well.
    XWindowAttributes attributes{};
    if (XGetWindowAttributes(display, window, &attributes) == 0 || attributes.map_state != IsViewable) {
        error = "the window is not viewable";
        return false;
    }
    XImage* pixels = XGetImage(display, window, 0, 0, static_cast<unsigned>(attributes.width),
                               static_cast<unsigned>(attributes.height), AllPlanes, ZPixmap);
    // Null also when part of the window lies off the screen, which the server refuses to read.
    if (pixels == nullptr) {
        error = "the X server gave no image of the window";
        return false;
    }
    image.width = attributes.width;
    image.height = attributes.height;
    image.rgb.resize(static_cast<std::size_t>(image.width) * image.height * 3);
    // Each channel from its mask, whatever the visual's order.
    const auto channel = [](unsigned long pixel, unsigned long mask) {
        // Shifts the channel down to bit 0 and scales its range to 0..255: with mask 0xF800 the
        // largest value is 31, so 16 becomes 16 * 255 / 31 = 131 and 31 becomes 255.
        return static_cast<std::uint8_t>(((pixel & mask) >> std::countr_zero(mask)) * 255 / (mask >> std::countr_zero(mask)));
    };
    std::uint8_t* out = image.rgb.data();
    for (int y = 0; y < image.height; ++y) {
        for (int x = 0; x < image.width; ++x) {
            const unsigned long pixel = XGetPixel(pixels, x, y);
            *out++ = channel(pixel, pixels->red_mask);
            *out++ = channel(pixel, pixels->green_mask);
            *out++ = channel(pixel, pixels->blue_mask);
        }
    }
    XDestroyImage(pixels);
    return true;
}

}  // namespace

// A window that is found but not yet viewable fails at once: the wait covers only its appearing,
// not its mapping.
bool CaptureWindowByTitle(const std::string& title, std::chrono::milliseconds timeout, WindowImage& image,
                          std::string& error) {
    bool read = false;
    const bool found = WithWindow(title, timeout, error, [&](Display* display, Window window) {
        read = ReadImage(display, window, image, error);
    });
    return found && read;
}

// Window ids are valid across the whole server, so a new connection can read a window that another
// one created.
bool CaptureWindow(unsigned long window, WindowImage& image, std::string& error) {
    const DisplayHandle display(XOpenDisplay(nullptr));
    if (!display) {
        error = "no X display to open";
        return false;
    }
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    return ReadImage(display.get(), window, image, error);
}

// True means that the request was sent, not that the window has closed; the program decides what
// to do with it.
bool CloseWindowByTitle(const std::string& title, std::chrono::milliseconds timeout, std::string& error) {
    return WithWindow(title, timeout, error, [](Display* display, Window window) {
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = window;
        event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
        event.xclient.format = 32;
        event.xclient.data.l[0] = long(XInternAtom(display, "WM_DELETE_WINDOW", False));
        event.xclient.data.l[1] = CurrentTime;
        // With an empty event mask the server delivers the message to the client that created the
        // window, whatever events it selected.
        XSendEvent(display, window, False, NoEventMask, &event);
    });
}

bool ResizeWindowByTitle(const std::string& title, unsigned width, unsigned height, std::chrono::milliseconds timeout,
                         std::string& error) {
    return WithWindow(title, timeout, error,
                      [=](Display* display, Window window) { XResizeWindow(display, window, width, height); });
}

bool PressKeyByTitle(const std::string& title, const std::string& key, std::chrono::milliseconds timeout,
                     std::string& error) {
    // Looked up before the search, so a misspelled name fails at once instead of after the
    // timeout.
    const KeySym symbol = XStringToKeysym(key.c_str());
    if (symbol == NoSymbol) {
        error = "no key named '" + key + "'";
        return false;
    }
    return WithWindow(title, timeout, error, [symbol](Display* display, Window window) {
        // The program takes keys only while its window has the keyboard focus.
        XSetInputFocus(display, window, RevertToParent, CurrentTime);
        // Has the server apply the focus change before the pause starts, so the whole 100 ms is
        // left for the program to handle its focus event.
        XSync(display, False);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        // Keysyms are the same everywhere, but keycodes depend on this server's keyboard mapping.
        const unsigned keycode = XKeysymToKeycode(display, symbol);
        SendKey(display, window, keycode, KeyPress);
        SendKey(display, window, keycode, KeyRelease);
    });
}

}  // namespace stagefire::test
