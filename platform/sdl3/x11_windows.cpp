/*
 * Reads window properties and attributes through Xlib to find a program's main window, tell which
 * window has the foreground, measure it and bring one forward. The window manager's properties on
 * the root are asked first, with the window tree or the input focus as the fallback. Other
 * programs' windows can vanish at any moment, so the public functions check the display and
 * install the error handlers before their first request; the helpers in the unnamed namespace rely
 * on that. Window ids are borrowed from the server and nothing here owns them.
 */
#include "platform/sdl3/x11_windows.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <vector>

#include "platform/x11_errors.h"

namespace platform {
namespace {

// False creates an atom the server does not know yet, so a name nobody has used still gives a real
// atom instead of None.
Atom AtomNamed(Display* display, const char* name) { return XInternAtom(display, name, False); }

// A property of 32-bit items (windows, atoms, cardinals); none when the window lacks it.
std::optional<std::vector<unsigned long>> LongProperty(Display* display, Window window, const char* name,
                                                       Atom type) {
    Atom actual_type = 0;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    // The length counts 32-bit units, so this one request returns at most 1024 items, starting at
    // the first.
    const int status = XGetWindowProperty(display, window, AtomNamed(display, name), 0, 1024, False, type,
                                          &actual_type, &format, &count, &after, &data);
    // A missing property also comes back as Success, with type None; one of another type comes
    // back with its real type and no items. Comparing the type catches both, and Xlib may have
    // allocated a buffer even then.
    if (status != Success || actual_type != type || format != 32) {
        if (data) XFree(data);
        return std::nullopt;
    }
    // Xlib hands out 32-bit items as an array of long, eight bytes each on 64-bit Linux, so
    // reading them as 32-bit integers would give wrong values.
    const auto* items = reinterpret_cast<const unsigned long*>(data);
    std::vector<unsigned long> values(items, items + count);
    XFree(data);
    return values;
}

// The number is what the program itself wrote on its window; the server does not check it.
std::optional<pid_t> WindowPid(Display* display, Window window) {
    const auto pid = LongProperty(display, window, "_NET_WM_PID", XA_CARDINAL);
    if (!pid || pid->empty()) return std::nullopt;
    return static_cast<pid_t>((*pid)[0]);
}

// A window may list several types in order of preference, and one tool type among them is enough.
// A window without the property counts as an ordinary one.
bool HasToolWindowType(Display* display, Window window) {
    const auto types = LongProperty(display, window, "_NET_WM_WINDOW_TYPE", XA_ATOM);
    if (!types) return false;
    static constexpr const char* kToolTypes[] = {
        "_NET_WM_WINDOW_TYPE_UTILITY", "_NET_WM_WINDOW_TYPE_SPLASH",  "_NET_WM_WINDOW_TYPE_TOOLBAR",
        "_NET_WM_WINDOW_TYPE_DOCK",    "_NET_WM_WINDOW_TYPE_MENU",    "_NET_WM_WINDOW_TYPE_TOOLTIP",
        "_NET_WM_WINDOW_TYPE_NOTIFICATION"};
    for (const unsigned long type : *types) {
        for (const char* tool : kToolTypes) {
            if (type == AtomNamed(display, tool)) return true;
        }
    }
    return false;
}

// The owner test runs first, so a window it refuses costs no further requests here. A window that
// vanishes before its attributes are read counts as no main window.
bool IsMainWindowOf(Display* display, Window window, const WindowOwnerTest& owned) {
    if (!owned(WindowPid(display, window), window)) return false;
    XWindowAttributes attributes{};
    if (!XGetWindowAttributes(display, window, &attributes)) return false;
    // IsViewable needs the window and all its ancestors to be mapped, so a window inside an
    // unmapped frame is refused as well.
    if (attributes.map_state != IsViewable || attributes.override_redirect) return false;
    // Transient for the root window means "for the whole group", not owned: SDL2 marks its
    // ordinary windows so, the game's included.
    Window owner = 0;
    if (XGetTransientForHint(display, window, &owner) && owner != 0 && owner != DefaultRootWindow(display)) {
        return false;
    }
    return !HasToolWindowType(display, window);
}

// A client list that exists but is empty is taken as the answer; the root's children are asked for
// only when the property cannot be read. Under a window manager that puts windows into frames,
// those children would be the frames, not the programs' windows.
std::vector<Window> TopLevelWindows(Display* display) {
    const Window root = DefaultRootWindow(display);
    if (auto clients = LongProperty(display, root, "_NET_CLIENT_LIST", XA_WINDOW)) {
        return std::vector<Window>(clients->begin(), clients->end());
    }
    Window root_return = 0;
    Window parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    std::vector<Window> windows;
    if (XQueryTree(display, root, &root_return, &parent, &children, &count)) {
        windows.assign(children, children + count);
        if (children) XFree(children);
    }
    return windows;
}

// Only the presence of the hint matters, but Xlib allocates both strings, so they are freed here.
bool HasClass(Display* display, Window window) {
    XClassHint hint{};
    if (!XGetClassHint(display, window, &hint)) return false;
    if (hint.res_name) XFree(hint.res_name);
    if (hint.res_class) XFree(hint.res_class);
    return true;
}

// The focus may sit on a child of a program's window; the program's window is the first one up
// the tree that carries WM_CLASS, else the top-level window.
Window ProgramWindowOf(Display* display, Window window) {
    // With the focus on a child C in a program window W that carries WM_CLASS, the walk goes from
    // C to W and returns W. When no window on the way has the class, `top` ends as the last one
    // below the root, or as the last one reached if a query fails.
    const Window root = DefaultRootWindow(display);
    Window top = window;
    for (Window current = window; current != 0 && current != root;) {
        if (HasClass(display, current)) return current;
        top = current;
        Window root_return = 0;
        Window parent = 0;
        Window* children = nullptr;
        unsigned int count = 0;
        if (!XQueryTree(display, current, &root_return, &parent, &children, &count)) break;
        if (children) XFree(children);
        current = parent;
    }
    return top;
}

std::optional<X11Window> ForegroundWindowOf(Display* display) {
    const Window root = DefaultRootWindow(display);
    if (const auto active = LongProperty(display, root, "_NET_ACTIVE_WINDOW", XA_WINDOW)) {
        // A window manager writes 0 when no window is active; the input focus decides then.
        if (!active->empty() && (*active)[0] != 0) return (*active)[0];
    }
    Window focus = 0;
    int revert = 0;
    XGetInputFocus(display, &focus, &revert);
    // None and PointerRoot are special focus values, not windows that could be looked up.
    if (focus == None || focus == PointerRoot || focus == root) return std::nullopt;
    return ProgramWindowOf(display, focus);
}

// The property can outlive a window manager that ended without cleaning up, so the window it names
// must still exist for the answer to be yes.
bool WindowManagerRuns(Display* display) {
    const auto check = LongProperty(display, DefaultRootWindow(display), "_NET_SUPPORTING_WM_CHECK", XA_WINDOW);
    if (!check || check->empty()) return false;
    XWindowAttributes attributes{};
    return XGetWindowAttributes(display, (*check)[0], &attributes) != 0;
}

// Cuts at `limit` bytes without splitting a UTF-8 sequence.
std::string Truncated(std::string text, std::size_t limit) {
    if (text.size() <= limit) return text;
    // `end` is the first byte to be cut. If it continues a sequence, the cut moves back to that
    // sequence's lead byte: for the bytes 61 C3 A9 with a limit of 2, `end` goes from 2 to 1 and
    // only 61 stays.
    std::size_t end = limit;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    text.resize(end);
    return text;
}

}  // namespace

std::optional<X11Window> FindVisibleMainWindow(Display* display, pid_t pid) {
    if (pid <= 0) return std::nullopt;
    // A window that names no pid gives an empty optional, which equals no number, so it is never
    // matched.
    return FindVisibleMainWindow(display, [pid](std::optional<pid_t> named, X11Window) { return named == pid; });
}

std::optional<X11Window> FindVisibleMainWindow(Display* display, const WindowOwnerTest& owned) {
    if (display == nullptr) return std::nullopt;
    // Windows of other programs can vanish between two requests: the BadWindow that follows is logged
    // once and ignored, never the end of the program.
    EnsureX11ErrorHandlers();
    for (const Window window : TopLevelWindows(display)) {
        if (IsMainWindowOf(display, window, owned)) return window;
    }
    return std::nullopt;
}

std::optional<X11Window> ForegroundWindow(Display* display) {
    if (display == nullptr) return std::nullopt;
    EnsureX11ErrorHandlers();
    return ForegroundWindowOf(display);
}

std::string ForegroundDescription(Display* display) {
    if (display == nullptr) return "no window";
    EnsureX11ErrorHandlers();
    const std::optional<X11Window> window = ForegroundWindowOf(display);
    if (!window) return "no window";
    std::string program = "?";
    if (const std::optional<pid_t> pid = WindowPid(display, *window)) {
        // With an error code the call does not throw: a process that has ended, or whose link may
        // not be read, leaves "?" in place.
        std::error_code error;
        const std::filesystem::path file =
            std::filesystem::read_symlink("/proc/" + std::to_string(*pid) + "/exe", error);
        if (!error) program = file.filename().string();
    }
    std::string window_class;
    XClassHint hint{};
    if (XGetClassHint(display, *window, &hint)) {
        if (hint.res_class) window_class = hint.res_class;
        if (hint.res_name) XFree(hint.res_name);
        if (hint.res_class) XFree(hint.res_class);
    }
    return program + " (" + Truncated(window_class, 128) + ")";
}

bool IsInFront(Display* display, X11Window window) {
    const std::optional<X11Window> foreground = ForegroundWindow(display);
    return foreground && *foreground == window;
}

// This only sends the request and does not wait for its effect; whether the window came to the
// front has to be asked afterwards with IsInFront.
void RequestActivation(Display* display, X11Window window) {
    if (display == nullptr || window == 0) return;
    EnsureX11ErrorHandlers();
    const Window root = DefaultRootWindow(display);
    if (WindowManagerRuns(display)) {
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = window;
        event.xclient.message_type = AtomNamed(display, "_NET_ACTIVE_WINDOW");
        event.xclient.format = 32;
        event.xclient.data.l[0] = 1;  // the request comes from an application
        event.xclient.data.l[1] = CurrentTime;
        // The message goes to the root with the substructure masks because the window manager
        // listens there; sent to the window itself, it would reach the program instead.
        XSendEvent(display, root, False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
    } else {
        XRaiseWindow(display, window);
        XSetInputFocus(display, window, RevertToParent, CurrentTime);
    }
    // Xlib buffers requests, so without the flush they could stay unsent until a later call on
    // this connection.
    XFlush(display);
}

bool WindowManagerOffersFullscreen(Display* display) {
    if (display == nullptr) return false;
    EnsureX11ErrorHandlers();
    if (!WindowManagerRuns(display)) return false;
    const auto supported = LongProperty(display, DefaultRootWindow(display), "_NET_SUPPORTED", XA_ATOM);
    if (!supported) return false;
    const Atom fullscreen = AtomNamed(display, "_NET_WM_STATE_FULLSCREEN");
    return std::find(supported->begin(), supported->end(), fullscreen) != supported->end();
}

std::optional<X11Rect> WindowRectOnRoot(Display* display, X11Window window) {
    if (display == nullptr || window == 0) return std::nullopt;
    EnsureX11ErrorHandlers();
    XWindowAttributes attributes{};
    if (!XGetWindowAttributes(display, window, &attributes)) return std::nullopt;
    int x = 0;
    int y = 0;
    Window child = 0;
    // The position in the attributes is relative to the parent, which may be a window manager's
    // frame, so the window's own corner (0, 0) is translated to the root instead.
    if (!XTranslateCoordinates(display, window, attributes.root, 0, 0, &x, &y, &child)) return std::nullopt;
    return X11Rect{x, y, attributes.width, attributes.height};
}

std::optional<X11Rect> ForegroundWindowRect() {
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) return std::nullopt;
    std::optional<X11Rect> rect;
    if (const std::optional<X11Window> window = ForegroundWindow(display)) rect = WindowRectOnRoot(display, *window);
    // The rectangle holds plain numbers, so it stays valid after the connection is closed.
    XCloseDisplay(display);
    return rect;
}

}  // namespace platform
