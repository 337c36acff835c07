// The shared table of key names: every name once, the runs of numbered keys, the keys whose names
// could be mistaken, and the modifier key names.
#include <gtest/gtest.h>

#include <set>

#include "keys/key_names.h"

namespace {

using launcher::KeyNames;

// Going through the whole map catches a name listed twice, since insert returns false in second
// for a repeat, and ScancodeOf must lead each name back to the scancode it is stored under.
TEST(KeyNames, HoldsEachOfTheHundredAndFiveNamesOnceAndFindsThemBothWays) {
    const auto& map = KeyNames::Map();
    EXPECT_EQ(map.size(), 105u);
    std::set<std::string> names;
    for (const auto& [scancode, name] : map) {
        EXPECT_TRUE(names.insert(name).second) << name << " twice";
        EXPECT_EQ(KeyNames::ScancodeOf(name), scancode) << name;
        // A keybind value separates alternatives with a comma and modifiers with a plus, so a key
        // name holding either character would be cut apart when the value is read. That is why the
        // key is called Plus.
        EXPECT_EQ(name.find_first_of("+,"), std::string::npos) << name;
    }
}

TEST(KeyNames, NamesStandForTheirKeyPositions) {
    struct Case {
        const char* name;
        int scancode;
    };
    // The cases sit where counting goes wrong: 0 follows 9, so "1" is 30 but "0" is 39, and
    // likewise Numpad0 is 98 after Numpad9 at 97. The F keys come in two runs, F12 ending at 69
    // and F13 starting at 104.
    constexpr Case kCases[] = {
        {"A", 4},          {"Z", 29},         {"1", 30},         {"9", 38},        {"0", 39},
        {"F1", 58},        {"F12", 69},       {"F13", 104},      {"F24", 115},     {"Numpad1", 89},
        {"Numpad9", 97},   {"Numpad0", 98},   {"NumpadSlash", 84}, {"NumpadStar", 85}, {"NumpadMinus", 86},
        {"NumpadPlus", 87}, {"NumpadEnter", 88}, {"Plus", 46},   {"Minus", 45},    {"Return", 40},
        {"Backspace", 42}, {"Space", 44},     {"Backtick", 53},  {"Quote", 52},    {"NumLock", 83},
        {"PrintScreen", 70}, {"Pause", 72},   {"Right", 79},     {"Left", 80},     {"Down", 81},
        {"Up", 82},        {"PageDown", 78},  {"Semicolon", 51},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(KeyNames::ScancodeOf(c.name), c.scancode);
        EXPECT_EQ(KeyNames::NameOf(c.scancode), c.name);
    }
}

TEST(KeyNames, UnnamedKeysAndOtherSpellingsAreNotFound) {
    // Lookup is exact in case and spelling. F25 and Numpad10 are one past the end of their runs,
    // and modifiers such as LShift are found through FindModifierKey instead.
    for (const char* name : {"Escape", "a", "space", "F25", "Numpad10", "LShift", "LMB", ""}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(KeyNames::ScancodeOf(name));
    }
    // 99 and 116 lie just after Numpad0 (98) and F24 (115), and 224 is the left Ctrl key, which
    // only the modifier table names.
    for (int scancode : {0, 41, 50, 99, 116, 224}) EXPECT_FALSE(KeyNames::NameOf(scancode)) << scancode;
}

TEST(ModifierKeys, HaveTheirBitSideAndScancode) {
    struct Case {
        const char* name;
        launcher::KeyModifier modifier;
        int side;
        int scancode;  // 0: none, the modifier on either side
    };
    // Side is -1 for left, 1 for right and 0 for either. Ctrl and Control must give the same
    // result.
    constexpr Case kCases[] = {
        {"LShift", launcher::kModifierShift, -1, 225}, {"RShift", launcher::kModifierShift, 1, 229},
        {"Shift", launcher::kModifierShift, 0, 0},     {"LCtrl", launcher::kModifierCtrl, -1, 224},
        {"RCtrl", launcher::kModifierCtrl, 1, 228},    {"Ctrl", launcher::kModifierCtrl, 0, 0},
        {"Control", launcher::kModifierCtrl, 0, 0},    {"LAlt", launcher::kModifierAlt, -1, 226},
        {"RAlt", launcher::kModifierAlt, 1, 230},      {"Alt", launcher::kModifierAlt, 0, 0},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const auto key = launcher::FindModifierKey(c.name);
        ASSERT_TRUE(key);
        EXPECT_EQ(key->modifier, c.modifier);
        EXPECT_EQ(key->side, c.side);
        // A modifier meant for either side has no single scancode, so the empty optional is turned
        // into the table's 0.
        EXPECT_EQ(launcher::ModifierKeyScancode(*key).value_or(0), c.scancode);
    }
    EXPECT_FALSE(launcher::FindModifierKey("ctrl"));
    EXPECT_FALSE(launcher::FindModifierKey("Shift+"));
}

}  // namespace
