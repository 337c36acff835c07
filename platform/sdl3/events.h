#pragma once
// SDL events as SDL3 numbers and shapes them, one record per SDL2 event. The SDL2 event travels
// beside it for Dear ImGui's SDL2 backend.
#include "platform/sdl3/gamepads.h"

#include <SDL2/SDL_events.h>

#include <cstdint>
#include <string>

namespace sdl3 {

// SDL3's event numbers. Most equal SDL2's; SDL2's one window event with a sub-kind becomes one
// number per kind. "Occluded" is listed for completeness: SDL2 never reports it.
enum EventType : std::uint32_t {
    kEventFirst = 0,
    kEventQuit = 0x100,
    kEventWindowShown = 0x202,
    kEventWindowHidden = 0x203,
    kEventWindowExposed = 0x204,
    kEventWindowMoved = 0x205,
    kEventWindowResized = 0x206,
    kEventWindowPixelSizeChanged = 0x207,
    kEventWindowMinimized = 0x209,
    kEventWindowMaximized = 0x20A,
    kEventWindowRestored = 0x20B,
    kEventWindowMouseEnter = 0x20C,
    kEventWindowMouseLeave = 0x20D,
    kEventWindowFocusGained = 0x20E,
    kEventWindowFocusLost = 0x20F,
    kEventWindowCloseRequested = 0x210,
    kEventWindowHitTest = 0x211,
    kEventWindowIccProfileChanged = 0x212,
    kEventWindowDisplayChanged = 0x213,
    kEventWindowOccluded = 0x216,
    kEventKeyDown = 0x300,
    kEventKeyUp = 0x301,
    kEventTextEditing = 0x302,
    kEventTextInput = 0x303,
    kEventMouseMotion = 0x400,
    kEventMouseButtonDown = 0x401,
    kEventMouseButtonUp = 0x402,
    kEventMouseWheel = 0x403,
    kEventJoystickAxisMotion = 0x600,
    kEventJoystickHatMotion = 0x602,
    kEventJoystickButtonDown = 0x603,
    kEventJoystickButtonUp = 0x604,
    kEventJoystickAdded = 0x605,
    kEventJoystickRemoved = 0x606,
    kEventJoystickBatteryUpdated = 0x607,
    kEventGamepadAxisMotion = 0x650,
    kEventGamepadButtonDown = 0x651,
    kEventGamepadButtonUp = 0x652,
    kEventGamepadAdded = 0x653,
    kEventGamepadRemoved = 0x654,
    kEventGamepadRemapped = 0x655,
    kEventGamepadTouchpadDown = 0x656,
    kEventGamepadTouchpadMotion = 0x657,
    kEventGamepadTouchpadUp = 0x658,
    kEventGamepadSensorUpdate = 0x659,
    kEventDropFile = 0x1000,
    kEventDropText = 0x1001,
    kEventSensorUpdate = 0x1200,
    kEventLast = 0xFFFF,
};

struct Event {
    std::uint32_t type = 0;  // EventType; a kind SDL3 lacks keeps SDL2's number
    std::uint32_t window_id = 0;
    JoystickID which = 0;  // the joystick, gamepad or sensor, by its id of gamepads.h

    // Keys: the position (scancode), the key of the layout, modifiers; `down` also for buttons.
    int scancode = 0;
    std::int32_t key = 0;
    std::uint16_t mod = 0;
    bool down = false;
    bool repeat = false;

    // Mouse position, button (1 left, 2 middle, 3 right) and wheel.
    float x = 0;
    float y = 0;
    float wheel_x = 0;
    float wheel_y = 0;

    // Gamepad and joystick buttons and axes, and the mouse button.
    int button = 0;
    int axis = 0;
    std::int16_t axis_value = 0;

    // The window's new pixel size (pixel-size changes) or position (moves).
    std::int32_t data1 = 0;
    std::int32_t data2 = 0;

    // Text input, and the path of a dropped file (copied; SDL's string is freed).
    std::string text;

    SDL_Event sdl2{};
};

bool PollEvent(Event* event);
// Waits up to `timeout_ms` for an event; with a null `event` it is left in the queue.
bool WaitEventTimeout(Event* event, int timeout_ms);
void PumpEvents();
// Drops the queued events whose SDL3 numbers lie in [first, last].
void FlushEvents(std::uint32_t first, std::uint32_t last);

// The record for one SDL2 event (exposed for tests). Takes over the strings a drop event owns.
Event Translate(SDL_Event& sdl2);

}  // namespace sdl3
