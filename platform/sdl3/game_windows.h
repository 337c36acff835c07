#pragma once
// The game's windows on the X display while it runs: every window of its process group (the boxes
// it asks through a helper program as well as its main window), and the player's keyboard and
// pointer held back from them until they have been on screen long enough to be seen.
#include <sys/types.h>

#include <optional>

#include "platform/sdl3/x11_windows.h"

namespace platform {

// The first window on screen that a player would take for a window of the process group `group`
// (its leader's pid): a main window or a box of the leader or of any process of the group.
std::optional<X11Window> FindVisibleGroupWindow(Display* display, pid_t group);

// The keyboard and the pointer's buttons taken from everything on the display (an active grab on
// the root): a press the player makes meanwhile reaches no program's window, and the window manager
// does not take a click as a wish to raise a window. The hold has an X connection of its own: a
// toolkit that ends its own grabs when its window loses the focus cannot end this one.
class X11InputHold {
public:
    X11InputHold() = default;
    ~X11InputHold() { Release(); }
    X11InputHold(const X11InputHold&) = delete;
    X11InputHold& operator=(const X11InputHold&) = delete;

    // Takes what is not yet held on the display named `display_name` (empty: DISPLAY's); another
    // program's grab can refuse it, so a caller takes again until both are held. True once they are.
    bool Take(const char* display_name);
    // Gives both back; nothing when none is held.
    void Release();
    bool Held() const { return keyboard_ && pointer_; }
    bool Any() const { return connection_ != nullptr; }

private:
    Display* connection_ = nullptr;
    bool keyboard_ = false;
    bool pointer_ = false;
};

}  // namespace platform
