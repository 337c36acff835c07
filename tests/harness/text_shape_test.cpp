// The shape matcher that log-line tests rely on: it must refuse as readily as it accepts.
#include <gtest/gtest.h>

#include <string_view>

#include "tests/support/text_shape.h"

namespace {

// Runs a table of text and shape pairs through both the whole-string matcher and the prefix
// matcher, with the expected answer for each.
TEST(TextShape, MatchesDigitsRunsAndBracketedText) {
    struct Case {
        std::string_view text, shape;
        bool whole, start;
    };
    constexpr Case kCases[] = {
        {"[2026-12-19 05:12:59.123] [t42] go", "[9999-99-99 99:99:99.999] [t+] ", false, true},
        {"[2026-12-19 05:12:59.12] [t42] go", "[9999-99-99 99:99:99.999] [t+] ", false, false},
        {"[x] [t] go", "[~] [t+] go", false, false},
        {"[any text] [t7] thread 3 line 12 end", "[~] [t+] thread 9 line + end", true, true},
        {"thread 12 line 3 end", "thread 9 line + end", false, false},
        {"thread 1 line 3 end!", "thread 9 line + end", false, true},
        {"", "+", false, false},
        {"", "", true, true},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(stagefire::test::HasShape(c.text, c.shape), c.whole);
        EXPECT_EQ(stagefire::test::StartsWithShape(c.text, c.shape), c.start);
    }
}

}  // namespace
