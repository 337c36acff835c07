/*
 * Runs tables of release tags through ParseVersion and checks the numbers and flags that come out,
 * then checks how IsNewerVersion orders two parsed versions. The ordering table goes through the
 * same parser, so a parsing fault can fail both tests.
 */
#include <gtest/gtest.h>

#include <string_view>

#include "launcher/update/version.h"

namespace {

using launcher::ParseVersion;

TEST(ParseVersion, ReadsTagsAsReleasesWriteThem) {
    struct Case {
        std::string_view tag;
        int major, minor, patch;
        bool valid, dash;
    };
    // A valid tag needs a major and a minor number: "3" and "1." keep their major but are invalid,
    // while "1.2" is valid with patch 0. A number ends after six digits, so "1234567.1" gives
    // 123456 and is invalid.
    constexpr Case kCases[] = {
        {"v1.2.3", 1, 2, 3, true, false},      {"1.2", 1, 2, 0, true, false},
        {"3", 3, 0, 0, false, false},          {"2.0.0-rc1", 2, 0, 0, true, true},
        {"1.2.3.4", 1, 2, 3, true, false},     {"1.", 1, 0, 0, false, false},
        {"V2.5", 2, 5, 0, true, false},        {"v", 0, 0, 0, false, false},
        {"", 0, 0, 0, false, false},           {"1234567.1", 123456, 0, 0, false, false},
        {"123456.7", 123456, 7, 0, true, false}, {"1.2-x", 1, 2, 0, true, true},
        {"1.2.-3", 1, 2, 0, true, true},      {"1.2.3-", 1, 2, 3, true, true},
        {"latest", 0, 0, 0, false, false},     {"0.2", 0, 2, 0, true, false},
        {"1.10.0", 1, 10, 0, true, false},     {"1.2.3.-4", 1, 2, 3, true, true},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.tag);
        const launcher::Version v = ParseVersion(c.tag);
        EXPECT_EQ(v.major, c.major);
        EXPECT_EQ(v.minor, c.minor);
        EXPECT_EQ(v.patch, c.patch);
        EXPECT_EQ(v.valid, c.valid);
        EXPECT_EQ(v.dash_suffix, c.dash);
    }
}

TEST(IsNewerVersion, OrdersByNumbersThenReleaseOverPreRelease) {
    struct Case {
        std::string_view a, b;
        bool newer;
    };
    // Numbers compare as integers: 1.10.0 beats 1.9.0. Suffixes are not ranked, so neither of
    // "1.2.0-a" and "1.2.0-b" is newer.
    constexpr Case kCases[] = {
        {"1.10.0", "1.9.0", true},     {"1.9.0", "1.10.0", false},   {"1.2.0", "1.2.0-beta", true},
        {"1.2.0-beta", "1.2.0", false}, {"1.2.0", "1.2.0", false},    {"1.2.0-a", "1.2.0-b", false},
        {"2.0", "1.99.99", true},      {"0.1.1", "0.1.0", true},     {"v1.2", "1.2.0", false},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(std::string(c.a) + " over " + std::string(c.b));
        EXPECT_EQ(launcher::IsNewerVersion(ParseVersion(c.a), ParseVersion(c.b)), c.newer);
    }
}

}  // namespace
