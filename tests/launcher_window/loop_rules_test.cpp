/*
 * Checks the rules that the launcher's start, window and main loop decide by, mostly as tables of
 * inputs and expected results. Times, sizes, displays and key states are passed in as plain
 * values, so the cases need neither a window nor a wait. ActivityFilter and AfterGame remember
 * earlier calls, so the order of the calls in their tests is part of what is checked. The
 * environment test and the last test are different: they read the state of the running process.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "launcher/shell/command_line.h"
#include "launcher/shell/loop_rules.h"

namespace launcher {
namespace {

using Arguments = std::vector<std::string>;

// An argument is dropped when it begins with one of the prefixes, and the rest keep their order.
// With the prefix --launcher_ the first case loses its first and third arguments and passes on
// --foo and -y. An empty prefix matches the start of any string, so it leaves nothing.
TEST(CommandLine, ArgumentsPassedToTheGame) {
    struct Case {
        const char* what;
        Arguments arguments;
        std::vector<std::string_view> prefixes;
        Arguments passed;
    };
    const Case cases[] = {
        {"the shell has unquoted the example", {"--launcher_first_run", "--foo", "--launcher_x", "-y"}, {"--launcher_"},
         {"--foo", "-y"}},
        {"nothing to drop", {"--game_data_root=/games/sf"}, {"--launcher_"}, {"--game_data_root=/games/sf"}},
        {"an empty prefix drops everything", {"a", "b"}, {""}, {}},
        {"no arguments", {}, {"--launcher_"}, {}},
        {"case matters", {"--Launcher_first_run"}, {"--launcher_"}, {"--Launcher_first_run"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(LaunchArgumentsOf(c.arguments, c.prefixes), c.passed);
    }
}

// The name is given with its equals sign, and the value is whatever follows it in the first
// element that begins with it. An absent argument and an empty value both give an empty string, so
// a caller cannot tell them apart.
TEST(CommandLine, ValuesComeFromWholeElementsOnly) {
    struct Case {
        const char* what;
        Arguments arguments;
        std::string value;
    };
    const Case cases[] = {
        {"plain", {"--launcher_update_url=https://example.org/releases"}, "https://example.org/releases"},
        {"with blanks", {"--launcher_update_url=https://example.org/my releases"}, "https://example.org/my releases"},
        {"empty value", {"--launcher_update_url="}, ""},
        {"absent", {"--foo"}, ""},
        {"inside another argument", {"--foo=x--launcher_update_url=http://evil.example/"}, ""},
        {"the first one wins", {"--launcher_update_url=a", "--launcher_update_url=b"}, "a"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(CommandLineValueOf(c.arguments, "--launcher_update_url="), c.value);
    }
    // A flag has to equal the whole element: neither a value behind it nor a letter in front of it
    // is accepted.
    EXPECT_TRUE(HasFlag({"-x", "--launcher_first_run"}, "--launcher_first_run"));
    EXPECT_FALSE(HasFlag({"--launcher_first_run=1", "x--launcher_first_run"}, "--launcher_first_run"));
}

// The old --launcher_updated_from and --launcher_first_run go, and the new version is added at the
// end. Since a lookup takes the first match, a 0.0.9 left in front would hide the 0.1.0. The
// update URL stays, although its name begins much like the dropped ones.
TEST(CommandLine, RestartDropsTheUpdateFlagsAndNamesTheVersion) {
    const Arguments arguments = {"--launcher_updated_from=0.0.9", "--launcher_first_run", "--mnk_mode=true",
                                 "--launcher_update_url=u"};
    EXPECT_EQ(RestartArguments(arguments, "0.1.0"),
              (Arguments{"--mnk_mode=true", "--launcher_update_url=u", "--launcher_updated_from=0.1.0"}));
}

// Only the exact text 1 counts. A trailing blank, a 1 followed by 62 blanks and a row of 64 ones
// are all refused, and an unset variable counts as not one.
TEST(CommandLine, EnvironmentIsOne) {
    struct Case {
        std::optional<std::string> value;
        bool one;
    };
    const Case cases[] = {{"1", true}, {"1 ", false}, {"", false}, {"0", false}, {std::nullopt, false},
                          {std::string(63, ' ').replace(0, 1, "1"), false}, {std::string(64, '1'), false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value ? "'" + *c.value + "'" : "unset");
        // The last argument lets setenv replace the value that the case before has left behind.
        c.value ? setenv("STAGEFIRE_TEST_FLAG", c.value->c_str(), 1) : unsetenv("STAGEFIRE_TEST_FLAG");
        EXPECT_EQ(EnvironmentIsOne("STAGEFIRE_TEST_FLAG"), c.one);
    }
    // The environment belongs to the whole process, so the variable is removed before other tests
    // run.
    unsetenv("STAGEFIRE_TEST_FLAG");
}

// Without a saved size the window is 1280 x 760 times the scale, made smaller with its shape kept
// where the work area is tight, and centred. For 1366 x 728 the height 669 is 92% of 728 rounded
// down, the width is 1128, and x is (1366 - 1128) / 2 = 119. The minimum of 1000 x 600 also grows
// with the scale but never beyond the work area, as the height of 580 shows; that case starts in
// fullscreen without the option.
TEST(LauncherWindow, PlacedAndSizedOnTheWorkArea) {
    struct Case {
        const char* what;
        WorkAreaPlace area;
        float scale;
        int saved_width, saved_height;
        bool fullscreen_option, handheld;
        // Expected x, y, width, height, minimum width, minimum height and fullscreen, in this
        // order.
        LauncherWindowPlan plan;
    };
    const Case cases[] = {
        {"1366 x 728 at 96 dpi", {0, 0, 1366, 728}, 1.0f, 0, 0, false, false, {119, 29, 1128, 669, 1000, 600, false}},
        {"a work area lower than the minimum", {0, 0, 1280, 580}, 1.0f, 0, 0, false, false,
         {140, 0, 1000, 580, 1000, 580, true}},
        {"144 dpi with a saved 1280 x 760", {0, 0, 2560, 1400}, 1.5f, 1280, 760, false, false,
         {320, 130, 1920, 1140, 1500, 900, false}},
        {"the work area's corner", {1920, 40, 1920, 1040}, 1.0f, 0, 0, true, false,
         {2240, 180, 1280, 760, 1000, 600, true}},
        {"a handheld", {0, 0, 1280, 800}, 1.0f, 0, 0, false, true, {51, 50, 1177, 699, 1000, 600, true}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const LauncherWindowPlan plan =
            PlanLauncherWindow(c.area, c.scale, c.saved_width, c.saved_height, c.fullscreen_option, c.handheld);
        EXPECT_EQ(plan.x, c.plan.x);
        EXPECT_EQ(plan.y, c.plan.y);
        EXPECT_EQ(plan.width, c.plan.width);
        EXPECT_EQ(plan.height, c.plan.height);
        EXPECT_EQ(plan.minimum_width, c.plan.minimum_width);
        EXPECT_EQ(plan.minimum_height, c.plan.minimum_height);
        EXPECT_EQ(plan.fullscreen, c.plan.fullscreen);
    }
}

// The size is stored without the display's scale: 1920 / 1.5 = 1280 and 1140 / 1.5 = 760. When the
// last argument is false, as for a maximised window, the earlier saved size is kept, so the next
// start does not take over the maximised one.
TEST(LauncherWindow, SizeStoredWhenClosing) {
    const StoredUiSize saved{1300, 800};
    const StoredUiSize plain = UiSizeToStore(saved, 1920, 1140, 1.5f, true);
    EXPECT_EQ(plain.width, 1280);
    EXPECT_EQ(plain.height, 760);
    const StoredUiSize maximised = UiSizeToStore(saved, 2560, 1400, 1.5f, false);
    EXPECT_EQ(maximised.width, 1300);
    EXPECT_EQ(maximised.height, 800);
}

// The scale is the smaller of width / 1200 and height / 760, rounded to a fortieth and kept
// between 0.5 and 4. For 1920 x 1080 the height decides: 1080 / 760 is 56.8 fortieths, which
// rounds to 57, or 1.425.
TEST(LauncherWindow, UiScaleInFortieths) {
    struct Case {
        int width, height;
        float scale;
    };
    const Case cases[] = {{2400, 1520, 2.0f}, {600, 380, 0.5f},  {5000, 3200, 4.0f}, {1200, 760, 1.0f},
                          {1215, 2000, 1.025f},  // 40.5 fortieths: away from zero
                          {1214, 2000, 1.0f},    {100, 100, 0.5f}, {1920, 1080, 1.425f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        EXPECT_FLOAT_EQ(UiScaleFor(c.width, c.height), c.scale);
    }
}

TEST(MainLoop, ActivityOfEvents) {
    using Kind = ActivityFilter::Kind;
    ActivityFilter filter;
    EXPECT_TRUE(filter.Counts(Kind::kOther, 0, 0, 0));
    EXPECT_FALSE(filter.Counts(Kind::kNeverActive, 0, 0, 0));
    // A stick resting at +-3000 never counts; 3000 -> 9000 -> 3000 counts twice.
    const int sequence[] = {3000, -3000, 3000, 9000, 9500, 3000, -2000};
    int counted = 0;
    // Of the seven values only 9000 and the return to 3000 add to the count. The 9500 after 9000
    // and the -2000 after 3000 stay on the same side of the limit.
    for (int value : sequence) counted += filter.Counts(Kind::kGamepadAxis, 1, 0, value);
    EXPECT_EQ(counted, 2);
    // A first motion beyond 8000 counts; the same axis of another device or of the joystick is its own.
    EXPECT_TRUE(filter.Counts(Kind::kGamepadAxis, 2, 1, -8500));
    EXPECT_TRUE(filter.Counts(Kind::kJoystickAxis, 2, 1, -8500));
    // This axis was already beyond the limit at -8500, so moving to -8200 is no new activity.
    EXPECT_FALSE(filter.Counts(Kind::kGamepadAxis, 2, 1, -8200));
    EXPECT_FALSE(filter.Counts(Kind::kGamepadAxis, 3, 1, 8000));  // 8000 is not beyond
}

// The loop may sleep from the 31st idle iteration on, unless something is busy or a controller is
// held. After a sleep without activity a frame is drawn only once 250 ms have passed since the
// last one; activity or an iteration without sleep draws at once. Being minimised outranks
// activity, as the last case shows.
TEST(MainLoop, IterationsSleepAndDrawByTheRules) {
    struct SleepCase {
        int idle;
        bool busy, held, sleeps;
    };
    const SleepCase sleeps[] = {{30, false, false, false}, {31, false, false, true}, {100, true, false, false},
                                {100, false, true, false}};
    for (const SleepCase& c : sleeps) {
        SCOPED_TRACE(c.idle);
        EXPECT_EQ(ShouldSleep(c.idle, c.busy, c.held), c.sleeps);
    }
    struct DrawCase {
        const char* what;
        bool activity, waited;
        std::uint64_t now, last;
        bool minimised;
        FrameDecision decision;
    };
    const DrawCase draws[] = {
        {"slept, 200 ms after the last frame", false, true, 1200, 1000, false, FrameDecision::kSkip},
        {"slept, 250 ms after the last frame", false, true, 1250, 1000, false, FrameDecision::kDraw},
        {"activity", true, true, 1010, 1000, false, FrameDecision::kDraw},
        {"did not sleep", false, false, 1010, 1000, false, FrameDecision::kDraw},
        {"minimised", true, false, 5000, 1000, true, FrameDecision::kMinimised},
    };
    for (const DrawCase& c : draws) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(DecideFrame(c.activity, c.waited, c.now, c.last, c.minimised), c.decision);
    }
}

// Repeats are ignored so that a held key switches once instead of back and forth. While a key is
// being captured, F11 belongs to the capture and does not switch.
TEST(MainLoop, FullscreenSwitchKeys) {
    struct Case {
        const char* what;
        bool f11, enter, alt, repeat, capturing, switches;
    };
    const Case cases[] = {
        {"F11", true, false, false, false, false, true},
        {"Alt+Return", false, true, true, false, false, true},
        {"Return alone", false, true, false, false, false, false},
        {"held F11 repeats", true, false, false, true, false, false},
        {"held Alt+Return repeats", false, true, true, true, false, false},
        {"while a key is being captured", true, false, false, false, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(IsFullscreenSwitch(c.f11, c.enter, c.alt, c.repeat, c.capturing), c.switches);
    }
}

// The active window's largest overlap decides first, then the pointer, then display 0. A window
// from 1700 to 2500 has 220 pixels on the first display and 580 on the second, so it goes to the
// second. Moved to 1500 it has 420 and 380 and goes to the first, although the pointer is on the
// second.
TEST(LauncherWindow, StartDisplayFollowsTheActiveWindowThenThePointer) {
    const std::vector<WorkAreaPlace> displays = {{0, 0, 1920, 1080}, {1920, 0, 2560, 1440}, {-1280, 0, 1280, 1024}};
    struct Case {
        const char* what;
        std::optional<WorkAreaPlace> active;
        int pointer_x, pointer_y;
        int display;
    };
    const Case cases[] = {
        {"the active window on the second display, the pointer on the first", WorkAreaPlace{2000, 100, 800, 600}, 10, 10,
         1},
        {"a window across two displays goes to the one holding more of it", WorkAreaPlace{1700, 100, 800, 600}, 10, 10,
         1},
        {"the same window more on the first", WorkAreaPlace{1500, 100, 800, 600}, 3000, 10, 0},
        {"a window left of the primary", WorkAreaPlace{-900, 200, 400, 300}, 10, 10, 2},
        {"no active window: the pointer's display", std::nullopt, 2500, 700, 1},
        {"an active window off every display: the pointer's", WorkAreaPlace{9000, 9000, 100, 100}, -5, 5, 2},
        {"a pointer off every display: the primary", std::nullopt, 9000, 9000, 0},
        {"a display's right edge belongs to the next one", std::nullopt, 1920, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(ChooseStartDisplay(c.active, c.pointer_x, c.pointer_y, displays), c.display);
    }
    // With no displays the answer is still 0, so it does not prove that there is a display to
    // index.
    EXPECT_EQ(ChooseStartDisplay(WorkAreaPlace{0, 0, 10, 10}, 0, 0, {}), 0);
}

// Both lines wait for GameEnded and come at most once for each game. Times are in milliseconds:
// 12345 - 10000 is 2345, written as 2.3 s. The line about held buttons needs more than 3000 ms, so
// 13000 gives nothing and 13001 does.
TEST(MainLoop, LinesAfterTheGame) {
    AfterGame after;
    EXPECT_EQ(after.FirstInput(AfterGame::Input::kKey, 5000, true), std::nullopt) << "no game yet";
    EXPECT_EQ(after.StillHeld(false, "GamepadStart", 9000), std::nullopt);

    after.GameEnded(10000);
    EXPECT_EQ(after.FirstInput(AfterGame::Input::kControllerButton, 12345, false),
              "first input after the game, 2.3 s after it: a controller button, the window without the keyboard focus");
    EXPECT_EQ(after.FirstInput(AfterGame::Input::kKey, 13000, true), std::nullopt) << "only the first";
    EXPECT_EQ(after.StillHeld(false, "GamepadStart, GamepadL1", 13000), std::nullopt) << "not yet 3 s";
    EXPECT_EQ(after.StillHeld(false, "", 13500), std::nullopt) << "nothing held";
    // The calls that return nothing must not use up the line for this game, which is still due in
    // the next check.
    EXPECT_EQ(after.StillHeld(true, "GamepadStart", 13500), std::nullopt) << "navigating already";
    EXPECT_EQ(after.StillHeld(false, "GamepadStart, GamepadL1", 13001),
              "the controller does not navigate yet: GamepadStart, GamepadL1 held");
    EXPECT_EQ(after.StillHeld(false, "GamepadStart", 20000), std::nullopt) << "once a game";

    const AfterGame::Input inputs[] = {AfterGame::Input::kKey, AfterGame::Input::kMouseButton,
                                       AfterGame::Input::kMouseWheel};
    const char* const names[] = {"a key", "a mouse button", "the mouse wheel"};
    for (int i = 0; i < 3; ++i) {
        // Each pass ends a game again, because the input before it has used up the one line.
        after.GameEnded(30000);
        EXPECT_EQ(after.FirstInput(inputs[i], 30000, true),
                  std::string("first input after the game, 0.0 s after it: ") + names[i] +
                      ", the window with the keyboard focus");
    }
}

}  // namespace
}  // namespace launcher

namespace launcher {
namespace {

TEST(CommandLine, ThisProcessArgumentsAreRead) {
    // ctest starts this test with no arguments behind the program name, which is never passed on.
    EXPECT_EQ(LaunchArguments({"--launcher_"}), std::vector<std::string>{});
    // The process was given no such argument, and an absent one reads as an empty string.
    EXPECT_EQ(CommandLineValue("--launcher_update_url="), "");
}

}  // namespace
}  // namespace launcher
