/*
 * Works out a delayed strum from timestamps alone, so that frets pressed close together strum
 * once. Press opens or joins a chord, Read reports the strum and ends it, and TapSourceButtons
 * turns fret names into button bits.
 */
#include "runtime/input/tap_strum.h"

#include "keys/keybind_value.h"
#include "runtime/input/x_input.h"

namespace rex::input {

// With a window of 30, a press at 0 opens a chord, one at 20 joins it and one at 30 opens the
// next.
void TapStrum::Press(std::int64_t now, std::int64_t window) {
    if (chord_ && now - chord_start_ < window) return;  // joins the chord
    chord_ = true;
    chord_start_ = now;
    read_ = false;
}

bool TapStrum::Read(std::int64_t now, std::int64_t window) {
    if (!chord_) return false;
    const std::int64_t age = now - chord_start_;
    if (age < window) return false;
    // With a window of 30 and a press at 0, reads are true from 30 and end at 60; if the first
    // read comes at 75, it is still true and the next is false.
    if (age >= 2 * window && read_) {
        chord_ = false;
        return false;
    }
    read_ = true;
    return true;
}

std::uint16_t TapSourceButtons(std::string_view sources) {
    struct Source {
        std::string_view name;
        std::uint16_t bit;
    };
    constexpr Source kSources[] = {{"a", kButtonA},  {"b", kButtonB},   {"x", kButtonX},
                                   {"y", kButtonY},  {"lb", kButtonLeftShoulder}, {"rb", kButtonRightShoulder}};
    std::uint16_t buttons = 0;
    for (const std::string& name : launcher::SplitKeybind(sources)) {
        for (const Source& source : kSources) {
            if (name == source.name) buttons |= source.bit;
        }
    }
    return buttons;
}

}  // namespace rex::input
