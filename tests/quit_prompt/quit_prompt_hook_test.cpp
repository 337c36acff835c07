// Once a frame the hook reads the game's state: it logs each new combination, hands Jamhopper and the
// dialog to the press window, and offers the quit prompt while the main menu is up without a dialog.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "game_state_fixture.h"
#include "runtime/cvar.h"
#include "src/hook_sites.h"
#include "src/players.h"

namespace players_test {
namespace {

using Lines = std::vector<std::string>;

// Plays frames by hand: a test sets the game's flags through the fixture, calls the hook once for
// a frame, and reads back the debug lines, the journal of offers or the press window's state. The
// hook and the window remember what earlier calls gave them, so the order of the steps within a
// test is part of what it checks.
class QuitPromptHook : public GameState {
protected:
    void SetUp() override {
        GameState::SetUp();
        ASSERT_TRUE(rex::cvar::SetFlagByName("stagefire_profile_follows_press", "true"));
    }
    std::size_t Offers() const { return Journal("input.quit_prompt_offer").size(); }
};

TEST_F(QuitPromptHook, TheFirstCallLogsEvenWithNothingSetAndEachChangeOnce) {
    StagefireQuitPromptHook();  // no script context yet
    // Nothing changed since the call before, so no second line: the five calls in this test leave
    // three lines.
    StagefireQuitPromptHook();
    // The arguments are main menu, dialog and Jamhopper, in the order the log line prints them.
    SetGameState(false, true, false);
    StagefireQuitPromptHook();
    StagefireQuitPromptHook();
    SetGameState(true, false, true);
    StagefireQuitPromptHook();
    EXPECT_EQ(Debug(), (Lines{"[quit_prompt] main menu false dialog false jamhopper false",
                              "[quit_prompt] main menu false dialog true jamhopper false",
                              "[quit_prompt] main menu true dialog false jamhopper true"}));
}

TEST_F(QuitPromptHook, OffersAtEveryCallInTheMainMenuWithoutADialog) {
    struct Step {
        bool main_menu;
        bool dialog;
        std::size_t offers_after;
    };
    // The steps run on one another and the offers add up. Two equal steps in a row raise the count
    // from 1 to 2, so an offer needs no change of state; the dialog then holds it at 2.
    const Step steps[] = {{false, false, 0}, {true, true, 0}, {true, false, 1}, {true, false, 2},
                          {true, true, 2},   {true, false, 3}, {false, false, 3}};
    for (const Step& step : steps) {
        SetGameState(step.main_menu, step.dialog, false);
        StagefireQuitPromptHook();
        EXPECT_EQ(Offers(), step.offers_after) << step.main_menu << " " << step.dialog;
    }
}

TEST_F(QuitPromptHook, JamhopperAndTheDialogReachThePressWindowAtEveryCall) {
    SetGameState(false, false, true);
    StagefireQuitPromptHook();
    EXPECT_EQ(stagefire::CurrentPressWindowState(), stagefire::PressWindowState::Open);
    SetGameState(false, true, true);
    StagefireQuitPromptHook();
    EXPECT_EQ(stagefire::CurrentPressWindowState(), stagefire::PressWindowState::Paused);
    SetGameState(false, false, true);
    StagefireQuitPromptHook();
    EXPECT_EQ(stagefire::CurrentPressWindowState(), stagefire::PressWindowState::Open);
    SetGameState(true, false, false);
    StagefireQuitPromptHook();
    EXPECT_EQ(stagefire::CurrentPressWindowState(), stagefire::PressWindowState::Done);
    // The journal knows only open and closed: Paused and Done each leave a "closed" line, and
    // coming back from the pause leaves a second "open".
    EXPECT_EQ(Journal("input.press_window"), (Lines{"input.press_window open", "input.press_window closed",
                                                    "input.press_window open", "input.press_window closed"}));
}

TEST_F(QuitPromptHook, WithoutAKernelStateNothingHappens) {
    SetGameState(true, false, true);
    // The flags set above would log a line, make an offer and open or end the window, so the empty
    // results below come from the missing runtime alone.
    runtime_.reset();
    StagefireQuitPromptHook();
    EXPECT_TRUE(Debug().empty());
    EXPECT_EQ(Offers(), 0u);
    EXPECT_EQ(stagefire::CurrentPressWindowState(), stagefire::PressWindowState::Idle);
}

}  // namespace
}  // namespace players_test
