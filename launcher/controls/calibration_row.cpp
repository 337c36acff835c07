// A calibration row of the gamepad section: the whammy bar's or the tilt's state, a live meter,
// and the chip that starts, restarts or clears the calibration. The running calibration advances
// here, one step a frame, while its row is drawn.
#include <cmath>

#include "launcher/controls/control_rows.h"
#include "launcher/shell/app.h"
#include "launcher/shell/gamepads.h"
#include "launcher/shell/log.h"
#include "launcher/ui/fonts.h"
#include "launcher/ui/shapes.h"
#include "launcher/ui/text.h"
#include "platform/sdl3/gamepads.h"

namespace launcher {
namespace {

constexpr int kAxisCount = 6;
constexpr int kAxisRightX = 2;
constexpr int kAxisRightY = 3;

// The opened pad's six axes and, for the tilt, its accelerometer in mm/s²; none when it is not open.
std::optional<CalibrationValues> ReadPadInputs(sdl3::JoystickID id, CalibrationKind kind) {
    sdl3::Gamepad* pad = sdl3::GamepadFromID(id);
    if (pad == nullptr) return std::nullopt;
    // Inputs that cannot be read stay 0, including the accelerometer's when the kind is not the
    // tilt.
    CalibrationValues values{};
    for (int axis = 0; axis < kAxisCount; ++axis) values[static_cast<std::size_t>(axis)] = sdl3::GetGamepadAxis(pad, axis);
    if (kind == CalibrationKind::kTilt && sdl3::GamepadHasSensor(pad, sdl3::kSensorAccelerometer)) {
        // The sensor has to be enabled before it delivers data, so this is requested ahead of each
        // reading.
        sdl3::SetGamepadSensorEnabled(pad, sdl3::kSensorAccelerometer, true);
        float data[3] = {};
        if (sdl3::GetGamepadSensorData(pad, sdl3::kSensorAccelerometer, data, 3)) {
            // Metres become millimetres per second squared, 9.81 to 9810, in the three places
            // after the axes.
            for (std::size_t i = 0; i < 3; ++i) values[kAxisCount + i] = static_cast<int>(std::lroundf(data[i] * 1000));
        }
    }
    return values;
}

}  // namespace

// Runs in a fixed order: read the inputs, advance a calibration that belongs to this row, work out
// meter and label from the text as it then stands, draw, and handle the chip last. A calibration
// started by the chip therefore takes its first step in a later call.
float ControlsState::CalibrationRow(App& app, ImVec2 origin, float width, sdl3::JoystickID id, int joystick_type, CalibrationKind kind) {
    const float s = ui::Scale();
    const bool tilt = kind == CalibrationKind::kTilt;
    const std::string key = DeviceKey(id);
    // A reference into the options, so the assignments to it below change the stored value, which
    // SaveOptions then saves.
    std::string& text = tilt ? app.options().values.gamepad_tilt_calibration : app.options().values.gamepad_whammy_calibration;
    const std::int64_t now = app.steady_clock_ns();
    // A set calibration_inputs replaces the reading from the pad.
    const std::optional<CalibrationValues> read =
        calibration_inputs ? calibration_inputs(id, kind) : ReadPadInputs(id, kind);
    // A pad that is not open gives zeros for the meter; the running calibration learns of it
    // through read.has_value().
    const CalibrationValues current = read.value_or(CalibrationValues{});

    // The rows share one calibration state, so controller and kind must both match, or one row
    // would advance another's calibration with its own values. Done and failed count as running
    // too, which lets the result time out.
    const bool running_here = calibration != CalibrationState::kIdle &&
                              calibration_controller == id && calibration_progress.kind == kind;
    if (running_here) {
        const CalibrationStep step = AdvanceCalibration(calibration, calibration_progress, current,
                                                        read.has_value(), key, now);
        if (!step.log.empty()) Log("%s", step.log.c_str());
        if (!step.token.empty()) {
            text = SetDeviceCalibration(text, key, step.token);
            app.SaveOptions();
        }
    }
    const CalibrationState state = running_here ? calibration : CalibrationState::kIdle;
    const bool listening = CalibrationWaits(state);
    // Read after a new token was stored, so the same frame shows it. From here on the local name
    // hides the member, which is why the start below writes this->calibration.
    const std::optional<DeviceCalibration> calibration = ReadDeviceCalibration(text, key);

    float meter = 0;
    // A stored calibration wins over the assumptions made for the controller type. The whammy
    // tracker is fed only in the last branch, so it learns nothing while an earlier one applies.
    if (calibration) {
        meter = CalibratedMeterValue(*calibration, current[static_cast<std::size_t>(calibration->input)], kind);
    } else if (tilt) {
        meter = UncalibratedTiltMeterValue(current[kAxisRightY]);
    } else if (IsPs3Guitar(id)) {
        meter = Ps3GuitarWhammyMeterValue(current[kAxisRightX]);
    } else {
        meter = AutomaticWhammyMeterValue(whammy_trackers[id], current[kAxisRightX],
                                          joystick_type == sdl3::kJoystickTypeGuitar, now);
    }

    std::string label;
    if (state == CalibrationState::kWaitHeld) {
        label = app.Text(tilt ? 464 : 460);
    } else if (state == CalibrationState::kWaitReleased) {
        label = app.Text(tilt ? 465 : 461);
    } else if (state == CalibrationState::kFailed) {
        label = app.Text(462);
    } else {
        // Idle and done share this label; with a calibration it also names the input, such as
        // "(RX)".
        label = std::string(app.Text(tilt ? 463 : 455)) + " \u00b7 ";
        if (calibration) {
            label.append(app.Text(459)).append(" (").append(ui::ToUpper(CalibrationInputName(calibration->input))).append(")");
        } else {
            label += app.Text(458);
        }
    }

    const ImRect row(origin.x, origin.y, origin.x + width, origin.y + 44 * s);
    // Laid out from the right: a chip 190 wide, a gap of 14, then a track of 120, all before
    // scaling. The label gets what remains on the left.
    const ImRect chip_rect(row.Max.x - 196 * s, row.Min.y + 4 * s, row.Max.x - 6 * s, row.Max.y - 4 * s);
    const float meter_right = chip_rect.Min.x - 14 * s;
    const ImRect track(meter_right - 120 * s, row.GetCenter().y - 4 * s, meter_right, row.GetCenter().y + 4 * s);
    DrawControlRow(row, 0, label, track.Min.x - 14 * s, listening);
    ui::FillRect(track, 0x1affffff, 4);
    if (meter > 0) {
        ui::FillRect(ImRect(track.Min, ImVec2(track.Min.x + track.GetWidth() * meter, track.Max.y)), ui::colour::kAccent, 4);
    }

    ControlChip chip;
    chip.text = listening ? "..." : app.Text(calibration ? 457 : 456);
    chip.waiting = listening;
    // Both kinds use the name "##chip"; the pushed word keeps their ids apart. The id for
    // AddPanelRow is taken inside the same scope as the chip is drawn in.
    ImGui::PushID(tilt ? "tilt" : "whammy");
    const ImGuiID chip_id = ImGui::GetID("##chip");
    const ui::ItemFlags flags = DrawControlChip("##chip", chip_rect, chip);
    ImGui::PopID();
    AddPanelRow(*this, chip_id, chip_id);

    // A press ends a running assignment first, then takes over the shared calibration state, even
    // from another row. If the pad is not open, the next step reports the failure.
    if (!listening && ChipPressCounts(*this, flags)) {
        app.CancelAssignment();
        calibration_controller = id;
        StartCalibration(this->calibration, calibration_progress, kind, current, now);
    } else if (!listening && calibration && !app.WaitingForButtonRelease() && ChipClearRequested(*this, flags)) {
        // The empty token only removes this controller's entries, and the meter goes back to the
        // uncalibrated reading.
        text = SetDeviceCalibration(text, key, "");
        app.SaveOptions();
    }
    // The row's 44 and a gap of 6 below it.
    return 50 * s;
}

}  // namespace launcher
