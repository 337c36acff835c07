// The strum a chord of taps makes, on times the test gives: when it goes down, how long it stays, and
// which presses join a chord; and the fret names a sources text gives.
#include <gtest/gtest.h>

#include "runtime/input/tap_strum.h"
#include "runtime/input/x_input.h"

namespace {

using rex::input::TapStrum;

constexpr std::int64_t kMs = 1'000'000;
constexpr std::int64_t kWindow = 25 * kMs;

TEST(TapStrum, AChordStrumsOnceFromTheEndOfItsWindowForOneWindowAndUntilRead) {
    struct Step {
        std::int64_t at_ms;
        bool press;   // a fret goes down, else the game reads
        bool strums;  // what the read answers
    };
    constexpr Step kSteps[] = {
        {0, false, false},  {0, true, false},    // the first fret
        {5, true, false},                        // joins the chord
        {24, false, false}, {25, false, true},   // down at the window's end
        {49, false, true},  {50, false, false},  // one window's length, and read
        {60, true, false},  {84, false, false}, {85, false, true},  // a later fret strums again
        // A fret while that strum is down is a chord of its own: the strum goes up, so that the game
        // sees two.
        {90, true, false},  {100, false, false}, {115, false, true},
    };
    TapStrum strum;
    for (const Step& step : kSteps) {
        SCOPED_TRACE(::testing::Message() << (step.press ? "press" : "read") << " at " << step.at_ms << " ms");
        if (step.press) {
            strum.Press(step.at_ms * kMs, kWindow);
        } else {
            EXPECT_EQ(strum.Read(step.at_ms * kMs, kWindow), step.strums);
        }
    }
}

TEST(TapStrum, AStrumTheGameHasNotReadWaitsForItsRead) {
    TapStrum strum;
    strum.Press(0, kWindow);
    EXPECT_TRUE(strum.Read(500 * kMs, kWindow)) << "read late, still seen";
    EXPECT_FALSE(strum.Read(500 * kMs, kWindow)) << "seen once, and past its length";
    EXPECT_FALSE(strum.Read(900 * kMs, kWindow));
}

TEST(TapStrum, ResetForgetsAChordAndAZeroWindowStrumsAtOnce) {
    TapStrum strum;
    strum.Press(0, kWindow);
    strum.Reset();
    EXPECT_FALSE(strum.Read(30 * kMs, kWindow));
    strum.Press(40 * kMs, 0);
    EXPECT_TRUE(strum.Read(40 * kMs, 0));
    EXPECT_FALSE(strum.Read(40 * kMs, 0));
}

TEST(TapSources, NameTheFretButtons) {
    using namespace rex::input;
    EXPECT_EQ(TapSourceButtons("a,b,y,x,lb"), kButtonA | kButtonB | kButtonY | kButtonX | kButtonLeftShoulder);
    EXPECT_EQ(TapSourceButtons(" a , rb"), kButtonA | kButtonRightShoulder);
    EXPECT_EQ(TapSourceButtons("A,start,,dpad_down"), 0) << "names are lower case, and only frets tap";
    EXPECT_EQ(TapSourceButtons(""), 0);
}

}  // namespace
