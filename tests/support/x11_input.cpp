#include "tests/support/x11_input.h"

#include <SDL2/SDL.h>
#include <SDL2/SDL_syswm.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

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
