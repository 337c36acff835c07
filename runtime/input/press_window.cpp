#include "runtime/input/press_window.h"

#include <mutex>

#include "runtime/kernel/seam_points.h"

namespace rex::input {
namespace {

// The window as the game set it; every input system's watch follows it.
struct Window {
    std::mutex mutex;
    bool open = false;           // guarded by mutex
    bool decided = false;        // guarded by mutex: this opening's press was seen
    std::uint64_t opening = 0;   // guarded by mutex: counts the openings
};

Window& TheWindow() {
    static Window window;
    return window;
}

}  // namespace

void SetPrimaryPressWindow(bool open) {
    Window& window = TheWindow();
    {
        std::lock_guard lock(window.mutex);
        if (open && !window.open) {
            ++window.opening;
            window.decided = false;
        }
        window.open = open;
    }
    system::seam::JournalFormat("input.press_window", "{}", open ? "open" : "closed");
}

bool PressWindowWatch::Waiting() const {
    Window& window = TheWindow();
    std::lock_guard lock(window.mutex);
    return window.open && !window.decided;
}

std::optional<std::uint32_t> PressWindowWatch::Look(const Buttons& buttons) {
    Window& window = TheWindow();
    std::lock_guard lock(window.mutex);
    if (!window.open || window.decided) return std::nullopt;
    if (seen_opening_ != window.opening) {
        seen_opening_ = window.opening;
        held_ = buttons;
        return std::nullopt;
    }
    for (std::uint32_t user = 0; user < kUsers; ++user) {
        held_[user] &= buttons[user];
        if ((buttons[user] & ~held_[user]) == 0) continue;
        window.decided = true;
        return user;
    }
    return std::nullopt;
}

void PressWindowWatch::Connected(std::uint32_t user, std::uint16_t buttons) {
    if (user < kUsers) held_[user] = buttons;
}

}  // namespace rex::input
