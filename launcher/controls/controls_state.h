#pragma once
// The App's records of what the Controls page owns: here at the least the shell reads and resets
// (the key capture, the controller assignment, the calibration, the notice, the panel's focus request
// and the microphone's level meter); the Controls page's issues complete them.
#include <bitset>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace launcher {

struct KeyCapture {
    int control = -1;  // the captured control's index; -1 none
    int slot = 0;
    int held_modifier_kinds = 0;
    bool lone_modifier = false;
    int first_modifier_scancode = 0;
};

// The whammy and tilt calibration: 0 idle, 1 waiting for the held position, 2 for the released one,
// 3 done, 4 failed.
enum class CalibrationState : int { kIdle = 0, kWaitHeld = 1, kWaitReleased = 2, kDone = 3, kFailed = 4 };

// The level meter of the chosen microphone, open while the Controls page shows it.
struct MicrophoneMeter {
    bool stream_open = false;
    int updated_frame = -1;  // Dear ImGui's frame count of its last update
};

struct ControlsState {
    KeyCapture capture;
    int assigned_control = -1;  // the control being assigned on a controller; -1 none
    CalibrationState calibration = CalibrationState::kIdle;
    std::string notice;
    std::int64_t notice_until_ns = 0;  // steady clock
    bool panel_focus_request = false;
    // The mapping panel's focusable rows (first and second item, 0 for none) and its first item, filled
    // while it draws.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> panel_rows;
    std::uint32_t panel_first_item = 0;
    // A capture took a mouse press: Dear ImGui's backend still sees the button through SDL's polled
    // state, so the section ignores mouse presses until every button is up again.
    bool mouse_taken = false;
    // The keys whose press a capture took, by scancode: only their release is taken too, so that the
    // interface never misses the release of a key it saw go down (the Return that started a capture).
    std::bitset<512> keys_taken;
    MicrophoneMeter meter;
};

// Ends a key capture, a controller assignment and a calibration that waits for an input; a finished
// or failed calibration keeps its state.
inline void ResetAssignment(ControlsState& controls) {
    controls.capture.control = -1;
    controls.capture.held_modifier_kinds = 0;
    controls.capture.lone_modifier = false;
    controls.capture.first_modifier_scancode = 0;
    controls.assigned_control = -1;
    if (controls.calibration == CalibrationState::kWaitHeld || controls.calibration == CalibrationState::kWaitReleased) {
        controls.calibration = CalibrationState::kIdle;
    }
}

}  // namespace launcher
