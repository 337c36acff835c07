#pragma once
// A controller's state in the console's layout and byte order: the words are big-endian in memory, as
// the guest reads them.
#include <cstdint>

namespace rex::input {

// A big-endian scalar stored as the guest sees it.
template <typename T>
struct be {
    T raw = 0;  // the bytes in guest order
    T get() const { return Swap(raw); }
    void set(T value) { raw = Swap(value); }
    static T Swap(T value) {
        if constexpr (sizeof(T) == 2) return T(__builtin_bswap16(std::uint16_t(value)));
        else return T(__builtin_bswap32(std::uint32_t(value)));
    }
};

struct X_INPUT_GAMEPAD {
    be<std::uint16_t> buttons;
    std::uint8_t left_trigger = 0;
    std::uint8_t right_trigger = 0;
    be<std::int16_t> thumb_lx;
    be<std::int16_t> thumb_ly;
    be<std::int16_t> thumb_rx;
    be<std::int16_t> thumb_ry;
};
static_assert(sizeof(X_INPUT_GAMEPAD) == 12);

struct X_INPUT_STATE {
    be<std::uint32_t> packet_number;
    X_INPUT_GAMEPAD gamepad;
};
static_assert(sizeof(X_INPUT_STATE) == 16);

// Button bits of X_INPUT_GAMEPAD::buttons.
enum : std::uint16_t {
    kButtonDpadUp = 0x0001,
    kButtonDpadDown = 0x0002,
    kButtonDpadLeft = 0x0004,
    kButtonDpadRight = 0x0008,
    kButtonStart = 0x0010,
    kButtonBack = 0x0020,
    kButtonLeftThumb = 0x0040,
    kButtonRightThumb = 0x0080,
    kButtonLeftShoulder = 0x0100,
    kButtonRightShoulder = 0x0200,
    kButtonGuide = 0x0400,
    kButtonA = 0x1000,
    kButtonB = 0x2000,
    kButtonX = 0x4000,
    kButtonY = 0x8000,
};

}  // namespace rex::input
