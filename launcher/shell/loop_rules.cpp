/*
 * Pure decisions for the launcher's window and loop: callers pass in sizes, flags and millisecond
 * times, and get back a plan, a yes or no, or a line to log. Most functions keep nothing between
 * calls. The activity filter remembers on which side of its threshold each axis last was. The
 * after-game object stays silent until a game's end is reported to it, which arms one line of each
 * kind.
 */
#include "launcher/shell/loop_rules.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "launcher/shell/log.h"

namespace launcher {

LauncherWindowPlan PlanLauncherWindow(WorkAreaPlace area, float scale, int saved_width, int saved_height,
                                      bool fullscreen_option, bool handheld) {
    // Both must be positive: one stored dimension alone is ignored and the default pair used.
    const bool saved = saved_width > 0 && saved_height > 0;
    const float pixel_width = static_cast<float>(saved ? saved_width : 1280) * scale;
    const float pixel_height = static_cast<float>(saved ? saved_height : 760) * scale;
    // Single precision, as the window's size was always computed.
    const float fit = std::min({1.0f, 0.92f * static_cast<float>(area.width) / pixel_width,
                                0.92f * static_cast<float>(area.height) / pixel_height});
    LauncherWindowPlan plan;
    // One factor for both sides keeps the proportions. At scale 1 a 1366 x 768 area gives 0.9297
    // by height, so 1280 x 760 becomes 1189 x 706.
    plan.width = static_cast<int>(pixel_width * fit);
    plan.height = static_cast<int>(pixel_height * fit);
    const int minimum_width = static_cast<int>(1000 * scale);
    const int minimum_height = static_cast<int>(600 * scale);
    plan.minimum_width = std::min(area.width, minimum_width);
    plan.minimum_height = std::min(area.height, minimum_height);
    plan.width = std::max(plan.width, plan.minimum_width);
    plan.height = std::max(plan.height, plan.minimum_height);
    plan.x = area.left + (area.width - plan.width) / 2;
    plan.y = area.top + (area.height - plan.height) / 2;
    // Compares the uncapped minimum, since the capped one can never exceed the area.
    plan.fullscreen = fullscreen_option || handheld || area.width < minimum_width || area.height < minimum_height;
    return plan;
}

StoredUiSize UiSizeToStore(StoredUiSize stored, int pixel_width, int pixel_height, float scale, bool plain_window) {
    if (!plain_window || scale <= 0) return stored;
    // Rounding undoes the plan's truncation, so the size does not shrink with each run: 1001 at
    // scale 1.25 opens as 1251, and 1251 / 1.25 = 1000.8 is stored as 1001.
    return {static_cast<int>(std::lround(pixel_width / scale)), static_cast<int>(std::lround(pixel_height / scale))};
}

float UiScaleFor(int pixel_width, int pixel_height) {
    // In fortieths directly, so that a size on a half step is exact before it is rounded.
    const double fortieths = std::min(pixel_width * 40.0 / 1200, pixel_height * 40.0 / 760);
    // 1920 x 1080 gives 64 and 56.84 fortieths; the smaller rounds to 57, a scale of 1.425.
    return static_cast<float>(std::clamp(std::round(fortieths) / 40, 0.5, 4.0));
}

bool ActivityFilter::Counts(Kind kind, std::uint32_t device, int axis, int value) {
    switch (kind) {
        case Kind::kOther: return true;
        case Kind::kNeverActive: return false;
        case Kind::kJoystickAxis:
        case Kind::kGamepadAxis: break;
    }
    // The low seven bits hold the axis and the eighth tells joystick from gamepad, so the two
    // kinds of report for one device never share a state.
    const std::uint64_t key =
        std::uint64_t{device} * 256 + static_cast<std::uint64_t>(axis & 0x7F) + (kind == Kind::kJoystickAxis ? 128 : 0);
    const bool beyond = std::abs(value) > 8000;
    // An unseen axis starts as not beyond: the values 0, 9000, 12000, 7000 count as no, yes, no,
    // yes.
    bool& state = beyond_[key];
    const bool changed = state != beyond;
    state = beyond;
    return changed;
}

bool ShouldSleep(int idle_iterations, bool busy, bool controller_held) {
    return idle_iterations > 30 && !busy && !controller_held;
}

FrameDecision DecideFrame(bool activity, bool waited, std::uint64_t now_ms, std::uint64_t last_draw_ms, bool minimised) {
    // Tested before the minimised case, so an idle minimised window skips too until 250 ms have
    // passed.
    if (!activity && waited && now_ms - last_draw_ms < 250) return FrameDecision::kSkip;
    if (minimised) return FrameDecision::kMinimised;
    return FrameDecision::kDraw;
}

bool IsFullscreenSwitch(bool is_f11, bool is_return, bool alt_held, bool repeat, bool capturing_input) {
    return !repeat && !capturing_input && (is_f11 || (is_return && alt_held));
}

int ChooseStartDisplay(const std::optional<WorkAreaPlace>& active_window, int pointer_x, int pointer_y,
                       const std::vector<WorkAreaPlace>& displays) {
    if (active_window) {
        int best = -1;
        long long best_area = 0;
        for (std::size_t i = 0; i < displays.size(); ++i) {
            const WorkAreaPlace& d = displays[i];
            const WorkAreaPlace& w = *active_window;
            const long long width = std::min(d.left + d.width, w.left + w.width) - std::max(d.left, w.left);
            const long long height = std::min(d.top + d.height, w.top + w.height) - std::max(d.top, w.top);
            // Both sides are tested because two negative overlaps would multiply to a positive
            // area. On a tie the earlier display stays.
            if (width > 0 && height > 0 && width * height > best_area) {
                best_area = width * height;
                best = static_cast<int>(i);
            }
        }
        if (best >= 0) return best;
    }
    for (std::size_t i = 0; i < displays.size(); ++i) {
        const WorkAreaPlace& d = displays[i];
        // Right and bottom edges are exclusive, so a pointer on a shared border belongs to one
        // display only.
        if (pointer_x >= d.left && pointer_x < d.left + d.width && pointer_y >= d.top && pointer_y < d.top + d.height) {
            return static_cast<int>(i);
        }
    }
    // Also the answer for an empty list, so the index may not be valid there.
    return 0;
}

void AfterGame::GameEnded(std::uint64_t now_ms) {
    ended_ms_ = now_ms;
    first_input_pending_ = true;
    held_line_pending_ = true;
}

std::optional<std::string> AfterGame::FirstInput(Input input, std::uint64_t now_ms, bool keyboard_focus) {
    if (!first_input_pending_) return std::nullopt;
    first_input_pending_ = false;
    // Indexed by the Input value, so the order must match that enum.
    static constexpr const char* kInputs[] = {"a key", "a mouse button", "the mouse wheel", "a controller button"};
    return Format("first input after the game, %.1f s after it: %s, the window %s",
                  static_cast<double>(now_ms - ended_ms_) / 1000.0, kInputs[static_cast<int>(input)],
                  keyboard_focus ? "with the keyboard focus" : "without the keyboard focus");
}

std::optional<std::string> AfterGame::StillHeld(bool navigation_allowed, std::string_view held_button_names,
                                                std::uint64_t now_ms) {
    // These returns leave the flag set, so a later call can still give the line; at exactly 3000
    // ms it is still too early.
    if (navigation_allowed || !held_line_pending_ || held_button_names.empty() || now_ms - ended_ms_ <= 3000) {
        return std::nullopt;
    }
    held_line_pending_ = false;
    return "the controller does not navigate yet: " + std::string(held_button_names) + " held";
}

}  // namespace launcher
