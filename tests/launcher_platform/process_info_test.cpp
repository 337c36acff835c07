// The kernel version text of the launcher's first log line. (The arguments are checked through a
// child in the process tests, where they can be chosen.)
#include "platform/process_info.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(ProcessInfo, KernelVersionIsMajorMinorPatch) {
    struct Case {
        std::string_view release;
        std::string_view text;
    };
    constexpr Case kCases[] = {
        {"6.1.0-18-amd64", "6.1.0"},      {"6.18.44-fc-v3296", "6.18.44"}, {"5.15.0", "5.15.0"},
        {"6.8", "6.8.0"},                 {"6", "6.0.0"},                  {"6.9-rc1", "6.9.0"},
        {"4.19.94+", "4.19.94"},          {"5.10.1.2", "5.10.1"},          {"6..1", "6.0.0"},
        {"", "?"},                        {"linux", "?"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.release);
        EXPECT_EQ(platform::KernelVersionFromRelease(c.release), c.text);
    }
}

TEST(ProcessInfo, OsVersionTextOfThisMachine) {
    // Three numbers joined by dots, and nothing else.
    const std::string text = platform::OsVersionText();
    int dots = 0;
    bool digit_before = false;
    for (const char c : text) {
        if (c == '.') {
            EXPECT_TRUE(digit_before) << text;
            ++dots;
            digit_before = false;
        } else {
            EXPECT_TRUE(c >= '0' && c <= '9') << text;
            digit_before = true;
        }
    }
    EXPECT_EQ(dots, 2) << text;
    EXPECT_TRUE(digit_before) << text;
}

}  // namespace
