// The play-time texts as the pages show them, in English and German, and the day of the last play
// counted in Berlin's local time.
#include <gtest/gtest.h>

#include <ctime>

#include "launcher/profiles/play_session.h"

namespace launcher {
namespace {

constexpr LanguageCode kEnglish = 1;
constexpr LanguageCode kGerman = 3;

// mktime reads the fields in the process's local zone, so the result is Berlin time only while
// that zone is Berlin's.
std::int64_t Berlin(int year, int month, int day, int hour, int minute) {
    std::tm local{};
    local.tm_year = year - 1900;
    local.tm_mon = month - 1;
    local.tm_mday = day;
    local.tm_hour = hour;
    local.tm_min = minute;
    // A negative value leaves it to mktime to work out whether summer time holds on that date; 0
    // would put the April times an hour off.
    local.tm_isdst = -1;
    return static_cast<std::int64_t>(std::mktime(&local));
}

TEST(PlayTexts, PlayTimeInMinutesTenthsAndWholeHours) {
    struct Case {
        std::int64_t seconds;
        const char* english;
        const char* german;
    };
    // Minutes are cut and hours rounded: 3599 s stays 59 min, 3780 s is 1.05 h and gives 1.1,
    // 35820 s is 9.95 h and already reads 10 h. From there no tenths show, so 10.5 h gives 11 h.
    const Case cases[] = {
        {0, "0 h", "0 h"},           {-5, "0 h", "0 h"},          {1, "1 s", "1 s"},
        {14, "14 s", "14 s"},        {59, "59 s", "59 s"},        {60, "1 min", "1 min"},
        {120, "2 min", "2 min"},     {3599, "59 min", "59 min"},  {3600, "1 h", "1 h"},
        {5400, "1.5 h", "1,5 h"},    {3780, "1.1 h", "1,1 h"},    {35819, "9.9 h", "9,9 h"},
        {35820, "10 h", "10 h"},     {37800, "11 h", "11 h"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FormatPlayTime(c.seconds, kEnglish), c.english) << c.seconds;
        EXPECT_EQ(FormatPlayTime(c.seconds, kGerman), c.german) << c.seconds;
    }
    EXPECT_EQ(FormatDayCount(0, kEnglish), "0 days");
    EXPECT_EQ(FormatDayCount(1, kEnglish), "1 day");
    EXPECT_EQ(FormatDayCount(2, kEnglish), "2 days");
}

TEST(PlayTexts, LastPlayedCountsLocalDaysAcrossTheClockChange) {
    // Summer time began in Berlin at 02:00 on 31 March 2024.
    struct Case {
        const char* name;
        std::int64_t now;
        std::int64_t time;
        const char* text;
    };
    const std::int64_t april1 = Berlin(2024, 4, 1, 10, 0);
    // Calendar days count, not elapsed hours: the 46 hours of the fifth row still give yesterday,
    // while the 33 hours and a minute of the last give a date. The day of the change has only 23
    // hours, so dividing the distance between its midnights by 24 hours and rounding down would
    // give no day at all.
    const Case cases[] = {
        {"earlier today", april1, Berlin(2024, 4, 1, 0, 30), "today"},
        {"later than now", april1, Berlin(2024, 4, 3, 9, 0), "today"},
        {"late yesterday, the day of the change", april1, Berlin(2024, 3, 31, 23, 59), "yesterday"},
        {"early yesterday, before the change", april1, Berlin(2024, 3, 31, 0, 1), "yesterday"},
        {"the day before the change, from it", Berlin(2024, 3, 31, 23, 0), Berlin(2024, 3, 30, 0, 0), "yesterday"},
        {"two days back", april1, Berlin(2024, 3, 30, 23, 59), "03/30/2024"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FormatLastPlayed(c.time, kEnglish, c.now), c.text) << c.name;
    }
    EXPECT_EQ(FormatLastPlayed(Berlin(2024, 3, 30, 12, 0), kGerman, april1), "30.03.2024");
}

}  // namespace
}  // namespace launcher
