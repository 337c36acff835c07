#pragma once
// Frets that strum as they are pressed: the first press starts a chord, presses within the window join
// it, and the strum then reads pressed for one window's length and until the game has read it once.
#include <cstdint>
#include <string_view>

namespace rex::input {

class TapStrum {
public:
    // A source fret went down at `now` (nanoseconds); `window` > 0.
    void Press(std::int64_t now, std::int64_t window);
    // Whether the strum reads pressed at `now`; a true answer counts as the game's read.
    bool Read(std::int64_t now, std::int64_t window);
    void Reset() { *this = TapStrum{}; }

private:
    bool chord_ = false;
    std::int64_t chord_start_ = 0;
    bool read_ = false;  // the game has seen this strum pressed
};

// The button bits of a sources text ("a,b,y,x,lb"); names it does not know add nothing.
std::uint16_t TapSourceButtons(std::string_view sources);

}  // namespace rex::input
