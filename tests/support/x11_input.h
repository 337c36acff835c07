#pragma once
// A player's keyboard and mouse for window tests: real X input events through the XTest extension,
// at coordinates of a window's client area. SDL takes them as it takes a player's.
#include <X11/Xlib.h>

#include <string_view>

struct SDL_Window;

namespace stagefire::test {

class X11Input {
public:
    // False when the window has no X11 display or the server lacks XTest.
    bool Attach(SDL_Window* window);

    void KeyDown(unsigned long keysym);
    void KeyUp(unsigned long keysym);
    void MoveTo(int x, int y);
    void ButtonDown(int button = 1);
    void ButtonUp(int button = 1);
    // One notch of the wheel, up or down.
    void Wheel(bool up);
    // Letters, digits and spaces, each tapped.
    void Type(std::string_view text);

private:
    void Flush();
    Display* display_ = nullptr;
    SDL_Window* window_ = nullptr;
};

}  // namespace stagefire::test
