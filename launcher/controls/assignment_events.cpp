/*
 * Maps one event and the current listening state to an action, without changing anything. A
 * waiting calibration takes precedence over an assignment, and with neither running every event
 * passes. Cancel gestures are tested before the quiet inputs, because Escape is a key press as
 * well and would otherwise just be swallowed.
 */
#include "launcher/controls/assignment_events.h"

namespace launcher {
namespace {

constexpr int kEscapeScancode = 41;
constexpr int kGamepadButtonEast = 1;

using Action = AssignmentDecision::Action;

bool IsCancelGesture(const sdl3::Event& event) {
    return (event.type == sdl3::kEventKeyDown && event.scancode == kEscapeScancode) ||
           event.type == sdl3::kEventMouseButtonDown;
}

// Keys, text and releases the page must not see while an input is awaited.
bool IsQuietInput(std::uint32_t type) {
    return type == sdl3::kEventKeyDown || type == sdl3::kEventKeyUp || type == sdl3::kEventTextInput ||
           type == sdl3::kEventMouseButtonUp || type == sdl3::kEventGamepadButtonUp;
}

}  // namespace

AssignmentDecision DecideAssignmentEvent(const sdl3::Event& event, const AssignmentListening& listening) {
    if (listening.calibrating) {
        if (IsCancelGesture(event)) return {Action::kCancel};
        if (event.type == sdl3::kEventGamepadButtonDown) {
            // East ends the calibration; the other buttons are kept from the page without ending
            // it.
            return {event.button == kGamepadButtonEast ? Action::kCancelAndLatch : Action::kSwallow};
        }
        return {IsQuietInput(event.type) ? Action::kSwallow : Action::kPass};
    }
    if (listening.assigned_control < 0) return {Action::kPass};
    if (IsCancelGesture(event)) return {Action::kCancel};
    if (event.type == sdl3::kEventGamepadButtonDown) {
        // Another controller's button neither assigns nor reaches the page.
        if (event.which != listening.controller) return {Action::kSwallow};
        return {Action::kAssign, event.button};
    }
    if (event.type == sdl3::kEventGamepadAxisMotion) {
        // An armed left trigger at 29492 gives input 32; at 29491 the motion is only swallowed.
        // Stick motion ends up swallowed too, whereas during a calibration axis motion passes.
        if (event.which == listening.controller && event.axis_value >= kTriggerPulled) {
            if (event.axis == kGamepadAxisLeftTrigger && listening.left_trigger_armed) {
                return {Action::kAssign, kAssignLeftTrigger};
            }
            if (event.axis == kGamepadAxisRightTrigger && listening.right_trigger_armed) {
                return {Action::kAssign, kAssignRightTrigger};
            }
        }
        return {Action::kSwallow};
    }
    return {IsQuietInput(event.type) ? Action::kSwallow : Action::kPass};
}

}  // namespace launcher
