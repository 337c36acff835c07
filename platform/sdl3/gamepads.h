#pragma once
// Gamepads and joysticks by instance id, with SDL3's ids, types and numbering on SDL2.
//
// Ids: SDL2 counts instance ids from 0, SDL3 from 1 with 0 meaning none; here an id is SDL2's
// instance id plus 1, so 0 is never a device. Every ...ForID call looks the id up among the
// devices connected now, so an id that has gone answers none (an empty optional, 0, or false).
// Buttons 0-20 and axes 0-5 have the same numbers in both; sensor kinds too.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct _SDL_GameController;

namespace sdl3 {

using JoystickID = std::uint32_t;
using Gamepad = _SDL_GameController;

enum GamepadType : int {
    kGamepadTypeUnknown = 0,
    kGamepadTypeStandard = 1,
    kGamepadTypeXbox360 = 2,
    kGamepadTypeXboxOne = 3,
    kGamepadTypePs3 = 4,
    kGamepadTypePs4 = 5,
    kGamepadTypePs5 = 6,
    kGamepadTypeSwitchPro = 7,
    kGamepadTypeJoyconLeft = 8,
    kGamepadTypeJoyconRight = 9,
    kGamepadTypeJoyconPair = 10,
    kGamepadTypeGameCube = 11,
};

enum JoystickType : int {
    kJoystickTypeUnknown = 0,
    kJoystickTypeGamepad = 1,
    kJoystickTypeGuitar = 6,
    kJoystickTypeDrumKit = 7,
};

inline constexpr int kSensorAccelerometer = 1;

struct JoystickGUID {
    std::array<std::uint8_t, 16> data{};
};

std::vector<JoystickID> GetJoysticks();
std::vector<JoystickID> GetGamepads();  // the joysticks that have a gamepad mapping, in SDL's order
bool HasGamepad();
bool IsGamepad(JoystickID id);

std::optional<std::string> GamepadNameForID(JoystickID id);
// SDL3's type of a gamepad; standard for one SDL2 calls generic or virtual; unknown when the id is
// no gamepad.
int GamepadTypeForID(JoystickID id);
// "xbox360", "xboxone", "ps3", "ps4", "ps5", "switchpro", "joyconleft", "joyconright",
// "joyconpair", "gamecube"; none for unknown and standard.
std::optional<std::string_view> GamepadStringForType(int type);
JoystickGUID GamepadGUIDForID(JoystickID id);
// The whole mapping text ("<guid>,<name>,<bindings>"); none when the joystick has none.
std::optional<std::string> GamepadMappingForID(JoystickID id);
// Gives this joystick the mapping (its GUID field is replaced by the joystick's own), which makes
// it a gamepad. False when the id is gone or SDL refuses the text.
bool SetGamepadMapping(JoystickID id, std::string_view mapping);

int JoystickTypeForID(JoystickID id);
std::uint16_t JoystickVendorForID(JoystickID id);
std::uint16_t JoystickProductForID(JoystickID id);
JoystickGUID JoystickGUIDForID(JoystickID id);
std::optional<std::string> JoystickNameForID(JoystickID id);

// Opening a gamepad that is open already gives the same handle with one more reference.
Gamepad* OpenGamepad(JoystickID id);
void CloseGamepad(Gamepad* gamepad);
Gamepad* GamepadFromID(JoystickID id);
JoystickID GamepadID(Gamepad* gamepad);
std::int16_t GetGamepadAxis(Gamepad* gamepad, int axis);
bool GetGamepadButton(Gamepad* gamepad, int button);
std::optional<std::string> GetGamepadSerial(Gamepad* gamepad);  // none when SDL has none or an empty one
bool GamepadHasSensor(Gamepad* gamepad, int sensor);
bool SetGamepadSensorEnabled(Gamepad* gamepad, int sensor, bool enabled);
bool GetGamepadSensorData(Gamepad* gamepad, int sensor, float* data, int count);

// The id of an SDL2 instance id (which counts from 0, or is negative for none).
JoystickID IdFromInstance(std::int32_t sdl2_instance);

// 32 lower-case hexadecimal digits.
std::string GUIDToString(const JoystickGUID& guid);

// SDL2's controller type as SDL3 numbers it; `is_gamepad` false gives unknown.
int GamepadTypeFromSdl2(int sdl2_type, bool is_gamepad);

}  // namespace sdl3
