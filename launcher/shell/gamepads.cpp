/*
 * Keeps the set of open gamepads in step with what SDL lists and picks the one that drives the
 * interface. A hotplug event leads to Refresh(), which first supplies missing or corrected
 * mappings, then opens, keeps or closes handles and settles the UI gamepad. The handles, the UI
 * gamepad's id and its keys share one static state, and the held-key queries at the end read those
 * keys. CloseAll() must be called to release the handles, as the state holds plain pointers.
 */
#include "launcher/shell/gamepads.h"

#include <SDL2/SDL_gamecontroller.h>

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "launcher/shell/log.h"
#include "platform/sdl3/init.h"

namespace launcher {
namespace {

// `ui_id` is 0 or the id of an entry in `open`, and `keys` follows that same id; whoever changes
// one has to change the other.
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
        // Without an open handle, or when the handle gives no name, the lookup by id below is
        // used, then "?".
        if (const char* name = SDL_GameControllerName(it->second)) return name;
    }
    return sdl3::GamepadNameForID(id).value_or("?");
}

constexpr std::uint16_t kGuitarVendor = 0x12BA;
constexpr std::uint16_t kGuitarProduct = 0x0100;
constexpr std::string_view kGuitarMapping =
    "PS3 Riffline guitar,a:b1,b:b2,back:b8,dpdown:h0.4,dpleft:h0.8,dpright:h0.2,dpup:h0.1,guide:b12,"
    "leftshoulder:b4,leftstick:b10,leftx:a0,lefty:a1,rightshoulder:b5,rightstick:b11,rightx:a2,righty:a3,"
    "start:b9,x:b3,y:b0,";

// SDL's gamepad layout by button and axis number, behind the GUID and the name.
constexpr std::string_view kInstrumentMapping =
    "a:b0,b:b1,x:b2,y:b3,back:b4,guide:b5,start:b6,leftstick:b7,rightstick:b8,leftshoulder:b9,rightshoulder:b10,"
    "dpup:b11,dpdown:b12,dpleft:b13,dpright:b14,leftx:a0,lefty:a1,rightx:a2,righty:a3,lefttrigger:a4,"
    "righttrigger:a5,";

// The mapping with x on button 3 and y on button 2; none when it does not hold both of SDL's tokens.
std::optional<std::string> SwappedFrets(std::string mapping) {
    // The commas on both sides keep "x" from matching inside "leftx" or "rightx". Neighbouring
    // tokens may share a comma, as in ",x:b2,y:b3,", because each is searched for separately.
    const std::size_t x = mapping.find(",x:b2,");
    const std::size_t y = mapping.find(",y:b3,");
    if (mapping.size() <= 5 || x == std::string::npos || y == std::string::npos) return std::nullopt;
    // Offset 4 is the digit in ",x:b2,". Afterwards neither token is found any more, so a second
    // pass returns nullopt instead of swapping back.
    mapping[x + 4] = '3';
    mapping[y + 4] = '2';
    return mapping;
}

}  // namespace

bool IsPs3Guitar(sdl3::JoystickID id) {
    return sdl3::JoystickVendorForID(id) == kGuitarVendor && sdl3::JoystickProductForID(id) == kGuitarProduct;
}

std::string JoystickGuidString(sdl3::JoystickID id) { return sdl3::GUIDToString(sdl3::JoystickGUIDForID(id)); }

void AddGuitarMapping() {
    for (const sdl3::JoystickID id : sdl3::GetJoysticks()) {
        if (!IsPs3Guitar(id)) continue;
        std::optional<std::string> mapping;
        if (const std::optional<std::string> current = sdl3::GamepadMappingForID(id)) {
            mapping = SwappedFrets(*current);
        } else {
            // SDL matches a mapping to a device by its leading GUID; the constant begins with the
            // name field.
            mapping = JoystickGuidString(id) + "," + std::string(kGuitarMapping);
        }
        // The current mapping had nothing to swap, so it is neither set nor logged again.
        if (!mapping) continue;
        if (sdl3::SetGamepadMapping(id, *mapping)) {
            Log("a PS3 Riffline guitar: yellow and blue put right");
        } else {
            Log("a PS3 Riffline guitar's mapping failed: %s", sdl3::GetError().c_str());
        }
    }
}

void AddInstrumentMappings() {
    for (const sdl3::JoystickID id : sdl3::GetJoysticks()) {
        const int type = sdl3::JoystickTypeForID(id);
        // Devices that already count as gamepads are passed over, so a mapping SDL knows is not
        // overwritten and later refreshes do not repeat the work.
        if ((type != sdl3::kJoystickTypeGuitar && type != sdl3::kJoystickTypeDrumKit) || IsPs3Guitar(id) ||
            sdl3::IsGamepad(id)) {
            continue;
        }
        // A comma would end the name field of the mapping.
        std::string name = sdl3::JoystickNameForID(id).value_or("");
        std::replace(name.begin(), name.end(), ',', ' ');
        // The name field must not be left empty, so a nameless device is called "guitar" or "drum
        // kit".
        if (name.empty()) name = KindText(type);
        const std::string mapping = JoystickGuidString(id) + "," + name + "," + std::string(kInstrumentMapping);
        if (sdl3::SetGamepadMapping(id, mapping)) {
            Log("a %s without a gamepad mapping: mapped as a gamepad", KindText(type).c_str());
        } else {
            Log("a %s's mapping failed: %s", KindText(type).c_str(), sdl3::GetError().c_str());
        }
    }
}

void Gamepads::Refresh() {
    // Both mapping steps come before GetGamepads(), which lists only devices that have a mapping;
    // an instrument mapped here can be opened in the same refresh.
    AddGuitarMapping();
    AddInstrumentMappings();
    State& state = TheState();
    const std::vector<sdl3::JoystickID> ids = sdl3::GetGamepads();
    std::map<sdl3::JoystickID, sdl3::Gamepad*> opened;
    for (const sdl3::JoystickID id : ids) {
        if (const auto it = state.open.find(id); it != state.open.end()) {
            // Moving the map node takes the handle out of `state.open` without reopening it. What
            // is left there after the loop belongs to gamepads no longer listed.
            opened.insert(state.open.extract(it));
        } else if (sdl3::Gamepad* gamepad = sdl3::OpenGamepad(id)) {
            opened.emplace(id, gamepad);
        } else {
            Log("a controller did not open: %s", sdl3::GetError().c_str());
        }
    }
    // Id 0 is never among the opened ones, so a launcher without a UI gamepad looks for one at
    // each refresh. While the current one stays open, its held keys are untouched.
    if (!opened.contains(state.ui_id)) {
        // Only the first listed id is considered: with ids 3 and 5, the choice is 3 if it opened
        // and 0 if it did not.
        state.ui_id = !ids.empty() && opened.contains(ids.front()) ? ids.front() : 0;
        state.keys.Follow(state.ui_id);
    }
    // Has to run before the assignment below, which drops the last pointers to these handles.
    for (const auto& [id, gamepad] : state.open) sdl3::CloseGamepad(gamepad);
    state.open = std::move(opened);
}

void Gamepads::CloseAll() {
    State& state = TheState();
    state.ui_id = 0;
    // Following 0 also lets go of every key, so nothing reads as held once the handles are closed.
    state.keys.Follow(0);
    for (const auto& [id, gamepad] : state.open) sdl3::CloseGamepad(gamepad);
    state.open.clear();
}

sdl3::JoystickID Gamepads::UiGamepad() { return TheState().ui_id; }

void Gamepads::SetUiGamepad(sdl3::JoystickID id) {
    State& state = TheState();
    // Refusing ids that are not open keeps `ui_id` valid. For a press on another gamepad to count
    // as a key, this call has to come before Keys().Take(), which ignores gamepads it does not
    // follow.
    if (state.ui_id == id || !state.open.contains(id)) return;
    state.ui_id = id;
    state.keys.Follow(id);
}

GamepadKeys& Gamepads::Keys() { return TheState().keys; }

std::string LogControllers() {
    std::string text;
    int number = 0;
    for (const sdl3::JoystickID id : sdl3::GetJoysticks()) {
        // Four upper-case hexadecimal digits each, as in "12BA:0100".
        const std::string ids = Format("%04X:%04X", sdl3::JoystickVendorForID(id), sdl3::JoystickProductForID(id));
        if (!text.empty()) text += ", ";
        text += std::to_string(++number) + ". " + sdl3::JoystickNameForID(id).value_or("?") + " (" + MappingText(id) +
                ", " + KindText(sdl3::JoystickTypeForID(id)) + ", " + ids + ", " +
                JoystickGuidString(id) + ")";
    }
    return text.empty() ? "none" : text;
}

void TakeControllerHotplug(const sdl3::Event& event) {
    const bool added = event.type == sdl3::kEventGamepadAdded;
    const bool removed = event.type == sdl3::kEventGamepadRemoved;
    // A joystick's arrival matters as well, since an instrument without a mapping does not arrive
    // as a gamepad; Refresh() may turn it into one.
    if (!added && !removed && event.type != sdl3::kEventJoystickAdded) return;
    // Read before Refresh(), which closes the handle of a gamepad that has left and with it the
    // source of its name.
    const std::string name = added || removed ? GamepadName(event.which) : std::string();
    Gamepads::Refresh();
    if (added || removed) Log("controller %s: %s", added ? "connected" : "disconnected", name.c_str());
}

bool ControllerHeld() {
    using K = GamepadKey;
    // Left stick directions count here but not in AnyGamepadButtonDown(), which takes the stick
    // presses instead; neither looks at the triggers.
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
