#include "launcher/shell/gamepads.h"

#include <SDL2/SDL_gamecontroller.h>

#include <map>
#include <optional>
#include <vector>

#include "launcher/shell/log.h"
#include "platform/sdl3/init.h"

namespace launcher {
namespace {

struct State {
    std::map<sdl3::JoystickID, sdl3::Gamepad*> open;
    sdl3::JoystickID ui_id = 0;
    GamepadKeys keys;
};

State& TheState() {
    static State state;
    return state;
}

std::string KindText(int type) {
    switch (type) {
        case sdl3::kJoystickTypeGamepad: return "gamepad";
        case sdl3::kJoystickTypeGuitar: return "guitar";
        case sdl3::kJoystickTypeDrumKit: return "drum kit";
        default: return "other";
    }
}

std::string MappingText(sdl3::JoystickID id) {
    if (!sdl3::IsGamepad(id)) return "no gamepad mapping";
    const int type = sdl3::GamepadTypeForID(id);
    if (type == sdl3::kGamepadTypeStandard) return "standard";
    const std::optional<std::string_view> text = sdl3::GamepadStringForType(type);
    return text ? std::string(*text) : "?";
}

// A gamepad that is leaving is no longer listed, but its open handle still knows its name.
std::string GamepadName(sdl3::JoystickID id) {
    const State& state = TheState();
    if (const auto it = state.open.find(id); it != state.open.end()) {
        if (const char* name = SDL_GameControllerName(it->second)) return name;
    }
    return sdl3::GamepadNameForID(id).value_or("?");
}

}  // namespace

void Gamepads::Refresh() {
    State& state = TheState();
    const std::vector<sdl3::JoystickID> ids = sdl3::GetGamepads();
    std::map<sdl3::JoystickID, sdl3::Gamepad*> opened;
    for (const sdl3::JoystickID id : ids) {
        if (const auto it = state.open.find(id); it != state.open.end()) {
            opened.insert(state.open.extract(it));
        } else if (sdl3::Gamepad* gamepad = sdl3::OpenGamepad(id)) {
            opened.emplace(id, gamepad);
        } else {
            Log("a controller did not open: %s", sdl3::GetError().c_str());
        }
    }
    if (!opened.contains(state.ui_id)) {
        state.ui_id = !ids.empty() && opened.contains(ids.front()) ? ids.front() : 0;
        state.keys.Follow(state.ui_id);
    }
    for (const auto& [id, gamepad] : state.open) sdl3::CloseGamepad(gamepad);
    state.open = std::move(opened);
}

void Gamepads::CloseAll() {
    State& state = TheState();
    state.ui_id = 0;
    state.keys.Follow(0);
    for (const auto& [id, gamepad] : state.open) sdl3::CloseGamepad(gamepad);
    state.open.clear();
}

sdl3::JoystickID Gamepads::UiGamepad() { return TheState().ui_id; }

void Gamepads::SetUiGamepad(sdl3::JoystickID id) {
    State& state = TheState();
    if (state.ui_id == id || !state.open.contains(id)) return;
    state.ui_id = id;
    state.keys.Follow(id);
}

GamepadKeys& Gamepads::Keys() { return TheState().keys; }

std::string LogControllers() {
    std::string text;
    int number = 0;
    for (const sdl3::JoystickID id : sdl3::GetJoysticks()) {
        const std::string ids = Format("%04X:%04X", sdl3::JoystickVendorForID(id), sdl3::JoystickProductForID(id));
        if (!text.empty()) text += ", ";
        text += std::to_string(++number) + ". " + sdl3::JoystickNameForID(id).value_or("?") + " (" + MappingText(id) +
                ", " + KindText(sdl3::JoystickTypeForID(id)) + ", " + ids + ", " +
                sdl3::GUIDToString(sdl3::JoystickGUIDForID(id)) + ")";
    }
    return text.empty() ? "none" : text;
}

void TakeControllerHotplug(const sdl3::Event& event) {
    const bool added = event.type == sdl3::kEventGamepadAdded;
    const bool removed = event.type == sdl3::kEventGamepadRemoved;
    if (!added && !removed && event.type != sdl3::kEventJoystickAdded) return;
    const std::string name = added || removed ? GamepadName(event.which) : std::string();
    Gamepads::Refresh();
    if (added || removed) Log("controller %s: %s", added ? "connected" : "disconnected", name.c_str());
}

bool ControllerHeld() {
    using K = GamepadKey;
    return Gamepads::Keys().AnyHeld({K::kDpadUp, K::kDpadDown, K::kDpadLeft, K::kDpadRight, K::kFaceDown,
                                     K::kFaceRight, K::kFaceLeft, K::kFaceUp, K::kL1, K::kR1, K::kStart, K::kBack,
                                     K::kLStickUp, K::kLStickDown, K::kLStickLeft, K::kLStickRight});
}

namespace ui {
bool AnyGamepadButtonDown() {
    using K = GamepadKey;
    return Gamepads::Keys().AnyHeld({K::kStart, K::kBack, K::kFaceDown, K::kFaceRight, K::kFaceLeft, K::kFaceUp,
                                     K::kDpadUp, K::kDpadDown, K::kDpadLeft, K::kDpadRight, K::kL1, K::kR1, K::kL3,
                                     K::kR3});
}
}  // namespace ui

}  // namespace launcher
