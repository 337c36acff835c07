// The whammy bar and tilt calibration without a controller: the option text as the game reads it,
// the rows' meter values, and the learning state machine on a made-up clock and inputs.
#include <gtest/gtest.h>

#include "launcher/controls/calibration.h"

namespace launcher {
namespace {

// Checks the calibration code from stored text to finished run, with time as plain nanosecond
// counts that the tests move on themselves. The text tests read and replace the entries of one
// controller in the option; the meter tests turn raw axis values into a fill from 0 to 1. The last
// group steps the learning state machine, which waits for an input to be held, then released,
// shows the result for a while and goes idle. Its state, progress and input values live in the
// fixture and carry over from frame to frame.
constexpr std::int64_t kMs = 1'000'000;
// Positions in CalibrationValues, which are also the input numbers that a stored token's
// two-letter names map to.
enum Input { kLx = 0, kLy = 1, kRx = 2, kRy = 3 };

TEST(CalibrationText, ReadsOnlyWellFormedEntriesOfTheController) {
    struct Case {
        const char* text;
        std::optional<DeviceCalibration> expected;
    };
    // The controller's key matches in any letter case and with spaces around it, but the input's
    // name must be lower case. Equal ends are refused, as they leave no range. Of several good
    // entries the last wins, so az, input 8, beats lx, while a broken later entry leaves the
    // earlier one in force. Numbers must fit 32 bits: 2147483648 is one too many. Text after the
    // second number is ignored.
    const Case cases[] = {
        {"KEY=rx:-32768:32767", DeviceCalibration{kRx, -32768, 32767}},
        {" key = ry:+10:-20 ", DeviceCalibration{kRy, 10, -20}},
        {"KEY=rx:5:5", std::nullopt},
        {"KEY=RX:-1:1", std::nullopt},
        {"KEY=r:-1:1", std::nullopt},
        {"KEY=rxx:-1:1", std::nullopt},
        {"KEY=zz:-1:1", std::nullopt},
        {"KEY=rx:-1", std::nullopt},
        {"KEY=rx:-1:1junk", DeviceCalibration{kRx, -1, 1}},
        {"KEY=lx:1:2,KEY=az:3:4", DeviceCalibration{8, 3, 4}},
        {"KEY=lx:1:2,KEY=bad", DeviceCalibration{kLx, 1, 2}},
        {"KEYS=rx:1:2,OTHER=rx:1:2", std::nullopt},
        {"a=b=KEY=rx:1:2", std::nullopt},
        {"KEY=rx:2147483648:1", std::nullopt},
        {"KEY=rx:1:-99999999999999999999", std::nullopt},
        {"KEY=rx:-2147483648:2147483647", DeviceCalibration{kRx, -2147483648, 2147483647}},
        {"", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const auto got = ReadDeviceCalibration(c.text, "KEY");
        ASSERT_EQ(got.has_value(), c.expected.has_value());
        if (!got) continue;
        EXPECT_EQ(got->input, c.expected->input);
        EXPECT_EQ(got->released, c.expected->released);
        EXPECT_EQ(got->held, c.expected->held);
    }
}

TEST(CalibrationText, WritingReplacesTheControllersEntriesAndKeepsTheRest) {
    struct Case {
        const char* current;
        const char* token;
        const char* expected;
    };
    // The controller's old entries go whether or not they are well formed and in any letter case.
    // Foreign entries stay even when broken, trimmed of spaces, and empty ones between commas
    // vanish. The new entry goes last; with an empty token the old ones are only removed.
    const Case cases[] = {
        {"", "rx:-32768:32767", "KEY=rx:-32768:32767"},
        {"key=lx:1:2, OTHER=ry:1:2 ,KEY=rx:5:5", "rt:0:32767", "OTHER=ry:1:2,KEY=rt:0:32767"},
        {" ,broken,, OTHER=zz:1:1 ", "rx:1:2", "broken,OTHER=zz:1:1,KEY=rx:1:2"},
        {"KEY=rx:1:2,OTHER=ry:1:2", "", "OTHER=ry:1:2"},
        {"KEY=rx:1:2", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.current);
        EXPECT_EQ(SetDeviceCalibration(c.current, "KEY", c.token), c.expected);
    }
    EXPECT_EQ(CalibrationToken({kRx, -32768, 32767}), "rx:-32768:32767");
}

TEST(CalibrationMeter, FollowsTheCalibratedOrDefaultRange) {
    EXPECT_FLOAT_EQ(CalibratedMeterValue({kRx, -32768, 32767}, 0, CalibrationKind::kWhammyBar), 32768.0f / 65535.0f);
    // Tilt is full at 80 percent of the learnt range: -4000 of -10000 is 0.4, and 0.4 / 0.8 gives
    // 0.5. At -9000 the quotient is 1.125 and is cut to 1. The held end may lie below the released
    // one.
    EXPECT_FLOAT_EQ(CalibratedMeterValue({kRy, 0, -10000}, -4000, CalibrationKind::kTilt), 0.5f);
    EXPECT_FLOAT_EQ(CalibratedMeterValue({kRy, 0, -10000}, -9000, CalibrationKind::kTilt), 1.0f);
    EXPECT_FLOAT_EQ(CalibratedMeterValue({kRx, 100, 200}, 50, CalibrationKind::kWhammyBar), 0.0f);
    EXPECT_FLOAT_EQ(Ps3GuitarWhammyMeterValue(128), 0.0f);
    // The bar rests at 128, so 16448 is 16320 above rest, half of the way up to 32767 within the
    // tolerance.
    EXPECT_NEAR(Ps3GuitarWhammyMeterValue(16448), 0.5f, 1e-4f);
    EXPECT_FLOAT_EQ(Ps3GuitarWhammyMeterValue(-5000), 0.0f);
    EXPECT_FLOAT_EQ(UncalibratedTiltMeterValue(-32767), 1.0f);
    EXPECT_FLOAT_EQ(UncalibratedTiltMeterValue(1000), 0.0f);
}

TEST(CalibrationMeter, AutomaticTrackerLearnsWhereTheBarRests) {
    WhammyTracker at_minimum;
    std::int64_t t = 1000 * kMs;
    // Centre rule until the bar has rested at its minimum for a second: -32768 reads as full.
    EXPECT_FLOAT_EQ(AutomaticWhammyMeterValue(at_minimum, -32768, false, t), 1.0f);
    // The centre rule takes the distance from 0 less a dead zone of 3277, over 29490, so this
    // reads about 0.97. One millisecond short of the second the tracker is still undecided, and
    // the small move from -32768 does not count as leaving the rest position.
    EXPECT_FLOAT_EQ(AutomaticWhammyMeterValue(at_minimum, -32000, false, t + 999 * kMs), (32000 - 3277) / 29490.0f);
    EXPECT_EQ(at_minimum.mode, 0);
    EXPECT_FLOAT_EQ(AutomaticWhammyMeterValue(at_minimum, -32768, false, t + 1000 * kMs), 0.0f);
    EXPECT_EQ(at_minimum.mode, 2);
    // With the rest position known to be the minimum, the same axis is read over its whole range,
    // so the middle now means half instead of nothing.
    EXPECT_FLOAT_EQ(AutomaticWhammyMeterValue(at_minimum, 0, false, t + 1100 * kMs), 32768.0f / 65535.0f);

    WhammyTracker at_centre;
    AutomaticWhammyMeterValue(at_centre, 100, false, t);
    AutomaticWhammyMeterValue(at_centre, 200, false, t + 1000 * kMs);
    EXPECT_EQ(at_centre.mode, 1);
    // Around a centre rest either direction counts: 3277 is the dead zone and 14745 is half of the
    // remaining 29490.
    EXPECT_FLOAT_EQ(AutomaticWhammyMeterValue(at_centre, -(3277 + 14745), false, t + 1100 * kMs), 0.5f);

    // A guitar-typed controller reads the whole range, but only once the axis has moved.
    WhammyTracker guitar;
    EXPECT_FLOAT_EQ(AutomaticWhammyMeterValue(guitar, 0, true, t), 0.0f);
    EXPECT_FLOAT_EQ(AutomaticWhammyMeterValue(guitar, 32767, true, t + kMs), 1.0f);
    // The raw value 0 read as 0 before the axis had moved and reads as half now, so the order of
    // these calls matters.
    EXPECT_FLOAT_EQ(AutomaticWhammyMeterValue(guitar, 0, true, t + 2 * kMs), 32768.0f / 65535.0f);
}

// A calibration driven frame by frame: `Run` holds the inputs for a span at 10 ms per frame.
class CalibrationRun : public ::testing::Test {
protected:
    // The resting values are handed over at the start because the run measures movement against
    // them.
    void Start(CalibrationKind kind, const CalibrationValues& rest) {
        values = rest;
        StartCalibration(state, progress, kind, values, now);
    }
    // Returns the first frame's result that carried a log line.
    CalibrationStep Run(std::int64_t span_ns, bool open = true) {
        CalibrationStep first;
        for (const std::int64_t end = now + span_ns; now < end;) {
            // Time moves before the step, so the first frame after a start is already 10 ms in.
            // Inputs changed between two runs are seen from that frame on.
            now += 10 * kMs;
            CalibrationStep step = AdvanceCalibration(state, progress, values, open, "KEY", now);
            if (first.log.empty() && !step.log.empty()) first = std::move(step);
        }
        return first;
    }
    CalibrationState state = CalibrationState::kIdle;
    CalibrationProgress progress;
    CalibrationValues values{};
    std::int64_t now = 5000 * kMs;
};

TEST_F(CalibrationRun, WhammyBarOnRxIsLearntAndWinsByItsPreference) {
    for (const bool ly_too : {false, true}) {
        SCOPED_TRACE(ly_too);
        CalibrationValues rest{};
        rest[kRx] = -32768;
        rest[kLy] = ly_too ? -32768 : 0;
        Start(CalibrationKind::kWhammyBar, rest);
        values[kRx] = 32767;
        if (ly_too) values[kLy] = 32767;
        // The hold is not accepted through 790 ms but is by 810 ms, which puts the limit of about
        // 800 ms between the two runs.
        EXPECT_TRUE(Run(790 * kMs).log.empty());
        EXPECT_EQ(state, CalibrationState::kWaitHeld);
        Run(20 * kMs);
        ASSERT_EQ(state, CalibrationState::kWaitReleased);
        // In the second round LY moves just as far and has the lower number, yet RX is chosen;
        // picking the first match or the largest movement would not be enough.
        EXPECT_EQ(progress.chosen, kRx);
        values = rest;
        const CalibrationStep done = Run(610 * kMs);
        EXPECT_EQ(state, CalibrationState::kDone);
        EXPECT_EQ(done.token, "rx:-32768:32767");
        EXPECT_EQ(done.log, "the whammy bar's assignment for KEY: rx:-32768:32767");
        // The finished state stays on show for 2500 ms: at 2490 it still stands, and the next
        // frame ends it.
        Run(2490 * kMs);
        EXPECT_EQ(state, CalibrationState::kDone);
        Run(10 * kMs);
        EXPECT_EQ(state, CalibrationState::kIdle);
    }
}

TEST_F(CalibrationRun, ThresholdsDependOnTheKind) {
    // Just over 15 percent of the full span, 9831 of 65535. That is enough for tilt and too little
    // for the whammy bar, and the 900 ms run is long enough that time cannot be the reason.
    const int fifteen_percent = 65535 * 15 / 100 + 1;
    for (const auto& [kind, accepted] : {std::pair{CalibrationKind::kTilt, true},
                                         std::pair{CalibrationKind::kWhammyBar, false}}) {
        SCOPED_TRACE(static_cast<int>(kind));
        Start(kind, CalibrationValues{});
        values[kRy] = -fifteen_percent;
        Run(900 * kMs);
        EXPECT_EQ(state == CalibrationState::kWaitReleased, accepted);
        EXPECT_EQ(progress.chosen, accepted ? kRy : -1);
    }
}

TEST_F(CalibrationRun, AnAxisThatKeepsMovingNeverQualifiesAndTheRunGivesUp) {
    Start(CalibrationKind::kWhammyBar, CalibrationValues{});
    CalibrationStep failed;
    // At 10 ms a frame, 1100 frames make 11 seconds, a little over the 10 seconds after which the
    // run gives up, so the loop ends even if no failure is logged.
    for (int frame = 0; frame < 1100 && failed.log.empty(); ++frame) {
        values[kLx] = 30000 + (frame % 2) * 2000;  // far from rest, never steady
        failed = Run(10 * kMs);
    }
    EXPECT_EQ(state, CalibrationState::kFailed);
    // The log lists the nine inputs as rest value, then current value. LX alternates between 30000
    // and 32000, so the expected text uses the one from the failing frame.
    EXPECT_EQ(failed.log,
              "the whammy bar's assignment for KEY found no movement: 0>" + std::to_string(values[kLx]) +
                  " 0>0 0>0 0>0 0>0 0>0 0>0 0>0 0>0");
    EXPECT_GE(now - 5000 * kMs, 10'000 * kMs);
    Run(2500 * kMs);
    EXPECT_EQ(state, CalibrationState::kIdle);
}

TEST_F(CalibrationRun, AControllerThatIsGoneFailsTheRun) {
    Start(CalibrationKind::kTilt, CalibrationValues{});
    // A closed controller ends the run on the very first frame, without waiting for the time
    // limit.
    EXPECT_EQ(Run(10 * kMs, false).log, "the tilt's assignment: the controller is not open");
    EXPECT_EQ(state, CalibrationState::kFailed);
}

TEST_F(CalibrationRun, AccelerometerJitterGrowsWithTheTilt) {
    CalibrationValues rest{};
    rest[6] = 0;
    Start(CalibrationKind::kTilt, rest);
    values[6] = 10000;  // half of full scale: settles, then holds steady within a tenth of the tilt
    Run(100 * kMs);
    for (int frame = 0; frame < 90; ++frame) {
        // The swing of 900 stays under a tenth of the tilt of 10000, so the hold is not broken;
        // with the 100 ms before it, the loop brings the hold to a full second.
        values[6] = 10000 + (frame % 2) * 900;
        Run(10 * kMs);
    }
    EXPECT_EQ(state, CalibrationState::kWaitReleased);
    EXPECT_EQ(progress.chosen, 6);
}

}  // namespace
}  // namespace launcher
