#pragma once
// The kind of controller each user plays on, kept for the game: it asks a slot for its kind once, so a
// later change (a guitar plugged in where a gamepad was, the keyboard taking over user 0) is counted for
// the game to take and ask again. Process-wide and thread-safe: the input system reports, guest threads take.
#include <SDL2/SDL.h>

#include <cstdint>

namespace rex::input {

enum class DeviceKind : std::uint8_t { None, Gamepad, Guitar, DrumKit, Other };

DeviceKind KindOfJoystickType(SDL_JoystickType type);

// What `user` is played on now; None when nothing is (the last kind stays known, so a controller of the
// same kind coming back is no change). A kind other than the user's last known one counts one change.
void NoteDeviceKind(std::uint32_t user, DeviceKind kind);

// Takes one change counted on `user`: true once per change, false when none is left.
bool TakeDeviceKindChange(std::uint32_t user);

}  // namespace rex::input
