/*
 * Turns the button and axis events of one followed gamepad into a level from 0 to 1 for each key,
 * plus a mark on keys that went down since the last frame. Take() translates an event and hands it
 * to SetLevel(), where presses are detected; the readers then combine levels and marks. A frame
 * takes its events, reads the keys and then calls EndFrame(), which wipes the marks but keeps the
 * levels. Until Follow() has named a gamepad, events are dropped.
 */
#include "launcher/shell/gamepad_keys.h"

#include <algorithm>

namespace launcher {
namespace {

// SDL's button and axis numbers (the same in SDL2 and SDL3).
enum Button { kA = 0, kB = 1, kX = 2, kY = 3, kBack = 4, kStart = 6, kLeftStick = 7, kRightStick = 8,
              kLeftShoulder = 9, kRightShoulder = 10, kDpadUp = 11, kDpadDown = 12, kDpadLeft = 13,
              kDpadRight = 14 };
enum Axis { kLeftX = 0, kLeftY = 1, kTriggerLeft = 4, kTriggerRight = 5 };

constexpr int kStickDeadZone = 8000;

constexpr std::string_view kNames[] = {
    "GamepadStart",     "GamepadBack",      "GamepadFaceLeft",  "GamepadFaceRight",  "GamepadFaceUp",
    "GamepadFaceDown",  "GamepadDpadLeft",  "GamepadDpadRight", "GamepadDpadUp",     "GamepadDpadDown",
    "GamepadL1",        "GamepadR1",        "GamepadL2",        "GamepadR2",         "GamepadL3",
    "GamepadR3",        "GamepadLStickLeft", "GamepadLStickRight", "GamepadLStickUp", "GamepadLStickDown",
};
// GamepadKeyName() indexes this table by the enum value, so the names must keep GamepadKey's order
// as well as its length.
static_assert(std::size(kNames) == static_cast<std::size_t>(GamepadKey::kCount));

bool KeyOfButton(int button, GamepadKey& key) {
    switch (button) {
        case kA: key = GamepadKey::kFaceDown; return true;
        case kB: key = GamepadKey::kFaceRight; return true;
        case kX: key = GamepadKey::kFaceLeft; return true;
        case kY: key = GamepadKey::kFaceUp; return true;
        case kBack: key = GamepadKey::kBack; return true;
        case kStart: key = GamepadKey::kStart; return true;
        case kLeftStick: key = GamepadKey::kL3; return true;
        case kRightStick: key = GamepadKey::kR3; return true;
        case kLeftShoulder: key = GamepadKey::kL1; return true;
        case kRightShoulder: key = GamepadKey::kR1; return true;
        case kDpadUp: key = GamepadKey::kDpadUp; return true;
        case kDpadDown: key = GamepadKey::kDpadDown; return true;
        case kDpadLeft: key = GamepadKey::kDpadLeft; return true;
        case kDpadRight: key = GamepadKey::kDpadRight; return true;
        // A button without a key leaves `key` unset, so callers may read it only after true.
        default: return false;
    }
}

// How far `value` lies from `from` towards `to`, within 0 to 1.
float Travel(int value, int from, int to) {
    // With both ends negative the quotient is still positive: -20384 from -8000 to -32768 is
    // -12384 / -24768 = 0.5. A value on the other side of the dead zone comes out below 0 and is
    // clamped to 0.
    return std::clamp(static_cast<float>(value - from) / static_cast<float>(to - from), 0.0f, 1.0f);
}

}  // namespace

std::string_view GamepadKeyName(GamepadKey key) { return kNames[static_cast<std::size_t>(key)]; }

void GamepadKeys::Follow(sdl3::JoystickID gamepad) {
    if (gamepad == gamepad_) return;
    gamepad_ = gamepad;
    // The old gamepad's release events will be ignored from here on, so keys it still held would
    // otherwise stay down.
    ReleaseAll();
}

void GamepadKeys::ReleaseAll() {
    level_.fill(0);
    pressed_.fill(false);
}

void GamepadKeys::SetLevel(GamepadKey key, float level) {
    const std::size_t i = Index(key);
    // Only crossing the threshold upwards counts as a press: a stick going from 0.3 to 0.6 marks
    // nothing new. Letting go leaves the mark, which is how a quick tap survives until the frame.
    if (level > kHeldLevel && level_[i] <= kHeldLevel) pressed_[i] = true;
    level_[i] = level;
}

void GamepadKeys::Take(const sdl3::Event& event) {
    if (gamepad_ == 0 || event.which != gamepad_) return;
    if (event.type == sdl3::kEventGamepadButtonDown || event.type == sdl3::kEventGamepadButtonUp) {
        GamepadKey key;
        if (KeyOfButton(event.button, key)) SetLevel(key, event.type == sdl3::kEventGamepadButtonDown ? 1.0f : 0.0f);
        return;
    }
    if (event.type != sdl3::kEventGamepadAxisMotion) return;
    const int value = event.axis_value;
    switch (event.axis) {
        case kLeftX:
            // Both directions are set from each event, so a stick flung from left to right lets go
            // of the left key without an event in the middle. Right counts as held from 10477,
            // where 2477 / 24767 just passes 0.1.
            SetLevel(GamepadKey::kLStickLeft, Travel(value, -kStickDeadZone, -32768));
            SetLevel(GamepadKey::kLStickRight, Travel(value, kStickDeadZone, 32767));
            break;
        case kLeftY:
            SetLevel(GamepadKey::kLStickUp, Travel(value, -kStickDeadZone, -32767));
            SetLevel(GamepadKey::kLStickDown, Travel(value, kStickDeadZone, 32767));
            break;
        case kTriggerLeft: SetLevel(GamepadKey::kL2, Travel(value, 0, 32767)); break;
        case kTriggerRight: SetLevel(GamepadKey::kR2, Travel(value, 0, 32767)); break;
        default: break;
    }
}

void GamepadKeys::EndFrame() { pressed_.fill(false); }

float GamepadKeys::FrameValue(GamepadKey key) const {
    // A level of 0.05 is not held and reads as 0, while a tap already let go reads as a full 1.
    if (Held(key)) return level_[Index(key)];
    return PressedThisFrame(key) ? 1.0f : 0.0f;
}

bool GamepadKeys::AnyHeld(std::initializer_list<GamepadKey> keys) const {
    return std::any_of(keys.begin(), keys.end(), [this](GamepadKey key) { return Held(key); });
}

std::string GamepadKeys::HeldButtonNames() const {
    std::string names;
    // Relies on the enum order: the buttons and triggers end at kR3 and the stick directions
    // follow it.
    for (int i = 0; i <= static_cast<int>(GamepadKey::kR3); ++i) {
        if (!Held(static_cast<GamepadKey>(i))) continue;
        if (!names.empty()) names += ", ";
        names += GamepadKeyName(static_cast<GamepadKey>(i));
    }
    return names;
}

}  // namespace launcher
