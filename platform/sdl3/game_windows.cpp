#include "platform/sdl3/game_windows.h"

#include "platform/sdl3/x11_client_pid.h"

#include <X11/Xlib.h>
#include <unistd.h>

namespace platform {

std::optional<X11Window> FindVisibleGroupWindow(Display* display, pid_t group) {
    if (group <= 0) return std::nullopt;
    return FindVisibleMainWindow(display, [display, group](std::optional<pid_t> named, X11Window window) {
        // A toolkit's own box names no pid: the X server knows whose it is.
        const std::optional<pid_t> owner = named ? named : X11ClientPid(display, window);
        // A box shown through a helper program carries the helper's pid, a member of the game's group.
        return owner && (*owner == group || getpgid(*owner) == group);
    });
}

bool X11InputHold::Take(const char* display_name) {
    if (connection_ == nullptr) connection_ = XOpenDisplay(display_name);
    if (connection_ == nullptr) return false;
    const Window root = DefaultRootWindow(connection_);
    if (!keyboard_) {
        keyboard_ = XGrabKeyboard(connection_, root, False, GrabModeAsync, GrabModeAsync, CurrentTime) == GrabSuccess;
    }
    if (!pointer_) {
        pointer_ = XGrabPointer(connection_, root, False, ButtonPressMask | ButtonReleaseMask, GrabModeAsync,
                                GrabModeAsync, None, None, CurrentTime) == GrabSuccess;
    }
    XFlush(connection_);
    return Held();
}

void X11InputHold::Release() {
    if (connection_ == nullptr) return;
    // Closing the connection ends its grabs, and drops the presses it took.
    XCloseDisplay(connection_);
    connection_ = nullptr;
    keyboard_ = false;
    pointer_ = false;
}

}  // namespace platform
