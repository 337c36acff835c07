#pragma once
// The App's records of what the Controls page owns: here at the least the shell reads and resets
// (the key capture, the controller assignment, the calibration, the notice, the panel's focus request
// and the microphone's level meter); the Controls page's issues complete them.
#include <imgui.h>
#include <imgui_internal.h>

#include <bitset>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "launcher/controls/calibration.h"
#include "launcher/ui/colours.h"
#include "platform/sdl3/audio_recording.h"
#include "platform/sdl3/events.h"
#include "platform/sdl3/gamepads.h"

namespace launcher {

class App;
struct GuitarControl;

struct KeyCapture {
    int control = -1;  // the captured control's index; -1 none
    int slot = 0;
    int held_modifier_kinds = 0;
    bool lone_modifier = false;
    int first_modifier_scancode = 0;
};

// The level meter of the chosen microphone, open while the Controls page shows it.
struct MicrophoneMeter {
    bool stream_open = false;
    int updated_frame = -1;  // Dear ImGui's frame count of its last update
    std::unique_ptr<sdl3::RecordingStream> stream;
    std::string device;  // the microphone value the stream was opened for
    int channels = 1;
    float level = 0;  // the decaying peak after the gain, 1 full scale
    std::int64_t last_update_ns = 0;
    std::int64_t retry_at_ns = 0;  // no new open before this
};

// The Controls page's chosen row, kept for the life of the launcher (not stored).
struct ControlsSelection {
    sdl3::JoystickID device_id = 0;  // the chosen controller; 0 none
    bool keyboard_selected = false;
    bool microphone_selected = false;
    int gamepad_type = 0;  // the shown controller's type as last seen; 0 for the other rows
};

// The nine calibration inputs of a controller, none when it is not open.
using CalibrationInputs = std::function<std::optional<CalibrationValues>(sdl3::JoystickID, CalibrationKind)>;

struct ControlsState {
    // What the game on this PC takes from the page: it hears no microphone and does not read the
    // mouse camera, so those rows show the stored values, unchangeable, and no recording is opened.
    bool game_hears_microphone = false;
    bool game_reads_mouse_camera = false;
    KeyCapture capture;
    ControlsSelection selection;
    int assigned_control = -1;  // the control being assigned on a controller; -1 none
    sdl3::JoystickID assigned_controller = 0;
    // Whether each trigger read released when the assignment started: a held one is never taken.
    bool left_trigger_armed = false;
    bool right_trigger_armed = false;
    CalibrationState calibration = CalibrationState::kIdle;
    sdl3::JoystickID calibration_controller = 0;
    CalibrationProgress calibration_progress;
    // Where a calibration reads its inputs: the opened pads unless a test gives its own.
    CalibrationInputs calibration_inputs;
    // Per controller for the whole run: SDL gives a reconnected controller a new id.
    std::map<sdl3::JoystickID, WhammyTracker> whammy_trackers;
    std::string notice;
    std::int64_t notice_until_ns = 0;  // steady clock
    bool panel_focus_request = false;
    // The mapping panel's focusable rows (first and second item, 0 for none) and its first item, filled
    // while it draws.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> panel_rows;
    std::uint32_t panel_first_item = 0;
    // A chip with something to clear had the focus as the panel last drew: only there does a key clear.
    bool chip_clear_offered = false;
    // A capture took a mouse press: Dear ImGui's backend still sees the button through SDL's polled
    // state, so the section ignores mouse presses until every button is up again.
    bool mouse_taken = false;
    // The keys whose press a capture took, by scancode: only their release is taken too, so that the
    // interface never misses the release of a key it saw go down (the Return that started a capture).
    std::bitset<512> keys_taken;
    MicrophoneMeter meter;
    // How often the meter was stopped: once at each of its moments, which the tests check.
    int meter_stops = 0;
    std::map<sdl3::JoystickID, std::string> device_keys;  // kept for the run: SDL reuses no id

    // The page, into the content rectangle, and its sections: the keyboard's, a controller's (with
    // the instrument row when `instrument_row`) and its calibration rows, and the microphones'.
    void ControlsPage(App& app, const ImRect& content);
    float KeyboardSection(App& app, ImVec2 origin, float width);
    float GamepadSection(App& app, ImVec2 origin, float width, sdl3::JoystickID id, int gamepad_type,
                         int joystick_type, bool instrument_row);
    float CalibrationRow(App& app, ImVec2 origin, float width, sdl3::JoystickID id, int joystick_type,
                         CalibrationKind kind);
    float MicrophonesSection(App& app, ImVec2 origin, float width);
    // The state line of microphone 1 with its dot.
    std::string MicrophoneSummary(App& app, ui::Colour& dot);
    float InstrumentRow(App& app, float x, float y, float width, std::string_view key);
    std::string SingersText(App& app);
    bool IsSinger(const App& app, std::string_view key) const;
    std::string ControlLabel(const App& app, int index) const;
    // The key of a controller for the options' lists, kept for the run: SDL reuses no id.
    const std::string& DeviceKey(sdl3::JoystickID id);
    // The reset of the controller `id`, of the microphones, or (id 0) of the keyboard.
    void ResetControls(App& app, sdl3::JoystickID id, bool microphone);

    // The key capture of the keyboard section; true when the event was taken.
    bool HandleKeyCaptureEvent(App& app, const sdl3::Event& event);
    void ApplyCapturedBinding(App& app, const std::string& binding);
    std::string HeldModifierPrefix() const;
    // A controller assignment: pressing a control's chip starts it (the waiting chip's press only
    // cancels); the new input completes it.
    bool HandleAssignmentEvent(App& app, const sdl3::Event& event);
    void StartAssignment(App& app, int slot, sdl3::JoystickID id);
    void AssignInput(App& app, int input);
    // A controller assignment or calibration listens, or a pad's button it took is still held: the
    // pad's buttons do not move around the page.
    bool PadButtonsTaken(const App& app) const;
    // The keyboard bindings that sit on the game's developer keys, for the Game settings page.
    std::string ReservedKeyWarning(const App& app) const;

    // Opens the chosen microphone's stream when it is not (at most once a second), decays the level
    // and takes the recorded peak; run by the Microphone section each frame it shows.
    void UpdateMicrophoneMeter(App& app);
    void StopMicrophoneMeter();

private:
    struct PageFrame;  // what one frame of the page shows (controls_page.h)
    // The page's parts, drawn in this order: the device list with its note, into its column (the
    // chosen row's item returned); the shown row's mapping panel, whose description line is
    // `PanelDescription` (its colour set where it is not the muted one); the help card with the reset
    // button.
    ImGuiID DrawDeviceList(App& app, const PageFrame& frame, const ImRect& column);
    void DrawMappingPanel(App& app, const PageFrame& frame, const ImRect& panel, ImGuiID selected_item);
    std::string PanelDescription(App& app, const PageFrame& frame, ui::Colour& colour);
    void DrawHelpCard(App& app, const PageFrame& frame, const ImRect& card, ui::Colour accent);
    // The keyboard section's row kinds besides its switches: a control's two binding slots (the
    // guitar label entry, when it has one, giving the dot) and the mouse camera's sensitivity; true
    // when the row changed a value.
    bool DrawBindingRow(App& app, const ImRect& row, int control, const GuitarControl* guitar);
    bool DrawSensitivityRow(App& app, const ImRect& row, bool mouse_camera);
};

// A key capture, a controller assignment or a calibration waits for an input.
inline bool ControlsListening(const ControlsState& controls) {
    return controls.capture.control >= 0 || controls.assigned_control >= 0 || CalibrationWaits(controls.calibration);
}

// A focusable row of the mapping panel (its first and second item); the first row added is where
// the focus enters the panel.
inline void AddPanelRow(ControlsState& controls, std::uint32_t first, std::uint32_t second) {
    if (controls.panel_first_item == 0) controls.panel_first_item = first;
    controls.panel_rows.emplace_back(first, second);
}

// Ends a key capture, a controller assignment and a calibration that waits for an input; a finished
// or failed calibration keeps its state.
inline void ResetAssignment(ControlsState& controls) {
    controls.capture.control = -1;
    controls.capture.held_modifier_kinds = 0;
    controls.capture.lone_modifier = false;
    controls.capture.first_modifier_scancode = 0;
    controls.assigned_control = -1;
    if (CalibrationWaits(controls.calibration)) {
        controls.calibration = CalibrationState::kIdle;
    }
}

}  // namespace launcher
