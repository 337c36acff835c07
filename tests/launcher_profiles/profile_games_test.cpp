// The profile's game list read from a store written here, its order, and the play statistics.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>

#include "launcher/profiles/default_name.h"
#include "launcher/profiles/profile_games.h"
#include "launcher/setup/data_root.h"
#include "profile_store/unlock_state.h"
#include "tests/launcher_profiles/profiles_fixture.h"

namespace launcher {
namespace {

namespace fs = std::filesystem;



// The total is summed from the days before the map is moved away; after the move there would be
// nothing left to add. Days with broken texts count into the total too.
ProfileGame GameWithDays(std::map<std::string, std::int64_t> days) {
    ProfileGame game;
    for (const auto& [day, seconds] : days) game.play_time.seconds += seconds;
    game.play_time.days = std::move(days);
    return game;
}

TEST(PlayStatistics, StreaksAndTheWeek) {
    const std::vector<ProfileGame> three_days = {GameWithDays({{"2024-01-01", 60}, {"2024-01-02", 60}, {"2024-01-03", 60}})};
    struct Case {
        const char* name;
        int today;  // a day of January 2024
        std::int32_t current;
        std::int32_t best;
    };
    // A streak stays current while its last day is today or yesterday. With play on the 1st to the
    // 3rd, the 4th still shows 3, the 5th shows 0, and the best streak keeps its 3 in each case.
    const Case cases[] = {{"ending yesterday", 4, 3, 3}, {"ending today", 3, 3, 3}, {"two days gone", 5, 0, 3}};
    for (const Case& c : cases) {
        const PlayStats stats = ComputePlayStats(three_days, DayNumber(2024, 1, c.today));
        EXPECT_EQ(stats.current_streak, c.current) << c.name;
        EXPECT_EQ(stats.best_streak, c.best) << c.name;
        EXPECT_EQ(stats.total_seconds, 180);
        EXPECT_EQ(stats.games_played, 1u);
    }

    // 7 January 2024 is a Sunday: its week begins on Monday the 1st; the 8th begins the next.
    const std::vector<ProfileGame> week = {GameWithDays({{"2024-01-01", 100}, {"2024-01-07", 50}})};
    const PlayStats sunday = ComputePlayStats(week, DayNumber(2024, 1, 7));
    // Weekdays run from Monday as 0 to Sunday as 6, and the same number indexes week_seconds.
    EXPECT_EQ(sunday.today_weekday, 6);
    EXPECT_EQ(sunday.week_seconds[0], 100);
    EXPECT_EQ(sunday.week_seconds[6], 50);
    EXPECT_EQ(sunday.week_total, 150);
    const PlayStats monday = ComputePlayStats(week, DayNumber(2024, 1, 8));
    EXPECT_EQ(monday.today_weekday, 0);
    EXPECT_EQ(monday.week_total, 0);

    // Broken day texts and empty days add nothing; one day in two games adds up.
    const std::vector<ProfileGame> mixed = {GameWithDays({{"2024-01", 500}, {"2024-01-02", 0}, {"2024-01-03", 30}}),
                                            GameWithDays({{"2024-01-03", 40}}), ProfileGame{}};
    // The 2nd has an entry of 0 seconds; if it counted as played, the best streak would be 2. The
    // third game has no time at all and is left out of games_played.
    const PlayStats added = ComputePlayStats(mixed, DayNumber(2024, 1, 3));
    EXPECT_EQ(added.week_seconds[2], 70) << "Wednesday the 3rd";
    EXPECT_EQ(added.week_total, 70);
    EXPECT_EQ(added.best_streak, 1);
    EXPECT_EQ(added.games_played, 2u);
}

class ProfileGamesRead : public testing::Test {
protected:
    void SetUp() override {
        // The folder is named after the running test, so tests of this fixture do not share a
        // store.
        store_.root = test::FreshFolder(testing::UnitTest::GetInstance()->current_test_info()->name());
        // The names are not in alphabetical order on purpose of the index: the tests reach
        // profiles by position and take profiles[2], the last one created, as the current one.
        ASSERT_TRUE(store_.CreateProfile("Cy", "fox", 0, "test"));
        ASSERT_TRUE(store_.CreateProfile("Ana", "owl", 1, "test"));
        ASSERT_TRUE(store_.CreateProfile("Bo", "cat", 2, "test"));  // current
    }
    void Register(std::uint32_t title_id, std::int64_t seen, const fs::path& launcher = {}) {
        GameRecord record;
        record.title_id = title_id;
        record.name = "Game";
        record.seen = seen;
        record.launcher = launcher;
        ASSERT_TRUE(store_.WriteGame(record));
    }
    void WriteList(std::uint32_t title_id, const std::string& text) {
        char name[32];
        // Eight upper-case hex digits, the suffix and the closing zero take 19 bytes, well within
        // the buffer.
        std::snprintf(name, sizeof name, "%08X.info.toml", title_id);
        test::WriteFile(store_.GameAchievementsFolder(title_id) / name, text);
    }
    // Each character of ids is one achievement id, so "12" unlocks 1 and 2, and ids above 9 cannot
    // be written this way.
    void Unlock(const Profile& profile, std::uint32_t title_id, const std::string& ids) {
        std::string text;
        for (char id : ids) text += std::string("[unlocked.") + id + "]\nfiletime = 1\n";
        test::WriteFile(UnlockStatePath(profile, title_id), text);
    }
    ProfileStore store_;
};

constexpr const char* kList =
    "default_language = \"en\"\n"
    "[[achievements]]\nid = 1\ngamerscore = 10\nlabel = { en = \"First\", de = \"Erste\" }\n"
    "[[achievements]]\nid = 2\ngamerscore = 25\nlabel = { en = \"Second\" }\n";

TEST_F(ProfileGamesRead, ThisGameFirstThenNewestAndEveryProfilesGamerscore) {
    // This game has the oldest seen value of the four, so only its being this game can put it
    // first. The two records with 100 form the tie.
    Register(0x33333333, 200);
    Register(0x11111111, 100);
    Register(kGameTitleId, 50);
    Register(0x22222222, 100);
    WriteList(kGameTitleId, kList);
    WriteList(0x11111111, kList);
    // The second profile earns 10 + 25 = 35 here. The current one earns 25 from the other listed
    // game and nothing from this one, which tells a per-profile sum from a per-game one.
    Unlock(store_.profiles[1], kGameTitleId, "12");
    Unlock(store_.profiles[2], 0x11111111, "2");
    Unlock(store_.profiles[2], 0x33333333, "1");  // a game without a list earns nothing

    // The namespace is spelled out because inside the fixture the bare name means the fixture
    // class itself, not the result type.
    const launcher::ProfileGamesRead read = ReadProfileGames(store_, 1);
    std::vector<std::uint32_t> order;
    for (const ProfileGame& game : read.games) order.push_back(game.game.title_id);
    std::vector<std::uint32_t> ties;
    // The order of two equally recent records is taken from the store rather than written down, as
    // the test only asks that the read does not change it.
    for (const GameRecord& record : store_.ReadGames()) {
        if (record.seen == 100) ties.push_back(record.title_id);
    }
    const std::vector<std::uint32_t> expected = {kGameTitleId, 0x33333333, ties.at(0), ties.at(1)};
    EXPECT_EQ(order, expected) << "ties keep the store's order";
    const std::size_t first_list = order[2] == 0x11111111 ? 2 : 3;
    EXPECT_TRUE(read.games[0].is_this_game);
    EXPECT_EQ(read.games[first_list].list.earned_gamerscore, 25u) << "counted against the current profile";
    EXPECT_EQ(read.games[0].list.earned_gamerscore, 0u);
    EXPECT_FALSE(read.games[1].list.list_read);
    EXPECT_TRUE(read.games[1].achievement_textures.empty());
    ASSERT_EQ(read.gamerscore.size(), 3u) << "one entry per profile, even without unlocks";
    EXPECT_EQ(read.gamerscore.at(store_.profiles[0].id), 0u);
    EXPECT_EQ(read.gamerscore.at(store_.profiles[1].id), 35u);
    EXPECT_EQ(read.gamerscore.at(store_.profiles[2].id), 25u);

    EXPECT_EQ(read.games[0].list.achievements[0].label, "First");
    // The German list differs only in the first label; the second achievement has no German text
    // in kList.
    const launcher::ProfileGamesRead german = ReadProfileGames(store_, 3);
    EXPECT_EQ(german.games[0].list.achievements[0].label, "Erste") << "a new language gives its texts";
}

TEST_F(ProfileGamesRead, ALauncherExistsOnlyAsAPlainFile) {
    const fs::path folder = store_.root / "launchers";
    test::WriteFile(folder / "program", "#!/bin/sh\n");
    fs::create_directories(folder / "a folder");
    // The link points at the very file that passes in the first case, so a check that followed
    // links would wrongly accept it.
    fs::create_symlink(folder / "program", folder / "a link");
    struct Case {
        std::uint32_t title_id;
        fs::path path;
        bool exists;
    };
    const Case cases[] = {{0x10000001, folder / "program", true},
                          {0x10000002, folder / "a folder", false},
                          {0x10000003, folder / "a link", false},
                          {0x10000004, folder / "missing", false},
                          {0x10000005, {}, false}};
    for (const Case& c : cases) Register(c.title_id, 10, c.path);
    const launcher::ProfileGamesRead read = ReadProfileGames(store_, 1);
    // This game is not registered here, so the count also shows that the read adds no entry for
    // it.
    ASSERT_EQ(read.games.size(), std::size(cases));
    for (const Case& c : cases) {
        // All five records share one seen value, so each game is looked up by title id instead of
        // by position.
        const auto game = std::find_if(read.games.begin(), read.games.end(),
                                       [&](const ProfileGame& g) { return g.game.title_id == c.title_id; });
        ASSERT_NE(game, read.games.end());
        EXPECT_EQ(game->launcher_exists, c.exists) << c.path;
    }
}

TEST(DefaultProfileName, FromThePasswdEntry) {
    struct Case {
        const char* gecos;
        const char* login;
        const char* name;
    };
    // The name is the text before the first comma, trimmed and cut to 15 characters, with the
    // login as the fallback. The first name has exactly 15 characters but 17 bytes in UTF-8, so a
    // cut by bytes would shorten it.
    const Case cases[] = {
        {"Ana Mar\u00eda L\u00f3pez,,,", "ana", "Ana Mar\u00eda L\u00f3pez"},
        {"  Bo  ", "bo", "Bo"},
        {"", "login", "login"},
        {",room 4", "login", "login"},
        {"Abcdefghijklmnopqrst", "x", "Abcdefghijklmno"},
        {"", "", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(ProfileNameFromPasswd(c.gecos, c.login), c.name) << c.gecos;
}

}  // namespace
}  // namespace launcher
