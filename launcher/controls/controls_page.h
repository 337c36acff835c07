#pragma once
// What the Controls page decides without drawing: the device list of a frame, the row that is
// shown as chosen, the names and detail lines of the rows, the page's accent and the help card's
// texts per kind of row.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "launcher/controls/controls_state.h"
#include "launcher/shell/text_ids.h"
#include "launcher/shell/texts.h"
#include "launcher/ui/colours.h"

namespace launcher {

// One controller of the device list, asked of SDL anew each frame.
struct ControlsDevice {
    sdl3::JoystickID id = 0;
    std::string name;  // empty when SDL gives none
    int gamepad_type = 0;
    int joystick_type = 0;
};

// The connected gamepads in SDL's order.
std::vector<ControlsDevice> ListControlsDevices();

// The row the page shows as chosen: a controller (its index in the list), the keyboard or the
// microphone.
struct ShownRow {
    int device = -1;  // -1: no controller
    bool keyboard = false;
    bool microphone = false;
};
// The chosen controller when it is still listed, else the first guitar, the first drum kit or the
// first controller; the keyboard row when no controller is listed or the keyboard is chosen.
ShownRow ResolveSelection(const std::vector<ControlsDevice>& devices, const ControlsSelection& selection);

// "Xbox 360" ... "Joy-Con" for the gamepad types that have a family name; empty for the others.
std::string_view GamepadFamilyName(int gamepad_type);
// The SDL name, else the family name, else "Controller".
std::string DeviceDisplayName(const ControlsDevice& device, const TextTable& texts);
// "Guitar", "Drum kit" or "Controller", the family and, for a singer's pad, the Vocals word.
std::string DeviceDetail(const ControlsDevice& device, bool singer, const TextTable& texts, std::string_view vocals);

// What one frame of the page shows, decided before anything is drawn.
struct ControlsState::PageFrame {
    std::vector<ControlsDevice> devices;
    ShownRow shown;
    const ControlsDevice* device = nullptr;  // the shown controller, in `devices`; none for the other rows
    bool singer = false;                     // the shown controller is a singer's
    std::string vocals;                      // the Vocals word of the detail lines
};

// The accent of the guitar, of the drum kit, or of anything else.
ui::Colour PageAccent(int joystick_type);

// The help card's texts by number; a bullet of kExtraKeyboardBullet is the extra table's tap-strum
// bullet.
inline constexpr int kExtraKeyboardBullet = -static_cast<int>(kExtraTapStrumBullet);
struct HelpCard {
    int title = 0;
    int heading = 0;
    int body = 0;
    std::vector<int> bullets;
};
enum class HelpKind { kMicrophone, kGuitar, kDrumKit, kController, kSingingController, kKeyboard };
HelpCard HelpCardOf(HelpKind kind);

}  // namespace launcher
