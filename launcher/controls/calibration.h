#pragma once
// The whammy bar and tilt calibration of a controller: the text of `gamepad_whammy_calibration` and
// `gamepad_tilt_calibration` (which the game also reads at start-up), the meter values of the two
// calibration rows, and the state machine that learns which input moves and between which values.
// Everything here takes the time and the nine input values as arguments, so it runs on any clock.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace launcher {

// 0 idle, 1 waiting for the held position, 2 for the released one, 3 done, 4 failed.
enum class CalibrationState : int { kIdle = 0, kWaitHeld = 1, kWaitReleased = 2, kDone = 3, kFailed = 4 };
// A calibration that waits for the player to hold or to release the input.
inline bool CalibrationWaits(CalibrationState state) {
    return state == CalibrationState::kWaitHeld || state == CalibrationState::kWaitReleased;
}

// lx, ly, rx, ry, lt, rt (the gamepad's axes) and ax, ay, az (the accelerometer in mm/s²).
inline constexpr int kCalibrationInputCount = 9;
using CalibrationValues = std::array<int, kCalibrationInputCount>;

enum class CalibrationKind : int { kWhammyBar = 0, kTilt = 1 };

struct DeviceCalibration {
    int input = -1;  // index of the calibration input
    int released = 0;
    int held = 0;
};

std::string_view CalibrationInputName(int input);
// The movement an input's deflection is measured against.
int CalibrationFullScale(int input);
// "whammy bar" or "tilt", as the log names the kind.
std::string_view CalibrationKindWord(CalibrationKind kind);

// The last entry of the controller that reads as "name:released:held" with a known two-letter name
// and two different values; none when no entry does.
std::optional<DeviceCalibration> ReadDeviceCalibration(std::string_view text, std::string_view device_key);
// The text without the controller's entries, then "KEY=token" unless the token is empty.
std::string SetDeviceCalibration(std::string_view current, std::string_view device_key, std::string_view token);
std::string CalibrationToken(const DeviceCalibration& calibration);

// The meter values of a calibration row, 0 to 1.
float CalibratedMeterValue(const DeviceCalibration& calibration, int current, CalibrationKind kind);
float Ps3GuitarWhammyMeterValue(int rx);
float UncalibratedTiltMeterValue(int ry);

// Learns, per controller, whether its whammy axis rests at the centre or at the minimum.
struct WhammyTracker {
    std::int32_t rest = 0;
    std::int64_t rest_since_ns = 0;  // 0: never
    int mode = 0;                    // 0 undecided, 1 rests at the centre, 2 at the minimum
    bool moved = false;
};
float AutomaticWhammyMeterValue(WhammyTracker& tracker, int rx, bool guitar_type, std::int64_t now_ns);

// What a running calibration has learnt so far.
struct CalibrationProgress {
    CalibrationKind kind = CalibrationKind::kWhammyBar;
    std::int64_t start_ns = 0;
    CalibrationValues rest{};
    CalibrationValues settled{};
    std::array<std::int64_t, kCalibrationInputCount> changed_ns{};
    int chosen = -1;
    int held = 0;
};

// One frame's result: a log line when something happened, and the token when the calibration is done.
struct CalibrationStep {
    std::string log;
    std::string token;
};

void StartCalibration(CalibrationState& state, CalibrationProgress& progress, CalibrationKind kind,
                      const CalibrationValues& current, std::int64_t now_ns);
// Advances the running calibration by one frame; `open` says whether the controller is still there.
CalibrationStep AdvanceCalibration(CalibrationState& state, CalibrationProgress& progress,
                                   const CalibrationValues& current, bool open, std::string_view device_key,
                                   std::int64_t now_ns);

}  // namespace launcher
