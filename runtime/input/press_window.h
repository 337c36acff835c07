#pragma once
// The primary press window: while it is open, the first controller on which a button goes down that it
// did not hold when the window opened becomes user 0, exchanging places with the controller that had
// user 0. Closing keeps the assignment. The game's fix opens it from a guest thread; the input system
// looks for the press at its reads.
#include <array>
#include <cstdint>
#include <optional>

namespace rex::input {

// Any thread.
void SetPrimaryPressWindow(bool open);

// One input system's view of the window, used under that system's controllers lock.
class PressWindowWatch {
public:
    static constexpr std::uint32_t kUsers = 4;
    using Buttons = std::array<std::uint16_t, kUsers>;

    // Whether the window is open and still waiting for its press; the buttons need reading only then.
    bool Waiting() const;
    // With every user's buttons now: the user whose controller pressed first, once per opening. The first
    // look after an opening only notes what is held. A released button that goes down again counts.
    std::optional<std::uint32_t> Look(const Buttons& buttons);
    // A controller that connects while the window waits: what it holds does not count.
    void Connected(std::uint32_t user, std::uint16_t buttons);

private:
    std::uint64_t seen_opening_ = 0;  // the opening the held buttons belong to; 0: none yet
    Buttons held_{};
};

}  // namespace rex::input
