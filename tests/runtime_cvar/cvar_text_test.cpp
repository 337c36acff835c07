/*
 * Feeds tables of texts through flag entries and checks what lands in the value behind them.
 * MakeFlagEntry ties an entry to a value the test owns: parse writes into that value and reports
 * success, and print turns its current content back into text. The numeric tests build a new value
 * for each case and preload it with a number no case expects, so a refused parse shows as that
 * number still standing. The last test calls ParseIntegerText directly, which has no entry and no
 * way to report failure.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "runtime/cvar_define.h"
#include "runtime/cvar_text.h"

namespace {

using rex::cvar::AtomicValue;
using rex::cvar::MakeFlagEntry;
using rex::cvar::TextValue;

TEST(CvarParse, BoolIsTrueOnlyForThreeExactTexts) {
    struct Case {
        std::string_view text;
        bool value;
    };
    constexpr Case kCases[] = {{"yes", true},  {"1", true},   {"true", true}, {"Yes", false},
                               {"on", false},  {"0", false},  {"", false},    {"TRUE", false}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.text);
        // Starts at the opposite of the expected result, so a parse that returned true without
        // writing would be caught.
        AtomicValue<bool> value{!c.value};
        const auto entry = MakeFlagEntry("bool_key", "Test", "", value);
        // Parse succeeds for every text here, even "" and "on": a text that is not one of the
        // three means false, not an error.
        EXPECT_TRUE(entry.parse(c.text));
        EXPECT_EQ(value.get(), c.value);
        EXPECT_EQ(entry.print(), c.value ? "true" : "false");
    }
}

TEST(CvarParse, IntReadsSignAndDigitsFromTheFirstCharacter) {
    struct Case {
        std::string_view text;
        std::optional<std::int32_t> value;  // none: the parse fails and the old value stays
    };
    // Digits are read up to the first other character, so "120fps" gives 120, but a leading blank
    // or plus stops the parse at once. "2147483648" is one above INT32_MAX and fails instead of
    // being clamped or wrapped.
    constexpr Case kCases[] = {
        {"+5", std::nullopt}, {" 5", std::nullopt},        {"", std::nullopt}, {"-", std::nullopt},
        {"2147483648", std::nullopt}, {"5x", 5},           {"120fps", 120},    {"-2147483648", INT32_MIN},
        {"2147483647", INT32_MAX},    {"-17", -17},
    };
    constexpr std::int32_t kOld = 77;
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.text);
        AtomicValue<std::int32_t> value{kOld};
        const auto entry = MakeFlagEntry("int_key", "Test", "", value);
        EXPECT_EQ(entry.parse(c.text), c.value.has_value());
        EXPECT_EQ(value.get(), c.value.value_or(kOld));
        EXPECT_EQ(entry.print(), std::to_string(c.value.value_or(kOld)));
    }
}

TEST(CvarParse, UnsignedTakesNoSign) {
    struct Case {
        std::string_view text;
        std::optional<std::uint32_t> value;
    };
    // A suffix is dropped, not applied: "256MB" gives 256. "-1" is refused and does not wrap to
    // 4294967295, and "4294967296", one above the maximum, fails too.
    constexpr Case kCases[] = {
        {"4294967295", 4294967295u}, {"256MB", 256}, {"-1", std::nullopt}, {"4294967296", std::nullopt},
        {"+1", std::nullopt},        {"", std::nullopt},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.text);
        AtomicValue<std::uint32_t> value{9};
        const auto entry = MakeFlagEntry("uint_key", "Test", "", value);
        EXPECT_EQ(entry.parse(c.text), c.value.has_value());
        EXPECT_EQ(value.get(), c.value.value_or(9));
    }
}

TEST(CvarParse, DoubleAcceptsLeadingBlanksButNothingAfterTheNumber) {
    struct Case {
        std::string_view text;
        std::optional<double> value;
    };
    // Unlike the integers, the whole text must be used up, so "1,5" fails at its comma. The
    // explicit length 2 keeps the NUL inside the view; a parser that stopped at the NUL would
    // wrongly accept this text as 1.
    const Case kCases[] = {
        {"1.5", 1.5},     {" 1.5", 1.5},          {"1.5 ", std::nullopt}, {"1.5x", std::nullopt},
        {"", std::nullopt}, {"1e-1", 0.1},        {"-2", -2.0},           {"0x10", 16.0},
        {"1,5", std::nullopt}, {std::string_view("1\0", 2), std::nullopt},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.text);
        AtomicValue<double> value{7.0};
        const auto entry = MakeFlagEntry("double_key", "Test", "", value);
        EXPECT_EQ(entry.parse(c.text), c.value.has_value());
        EXPECT_EQ(value.get(), c.value.value_or(7.0));
    }
}

TEST(CvarPrint, DoublePrintsSixDecimals) {
    struct Case {
        double value;
        std::string_view text;
    };
    constexpr Case kCases[] = {{0.0, "0.000000"}, {-1.0, "-1.000000"}, {143.630025, "143.630025"},
                               {60.0, "60.000000"}, {2.0 / 3.0, "0.666667"}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.text);
        AtomicValue<double> value{c.value};
        const auto entry = MakeFlagEntry("double_key", "Test", "", value);
        EXPECT_EQ(entry.print(), c.text);
        // The default text is the value's content when the entry was made, in the same format that
        // print uses.
        EXPECT_EQ(entry.default_text, c.text);
    }
}

TEST(CvarParse, TextIsKeptAsItIs) {
    TextValue value{"old"};
    const auto entry = MakeFlagEntry("text_key", "Test", "", value);
    EXPECT_EQ(entry.default_text, "old");
    // One value serves all three texts. The empty one comes first and must replace "old", which
    // shows that empty text is a value and not a failure.
    for (std::string_view text : {"", " spaced = text ", "ü"}) {
        EXPECT_TRUE(entry.parse(text));
        EXPECT_EQ(value.get(), text);
        EXPECT_EQ(entry.print(), text);
    }
}

TEST(CvarParseIntegerText, ReadsDecimalAndHexadecimalForms) {
    struct Case {
        std::string_view text;
        bool force_hex;
        std::int32_t value;
    };
    // A 0x prefix, a trailing lowercase h or force_hex selects base 16, so "1Fh" gives 31 while
    // "FH" gives 0. Text without a usable number gives 0, the same as a real zero. The place of
    // the sign matters at the lower limit: "0x-80000000" gives INT32_MIN, but "-0x80000000" gives
    // 0.
    constexpr Case kCases[] = {
        {"0x1F", false, 31}, {"1Fh", false, 31},   {"31", false, 31},          {"-2", false, -2},
        {"--5", false, 5},   {"abc", false, 0},    {"x", false, 0},            {"", false, 0},
        {"2147483648", false, 0}, {"FH", false, 0}, {"12abc", false, 12},      {"0x1", false, 1},
        {"1h", false, 1},    {"1", false, 1},      {"1x", false, 1},           {"-1", false, -1},
        {"0x-80000000", false, INT32_MIN},         {"-0x80000000", false, 0},  {"10", true, 16},
        {"-0x-80000000", false, 0}, {"h", false, 0}, {"-", false, 0},          {"0x7FFFFFFF", false, INT32_MAX},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(testing::Message() << '"' << c.text << "\" force_hex=" << c.force_hex);
        EXPECT_EQ(rex::ParseIntegerText(c.text, c.force_hex), c.value);
    }
}

}  // namespace
