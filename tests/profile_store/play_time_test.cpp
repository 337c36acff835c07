/*
 * Checks the record of play time kept per title in a profile: spans given in seconds since 1970
 * are added to a file of totals and seconds per local day. Most tests fix the time zone first,
 * because the day a second belongs to depends on it, then add spans and read the file back. Since
 * spans add up in the file, a test that loops over cases removes the profile folder before each.
 * The others compare the written text with stored samples or feed the reader odd and broken files.
 */
#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <map>
#include <string>

#include "profile_store/play_time.h"
#include "store_fixture.h"

namespace {

namespace fs = std::filesystem;
using namespace launcher;
using launcher::test::ReadFile;
using launcher::test::ReadTestData;
using launcher::test::ScopedEnvironment;
using launcher::test::WriteFile;

constexpr std::uint32_t kTitle = 0x51A70C3E;
// Central European rules as a POSIX text: no time-zone files needed.
constexpr const char* kCentralEurope = "CET-1CEST,M3.5.0,M10.5.0/3";

// Seconds since 1970 of a UTC date and time.
std::int64_t Utc(int year, int month, int day, int hour, int minute = 0) {
    // tm counts years from 1900 and months from 0. timegm takes the fields as UTC whatever TZ
    // says, where mktime would shift them by the zone a test has set.
    std::tm time {};
    time.tm_year = year - 1900;
    time.tm_mon = month - 1;
    time.tm_mday = day;
    time.tm_hour = hour;
    time.tm_min = minute;
    return static_cast<std::int64_t>(::timegm(&time));
}

class PlayTimeTest : public launcher::test::StoreTest {
protected:
    // The variable has to be set before tzset, which reads it; without that call, functions such
    // as localtime_r may go on using the old zone.
    void UseZone(const char* zone) {
        zone_.emplace(ScopedEnvironment::Variables{{"TZ", zone}});
        ::tzset();
    }
    ~PlayTimeTest() override {
        // Puts the former TZ back first and only then lets the C library read it again, so the
        // next test does not run in this one's zone.
        zone_.reset();
        ::tzset();
    }
    fs::path profile() const { return root() / "profiles" / "P"; }

private:
    std::optional<ScopedEnvironment> zone_;
};

TEST_F(PlayTimeTest, SpansSplitAtLocalMidnight) {
    UseZone(kCentralEurope);
    struct Case {
        const char* name;
        std::int64_t start, end;
        std::map<std::string, std::int64_t> days;
    };
    // The first span is 23:30 to 00:45 in local time: 30 minutes, 1800 seconds, for the first day
    // and 45 minutes, 2700, for the next. In the fifth, the day of 25 hours has 24 left at 01:00,
    // so it gets 86400. A day taken as 24 hours from its midnight would end at 23:00 and get only
    // 82800.
    const Case cases[] = {
        {"23:30 to 00:45", Utc(2024, 1, 10, 22, 30), Utc(2024, 1, 10, 23, 45), {{"2024-01-10", 1800}, {"2024-01-11", 2700}}},
        {"26 hours from 23:00", Utc(2024, 1, 10, 22), Utc(2024, 1, 12, 0),
         {{"2024-01-10", 3600}, {"2024-01-11", 86400}, {"2024-01-12", 3600}}},
        // 22:00 CET to 05:00 CEST: six hours, since the clock skips from 02:00 to 03:00.
        {"over the spring change", Utc(2024, 3, 30, 21), Utc(2024, 3, 31, 3), {{"2024-03-30", 7200}, {"2024-03-31", 14400}}},
        // 22:00 CEST to 05:00 CET: eight hours, since 02:00 to 03:00 comes twice.
        {"over the autumn change", Utc(2024, 10, 26, 20), Utc(2024, 10, 27, 4),
         {{"2024-10-26", 7200}, {"2024-10-27", 21600}}},
        // 01:00 CEST, before that night's change, to 01:00 CET the next day: the rest of the 25-hour day, then an hour.
        {"change later on the starting day", Utc(2024, 10, 26, 23), Utc(2024, 10, 28, 0),
         {{"2024-10-27", 86400}, {"2024-10-28", 3600}}},
        {"within one day", Utc(2024, 6, 1, 10), Utc(2024, 6, 1, 11), {{"2024-06-01", 3600}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(profile());
        ASSERT_TRUE(AddPlayTime(profile(), kTitle, c.start, c.end, true));
        const PlayTime time = ReadPlayTime(PlayTimePath(profile(), kTitle));
        EXPECT_EQ(time.days, c.days);
        EXPECT_EQ(time.seconds, c.end - c.start);
        // The split may neither lose nor double a second, so the days have to add up to the total.
        std::int64_t sum = 0;
        for (const auto& [day, seconds] : time.days) sum += seconds;
        EXPECT_EQ(sum, time.seconds);
    }
}

TEST_F(PlayTimeTest, FileListsDaysInDateOrder) {
    UseZone("UTC0");
    // Added as the third, the first and the second of January, so the order in the file can only
    // come from sorting by date.
    const std::int64_t jan1 = Utc(2024, 1, 1, 10), jan2 = Utc(2024, 1, 2, 10), jan3 = Utc(2024, 1, 3, 10);
    ASSERT_TRUE(AddPlayTime(profile(), kTitle, jan3, jan3 + 100, true));
    ASSERT_TRUE(AddPlayTime(profile(), kTitle, jan1, jan1 + 200, false));
    ASSERT_TRUE(AddPlayTime(profile(), kTitle, jan2, jan2 + 300, true));
    EXPECT_EQ(PlayTimePath(profile(), kTitle), profile() / "games" / "51A70C3E.toml");
    EXPECT_EQ(ReadFile(PlayTimePath(profile(), kTitle)), ReadTestData("play_time_three_days.toml"));
    EXPECT_FALSE(fs::exists(profile() / "games" / "51A70C3E.toml.tmp"));
}

TEST_F(PlayTimeTest, FileWithoutDaysEndsAfterTheTableLine) {
    // A record without days still gets its days table, and nothing may follow that line.
    EXPECT_EQ(PlayTimeText(PlayTime{}), ReadTestData("play_time_no_days.toml"));
}

TEST_F(PlayTimeTest, FirstSpanSetsFirstLastAndSessions) {
    UseZone("UTC0");
    // The flag affects the count of sessions alone: a first span that continues a session still
    // sets first and last, but leaves sessions at 0.
    for (const bool new_session : {true, false}) {
        SCOPED_TRACE(new_session);
        fs::remove_all(profile());
        ASSERT_TRUE(AddPlayTime(profile(), kTitle, 1000, 1600, new_session));
        const PlayTime time = ReadPlayTime(PlayTimePath(profile(), kTitle));
        EXPECT_EQ(time.first, 1000);
        EXPECT_EQ(time.last, 1600);
        EXPECT_EQ(time.seconds, 600);
        EXPECT_EQ(time.sessions, new_session ? 1 : 0);
    }
}

TEST_F(PlayTimeTest, EarlierEndKeepsLastAndFirst) {
    UseZone("UTC0");
    ASSERT_TRUE(AddPlayTime(profile(), kTitle, 5000, 6000, true));
    // Added later but played earlier. "first" is set once, by the first span recorded, and is not
    // lowered to 1000; "last" only moves forward and stays 6000. The time counts in full: 1000 +
    // 1000 = 2000.
    ASSERT_TRUE(AddPlayTime(profile(), kTitle, 1000, 2000, true));
    const PlayTime time = ReadPlayTime(PlayTimePath(profile(), kTitle));
    EXPECT_EQ(time.first, 5000);
    EXPECT_EQ(time.last, 6000);
    EXPECT_EQ(time.seconds, 2000);
    EXPECT_EQ(time.sessions, 2);
}

// A span that ends at or before its start is refused before anything is created, so not even the
// profile's folder appears.
TEST_F(PlayTimeTest, EmptySpanOrFolderWritesNothing) {
    EXPECT_FALSE(AddPlayTime(profile(), kTitle, 1000, 1000, true));
    EXPECT_FALSE(AddPlayTime(profile(), kTitle, 2000, 1000, true));
    EXPECT_FALSE(fs::exists(profile()));
    EXPECT_FALSE(AddPlayTime(fs::path(), kTitle, 1000, 2000, true));
}

TEST_F(PlayTimeTest, ReaderKeepsNumbersAndDropsOtherDays) {
    UseZone("UTC0");
    WriteFile(PlayTimePath(profile(), kTitle),
              "seconds = 1.0\nfirst = \"x\"\nlast = 2.5\nsessions = 4294967298\n[days]\n"
              "\"2024-01-01\" = 10\n\"2024-01-02\" = \"ten\"\n\"2024-01-03\" = 3.0\n\"2024-01-04\" = true\n"
              "\"not a date\" = 7\n");
    // Whole floats count as numbers, so 1.0 gives 1, but 2.5 is dropped to 0 and not cut to 2. The
    // sessions are 2^32 + 2, of which the low 32 bits leave 2.
    const PlayTime read = ReadPlayTime(PlayTimePath(profile(), kTitle));
    EXPECT_EQ(read.seconds, 1);
    EXPECT_EQ(read.first, 0);
    EXPECT_EQ(read.last, 0);
    EXPECT_EQ(read.sessions, 2);
    // A value of true counts as 1 and text is dropped. The keys are not checked, so "not a date"
    // stays.
    const std::map<std::string, std::int64_t> kept = {
        {"2024-01-01", 10}, {"2024-01-03", 3}, {"2024-01-04", 1}, {"not a date", 7}};
    EXPECT_EQ(read.days, kept);

    // Adding time writes the file anew from what was read, so the dropped entry disappears for
    // good, while the five seconds join the ten already there.
    ASSERT_TRUE(AddPlayTime(profile(), kTitle, Utc(2024, 1, 1, 12), Utc(2024, 1, 1, 12) + 5, false));
    const std::string text = ReadFile(PlayTimePath(profile(), kTitle)).value_or("");
    EXPECT_EQ(text.find("ten"), std::string::npos) << text;
    EXPECT_EQ(ReadPlayTime(PlayTimePath(profile(), kTitle)).days.at("2024-01-01"), 15);
}

// A file that does not parse gives a record of zeros and no error, just as a missing one does.
TEST_F(PlayTimeTest, BrokenFileReadsAsZero) {
    WriteFile(PlayTimePath(profile(), kTitle), "seconds = = 5\n");
    const PlayTime time = ReadPlayTime(PlayTimePath(profile(), kTitle));
    EXPECT_EQ(time.seconds, 0);
    EXPECT_TRUE(time.days.empty());
    EXPECT_EQ(ReadPlayTime(profile() / "missing.toml").sessions, 0);
}

}  // namespace
