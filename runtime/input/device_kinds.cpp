/*
 * Keeps each user's last known controller kind and a count of its changes behind one mutex,
 * NoteDeviceKind raising the count and TakeDeviceKindChange lowering it by one a call.
 */
#include "runtime/input/device_kinds.h"

#include <array>
#include <mutex>

#include "runtime/kernel/seam_points.h"

namespace rex::input {
namespace {

constexpr std::uint32_t kUsers = 4;

struct Kinds {
    std::mutex mutex;
    std::array<DeviceKind, kUsers> known{};       // guarded by mutex
    std::array<std::uint32_t, kUsers> pending{};  // guarded by mutex
};

Kinds& TheKinds() {
    static Kinds kinds;
    return kinds;
}

}  // namespace

DeviceKind KindOfJoystickType(SDL_JoystickType type) {
    switch (type) {
        case SDL_JOYSTICK_TYPE_GAMECONTROLLER:
            return DeviceKind::Gamepad;
        case SDL_JOYSTICK_TYPE_GUITAR:
            return DeviceKind::Guitar;
        case SDL_JOYSTICK_TYPE_DRUM_KIT:
            return DeviceKind::DrumKit;
        default:
            return DeviceKind::Other;
    }
}

void NoteDeviceKind(std::uint32_t user, DeviceKind kind) {
    if (user >= kUsers || kind == DeviceKind::None) return;
    Kinds& kinds = TheKinds();
    std::lock_guard lock(kinds.mutex);
    const DeviceKind before = kinds.known[user];
    // Stored before the early return below, so a user's first kind is remembered although it
    // counts nothing. Gamepad, Guitar, Gamepad on one user leaves 2 pending, because each kind is
    // compared with the one just before it and not with what the game last asked.
    kinds.known[user] = kind;
    // The first controller on a user is what the game asks about anyway.
    if (before == DeviceKind::None || before == kind) return;
    ++kinds.pending[user];
    system::seam::JournalFormat("input.kind_change", "{} {} {}", user, static_cast<int>(before), static_cast<int>(kind));
}

bool TakeDeviceKindChange(std::uint32_t user) {
    if (user >= kUsers) return false;
    Kinds& kinds = TheKinds();
    std::lock_guard lock(kinds.mutex);
    if (kinds.pending[user] == 0) return false;
    --kinds.pending[user];
    return true;
}

}  // namespace rex::input
