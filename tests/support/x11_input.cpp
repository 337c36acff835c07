#include "tests/support/x11_input.h"

#include <SDL2/SDL.h>
#include <SDL2/SDL_syswm.h>
#include <X11/Xatom.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <cctype>
#include <chrono>
#include <thread>

namespace stagefire::test {

bool X11Input::Attach(SDL_Window* window) {
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return false;
    int event_base = 0, error_base = 0, major = 0, minor = 0;
    if (!XTestQueryExtension(info.info.x11.display, &event_base, &error_base, &major, &minor)) return false;
    display_ = info.info.x11.display;
    window_ = window;
    return true;
}

void X11Input::Flush() { XSync(display_, False); }

void X11Input::KeyDown(unsigned long keysym) {
    XTestFakeKeyEvent(display_, XKeysymToKeycode(display_, keysym), True, 0);
    Flush();
}

void X11Input::KeyUp(unsigned long keysym) {
    XTestFakeKeyEvent(display_, XKeysymToKeycode(display_, keysym), False, 0);
    Flush();
}

void X11Input::MoveTo(int x, int y) {
    int left = 0, top = 0;
    SDL_GetWindowPosition(window_, &left, &top);
    XTestFakeMotionEvent(display_, -1, left + x, top + y, 0);
    Flush();
}

void X11Input::ButtonDown(int button) {
    XTestFakeButtonEvent(display_, static_cast<unsigned>(button), True, 0);
    Flush();
}

void X11Input::ButtonUp(int button) {
    XTestFakeButtonEvent(display_, static_cast<unsigned>(button), False, 0);
    Flush();
}

void X11Input::Wheel(bool up) {
    ButtonDown(up ? 4 : 5);
    ButtonUp(up ? 4 : 5);
}

void X11Input::Type(std::string_view text) {
    for (const char c : text) {
        const unsigned long keysym = c == ' ' ? XK_space : static_cast<unsigned long>(static_cast<unsigned char>(c));
        KeyDown(keysym);
        KeyUp(keysym);
    }
}

}  // namespace stagefire::test

namespace stagefire::test {
namespace {

// The URI list of the drop: file URIs with every byte but unreserved ones and '/' percent-encoded.
std::string UriList(const std::vector<std::string>& paths) {
    std::string list;
    for (const std::string& path : paths) {
        list += "file://";
        for (const unsigned char c : path) {
            if (std::isalnum(c) || c == '/' || c == '-' || c == '_' || c == '.' || c == '~') {
                list += static_cast<char>(c);
            } else {
                static const char kDigits[] = "0123456789ABCDEF";
                list += {'%', kDigits[c >> 4], kDigits[c & 15]};
            }
        }
        list += "\r\n";
    }
    return list;
}

struct DragSource {
    Display* display = nullptr;
    Window source = 0;
    Window target = 0;
    Atom selection = 0, uri_list = 0, copy = 0;

    Atom Intern(const char* name) const { return XInternAtom(display, name, False); }
    void Send(const char* type, long l1, long l2, long l3, long l4) const {
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = target;
        event.xclient.message_type = Intern(type);
        event.xclient.format = 32;
        event.xclient.data.l[0] = static_cast<long>(source);
        event.xclient.data.l[1] = l1;
        event.xclient.data.l[2] = l2;
        event.xclient.data.l[3] = l3;
        event.xclient.data.l[4] = l4;
        XSendEvent(display, target, False, NoEventMask, &event);
        XFlush(display);
    }
    // Hands the list to the window that asks for the selection.
    void Answer(const XSelectionRequestEvent& request, const std::string& list) const {
        XEvent reply{};
        reply.xselection.type = SelectionNotify;
        reply.xselection.requestor = request.requestor;
        reply.xselection.selection = request.selection;
        reply.xselection.target = request.target;
        reply.xselection.time = request.time;
        reply.xselection.property = None;
        if (request.target == uri_list) {
            XChangeProperty(display, request.requestor, request.property, uri_list, 8, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(list.data()), static_cast<int>(list.size()));
            reply.xselection.property = request.property;
        }
        XSendEvent(display, request.requestor, False, NoEventMask, &reply);
        XFlush(display);
    }
};

}  // namespace

bool X11Input::DropFiles(const std::vector<std::string>& paths, int x, int y, const std::function<void()>& pump) {
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!display_ || !SDL_GetWindowWMInfo(window_, &info) || info.subsystem != SDL_SYSWM_X11) return false;
    return stagefire::test::DropFiles(DisplayString(display_), info.info.x11.window, x, y, paths, pump);
}

bool DropFiles(const char* display_name, unsigned long target, int x, int y, const std::vector<std::string>& paths,
               const std::function<void()>& pump) {
    DragSource drag;
    drag.display = XOpenDisplay(display_name);
    if (!drag.display) return false;
    drag.target = target;
    // A file manager drops only on windows that say they take drops.
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* version = nullptr;
    XGetWindowProperty(drag.display, target, drag.Intern("XdndAware"), 0, 1, False, XA_ATOM, &type, &format, &count,
                       &after, &version);
    if (version) XFree(version);
    if (type != XA_ATOM || count != 1) {
        XCloseDisplay(drag.display);
        return false;
    }
    drag.source = XCreateSimpleWindow(drag.display, DefaultRootWindow(drag.display), 0, 0, 1, 1, 0, 0, 0);
    drag.selection = drag.Intern("XdndSelection");
    drag.uri_list = drag.Intern("text/uri-list");
    drag.copy = drag.Intern("XdndActionCopy");
    XSetSelectionOwner(drag.display, drag.selection, drag.source, CurrentTime);
    int root_x = 0, root_y = 0;
    Window child = 0;
    XTranslateCoordinates(drag.display, target, DefaultRootWindow(drag.display), x, y, &root_x, &root_y, &child);

    const std::string list = UriList(paths);
    drag.Send("XdndEnter", 5L << 24, static_cast<long>(drag.uri_list), 0, 0);
    drag.Send("XdndPosition", 0, (static_cast<long>(root_x) << 16) | root_y, CurrentTime, static_cast<long>(drag.copy));
    const Atom status = drag.Intern("XdndStatus");
    const Atom finished = drag.Intern("XdndFinished");
    bool dropped = false;
    bool ended = false;
    bool accepted = false;
    for (int i = 0; i < 500 && !ended; ++i) {
        if (pump) pump();
        while (XPending(drag.display) > 0) {
            XEvent event;
            XNextEvent(drag.display, &event);
            if (event.type == SelectionRequest) {
                drag.Answer(event.xselectionrequest, list);
            } else if (event.type == ClientMessage && event.xclient.message_type == status && !dropped) {
                // Accepted or not, the drop goes ahead: a refusal ends in XdndFinished at once.
                drag.Send("XdndDrop", 0, CurrentTime, 0, 0);
                dropped = true;
            } else if (event.type == ClientMessage && event.xclient.message_type == finished) {
                ended = true;
                accepted = (event.xclient.data.l[1] & 1) != 0;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    XDestroyWindow(drag.display, drag.source);
    XCloseDisplay(drag.display);
    return accepted;
}

}  // namespace stagefire::test
