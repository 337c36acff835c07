// A controller's function reassigned by pressing the new button on that controller, and the events
// a running assignment or calibration keeps from the page.
#include "launcher/controls/assignment_events.h"
#include "launcher/controls/gamepad_section.h"
#include "launcher/controls/remap.h"
#include "launcher/shell/app.h"
#include "platform/sdl3/gamepads.h"

namespace launcher {
namespace {

// A missing gamepad counts as not released, which leaves its triggers unarmed.
bool TriggerReleased(sdl3::Gamepad* gamepad, int axis) {
    return gamepad != nullptr && sdl3::GetGamepadAxis(gamepad, axis) < kTriggerReleased;
}

}  // namespace

// Copies the members into a plain record, lets DecideAssignmentEvent choose, and carries the
// choice out. The result tells whether the event is consumed.
bool ControlsState::HandleAssignmentEvent(App& app, const sdl3::Event& event) {
    AssignmentListening listening;
    listening.calibrating = CalibrationWaits(calibration);
    listening.assigned_control = assigned_control;
    listening.controller = assigned_controller;
    listening.left_trigger_armed = left_trigger_armed;
    listening.right_trigger_armed = right_trigger_armed;
    const AssignmentDecision decision = DecideAssignmentEvent(event, listening);
    using Action = AssignmentDecision::Action;
    switch (decision.action) {
        case Action::kPass: return false;
        case Action::kSwallow: return true;
        case Action::kCancel:
            // Both uses share kCancel; calibration is tested first, in the same order as the
            // decision does it.
            if (listening.calibrating) {
                calibration = CalibrationState::kIdle;
            } else {
                app.CancelAssignment();
            }
            return true;
        // The decision returns this only for a calibration, so no assignment has to end here. The
        // cancelling button is still down, hence the wait for its release.
        case Action::kCancelAndLatch:
            calibration = CalibrationState::kIdle;
            app.WaitForButtonRelease();
            return true;
        case Action::kAssign: AssignInput(app, decision.input); return true;
    }
    return false;
}

bool ControlsState::PadButtonsTaken(const App& app) const {
    return app.WaitingForButtonRelease() || assigned_control >= 0 || CalibrationWaits(calibration);
}

void ControlsState::StartAssignment(App& app, int slot, sdl3::JoystickID id) {
    // Pressing the chip that is already listening just cancels. The comparison comes before the
    // cancel, while the running assignment can still be compared.
    const bool same_chip = assigned_control == slot && assigned_controller == id;
    app.CancelAssignment();
    if (same_chip) return;
    sdl3::Gamepad* gamepad = sdl3::GamepadFromID(id);
    assigned_control = slot;
    assigned_controller = id;
    // A trigger held at 3277 or above at the start is left unarmed, so a pull already under way is
    // not taken as the new input.
    left_trigger_armed = TriggerReleased(gamepad, kGamepadAxisLeftTrigger);
    right_trigger_armed = TriggerReleased(gamepad, kGamepadAxisRightTrigger);
}

void ControlsState::AssignInput(App& app, int input) {
    const int slot = assigned_control;
    const sdl3::JoystickID id = assigned_controller;
    // With no slot in range, nothing is stored, but the assignment still ends below.
    if (slot >= 0 && slot < kRemapSlotCount) {
        OptionValues& values = app.options().values;
        // An empty result leaves the options untouched and unsaved.
        if (std::optional<std::string> remap = AssignRemapInput(values.gamepad_remap, values.gamepad_device_remap,
                                                                GamepadTypeName(sdl3::GamepadTypeForID(id)), DeviceKey(id), slot, input)) {
            values.gamepad_device_remap = std::move(*remap);
            app.SaveOptions();
        }
    }
    app.CancelAssignment();
    // The button just pressed must not also act on the page.
    app.WaitForButtonRelease();
}

}  // namespace launcher
