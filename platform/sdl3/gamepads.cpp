/*
 * Answers questions about controllers by turning an id into SDL2's current device index and asking
 * SDL about that index. Nothing is cached here, so SDL's own device list is the only state, and it
 * stays empty until SDL's joystick subsystem is running. OpenGamepad turns an id into a handle;
 * the axis, button, sensor and serial calls work on that handle and accept null as "no gamepad".
 * CloseGamepad gives back one reference for each successful open.
 */
#include "platform/sdl3/gamepads.h"

#include <SDL2/SDL.h>

#include <cstring>

namespace sdl3 {
namespace {

// The current device index of an id; -1 when it is not connected.
int IndexOf(JoystickID id) {
    // Without this check id 0 would become instance -1, which is also what SDL returns for an
    // index that is out of range.
    if (id == 0) return -1;
    const int count = SDL_NumJoysticks();
    // Indices shift as devices come and go while instance ids stay, so the index is searched anew
    // on each call and should not be kept. A negative count, SDL's error answer, skips the loop
    // and ends in -1.
    for (int index = 0; index < count; ++index) {
        if (SDL_JoystickGetDeviceInstanceID(index) == static_cast<SDL_JoystickID>(id - 1)) return index;
    }
    return -1;
}

// Copies the text, so the result outlives SDL's buffer. Null becomes none, but an empty string
// stays a present, empty value.
std::optional<std::string> Text(const char* text) {
    if (text == nullptr) return std::nullopt;
    return std::string(text);
}

JoystickGUID FromSdl(SDL_JoystickGUID guid) {
    JoystickGUID result;
    std::memcpy(result.data.data(), guid.data, result.data.size());
    return result;
}

std::vector<JoystickID> Joysticks(bool gamepads_only) {
    std::vector<JoystickID> ids;
    const int count = SDL_NumJoysticks();
    for (int index = 0; index < count; ++index) {
        if (gamepads_only && !SDL_IsGameController(index)) continue;
        ids.push_back(IdFromInstance(SDL_JoystickGetDeviceInstanceID(index)));
    }
    return ids;
}

}  // namespace

// Instance 0 becomes id 1, and SDL's -1 for "no device" becomes 0. IndexOf and GamepadFromID
// subtract the 1 again, so the three must change together.
JoystickID IdFromInstance(std::int32_t sdl2_instance) {
    return sdl2_instance < 0 ? 0 : static_cast<JoystickID>(sdl2_instance) + 1;
}

int GamepadTypeFromSdl2(int sdl2_type, bool is_gamepad) {
    // Has to come before the switch: a plain joystick's SDL2 type would otherwise fall to the
    // default and be reported as a standard gamepad.
    if (!is_gamepad) return kGamepadTypeUnknown;
    switch (sdl2_type) {
        case SDL_CONTROLLER_TYPE_XBOX360: return kGamepadTypeXbox360;
        case SDL_CONTROLLER_TYPE_XBOXONE: return kGamepadTypeXboxOne;
        case SDL_CONTROLLER_TYPE_PS3: return kGamepadTypePs3;
        case SDL_CONTROLLER_TYPE_PS4: return kGamepadTypePs4;
        case SDL_CONTROLLER_TYPE_PS5: return kGamepadTypePs5;
        case SDL_CONTROLLER_TYPE_NINTENDO_SWITCH_PRO: return kGamepadTypeSwitchPro;
        case SDL_CONTROLLER_TYPE_NINTENDO_SWITCH_JOYCON_LEFT: return kGamepadTypeJoyconLeft;
        case SDL_CONTROLLER_TYPE_NINTENDO_SWITCH_JOYCON_RIGHT: return kGamepadTypeJoyconRight;
        case SDL_CONTROLLER_TYPE_NINTENDO_SWITCH_JOYCON_PAIR: return kGamepadTypeJoyconPair;
        default: return kGamepadTypeStandard;  // generic, virtual, and pads SDL3 has no type for
    }
}

std::vector<JoystickID> GetJoysticks() { return Joysticks(false); }

std::vector<JoystickID> GetGamepads() { return Joysticks(true); }

bool HasGamepad() { return !GetGamepads().empty(); }

bool IsGamepad(JoystickID id) {
    const int index = IndexOf(id);
    return index >= 0 && SDL_IsGameController(index);
}

std::optional<std::string> GamepadNameForID(JoystickID id) {
    const int index = IndexOf(id);
    // The id may belong to a plain joystick, which has a name but is no gamepad; JoystickNameForID
    // answers for those.
    if (index < 0 || !SDL_IsGameController(index)) return std::nullopt;
    return Text(SDL_GameControllerNameForIndex(index));
}

int GamepadTypeForID(JoystickID id) {
    const int index = IndexOf(id);
    if (index < 0) return kGamepadTypeUnknown;
    return GamepadTypeFromSdl2(SDL_GameControllerTypeForIndex(index), SDL_IsGameController(index));
}

// The views point at string literals, so they stay valid for the life of the program.
std::optional<std::string_view> GamepadStringForType(int type) {
    switch (type) {
        case kGamepadTypeXbox360: return "xbox360";
        case kGamepadTypeXboxOne: return "xboxone";
        case kGamepadTypePs3: return "ps3";
        case kGamepadTypePs4: return "ps4";
        case kGamepadTypePs5: return "ps5";
        case kGamepadTypeSwitchPro: return "switchpro";
        case kGamepadTypeJoyconLeft: return "joyconleft";
        case kGamepadTypeJoyconRight: return "joyconright";
        case kGamepadTypeJoyconPair: return "joyconpair";
        case kGamepadTypeGameCube: return "gamecube";
        default: return std::nullopt;
    }
}

JoystickGUID GamepadGUIDForID(JoystickID id) { return JoystickGUIDForID(id); }

std::optional<std::string> GamepadMappingForID(JoystickID id) {
    const int index = IndexOf(id);
    if (index < 0) return std::nullopt;
    char* mapping = SDL_GameControllerMappingForDeviceIndex(index);
    std::optional<std::string> text = Text(mapping);
    // SDL hands over this string, unlike the names, so it is freed here, after Text has copied it.
    // A null mapping passes through both calls harmlessly.
    SDL_free(mapping);
    return text;
}

bool SetGamepadMapping(JoystickID id, std::string_view mapping) {
    const int index = IndexOf(id);
    if (index < 0) {
        SDL_SetError("no joystick with id %u", id);
        return false;
    }
    // SDL2 keeps mappings by GUID; the joystick's own makes the mapping its.
    const auto comma = mapping.find(',');
    // The caller's GUID field is dropped and the rest kept from its first comma on: "x,Pad,a:b0"
    // becomes this joystick's 32 digits followed by ",Pad,a:b0". Joysticks with the same GUID
    // share the mapping.
    std::string text = GUIDToString(JoystickGUIDForID(id));
    text += comma == std::string_view::npos ? std::string_view() : mapping.substr(comma);
    // SDL answers 1 for a new mapping, 0 for one that replaces an older mapping, and -1 for an
    // error, so 0 counts as success too.
    return SDL_GameControllerAddMapping(text.c_str()) >= 0;
}

int JoystickTypeForID(JoystickID id) {
    const int index = IndexOf(id);
    // SDL2's number is passed on unchanged, so a caller can also receive kinds that JoystickType
    // does not list, such as 2 for a wheel.
    return index < 0 ? kJoystickTypeUnknown : static_cast<int>(SDL_JoystickGetDeviceType(index));
}

std::uint16_t JoystickVendorForID(JoystickID id) {
    const int index = IndexOf(id);
    return index < 0 ? 0 : SDL_JoystickGetDeviceVendor(index);
}

std::uint16_t JoystickProductForID(JoystickID id) {
    const int index = IndexOf(id);
    return index < 0 ? 0 : SDL_JoystickGetDeviceProduct(index);
}

JoystickGUID JoystickGUIDForID(JoystickID id) {
    const int index = IndexOf(id);
    return index < 0 ? JoystickGUID{} : FromSdl(SDL_JoystickGetDeviceGUID(index));
}

std::optional<std::string> JoystickNameForID(JoystickID id) {
    const int index = IndexOf(id);
    return index < 0 ? std::nullopt : Text(SDL_JoystickNameForIndex(index));
}

Gamepad* OpenGamepad(JoystickID id) {
    const int index = IndexOf(id);
    if (index < 0) {
        SDL_SetError("no joystick with id %u", id);
        return nullptr;
    }
    // SDL opens by index, not by instance id, hence the lookup just before. The result is null
    // when the device is no gamepad or cannot be opened.
    return SDL_GameControllerOpen(index);
}

void CloseGamepad(Gamepad* gamepad) {
    if (gamepad) SDL_GameControllerClose(gamepad);
}

// Finds only gamepads that are already open and adds no reference, so the result must not be
// closed on its own account.
Gamepad* GamepadFromID(JoystickID id) {
    return id == 0 ? nullptr : SDL_GameControllerFromInstanceID(static_cast<SDL_JoystickID>(id - 1));
}

JoystickID GamepadID(Gamepad* gamepad) {
    return gamepad ? IdFromInstance(SDL_JoystickInstanceID(SDL_GameControllerGetJoystick(gamepad))) : 0;
}

std::int16_t GetGamepadAxis(Gamepad* gamepad, int axis) {
    // 0 is also the value of a centred stick or a released trigger, so it does not tell a missing
    // gamepad from an idle one.
    return gamepad ? SDL_GameControllerGetAxis(gamepad, static_cast<SDL_GameControllerAxis>(axis)) : 0;
}

bool GetGamepadButton(Gamepad* gamepad, int button) {
    return gamepad && SDL_GameControllerGetButton(gamepad, static_cast<SDL_GameControllerButton>(button)) != 0;
}

std::optional<std::string> GetGamepadSerial(Gamepad* gamepad) {
    const char* serial = gamepad ? SDL_GameControllerGetSerial(gamepad) : nullptr;
    // An empty serial counts as none, which is why Text is not used here.
    if (serial == nullptr || *serial == '\0') return std::nullopt;
    return std::string(serial);
}

bool GamepadHasSensor(Gamepad* gamepad, int sensor) {
    return gamepad && SDL_GameControllerHasSensor(gamepad, static_cast<SDL_SensorType>(sensor));
}

// A sensor delivers readings only while it is enabled, so this comes before GetGamepadSensorData.
// SDL answers 0 for success, which is turned into true.
bool SetGamepadSensorEnabled(Gamepad* gamepad, int sensor, bool enabled) {
    return gamepad && SDL_GameControllerSetSensorEnabled(gamepad, static_cast<SDL_SensorType>(sensor),
                                                         enabled ? SDL_TRUE : SDL_FALSE) == 0;
}

// `data` must have room for `count` floats; an accelerometer fills three.
bool GetGamepadSensorData(Gamepad* gamepad, int sensor, float* data, int count) {
    return gamepad && SDL_GameControllerGetSensorData(gamepad, static_cast<SDL_SensorType>(sensor), data, count) == 0;
}

std::string GUIDToString(const JoystickGUID& guid) {
    SDL_JoystickGUID sdl_guid;
    std::memcpy(sdl_guid.data, guid.data.data(), guid.data.size());
    // 16 bytes give 32 digits, and the 33rd place holds the terminator.
    char text[33] = {};
    SDL_JoystickGetGUIDString(sdl_guid, text, sizeof text);
    return text;
}

}  // namespace sdl3
