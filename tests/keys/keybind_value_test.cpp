// Taking a keybind value apart and putting it together again, and the modifier prefixes of one
// alternative.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "keys/key_names.h"
#include "keys/keybind_value.h"

namespace {

using Alternatives = std::vector<std::string>;

// Empty alternatives keep their place, so "A,,B" gives three entries and "A," gives two, and even
// an empty value gives one empty entry rather than none.
TEST(Keybind, SplitKeepsOrderTrimsSpacesAndKeepsEmptyAlternatives) {
    struct Case {
        const char* value;
        Alternatives alternatives;
    };
    const Case kCases[] = {
        {"", {""}},
        {"D", {"D"}},
        {"Semicolon, Space", {"Semicolon", "Space"}},
        {"A,,B", {"A", "", "B"}},
        {"A,", {"A", ""}},
        {"  ,Return , X  ", {"", "Return", "X"}},
        {"Shift+Left,\tUp", {"Shift+Left", "\tUp"}},  // only the space is a blank
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(launcher::SplitKeybind(c.value), c.alternatives);
    }
}

TEST(Keybind, JoinDropsEmptyAlternativesAndWritesNoBlanks) {
    // Splitting trims the space after the comma and joining puts none back, so a value that has
    // gone through both comes out in the compact form.
    EXPECT_EQ(launcher::JoinKeybind(launcher::SplitKeybind("Semicolon, Space")), "Semicolon,Space");
    // Empty entries leave no stray comma at the start, in the middle or at the end, and a list of
    // nothing but empty entries joins to the same empty text as an empty list.
    EXPECT_EQ(launcher::JoinKeybind({"", "A", "", "B", ""}), "A,B");
    EXPECT_EQ(launcher::JoinKeybind({"", ""}), "");
    EXPECT_EQ(launcher::JoinKeybind({}), "");
}

TEST(Keybind, PrefixesGiveTheirBitsUntilAWordThatIsNoModifier) {
    using launcher::kModifierAlt;
    using launcher::kModifierCtrl;
    using launcher::kModifierShift;
    struct Case {
        const char* binding;
        std::uint32_t modifiers;
        const char* key_name;
    };
    // Words are taken from the left while each is a modifier followed by a plus. "Ctrl+Foo+A"
    // therefore gives the Ctrl bit, stops at Foo and leaves "Foo+A" whole as the key name. In "+A"
    // the word before the plus is empty and stops the reading at once, while a repeated Shift sets
    // the same bit again.
    constexpr Case kCases[] = {
        {"F3", 0, "F3"},
        {"Control+Shift+F3", kModifierCtrl | kModifierShift, "F3"},
        {"Shift+Ctrl+Alt+Up", kModifierShift | kModifierCtrl | kModifierAlt, "Up"},
        {"Ctrl+Foo+A", kModifierCtrl, "Foo+A"},
        {"+A", 0, "+A"},
        {"Alt+", kModifierAlt, ""},
        {"ctrl+A", 0, "ctrl+A"},
        {"Shift+Shift+Plus", kModifierShift, "Plus"},
        {"", 0, ""},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.binding);
        const launcher::ParsedBinding parsed = launcher::ParseKeyModifiers(c.binding);
        EXPECT_EQ(parsed.modifiers, c.modifiers);
        EXPECT_EQ(parsed.key_name, c.key_name);
    }
}

}  // namespace
