/*
 * Lists the connected controllers and settles which row the Controls page shows and how a
 * controller is described. ListControlsDevices takes a snapshot, and ResolveSelection turns it and
 * the remembered selection into an index that fits that snapshot alone. The remaining functions
 * map controller types to names, texts, colours and help cards and keep no state.
 */
#include "launcher/controls/controls_page.h"

#include <array>

#include "platform/sdl3/gamepads.h"

namespace launcher {

std::vector<ControlsDevice> ListControlsDevices() {
    std::vector<ControlsDevice> devices;
    for (const sdl3::JoystickID id : sdl3::GetGamepads()) {
        ControlsDevice& device = devices.emplace_back();
        device.id = id;
        // A name that cannot be read becomes empty, which sends DeviceDisplayName to its
        // fallbacks.
        device.name = sdl3::GamepadNameForID(id).value_or("");
        device.gamepad_type = sdl3::GamepadTypeForID(id);
        device.joystick_type = sdl3::JoystickTypeForID(id);
    }
    return devices;
}

// Falls back from the remembered id to the first guitar, the first drum kit and then the first
// controller. The selection itself is left unchanged, so the remembered controller is shown again
// if it is listed under the same id later.
ShownRow ResolveSelection(const std::vector<ControlsDevice>& devices, const ControlsSelection& selection) {
    int found = -1;
    for (std::size_t i = 0; i < devices.size() && found < 0; ++i) {
        if (devices[i].id == selection.device_id) found = static_cast<int>(i);
    }
    // The outer loop runs over the types, so a guitar at index 2 wins over a drum kit at index 1.
    for (const int type : {sdl3::kJoystickTypeGuitar, sdl3::kJoystickTypeDrumKit}) {
        for (std::size_t i = 0; i < devices.size() && found < 0; ++i) {
            if (devices[i].joystick_type == type) found = static_cast<int>(i);
        }
    }
    if (found < 0 && !devices.empty()) found = 0;
    ShownRow shown;
    // The microphone wins over the keyboard flag, and the keyboard is also shown when no
    // controller is connected, even if it was not chosen.
    if (selection.microphone_selected) {
        shown.microphone = true;
    } else if (!devices.empty() && !selection.keyboard_selected) {
        shown.device = found;
    } else {
        shown.keyboard = true;
    }
    return shown;
}

std::string_view GamepadFamilyName(int gamepad_type) {
    // The index is the SDL gamepad type. The first two entries are empty, and so is the answer for
    // a type outside the table, so callers test for an empty name.
    static constexpr std::array<std::string_view, 11> kNames = {
        "", "", "Xbox 360", "Xbox One / Series", "PlayStation 3", "PlayStation 4", "PlayStation 5",
        "Nintendo Switch Pro", "Joy-Con", "Joy-Con", "Joy-Con"};
    if (gamepad_type < 0 || gamepad_type >= static_cast<int>(kNames.size())) return "";
    return kNames[static_cast<std::size_t>(gamepad_type)];
}

std::string DeviceDisplayName(const ControlsDevice& device, const TextTable& texts) {
    if (!device.name.empty()) return device.name;
    const std::string_view family = GamepadFamilyName(device.gamepad_type);
    return family.empty() ? std::string(texts[200]) : std::string(family);
}

// For a singing gamepad of type 5 the parts are text 448, "PlayStation 4" and the vocals word. A
// guitar or drum kit leaves the vocals word out even if `singer` is set.
std::string DeviceDetail(const ControlsDevice& device, bool singer, const TextTable& texts, std::string_view vocals) {
    std::string detail = device.joystick_type == sdl3::kJoystickTypeGuitar    ? texts[442]
                         : device.joystick_type == sdl3::kJoystickTypeDrumKit ? texts[445]
                                                                              : texts[448];
    const std::string_view family = GamepadFamilyName(device.gamepad_type);
    if (!family.empty()) detail.append(" \u00b7 ").append(family);
    if (device.joystick_type == sdl3::kJoystickTypeGamepad && singer) detail.append(" \u00b7 ").append(vocals);
    return detail;
}

// Packed as 0xAABBGGRR, so the guitar's green reads 5b, c4, 89 from the low byte up. ControlsPage
// passes 0 when no controller is shown and gets the grey.
ui::Colour PageAccent(int joystick_type) {
    if (joystick_type == sdl3::kJoystickTypeGuitar) return 0xff89c45b;
    if (joystick_type == sdl3::kJoystickTypeDrumKit) return 0xff6b7bf0;
    return 0xffd0c9c9;
}

HelpCard HelpCardOf(HelpKind kind) {
    switch (kind) {
        // The system's own sign that a program records is not something this platform shows: its
        // bullet is left out.
        // The game here hears no microphone, so the card says so instead of how to sing.
        case HelpKind::kMicrophone: return {526, 527, 119, {}};
        case HelpKind::kGuitar: return {442, 443, 444, {466, 467, 454, 468}};
        case HelpKind::kDrumKit: return {445, 446, 447, {454, 468}};
        case HelpKind::kController: return {448, 449, 450, {532, 536, 466, 467, 454, 468}};
        case HelpKind::kSingingController: return {448, 534, 535, {532}};
        case HelpKind::kKeyboard: return {451, 452, 453, {532, 125, kExtraKeyboardBullet, 469, 470}};
    }
    // Reached only by a value that no case names. Without a default case, compilers that check
    // enum switches can point out a kind left out above.
    return {};
}

}  // namespace launcher
