#pragma once
// A player's keyboard and mouse for window tests: real X input events through the XTest extension,
// at coordinates of a window's client area. SDL takes them as it takes a player's.
#include <X11/Xlib.h>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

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
    // Drops the files at (x, y) of the window as a file manager does; `pump` draws the App's frames
    // meanwhile, since the window answers the drag from its event loop.
    bool DropFiles(const std::vector<std::string>& paths, int x, int y, const std::function<void()>& pump);

private:
    void Flush();
    Display* display_ = nullptr;
    SDL_Window* window_ = nullptr;
};

// Drags `paths` onto the X window `target` and drops them at (x, y) of it, over the X drag-and-drop
// protocol (enter, position, drop, and the "text/uri-list" selection's answer), from a source window
// on a connection of its own to `display_name`. `pump`, when given, runs between the steps. True once
// the target reported the drop finished and accepted.
bool DropFiles(const char* display_name, unsigned long target, int x, int y, const std::vector<std::string>& paths,
               const std::function<void()>& pump = {});

}  // namespace stagefire::test
