/*
 * Reads and writes calibration texts, turns input values into meter positions, and runs the
 * calibration state machine. StartCalibration takes a snapshot of the inputs; AdvanceCalibration
 * must then be called again and again with fresh values, first to find the input that was moved
 * and is held still, then to see it come back. The resulting token enters the text through
 * SetDeviceCalibration, and ReadDeviceCalibration later recovers the two values between which
 * CalibratedMeterValue measures. The caller owns the state, the progress and the whammy tracker,
 * so nothing is remembered here between calls.
 */
#include "launcher/controls/calibration.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>

#include "launcher/controls/list_text.h"

namespace launcher {
namespace {

// The tables share the index order of CalibrationValues, and a calibration's `input` is an index
// into them.
constexpr std::array<std::string_view, kCalibrationInputCount> kInputNames = {"lx", "ly", "rx", "ry", "lt",
                                                                              "rt", "ax", "ay", "az"};
// A stick axis spans -32768 to 32767, a trigger 0 to 32767. For the accelerometer, gravity turning
// from +9810 to -9810 mm/s² is a movement of 19620, nearly the full 20000.
constexpr std::array<int, kCalibrationInputCount> kFullScales = {65535, 65535, 65535, 65535, 32767,
                                                                 32767, 20000, 20000, 20000};
// Added to a deflection of at most 1, so a higher preference outranks any size of movement: rx
// leads for the whammy bar, ry for the tilt, and the accelerometer comes last.
constexpr std::array<int, kCalibrationInputCount> kWhammyPreference = {1, 1, 2, 1, 1, 1, 0, 0, 0};
constexpr std::array<int, kCalibrationInputCount> kTiltPreference = {1, 1, 1, 2, 1, 1, 0, 0, 0};

constexpr std::int64_t kHeldSteadyNs = 800'000'000;
constexpr std::int64_t kReleasedSteadyNs = 600'000'000;
constexpr std::int64_t kGiveUpNs = 10'000'000'000;
constexpr std::int64_t kShowResultNs = 2'500'000'000;
constexpr int kAxisJitter = 1025;
constexpr int kAccelerometerJitter = 600;

float Clamp01(float value) { return std::clamp(value, 0.0f, 1.0f); }

// A decimal int as C reads it (leading white space and a sign allowed); none beyond int's range.
std::optional<int> ReadInt(std::string_view& text) {
    // strtol needs a terminated string, which a view does not promise.
    const std::string digits(text);
    char* end = nullptr;
    // strtol sets errno on overflow but does not clear it on success, so an old ERANGE would
    // reject a good number.
    errno = 0;
    const long value = std::strtol(digits.c_str(), &end, 10);
    if (end == digits.c_str() || errno == ERANGE || value < INT_MIN || value > INT_MAX) return std::nullopt;
    // The caller's view moves past the number, so that ReadToken can go on at the next colon.
    text.remove_prefix(static_cast<std::size_t>(end - digits.c_str()));
    return static_cast<int>(value);
}

// "name:released:held"; characters after the held value are ignored.
std::optional<DeviceCalibration> ReadToken(std::string_view token) {
    // For "lt:0:32767" this stops after two letters, the colon must follow, and the rest reads as
    // released 0 and held 32767.
    std::size_t letters = 0;
    while (letters < token.size() && letters < 2 && token[letters] >= 'a' && token[letters] <= 'z') ++letters;
    if (letters != 2 || token.size() <= letters || token[letters] != ':') return std::nullopt;
    const auto name = std::find(kInputNames.begin(), kInputNames.end(), token.substr(0, 2));
    if (name == kInputNames.end()) return std::nullopt;
    token.remove_prefix(3);
    const std::optional<int> released = ReadInt(token);
    if (!released || token.empty() || token.front() != ':') return std::nullopt;
    token.remove_prefix(1);
    const std::optional<int> held = ReadInt(token);
    // Equal values would make the meter divide by zero.
    if (!held || *held == *released) return std::nullopt;
    return DeviceCalibration{static_cast<int>(name - kInputNames.begin()), *released, *held};
}

// Calls `entry` with each trimmed, non-empty entry of a calibration text.
template <typename Function>
void ForEachEntry(std::string_view text, Function entry) {
    ForEachPiece(text, ',', [&](std::string_view piece) {
        piece = TrimWhiteSpace(piece);
        if (!piece.empty()) entry(piece);
    });
}

// The share of the input's full scale that lies between two values, whatever the direction: ly
// from 0 to -32768 is about 0.5. The 64-bit difference cannot overflow for two ints.
float Deflection(int input, int from, int to) {
    return static_cast<float>(std::abs(static_cast<std::int64_t>(to) - from)) /
           static_cast<float>(kFullScales[static_cast<std::size_t>(input)]);
}

}  // namespace

// An index outside the table throws std::out_of_range, as would the -1 of a default
// DeviceCalibration.
std::string_view CalibrationInputName(int input) { return kInputNames.at(static_cast<std::size_t>(input)); }
int CalibrationFullScale(int input) { return kFullScales.at(static_cast<std::size_t>(input)); }
std::string_view CalibrationKindWord(CalibrationKind kind) {
    return kind == CalibrationKind::kTilt ? "tilt" : "whammy bar";
}

std::optional<DeviceCalibration> ReadDeviceCalibration(std::string_view text, std::string_view device_key) {
    std::optional<DeviceCalibration> found;
    ForEachEntry(text, [&](std::string_view entry) {
        // The last equals sign separates, so a device key may contain one itself.
        const std::size_t equals = entry.rfind('=');
        if (equals == std::string_view::npos) return;
        if (!EqualsIgnoringCase(TrimWhiteSpace(entry.substr(0, equals)), device_key)) return;
        // A later entry that does not read leaves an earlier good one in place.
        if (auto calibration = ReadToken(TrimWhiteSpace(entry.substr(equals + 1)))) found = calibration;
    });
    return found;
}

// Entries without an equals sign or of other controllers are kept in order. With the key "A",
// "A=lt:0:9, B=rx:0:5" and the token "ry:1:2" become "B=rx:0:5,A=ry:1:2".
std::string SetDeviceCalibration(std::string_view current, std::string_view device_key, std::string_view token) {
    std::string out;
    ForEachEntry(current, [&](std::string_view entry) {
        const std::size_t equals = entry.rfind('=');
        if (equals != std::string_view::npos &&
            EqualsIgnoringCase(TrimWhiteSpace(entry.substr(0, equals)), device_key)) {
            return;
        }
        if (!out.empty()) out += ',';
        out += entry;
    });
    if (!token.empty()) {
        if (!out.empty()) out += ',';
        out.append(device_key).append("=").append(token);
    }
    return out;
}

std::string CalibrationToken(const DeviceCalibration& calibration) {
    return std::string(CalibrationInputName(calibration.input)) + ":" + std::to_string(calibration.released) + ":" +
           std::to_string(calibration.held);
}

float CalibratedMeterValue(const DeviceCalibration& calibration, int current, CalibrationKind kind) {
    const auto released = static_cast<double>(calibration.released);
    // Works in either direction: released 1000, held -31000 and current -15000 give -16000 /
    // -32000 = 0.5.
    float value = static_cast<float>((current - released) / (calibration.held - released));
    // A tilt fills the meter at 80 percent of the learnt way, so 0.5 shows as 0.625.
    if (kind == CalibrationKind::kTilt) value /= 0.8f;
    return Clamp01(value);
}

// Value 128 and everything below it reads as 0, and 32767 as 1.
float Ps3GuitarWhammyMeterValue(int rx) { return Clamp01(static_cast<float>(rx - 128) / (32767.0f - 128.0f)); }

// Only negative values count as tilt; the clamp also absorbs -32768, which comes out slightly
// above 1.
float UncalibratedTiltMeterValue(int ry) { return Clamp01(static_cast<float>(-ry) / 32767.0f); }

// Until a mode is decided, an axis that is not a guitar's is measured from the centre. Once
// decided, the mode stays for the life of the tracker.
float AutomaticWhammyMeterValue(WhammyTracker& tracker, int rx, bool guitar_type, std::int64_t now_ns) {
    if (rx != 0) tracker.moved = true;
    if (tracker.mode == 0) {
        // Compares with the first value of the quiet spell, not the previous one, so a slow drift
        // beyond 1024 starts the second anew.
        if (tracker.rest_since_ns != 0 && std::abs(rx - tracker.rest) <= 1024) {
            if (now_ns - tracker.rest_since_ns >= 1'000'000'000) {
                // A rest at -30000 means the minimum and one at 500 the centre; a rest at 20000
                // fits neither and leaves the mode open.
                if (tracker.rest <= -29491) {
                    tracker.mode = 2;
                } else if (tracker.rest >= -3277 && tracker.rest <= 3277) {
                    tracker.mode = 1;
                }
            }
        } else {
            tracker.rest = rx;
            tracker.rest_since_ns = now_ns;
        }
    }
    if (guitar_type || tracker.mode == 2) {
        // Before any movement a value of 0 would read as a half-pressed bar, so the meter stays at
        // 0 until a nonzero value has been seen.
        return tracker.moved ? Clamp01((static_cast<float>(rx) + 32768.0f) / 65535.0f) : 0.0f;
    }
    // Takes off a dead zone of 3277 around the centre: 18022 gives 14745 / 29490 = 0.5, on either
    // side.
    return Clamp01(static_cast<float>(std::max(0, std::abs(rx) - 3277)) / 29490.0f);
}

// Overwrites whatever ran before. The current values become the reference for movement, and every
// input's steady time starts now.
void StartCalibration(CalibrationState& state, CalibrationProgress& progress, CalibrationKind kind,
                      const CalibrationValues& current, std::int64_t now_ns) {
    state = CalibrationState::kWaitHeld;
    progress.kind = kind;
    progress.start_ns = now_ns;
    progress.rest = current;
    progress.settled = current;
    progress.changed_ns.fill(now_ns);
    progress.chosen = -1;
    progress.held = 0;
}

// Waits for a steady held position, then for a steady return, with ten seconds for each. The
// caller must store a returned token at once, because it is handed out in a single step.
CalibrationStep AdvanceCalibration(CalibrationState& state, CalibrationProgress& progress,
                                   const CalibrationValues& current, bool open, std::string_view device_key,
                                   std::int64_t now_ns) {
    CalibrationStep step;
    const std::string kind_word(CalibrationKindWord(progress.kind));
    // On an outcome start_ns is set again, so here it measures how long the result has been shown.
    if (state == CalibrationState::kDone || state == CalibrationState::kFailed) {
        if (now_ns - progress.start_ns >= kShowResultNs) state = CalibrationState::kIdle;
        return step;
    }
    if (state != CalibrationState::kWaitHeld && state != CalibrationState::kWaitReleased) return step;
    auto fail = [&](std::string log) {
        state = CalibrationState::kFailed;
        progress.start_ns = now_ns;
        step.log = std::move(log);
        return step;
    };
    // Must come before the values are used, since a closed controller has no real ones.
    if (!open) return fail("the " + kind_word + "'s assignment: the controller is not open");

    for (std::size_t i = 0; i < kCalibrationInputCount; ++i) {
        const std::int64_t distance = std::abs(static_cast<std::int64_t>(current[i]) - progress.settled[i]);
        // An axis must move by at least 1025 to count as changed. An accelerometer input gets 600
        // or a tenth of its distance from rest: at 9000 from rest, 900.
        const std::int64_t jitter =
            i < 6 ? kAxisJitter - 1
                  : std::max<std::int64_t>(kAccelerometerJitter,
                                           std::abs(static_cast<std::int64_t>(current[i]) - progress.rest[i]) / 10);
        if (distance > jitter) {
            // The settled value follows larger moves only, and each of them restarts the steady
            // time; small trembling does neither.
            progress.settled[i] = current[i];
            progress.changed_ns[i] = now_ns;
        }
    }

    // For the whammy bar 0.4 of a stick axis is about 26214; for the tilt 0.15 of the
    // accelerometer's scale is about 3000 mm/s².
    const float threshold = progress.kind == CalibrationKind::kTilt ? 0.15f : 0.4f;
    if (state == CalibrationState::kWaitHeld) {
        const auto& preference = progress.kind == CalibrationKind::kTilt ? kTiltPreference : kWhammyPreference;
        int best = -1;
        float best_score = 0.0f;
        for (int i = 0; i < kCalibrationInputCount; ++i) {
            const auto index = static_cast<std::size_t>(i);
            const float deflection = Deflection(i, progress.rest[index], progress.settled[index]);
            if (deflection < threshold || now_ns - progress.changed_ns[index] < kHeldSteadyNs) continue;
            // With a tilt, ry at 0.2 scores 2.2 and beats lx at full deflection with 2.0. On equal
            // scores the earlier input stays.
            const float score = std::min(deflection, 1.0f) + static_cast<float>(preference[index]);
            if (best < 0 || score > best_score) {
                best = i;
                best_score = score;
            }
        }
        if (best >= 0) {
            progress.chosen = best;
            progress.held = progress.settled[static_cast<std::size_t>(best)];
            state = CalibrationState::kWaitReleased;
            // The release gets its own ten seconds.
            progress.start_ns = now_ns;
            return step;
        }
    } else {
        const auto chosen = static_cast<std::size_t>(progress.chosen);
        // The return is measured from the held value, so the input need not come back to where it
        // was at the start.
        if (Deflection(progress.chosen, progress.held, progress.settled[chosen]) >= threshold &&
            now_ns - progress.changed_ns[chosen] >= kReleasedSteadyNs) {
            // An rx that was held at 32767 and settles at -32768 gives "rx:-32768:32767".
            step.token = CalibrationToken({progress.chosen, progress.settled[chosen], progress.held});
            step.log = "the " + kind_word + "'s assignment for " + std::string(device_key) + ": " + step.token;
            state = CalibrationState::kDone;
            progress.start_ns = now_ns;
            return step;
        }
    }

    if (now_ns - progress.start_ns >= kGiveUpNs) {
        std::string values;
        for (std::size_t i = 0; i < kCalibrationInputCount; ++i) {
            // Each pair is the value at the start and the value now, in the order of the input
            // table.
            values += " " + std::to_string(progress.rest[i]) + ">" + std::to_string(current[i]);
        }
        return fail("the " + kind_word + "'s assignment for " + std::string(device_key) + " found no movement:" +
                    values);
    }
    return step;
}

}  // namespace launcher
