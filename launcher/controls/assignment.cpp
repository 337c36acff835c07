// A controller's function reassigned by pressing the new button on that controller, and the events
// a running assignment or calibration keeps from the page.
#include "launcher/controls/assignment_events.h"
#include "launcher/controls/gamepad_section.h"
#include "launcher/controls/remap.h"
#include "launcher/shell/app.h"
#include "platform/sdl3/gamepads.h"

namespace launcher {
namespace {

bool TriggerReleased(sdl3::Gamepad* gamepad, int axis) {
    return gamepad != nullptr && sdl3::GetGamepadAxis(gamepad, axis) < kTriggerReleased;
}

}  // namespace

bool App::HandleAssignmentEvent(const sdl3::Event& event) {
    AssignmentListening listening;
    listening.calibrating = CalibrationWaits(controls.calibration);
    listening.assigned_control = controls.assigned_control;
    listening.controller = controls.assigned_controller;
    listening.left_trigger_armed = controls.left_trigger_armed;
    listening.right_trigger_armed = controls.right_trigger_armed;
    const AssignmentDecision decision = DecideAssignmentEvent(event, listening);
    using Action = AssignmentDecision::Action;
    switch (decision.action) {
        case Action::kPass: return false;
        case Action::kSwallow: return true;
        case Action::kCancel:
            if (listening.calibrating) {
                controls.calibration = CalibrationState::kIdle;
            } else {
                CancelAssignment();
            }
            return true;
        case Action::kCancelAndLatch:
            controls.calibration = CalibrationState::kIdle;
            wait_for_release_ = true;
            return true;
        case Action::kAssign: AssignInput(decision.input); return true;
    }
    return false;
}

bool App::PadButtonsTaken() const {
    return wait_for_release_ || controls.assigned_control >= 0 || CalibrationWaits(controls.calibration);
}

void App::StartAssignment(int slot, sdl3::JoystickID id) {
    const bool same_chip = controls.assigned_control == slot && controls.assigned_controller == id;
    CancelAssignment();
    if (same_chip) return;
    sdl3::Gamepad* gamepad = sdl3::GamepadFromID(id);
    controls.assigned_control = slot;
    controls.assigned_controller = id;
    controls.left_trigger_armed = TriggerReleased(gamepad, kGamepadAxisLeftTrigger);
    controls.right_trigger_armed = TriggerReleased(gamepad, kGamepadAxisRightTrigger);
}

void App::AssignInput(int input) {
    const int slot = controls.assigned_control;
    const sdl3::JoystickID id = controls.assigned_controller;
    if (slot >= 0 && slot < kRemapSlotCount) {
        OptionValues& values = options_.values;
        if (std::optional<std::string> remap = AssignRemapInput(values.gamepad_remap, values.gamepad_device_remap,
                                                                GamepadTypeName(sdl3::GamepadTypeForID(id)), DeviceKey(id), slot, input)) {
            values.gamepad_device_remap = std::move(*remap);
            SaveOptions();
        }
    }
    CancelAssignment();
    // The button just pressed must not also act on the page.
    wait_for_release_ = true;
}

}  // namespace launcher
