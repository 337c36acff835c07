#pragma once
// The events a window hands its listeners. Sizes and positions are in physical pixels.
#include <cstdint>
#include <string>

namespace rex::ui {

class Window;

struct KeyEvent {
    Window* window = nullptr;
    std::int32_t key_code = 0;    // SDL's key code (SDLK_*)
    std::uint32_t scan_code = 0;  // SDL's scan code, the physical key
    bool is_down = true;
    bool is_repeat = false;  // the key is held and the system repeats it
    bool shift = false;
    bool ctrl = false;
    bool alt = false;
    bool super = false;
};

struct TextInputEvent {
    Window* window = nullptr;
    std::string text;  // UTF-8
};

struct MouseEvent {
    enum class Button { kNone = 0, kLeft = 1, kMiddle = 2, kRight = 3, kX1 = 4, kX2 = 5 };
    Window* window = nullptr;
    Button button = Button::kNone;
    std::int32_t x = 0;
    std::int32_t y = 0;
    float wheel_x = 0.0f;  // steps; positive is right
    float wheel_y = 0.0f;  // steps; positive is away from the user
};

struct TouchEvent {
    enum class Action { kDown, kUp, kMove };
    Window* window = nullptr;
    Action action = Action::kDown;
    std::int64_t finger = 0;
    float x = 0.0f;  // 0 to 1 across the window
    float y = 0.0f;
};

}  // namespace rex::ui
