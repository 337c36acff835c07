#pragma once
// The rules of the launcher's window and main loop that do not need a window: where the window
// goes, the UI scale, what counts as input activity, and when an iteration sleeps or draws.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace launcher {

struct WorkAreaPlace {
    int left = 0;
    int top = 0;
    int width = 0;
    int height = 0;
};

struct LauncherWindowPlan {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    int minimum_width = 0;
    int minimum_height = 0;
    bool fullscreen = false;
};

// The window at start: the saved size (or 1280 x 760) scaled by dpi / 96, shrunk to 92 % of the work
// area, raised to the 1000 x 600 minimum (never above the work area), centred; fullscreen when asked,
// on a handheld, or when the work area is smaller than the minimum window.
LauncherWindowPlan PlanLauncherWindow(WorkAreaPlace area, float scale, int saved_width, int saved_height,
                                      bool fullscreen_option, bool handheld);

// The sizes stored when closing: the pixel size over the start-up scale, only for a plain window.
struct StoredUiSize {
    int width = 0;
    int height = 0;
};
StoredUiSize UiSizeToStore(StoredUiSize stored, int pixel_width, int pixel_height, float scale, bool plain_window);

// min(w / 1200, h / 760) in steps of 1/40 (halves away from zero), within 0.5 to 4.
float UiScaleFor(int pixel_width, int pixel_height);

// Which events wake the loop: sensors, touchpads and batteries never; stick motion only when it
// crosses +-8000, so a resting stick's noise does not keep the launcher drawing.
class ActivityFilter {
public:
    enum class Kind { kOther, kNeverActive, kJoystickAxis, kGamepadAxis };
    bool Counts(Kind kind, std::uint32_t device, int axis, int value);

private:
    std::map<std::uint64_t, bool> beyond_;  // device x 256 + axis (+128 for joystick axes)
};

// Whether an iteration sleeps on the event queue before taking its events.
bool ShouldSleep(int idle_iterations, bool busy, bool controller_held);

enum class FrameDecision { kDraw, kSkip, kMinimised };
// Whether an iteration draws: an idle iteration that slept draws at most every 250 ms; a minimised
// window waits 100 ms and draws nothing.
FrameDecision DecideFrame(bool activity, bool waited, std::uint64_t now_ms, std::uint64_t last_draw_ms, bool minimised);

// Whether a key press switches fullscreen: F11, or Return with Alt held, not a repeat, and nothing
// waits for an input.
bool IsFullscreenSwitch(bool is_f11, bool is_return, bool alt_held, bool repeat, bool capturing_input);

// The display the window opens on: the one that holds most of the active window, else the one under
// the pointer, else the first (the primary). `displays` are the displays' bounds in SDL's order.
int ChooseStartDisplay(const std::optional<WorkAreaPlace>& active_window, int pointer_x, int pointer_y,
                       const std::vector<WorkAreaPlace>& displays);

// The two lines about the moments after a game: the first input the player gives, and a controller
// button still held while gamepad navigation waits for its release.
class AfterGame {
public:
    enum class Input { kKey, kMouseButton, kMouseWheel, kControllerButton };

    void GameEnded(std::uint64_t now_ms);
    // "first input after the game, <s> s after it: <input>, the window with(out) the keyboard focus",
    // for the first input after each game only.
    std::optional<std::string> FirstInput(Input input, std::uint64_t now_ms, bool keyboard_focus);
    // "the controller does not navigate yet: <names> held", once per game, when navigation is still
    // held back more than 3000 ms after the game ended and a button is held.
    std::optional<std::string> StillHeld(bool navigation_allowed, std::string_view held_button_names,
                                         std::uint64_t now_ms);

private:
    std::uint64_t ended_ms_ = 0;
    bool first_input_pending_ = false;
    bool held_line_pending_ = false;
};

}  // namespace launcher
