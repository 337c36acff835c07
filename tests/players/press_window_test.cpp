// The press window follows the game's state: open in Jamhopper, paused under a dialog, closed for good
// once user 0 pressed, Jamhopper was left or the key was off. What was held when it opened never counts.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "game_state_fixture.h"
#include "runtime/cvar.h"
#include "src/players.h"

namespace players_test {
namespace {

using stagefire::PressWindowState;
using stagefire::UpdatePressWindow;
using Lines = std::vector<std::string>;

// Drives the press window one step at a time through UpdatePressWindow, whose first argument says
// whether the game is in Jamhopper and whose second says whether a dialog is up. After the steps a
// test compares the state, the runtime's journal and the info lines, so a repeated or missing
// open, close or message shows. The order of updates matters: the one that opens the window does
// not judge buttons, the next notes what is held, and only a later one can find a new press.
constexpr const char* kOpening = "[players] Jamhopper: the first controller to press takes the profile";
constexpr const char* kLeft = "[players] Jamhopper left: the press window closes";

class PressWindow : public GameState {
protected:
    void SetUp() override {
        GameState::SetUp();
        // The key is set here rather than assumed, since the first test turns it off. It has to be
        // on before the first update, because an update in Jamhopper with the key off ends the
        // window for the run.
        ASSERT_TRUE(rex::cvar::SetFlagByName("stagefire_profile_follows_press", "true"));
        input_->Connect(0, true);
    }
    // Keeps only the window's own journal lines, so other runtime calls do not disturb the
    // comparisons. Their order is kept, which lets a test require open before closed.
    Lines Window() const { return Journal("input.press_window"); }
};

TEST_F(PressWindow, KeyOffFinishesAtOnceWithoutOpening) {
    ASSERT_TRUE(rex::cvar::SetFlagByName("stagefire_profile_follows_press", "false"));
    UpdatePressWindow(true, false);
    EXPECT_EQ(stagefire::CurrentPressWindowState(), PressWindowState::Done);
    ASSERT_TRUE(rex::cvar::SetFlagByName("stagefire_profile_follows_press", "true"));
    // Turning the key back on must not revive the window: Done is final, so this update neither
    // opens it nor logs anything.
    UpdatePressWindow(true, false);
    EXPECT_EQ(stagefire::CurrentPressWindowState(), PressWindowState::Done) << "finished for the run";
    EXPECT_TRUE(Window().empty());
    EXPECT_TRUE(Info().empty());
}

TEST_F(PressWindow, AHeldButtonCountsOnlyOnceReleasedAndPressedAgain) {
    input_->Hold(0, rex::input::kButtonA);
    UpdatePressWindow(true, false);
    EXPECT_EQ(stagefire::CurrentPressWindowState(), PressWindowState::Open);
    UpdatePressWindow(true, false);
    UpdatePressWindow(true, false);
    EXPECT_EQ(stagefire::CurrentPressWindowState(), PressWindowState::Open) << "held since the opening";
    input_->Hold(0, 0);
    UpdatePressWindow(true, false);
    // The update before this one saw no buttons, so A is a new press although it was held at the
    // opening. A is 0x1000 and B is 0x2000, which together give the 3000 in the log line.
    input_->Hold(0, rex::input::kButtonA | rex::input::kButtonB);
    UpdatePressWindow(true, false);
    EXPECT_EQ(stagefire::CurrentPressWindowState(), PressWindowState::Done);
    EXPECT_EQ(Window(), (Lines{"input.press_window open", "input.press_window closed"}));
    EXPECT_EQ(Info(), (Lines{kOpening, "[players] Jamhopper: the first press is user 0's, the profile's (buttons 3000)"}));
}

TEST_F(PressWindow, APressGivesItsButtonsInUpperCaseHex) {
    UpdatePressWindow(true, false);
    UpdatePressWindow(true, false);  // the first look notes nothing held
    input_->Hold(0, rex::input::kButtonA);
    UpdatePressWindow(true, false);
    EXPECT_EQ(Info(), (Lines{kOpening, "[players] Jamhopper: the first press is user 0's, the profile's (buttons 1000)"}));
}

TEST_F(PressWindow, NoControllerReadsAsNoButtons) {
    // Undoes the connection made in SetUp, so the button set next has no controller behind it. The
    // window still opens and waits.
    input_->Connect(0, false);
    input_->Hold(0, rex::input::kButtonA);
    UpdatePressWindow(true, false);
    UpdatePressWindow(true, false);
    EXPECT_EQ(stagefire::CurrentPressWindowState(), PressWindowState::Open);
}

TEST_F(PressWindow, APressCountsEvenAsADialogOpens) {
    UpdatePressWindow(true, false);
    UpdatePressWindow(true, false);
    input_->Hold(0, rex::input::kButtonX);
    // The press and the dialog arrive in the same update. The press is looked at first, so the
    // result is Done and not Paused, and the journal gets a single closed line.
    UpdatePressWindow(true, true);
    EXPECT_EQ(stagefire::CurrentPressWindowState(), PressWindowState::Done) << "a press seen before the dialog counts";
    EXPECT_EQ(Window(), (Lines{"input.press_window open", "input.press_window closed"}));
}

TEST_F(PressWindow, ADialogClosesItSilentlyAndItsEndOpensItIgnoringHeldButtons) {
    UpdatePressWindow(true, false);
    UpdatePressWindow(true, true);
    EXPECT_EQ(stagefire::CurrentPressWindowState(), PressWindowState::Paused);
    EXPECT_EQ(Info(), (Lines{kOpening})) << "closing for a dialog says nothing";
    input_->Hold(0, rex::input::kButtonY);  // pressed under the dialog, still held when it goes
    UpdatePressWindow(true, true);
    // The dialog is gone, so this update opens the window a second time and logs the opening line
    // again. The next one finds Y already down and takes it as held, not as a press.
    UpdatePressWindow(true, false);
    UpdatePressWindow(true, false);
    EXPECT_EQ(stagefire::CurrentPressWindowState(), PressWindowState::Open);
    EXPECT_EQ(Window(), (Lines{"input.press_window open", "input.press_window closed", "input.press_window open"}));
    EXPECT_EQ(Info(), (Lines{kOpening, kOpening}));
}

TEST_F(PressWindow, LeavingJamhopperFromOpenClosesIt) {
    UpdatePressWindow(true, false);
    UpdatePressWindow(false, false);
    EXPECT_EQ(stagefire::CurrentPressWindowState(), PressWindowState::Done);
    EXPECT_EQ(Window(), (Lines{"input.press_window open", "input.press_window closed"}));
    EXPECT_EQ(Info(), (Lines{kOpening, kLeft}));
}

TEST_F(PressWindow, LeavingJamhopperFromPausedClosesNothingMore) {
    UpdatePressWindow(true, false);
    UpdatePressWindow(true, true);
    // The pause already closed the runtime's window, so leaving adds the log line but no second
    // closed line to the journal.
    UpdatePressWindow(false, true);
    EXPECT_EQ(stagefire::CurrentPressWindowState(), PressWindowState::Done);
    EXPECT_EQ(Window(), (Lines{"input.press_window open", "input.press_window closed"})) << "already closed";
    EXPECT_EQ(Info(), (Lines{kOpening, kLeft}));
}

TEST_F(PressWindow, OutsideJamhopperNothingHappensAndAfterDoneNothingOpens) {
    UpdatePressWindow(false, false);
    UpdatePressWindow(false, true);
    EXPECT_EQ(stagefire::CurrentPressWindowState(), PressWindowState::Idle);
    EXPECT_TRUE(Info().empty());
    UpdatePressWindow(true, false);
    UpdatePressWindow(false, false);
    // Coming back to Jamhopper after Done adds neither a journal line nor a log line.
    UpdatePressWindow(true, false);
    EXPECT_EQ(stagefire::CurrentPressWindowState(), PressWindowState::Done);
    EXPECT_EQ(Window(), (Lines{"input.press_window open", "input.press_window closed"}));
    EXPECT_EQ(Info(), (Lines{kOpening, kLeft}));
}

}  // namespace
}  // namespace players_test
