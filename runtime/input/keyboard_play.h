#pragma once
// Keyboard play: with `mnk_mode`, the keys and mouse buttons of the attached window play user 0's
// controller by the `keybind_*` values, and frets strum as they are pressed while the tap gate is open
// (also a controller's own frets, by `gamepad_tap_*`).
#include <array>
#include <bitset>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "runtime/input/tap_strum.h"
#include "runtime/input/x_input.h"

namespace rex::input {

class KeyboardPlay {
public:
    static constexpr std::uint32_t kUserCount = 4;
    static constexpr std::size_t kControlCount = 24;

    // The window's events, on the UI thread. KeyDown answers true when the key plays a control while
    // `mnk_mode` is on: it is then for nothing else (no key bind).
    bool KeyDown(std::uint32_t scancode);
    void KeyUp(std::uint32_t scancode);
    void MouseButton(int button, bool down);  // SDL's numbers: 1 left, 2 middle, 3 right
    // Every key and button up, as when the window loses the focus.
    void ReleaseAll();

    // The game's read of `user`, on any thread: adds the keyboard (user 0, `mnk_mode` on) and the taps to
    // `state`, whose status so far is `status`; answers the read's status.
    std::uint32_t AddTo(std::uint32_t user, std::uint32_t status, X_INPUT_STATE& state);

private:
    // One alternative of a value: a key, one of a pair of keys, or a mouse button, and the modifiers.
    struct Alternative {
        std::uint32_t scancode = 0;  // 0: none
        std::uint32_t other_side = 0;  // the second key of a modifier on either side
        int mouse_button = 0;
        std::uint32_t modifiers = 0;  // launcher::KeyModifier bits that must be held
        std::uint32_t own_modifier = 0;  // the bit of a modifier key itself, which it need not exclude
    };
    struct Tap {
        TapStrum strum;
        std::uint16_t held = 0;  // a controller's source frets at its last read
    };

    void RefreshBindings();  // with mutex_ held
    std::uint32_t HeldModifiers() const;
    bool Down(const Alternative& alternative, std::uint32_t held_modifiers) const;
    void Update(std::int64_t now);  // with mutex_ held: the pad from the keys, and fret presses to taps

    std::mutex mutex_;  // guards everything below: UI-thread events against the game's reads
    std::bitset<512> keys_;
    std::uint8_t mouse_buttons_ = 0;  // bit n: SDL button n held
    std::array<std::string, kControlCount> texts_;  // the values the bindings were made from
    std::array<std::vector<Alternative>, kControlCount> bindings_;
    bool bindings_made_ = false;
    X_INPUT_GAMEPAD keyboard_pad_{};
    Tap keyboard_tap_;
    std::array<Tap, kUserCount> pad_taps_{};
    std::array<X_INPUT_GAMEPAD, kUserCount> last_pads_{};
    std::array<std::uint32_t, kUserCount> packet_numbers_{};
};

}  // namespace rex::input
