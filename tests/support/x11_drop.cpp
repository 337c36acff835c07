#include "tests/support/x11_drop.h"

#include <SDL2/SDL.h>
#include <SDL2/SDL_syswm.h>
#include <X11/Xatom.h>

#include <cstdio>

namespace stagefire::test {
namespace {

constexpr long kProtocolVersion = 5;

// A path as a file URI: every byte outside the unreserved set and '/' percent-encoded.
std::string FileUri(const std::string& path) {
    std::string uri = "file://";
    for (const unsigned char c : path) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '/' ||
                           c == '-' || c == '_' || c == '.' || c == '~';
        if (plain) {
            uri += static_cast<char>(c);
        } else {
            char escaped[4];
            std::snprintf(escaped, sizeof escaped, "%%%02X", c);
            uri += escaped;
        }
    }
    return uri;
}

}  // namespace

X11Drop::~X11Drop() {
    if (!display_) return;
    if (!dropped_ && target_) Send(leave_, 0, 0, 0, 0);
    XDestroyWindow(display_, source_);
    XCloseDisplay(display_);
}

bool X11Drop::Start(SDL_Window* target, const std::vector<std::string>& paths, int x, int y) {
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!SDL_GetWindowWMInfo(target, &info) || info.subsystem != SDL_SYSWM_X11) return false;
    // A connection of our own, as another program's: the toolkit's requests reach us as events.
    display_ = XOpenDisplay(DisplayString(info.info.x11.display));
    if (!display_) return false;
    target_ = info.info.x11.window;
    source_ = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, 1, 1, 0, 0, 0);
    aware_ = XInternAtom(display_, "XdndAware", False);
    enter_ = XInternAtom(display_, "XdndEnter", False);
    position_ = XInternAtom(display_, "XdndPosition", False);
    status_ = XInternAtom(display_, "XdndStatus", False);
    drop_ = XInternAtom(display_, "XdndDrop", False);
    finished_atom_ = XInternAtom(display_, "XdndFinished", False);
    leave_ = XInternAtom(display_, "XdndLeave", False);
    selection_ = XInternAtom(display_, "XdndSelection", False);
    action_copy_ = XInternAtom(display_, "XdndActionCopy", False);
    uri_list_type_ = XInternAtom(display_, "text/uri-list", False);
    for (const std::string& path : paths) uri_list_ += FileUri(path) + "\r\n";
    // A file manager drops only on windows that say they take drops.
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* version = nullptr;
    XGetWindowProperty(display_, target_, aware_, 0, 1, False, XA_ATOM, &type, &format, &count, &after, &version);
    const bool aware = type == XA_ATOM && count == 1;
    if (version) XFree(version);
    if (!aware) {
        target_ = 0;
        return false;
    }
    XSetSelectionOwner(display_, selection_, source_, CurrentTime);

    int left = 0, top = 0;
    SDL_GetWindowPosition(target, &left, &top);
    Send(enter_, kProtocolVersion << 24, static_cast<long>(uri_list_type_), 0, 0);
    Send(position_, 0, static_cast<long>((left + x) << 16 | (top + y)), CurrentTime, static_cast<long>(action_copy_));
    return true;
}

void X11Drop::Send(Atom type, long l1, long l2, long l3, long l4) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.display = display_;
    event.xclient.window = target_;
    event.xclient.message_type = type;
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(source_);
    event.xclient.data.l[1] = l1;
    event.xclient.data.l[2] = l2;
    event.xclient.data.l[3] = l3;
    event.xclient.data.l[4] = l4;
    XSendEvent(display_, target_, False, NoEventMask, &event);
    XFlush(display_);
}

void X11Drop::AnswerSelection(const XSelectionRequestEvent& request) {
    XEvent answer{};
    answer.xselection.type = SelectionNotify;
    answer.xselection.display = display_;
    answer.xselection.requestor = request.requestor;
    answer.xselection.selection = request.selection;
    answer.xselection.target = request.target;
    answer.xselection.time = request.time;
    answer.xselection.property = None;
    if (request.selection == selection_ && request.target == uri_list_type_ && request.property != None) {
        XChangeProperty(display_, request.requestor, request.property, uri_list_type_, 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(uri_list_.data()), static_cast<int>(uri_list_.size()));
        answer.xselection.property = request.property;
    }
    XSendEvent(display_, request.requestor, False, NoEventMask, &answer);
    XFlush(display_);
}

bool X11Drop::Pump() {
    if (!display_) return false;
    while (XPending(display_) > 0) {
        XEvent event;
        XNextEvent(display_, &event);
        if (event.type == SelectionRequest) {
            AnswerSelection(event.xselectionrequest);
        } else if (event.type == ClientMessage && event.xclient.message_type == status_ && !dropped_) {
            accepted_ = (event.xclient.data.l[1] & 1) != 0;
            dropped_ = true;
            Send(drop_, 0, CurrentTime, 0, 0);
        } else if (event.type == ClientMessage && event.xclient.message_type == finished_atom_) {
            finished_ = true;
        }
    }
    return finished_;
}

}  // namespace stagefire::test
