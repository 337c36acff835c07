// The key under which the launcher stores anything per controller, cached per SDL id for the run.
#include "launcher/controls/subtype_list.h"
#include "launcher/shell/app.h"
#include "platform/sdl3/gamepads.h"

namespace launcher {

const std::string& ControlsState::DeviceKey(sdl3::JoystickID id) {
    if (const auto known = device_keys.find(id); known != device_keys.end()) return known->second;
    std::optional<std::string> serial;
    // An open pad gains a reference here and keeps its own.
    if (sdl3::Gamepad* pad = sdl3::OpenGamepad(id)) {
        serial = sdl3::GetGamepadSerial(pad);
        sdl3::CloseGamepad(pad);
    }
    const std::string guid = sdl3::GUIDToString(sdl3::GamepadGUIDForID(id));
    return device_keys.emplace(id, DeviceKeyOf(serial, guid)).first->second;
}

}  // namespace launcher
