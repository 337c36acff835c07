// Key binds with events built by hand: which key events fire a bind, developer binds and
// `debug_hotkeys`, unregistering and registering a name again.
#include <gtest/gtest.h>

#include <SDL2/SDL_keycode.h>

#include <string>
#include <vector>

#include "runtime/cvar.h"
#include "runtime/ui/key_binds.h"

namespace {

using rex::ui::KeyEvent;
using rex::ui::ProcessKeyEvent;
using rex::ui::RegisterBind;
using rex::ui::UnregisterBind;

// Builds one event. By default it is a fresh press, the kind that fires a bind.
KeyEvent Key(std::int32_t key_code, bool down = true, bool repeat = false) {
    KeyEvent event;
    event.key_code = key_code;
    event.is_down = down;
    event.is_repeat = repeat;
    return event;
}

// Binds and the flag belong to the process, not to the fixture, so each test has to leave them as
// it found them.
class BindsTest : public ::testing::Test {
protected:
    void SetUp() override { rex::cvar::SetFlagByName("debug_hotkeys", "true"); }
    // Also runs when an ASSERT ends a test early. Unregistering a name that is already gone is
    // ordinary here, as several tests remove their own bind.
    void TearDown() override {
        for (const char* name : {"test_a", "test_b"}) UnregisterBind(name);
        rex::cvar::SetFlagByName("debug_hotkeys", "true");
    }
    // The action holds a pointer to the fixture and its own copy of the label, so the bind must be
    // gone before the fixture is; TearDown sees to that.
    std::function<void()> Count(std::string label) {
        return [this, label] { fired.push_back(label); };
    }
    std::vector<std::string> fired;
};

// One row: the bind to register, the flag's value as text, the event to send, and whether the
// action should run.
struct FireCase {
    const char* label;
    const char* key_name;
    bool developer;
    const char* debug_hotkeys;
    KeyEvent event;
    bool fires;
};

// The first four rows vary only the event: a fresh press of the bound key fires, while a repeat, a
// release or another key does not. The last two set the flag to false, which silences the
// developer bind and leaves the ordinary one working.
const FireCase kFireCases[] = {
    {"F3 down", "F3", true, "true", Key(SDLK_F3), true},
    {"F3 repeat", "F3", true, "true", Key(SDLK_F3, true, true), false},
    {"F3 up", "F3", true, "true", Key(SDLK_F3, false), false},
    {"another key", "F3", true, "true", Key(SDLK_F4), false},
    {"Backtick on the grave key", "Backtick", true, "true", Key(SDLK_BACKQUOTE), true},
    {"F12", "F12", false, "true", Key(SDLK_F12), true},
    {"an SDL key name", "Tab", false, "true", Key(SDLK_TAB), true},
    {"developer bind with debug_hotkeys false", "F3", true, "false", Key(SDLK_F3), false},
    {"flag-false bind with debug_hotkeys false", "F7", false, "false", Key(SDLK_F7), true},
};

TEST_F(BindsTest, KeyEventsFireTheirBind) {
    for (const FireCase& c : kFireCases) {
        SCOPED_TRACE(c.label);
        fired.clear();
        ASSERT_TRUE(rex::cvar::SetFlagByName("debug_hotkeys", c.debug_hotkeys));
        RegisterBind("test_a", c.key_name, "a test bind", Count("a"), c.developer);
        // The table is const, so ProcessKeyEvent gets a copy of the event that it may change.
        KeyEvent event = c.event;
        // The result must agree with what happened: true when the action ran once, false when it
        // did not run.
        EXPECT_EQ(ProcessKeyEvent(event), c.fires);
        EXPECT_EQ(fired.size(), c.fires ? 1u : 0u);
        UnregisterBind("test_a");
    }
}

// The state goes from closed to open on the first press, stays open on release, and closes on the
// second press. If the release fired as well, the three events would end with it open.
TEST_F(BindsTest, F3TwiceTogglesWhatTheBindOpens) {
    bool open = false;
    RegisterBind("test_a", "F3", "toggle", [&open] { open = !open; }, true);
    KeyEvent first = Key(SDLK_F3);
    ProcessKeyEvent(first);
    EXPECT_TRUE(open);
    KeyEvent release = Key(SDLK_F3, false);
    ProcessKeyEvent(release);
    KeyEvent second = Key(SDLK_F3);
    ProcessKeyEvent(second);
    EXPECT_FALSE(open);
}

TEST_F(BindsTest, UnregisterSilencesTheBind) {
    RegisterBind("test_a", "F4", "a", Count("a"), false);
    UnregisterBind("test_a");
    KeyEvent event = Key(SDLK_F4);
    EXPECT_FALSE(ProcessKeyEvent(event));
    EXPECT_TRUE(fired.empty());
}

// A bind is identified by its name, not its key: the second call takes the place of the first, so
// F4 goes dead and only F5 answers.
TEST_F(BindsTest, RegisteringANameAgainReplacesTheFirst) {
    RegisterBind("test_a", "F4", "first", Count("first"), false);
    RegisterBind("test_a", "F5", "second", Count("second"), false);
    KeyEvent old_key = Key(SDLK_F4);
    EXPECT_FALSE(ProcessKeyEvent(old_key));
    KeyEvent new_key = Key(SDLK_F5);
    EXPECT_TRUE(ProcessKeyEvent(new_key));
    EXPECT_EQ(fired, (std::vector<std::string>{"second"}));
}

// The action removes the bind that is being run. ProcessKeyEvent must therefore not depend on the
// stored bind once the action has started, and must still return true for that press.
TEST_F(BindsTest, AnActionMayUnregisterItsOwnBind) {
    RegisterBind("test_a", "F6", "once", [this] {
        fired.push_back("once");
        UnregisterBind("test_a");
    }, false);
    KeyEvent first = Key(SDLK_F6);
    EXPECT_TRUE(ProcessKeyEvent(first));
    KeyEvent second = Key(SDLK_F6);
    EXPECT_FALSE(ProcessKeyEvent(second));
    EXPECT_EQ(fired, (std::vector<std::string>{"once"}));
}

// A name that is no key, such as F0, gives SDLK_UNKNOWN. The letter A maps to SDLK_a because SDL
// numbers letter keys by their lower-case character.
TEST(BindKeyNames, NamesMapToSdlKeys) {
    struct Case {
        const char* name;
        std::int32_t key;
    };
    constexpr Case kCases[] = {{"F1", SDLK_F1},         {"F10", SDLK_F10},  {"F12", SDLK_F12},
                               {"Backtick", SDLK_BACKQUOTE}, {"A", SDLK_a}, {"Space", SDLK_SPACE},
                               {"F0", SDLK_UNKNOWN},     {"no such key", SDLK_UNKNOWN}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(rex::ui::KeyCodeFromBindName(c.name), c.key);
    }
}

}  // namespace
