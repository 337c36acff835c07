/*
 * Wraps SDL2 window calls so that callers see only SDL3's flag numbers. One table, kFlags, serves
 * both directions: CreateWindow reads it from SDL3 to SDL2 and GetWindowFlags the other way. The
 * calls that concern the foreground go past SDL to the X11 display and window behind it, which
 * WindowInfo looks up afresh each time.
 */
#include "platform/sdl3/window.h"

#include "platform/sdl3/x11_windows.h"

#include <SDL2/SDL.h>
#include <SDL2/SDL_syswm.h>

#include <iterator>

namespace sdl3 {
namespace {

// The two bits of a pair can differ: always-on-top is 0x8000 in SDL2 and 0x10000 in SDL3, so flags
// cannot be passed through as they are.
struct FlagPair {
    Uint32 sdl2;
    WindowFlags sdl3;
};

// The state flags both know, SDL2's bit beside SDL3's. SDL2's "shown" and the extra bit of its
// desktop fullscreen have no SDL3 meaning (SDL3 uses those bits for "occluded" and "modal").
constexpr FlagPair kFlags[] = {
    {SDL_WINDOW_FULLSCREEN, kWindowFullscreen},     {SDL_WINDOW_OPENGL, kWindowOpenGL},
    {SDL_WINDOW_HIDDEN, kWindowHidden},             {SDL_WINDOW_BORDERLESS, kWindowBorderless},
    {SDL_WINDOW_RESIZABLE, kWindowResizable},       {SDL_WINDOW_MINIMIZED, kWindowMinimized},
    {SDL_WINDOW_MAXIMIZED, kWindowMaximized},       {SDL_WINDOW_MOUSE_GRABBED, kWindowMouseGrabbed},
    {SDL_WINDOW_INPUT_FOCUS, kWindowInputFocus},    {SDL_WINDOW_MOUSE_FOCUS, kWindowMouseFocus},
    {SDL_WINDOW_ALLOW_HIGHDPI, kWindowHighPixelDensity}, {SDL_WINDOW_MOUSE_CAPTURE, kWindowMouseCapture},
    {SDL_WINDOW_ALWAYS_ON_TOP, kWindowAlwaysOnTop},
};

bool WindowInfo(Window* window, SDL_SysWMinfo& info) {
    // SDL reads the version to learn which layout of the struct the caller was built with, so it
    // must be set before the query. The x11 member of `info` may be read only when this returns
    // true.
    SDL_VERSION(&info.version);
    return window != nullptr && SDL_GetWindowWMInfo(window, &info) && info.subsystem == SDL_SYSWM_X11;
}

}  // namespace

Window* CreateWindow(const char* title, int width, int height, WindowFlags flags) {
    Uint32 sdl2 = 0;
    for (const FlagPair& pair : kFlags) {
        // A flag without a pair in the table, such as kWindowOccluded, is dropped silently.
        if (flags & pair.sdl3) sdl2 |= pair.sdl2;
    }
    // Plain fullscreen would switch the display to a mode of the requested size; the desktop kind
    // keeps its resolution.
    if (flags & kWindowFullscreen) sdl2 = (sdl2 & ~SDL_WINDOW_FULLSCREEN) | SDL_WINDOW_FULLSCREEN_DESKTOP;
    return SDL_CreateWindow(title, SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, width, height, sdl2);
}

WindowFlags GetWindowFlags(Window* window) {
    const Uint32 sdl2 = SDL_GetWindowFlags(window);
    WindowFlags flags = 0;
    for (const FlagPair& pair : kFlags) {
        // Desktop fullscreen is 0x1001 in SDL2 and contains the plain fullscreen bit, so it reads
        // back as kWindowFullscreen.
        if (sdl2 & pair.sdl2) flags |= pair.sdl3;
    }
    return flags;
}

bool SetWindowFullscreen(Window* window, bool fullscreen) {
    return SDL_SetWindowFullscreen(window, fullscreen ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0) == 0;
}

bool GetWindowSizeInPixels(Window* window, int* width, int* height) {
    if (window == nullptr) return false;
    // SDL's call returns nothing, so a null window is the one failure reported here.
    SDL_GetWindowSizeInPixels(window, width, height);
    return true;
}

Display* X11DisplayOf(Window* window) {
    SDL_SysWMinfo info;
    return WindowInfo(window, info) ? info.info.x11.display : nullptr;
}

unsigned long X11WindowOf(Window* window) {
    SDL_SysWMinfo info;
    return WindowInfo(window, info) ? info.info.x11.window : 0;
}

void SetActivateWhenShown(bool activate) {
    // The hint is phrased the other way round, hence "0" for activate. SDL reads it when a window
    // is shown, so it has to be set before that.
    SDL_SetHint(SDL_HINT_WINDOW_NO_ACTIVATION_WHEN_SHOWN, activate ? "0" : "1");
}

void ResetActivateWhenShown() { SDL_ResetHint(SDL_HINT_WINDOW_NO_ACTIVATION_WHEN_SHOWN); }

void BringToFront(Window* window) {
    if (window == nullptr) return;
    SDL_RaiseWindow(window);
    platform::RequestActivation(X11DisplayOf(window), X11WindowOf(window));
}

bool IsInFront(Window* window) {
    Display* display = X11DisplayOf(window);
    return display != nullptr && platform::IsInFront(display, X11WindowOf(window));
}

std::string KeyNameForScancode(int scancode) {
    // Goes from position to the layout's key to its name: the position of Q on a US keyboard gives
    // "A" on a French one. The returned string is a copy, since SDL may reuse its buffer on the
    // next call.
    return SDL_GetKeyName(SDL_GetKeyFromScancode(static_cast<SDL_Scancode>(scancode)));
}

}  // namespace sdl3
