#pragma once
// Questions about other programs' windows on the X display: whether the game's main window is on
// screen, which program has the foreground, and bringing a window to the front.
#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>

typedef struct _XDisplay Display;

namespace platform {

using X11Window = unsigned long;

// The first window of `pid` that a player would call its main window: listed by the window
// manager's _NET_CLIENT_LIST (the root's children without one), with that _NET_WM_PID, viewable,
// not override-redirect, not transient for another window (transient for the root counts as
// none), and of no tool-window type (utility, splash, toolbar, dock, menu, tooltip, notification).
std::optional<X11Window> FindVisibleMainWindow(Display* display, pid_t pid);
// The same for a window that `owned` accepts, given the pid its _NET_WM_PID names (none without one).
using WindowOwnerTest = std::function<bool(std::optional<pid_t> named_pid, X11Window window)>;
std::optional<X11Window> FindVisibleMainWindow(Display* display, const WindowOwnerTest& owned);

// The window that has the foreground: the window manager's _NET_ACTIVE_WINDOW, else the input
// focus (taken up to the window that carries WM_CLASS). None when nothing has it.
std::optional<X11Window> ForegroundWindow(Display* display);

// "<file name of the foreground program> (<its WM_CLASS class, at most 128 bytes>)", with "?" for
// a program whose file cannot be read, and "no window" when nothing has the foreground.
std::string ForegroundDescription(Display* display);

bool IsInFront(Display* display, X11Window window);

struct X11Rect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};
// Where `window` lies on the screen (its position on the root window and its size); none when it is
// gone.
std::optional<X11Rect> WindowRectOnRoot(Display* display, X11Window window);
// The same for the foreground window of the display named by DISPLAY, through a connection of its
// own (for a program that has no window yet); none without a display or a foreground window.
std::optional<X11Rect> ForegroundWindowRect();

// Whether a window manager runs that lists _NET_WM_STATE_FULLSCREEN among what it supports: without
// one, a window asked to be fullscreen keeps its size.
bool WindowManagerOffersFullscreen(Display* display);

// Asks the window manager to activate `window` (a _NET_ACTIVE_WINDOW request); without a window
// manager, raises it and gives it the input focus directly.
void RequestActivation(Display* display, X11Window window);

}  // namespace platform
