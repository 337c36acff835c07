#pragma once
// The launcher window's calls that differ between SDL2 and SDL3: creation and the state flags in
// SDL3's numbers, fullscreen on the desktop's resolution, the pixel size, the X11 display and window
// behind it (where Windows has its window handle), the "activate when shown" hint, and bringing the
// window to the front.
#include <cstdint>
#include <string>

struct SDL_Window;
typedef struct _XDisplay Display;

namespace sdl3 {

using Window = SDL_Window;
using WindowFlags = std::uint64_t;

inline constexpr WindowFlags kWindowFullscreen = 0x1;
inline constexpr WindowFlags kWindowOpenGL = 0x2;
inline constexpr WindowFlags kWindowOccluded = 0x4;  // SDL2 never reports it
inline constexpr WindowFlags kWindowHidden = 0x8;
inline constexpr WindowFlags kWindowBorderless = 0x10;
inline constexpr WindowFlags kWindowResizable = 0x20;
inline constexpr WindowFlags kWindowMinimized = 0x40;
inline constexpr WindowFlags kWindowMaximized = 0x80;
inline constexpr WindowFlags kWindowMouseGrabbed = 0x100;
inline constexpr WindowFlags kWindowInputFocus = 0x200;
inline constexpr WindowFlags kWindowMouseFocus = 0x400;
inline constexpr WindowFlags kWindowHighPixelDensity = 0x2000;
inline constexpr WindowFlags kWindowMouseCapture = 0x4000;
inline constexpr WindowFlags kWindowAlwaysOnTop = 0x10000;

// A window of `width` x `height` in window units at an undefined place; fullscreen means the
// desktop's resolution. Null on failure (GetError says why).
Window* CreateWindow(const char* title, int width, int height, WindowFlags flags);
WindowFlags GetWindowFlags(Window* window);
bool SetWindowFullscreen(Window* window, bool fullscreen);
bool GetWindowSizeInPixels(Window* window, int* width, int* height);

// The X11 connection and window of an SDL window; null and 0 when it is no X11 window.
Display* X11DisplayOf(Window* window);
unsigned long X11WindowOf(Window* window);

// Whether a window that is shown takes the focus; Reset gives SDL's default back.
void SetActivateWhenShown(bool activate);
void ResetActivateWhenShown();

// Raises the window and asks the window manager to activate it (without one, takes the focus).
void BringToFront(Window* window);
// Whether the window has the foreground (the window manager's active window, else the focus).
bool IsInFront(Window* window);

// The name that SDL gives the key at a position (scancode) in the keyboard layout in use; empty
// when it has none.
std::string KeyNameForScancode(int scancode);

}  // namespace sdl3
