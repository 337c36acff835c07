#pragma once
// What a running controller assignment or calibration does with an SDL event: the decision alone,
// so that every event kind can be checked without a window; the App carries it out.
#include "platform/sdl3/events.h"

namespace launcher {

// Input codes of an assignment: gamepad buttons by SDL's number, and the two triggers.
inline constexpr int kAssignLeftTrigger = 32;
inline constexpr int kAssignRightTrigger = 33;
// A trigger counts as released below this and as pulled from this on (a tenth and nine tenths).
inline constexpr int kTriggerReleased = 3277;
inline constexpr int kTriggerPulled = 29492;
inline constexpr int kGamepadAxisLeftTrigger = 4;
inline constexpr int kGamepadAxisRightTrigger = 5;

struct AssignmentListening {
    bool calibrating = false;       // a calibration waits for the held or released position
    int assigned_control = -1;      // -1: no assignment runs
    sdl3::JoystickID controller = 0;
    bool left_trigger_armed = false;
    bool right_trigger_armed = false;
};

struct AssignmentDecision {
    enum class Action {
        kPass,               // not consumed
        kSwallow,            // consumed, nothing else
        kCancel,             // consumed; the assignment or calibration ends
        kCancelAndLatch,     // consumed; the calibration ends and the page ignores the held button
        kAssign,             // consumed; `input` is assigned
    } action = Action::kPass;
    int input = -1;
};

AssignmentDecision DecideAssignmentEvent(const sdl3::Event& event, const AssignmentListening& listening);

}  // namespace launcher
