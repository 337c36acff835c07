#pragma once
// The gamepads the launcher has opened (so that their events reach it), the one of them that drives
// the interface, and the description of every controller for the log. UI thread only.
#include <string>

#include "launcher/shell/gamepad_keys.h"
#include "platform/sdl3/events.h"
#include "platform/sdl3/gamepads.h"

namespace launcher {

class Gamepads {
public:
    // Corrects the PS3 guitars' mappings, then opens every connected gamepad (those still open keep
    // their handles) and closes those that went
    // away. The UI gamepad stays while it is connected; otherwise it becomes the first listed one, or
    // none.
    static void Refresh();
    // Closes every handle; no UI gamepad.
    static void CloseAll();
    static sdl3::JoystickID UiGamepad();
    // The opened gamepad whose button was pressed drives the interface from now on; an id that is not
    // open is ignored.
    static void SetUiGamepad(sdl3::JoystickID id);
    static bool IsUiGamepad(sdl3::JoystickID id) { return id == UiGamepad(); }
    // The keys of the UI gamepad.
    static GamepadKeys& Keys();
};

// Whether the joystick is the series' PlayStation 3 guitar (USB 12BA:0100).
bool IsPs3Guitar(sdl3::JoystickID id);
// The joystick's GUID as 32 lower-case hexadecimal digits.
std::string JoystickGuidString(sdl3::JoystickID id);
// SDL's own mapping of the PS3 guitar has its yellow and blue frets on each other's buttons: for every
// connected one, the mapping's x:b2 and y:b3 are swapped (once: a corrected mapping is left alone),
// or, without a mapping, the guitar gets one of its own.
void AddGuitarMapping();
// A guitar or drum kit that SDL knows as an instrument (its joystick type says so) but maps as no
// gamepad would stay out of the launcher's lists: it gets SDL's gamepad layout by button and axis
// number, the order in which such instruments report them. The PS3 guitar has its own mapping.
void AddInstrumentMappings();

// "1. <name> (<mapping>, <kind>, <vendor>:<product>, <guid>), 2. ..." for every connected joystick,
// "none" without one.
std::string LogControllers();

// A joystick or gamepad arriving or leaving: the set is refreshed, and a gamepad's arrival or
// departure logs "controller connected: <name>" or "controller disconnected: <name>". Other events
// are left alone.
void TakeControllerHotplug(const sdl3::Event& event);

// Whether the UI gamepad holds any of the D-pad, the face buttons, the shoulders, Start, Back or a
// direction of the left stick (triggers, stick presses and the right stick do not count).
bool ControllerHeld();

namespace ui {
// Whether the UI gamepad holds Start, Back, a face button, the D-pad, a shoulder or a stick press.
bool AnyGamepadButtonDown();
}  // namespace ui

}  // namespace launcher
