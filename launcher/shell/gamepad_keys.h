#pragma once
// The keys of the gamepad that drives the launcher's interface, as its events leave them: which are
// held now and which went down since the last frame (a press let go before the frame still counts
// once, so a quick tap is never lost between two frames).
#include <array>
#include <initializer_list>
#include <string>
#include <string_view>

#include "platform/sdl3/events.h"

namespace launcher {

// In Dear ImGui's order of gamepad keys; the sticks count in four directions each.
enum class GamepadKey {
    kStart,
    kBack,
    kFaceLeft,
    kFaceRight,
    kFaceUp,
    kFaceDown,
    kDpadLeft,
    kDpadRight,
    kDpadUp,
    kDpadDown,
    kL1,
    kR1,
    kL2,
    kR2,
    kL3,
    kR3,
    kLStickLeft,
    kLStickRight,
    kLStickUp,
    kLStickDown,
    kCount,
};

// Dear ImGui's name of the key ("GamepadStart", "GamepadFaceDown", "GamepadL1" ...).
std::string_view GamepadKeyName(GamepadKey key);

class GamepadKeys {
public:
    // Takes the events of `gamepad` only (0: none); another gamepad lets go of every key.
    void Follow(sdl3::JoystickID gamepad);
    sdl3::JoystickID Followed() const { return gamepad_; }

    // A button or axis event of the followed gamepad; every other event is left alone.
    void Take(const sdl3::Event& event);
    // The frame has seen the presses: only what is still held stays down.
    void EndFrame();
    // Every key let go, as if nothing had been pressed.
    void ReleaseAll();

    bool Held(GamepadKey key) const { return level_[Index(key)] > kHeldLevel; }
    bool PressedThisFrame(GamepadKey key) const { return pressed_[Index(key)]; }
    // What the frame sees: the key's travel from 0 to 1 (sticks and triggers in between), or 1 for
    // a press already let go.
    float FrameValue(GamepadKey key) const;
    bool AnyHeld(std::initializer_list<GamepadKey> keys) const;
    // The names of the held keys from Start to R3, joined by ", ".
    std::string HeldButtonNames() const;

private:
    // A stick or trigger is held past a tenth of its travel beyond the dead zone.
    static constexpr float kHeldLevel = 0.1f;
    static std::size_t Index(GamepadKey key) { return static_cast<std::size_t>(key); }
    void SetLevel(GamepadKey key, float level);

    sdl3::JoystickID gamepad_ = 0;
    std::array<float, static_cast<std::size_t>(GamepadKey::kCount)> level_{};
    std::array<bool, static_cast<std::size_t>(GamepadKey::kCount)> pressed_{};
};

}  // namespace launcher
