// What the profile pages show, worked out without a window: the level, the row of cards, the
// summary's tiles, the showcase, the recent unlocks, the week's bars, the game page's order, columns
// and pins, and the edit page's values.
#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <tuple>
#include <vector>

#include "launcher/profiles/profile_views.h"
#include "launcher/shell/texts.h"

namespace launcher {
namespace {

// Feeds hand-built games, play statistics and showcase strings to the functions behind the profile
// pages and compares what they return. Game and Unlisted supply the two kinds of game, one with a
// read achievement list and one with play time alone, and the tests on totals, showcase and recent
// unlocks mix both. Many tests walk a table of cases, so a failure prints the case's name or
// input. No test leaves state for another, so they can run in any order. Expected texts are
// literal English, so rewording that table can fail tests here.
const TextTable& English() { return Texts(1); }

// A game with a list of (id, gamerscore, unlock time) and its counts filled in as the read fills them.
ProfileGame Game(std::uint32_t title_id, std::vector<std::tuple<std::uint32_t, std::uint32_t, std::uint64_t>> list,
                 std::int64_t seconds = 0) {
    ProfileGame game;
    game.game.title_id = title_id;
    game.game.name = "Game " + std::to_string(title_id);
    // Marks the list as read, which separates this game from an Unlisted one.
    game.list.list_read = true;
    for (const auto& [id, gamerscore, unlocked] : list) {
        Achievement a;
        a.id = id;
        a.gamerscore = gamerscore;
        a.unlock_time = unlocked;
        a.label = "A" + std::to_string(id);
        game.list.total_gamerscore += gamerscore;
        // An unlock time of 0 means locked: such an entry raises the total but not the earned
        // points. {1, 50, 9} and {2, 50, 0} give a total of 100, 50 earned and one unlocked.
        if (unlocked != 0) {
            ++game.list.unlocked_count;
            game.list.earned_gamerscore += gamerscore;
        }
        game.list.achievements.push_back(a);
    }
    game.play_time.seconds = seconds;
    return game;
}

// Leaves the list and its counts at their defaults, so the game brings play time but no
// achievements.
ProfileGame Unlisted(std::uint32_t title_id, std::int64_t seconds) {
    ProfileGame game;
    game.game.title_id = title_id;
    game.play_time.seconds = seconds;
    return game;
}

// The level is the earned points divided by 100, rounded down, plus 1, and the remainder fills the
// bar: 1234 gives level 13 with 34 of 100. The pair 99 and 100 pins the step between levels.
TEST(ProfileLevel, EveryHundredPointsMakeALevel) {
    struct Case {
        std::uint32_t earned;
        std::uint32_t level;
        float fraction;
        const char* points;
    } cases[] = {{0, 1, 0, "0 / 100 XP"},       {99, 1, 0.99f, "99 / 100 XP"}, {100, 2, 0, "0 / 100 XP"},
                 {250, 3, 0.5f, "50 / 100 XP"}, {1234, 13, 0.34f, "34 / 100 XP"}};
    for (const Case& c : cases) {
        const LevelView view = LevelOf(c.earned);
        EXPECT_EQ(view.level, c.level) << c.earned;
        EXPECT_FLOAT_EQ(view.fraction, c.fraction) << c.earned;
        EXPECT_EQ(view.points_text, c.points) << c.earned;
    }
    EXPECT_EQ(LevelText(English(), 13), "Level 13");
    // A game without a list adds nothing to the earned count, though it counts as a game.
    const ProfileTotalCounts totals = ProfileTotalsOf({Game(1, {{1, 250, 5}}), Unlisted(2, 60)});
    EXPECT_EQ(totals.earned, 250u);
    EXPECT_EQ(totals.games, 2u);
}

// The limit counts bytes, and a character that would be split is dropped whole. "é" takes two
// bytes, so a limit of 2 cuts "aé" to "a"; the three-byte dash does not fit in 2 at all, which
// leaves an empty text.
TEST(FilledTexts, AreCutAtAWholeCharacter) {
    struct Case {
        std::string text;
        std::size_t limit;
        std::string cut;
    } cases[] = {{"Level 7", 47, "Level 7"}, {"abcdef", 3, "abc"}, {"a\xc3\xa9", 2, "a"}, {"\xe2\x80\x93x", 2, ""}};
    // Each case is copied because the text is cut in place.
    for (Case c : cases) {
        CutToWholeCharacters(c.text, c.limit);
        EXPECT_EQ(c.text, c.cut) << c.limit;
    }
}

// The cards share the width less 80 for the margins and 20 per gap, all times the scale, up to 220
// x scale. Five profiles and the create card get (1280 - 80 - 100) / 6, about 183. With 51 cards
// the gaps alone need 1000 of 900, so the width would be negative without the clamp.
TEST(ProfilesRow, CardsShareTheWidthUpTo220AndNeverGoNegative) {
    struct Case {
        std::size_t profiles;
        bool newer;
        float width;
        float scale;
        std::size_t cards;
        float card;
        float avatar;
    } cases[] = {
        {1, false, 1280, 1, 2, 220, 120},            // one profile and the create card
        {1, true, 1280, 1, 1, 220, 120},             // a newer store: no create card
        {5, false, 1280, 1, 6, (1280 - 80 - 100) / 6.0f, 120},
        {7, false, 1280, 1, 8, (1280 - 80 - 140) / 8.0f, (1280 - 80 - 140) / 8.0f - 32},
        {2, false, 1920, 1.5f, 3, 330, 120},
        {50, false, 900, 1, 51, 0, 0},  // too many for the row: clamped at 0
    };
    for (const Case& c : cases) {
        const CardRow row = ProfileCardRow(c.profiles, c.newer, c.width, 500, c.scale);
        EXPECT_EQ(row.cards, c.cards) << c.profiles;
        EXPECT_FLOAT_EQ(row.width, c.card) << c.profiles;
        EXPECT_NEAR(row.avatar, c.avatar, 1e-3) << c.profiles;
        const float n = static_cast<float>(row.cards);
        // The left edge plus half the row, gaps included, must give the centre passed in, 500. Two
        // cards of 220 with one gap span 460, so the row starts at 270.
        EXPECT_NEAR(row.first_left + (n * row.width + 20 * c.scale * (n - 1)) / 2, 500, 1e-3) << "centred";
    }
}

TEST(ProfilesRow, TheStatusTextStartsWithACapital) {
    const std::int64_t now = 1710000000;
    EXPECT_EQ(ProfileStatusText(true, 0, English(), 1, now), "In use");
    EXPECT_EQ(ProfileStatusText(false, now - 60, English(), 1, now), "Today");
    EXPECT_EQ(ProfileStatusText(false, now - 86400, English(), 1, now), "Yesterday");
    const std::string date = ProfileStatusText(false, now - 40 * 86400, English(), 1, now);
    // Only the form of the date is checked, a leading digit and a slash. The cast matters because
    // isdigit is undefined for negative char values.
    EXPECT_TRUE(date.find('/') != std::string::npos && std::isdigit(static_cast<unsigned char>(date[0]))) << date;
    EXPECT_EQ(CapitalizeFirst("\xc3\xa9t\xc3\xa9"), "\xc3\xa9t\xc3\xa9") << "only an ASCII letter changes";
}

TEST(SummaryTiles, FiguresOverAllGames) {
    struct Case {
        const char* name;
        std::vector<ProfileGame> games;
        PlayStats stats;
        std::array<std::string, 5> values;
        std::array<std::string, 5> subtitles;
    };
    PlayStats played;
    played.total_seconds = 7200;
    played.games_played = 1;
    played.current_streak = 2;
    played.best_streak = 5;
    PlayStats two = played;
    two.games_played = 2;
    const Case cases[] = {
        {"no games", {}, PlayStats{}, {"0", "0 G", "0 h", "0 %", "0 days"}, {"/ 0", "/ 0", "in 0 games", "average", "best: 0 days"}},
        {"one played game", {Game(1, {{1, 50, 9}, {2, 50, 0}}, 7200)}, played,
         {"1", "50 G", "2 h", "50 %", "2 days"}, {"/ 2", "/ 100", "in 1 game", "average", "best: 5 days"}},
        // 50 % of 1000 and 100 % of 10 average 75 %, not the 50 % of the sums.
        {"two games of different sizes", {Game(1, {{1, 500, 9}, {2, 500, 0}}), Game(2, {{1, 10, 9}})}, two,
         {"2", "510 G", "2 h", "75 %", "2 days"}, {"/ 3", "/ 1010", "in 2 games", "average", "best: 5 days"}},
        {"a game without a list adds only its time", {Game(1, {{1, 40, 9}}), Unlisted(2, 3600)}, two,
         {"1", "40 G", "2 h", "100 %", "2 days"}, {"/ 1", "/ 40", "in 2 games", "average", "best: 5 days"}},
    };
    for (const Case& c : cases) {
        // Time and streak come from the statistics, not from the games: the case of two sizes has
        // no seconds in its games yet expects "2 h" from the 7200 in stats. The average leaves out
        // a game without a list, hence 100 % in the last case.
        const auto tiles = SummaryTiles(ProfileTotalsOf(c.games), c.stats, c.games, English(), 1);
        for (std::size_t i = 0; i < 5; ++i) {
            EXPECT_EQ(tiles[i].value, c.values[i]) << c.name << " tile " << i;
            EXPECT_EQ(tiles[i].subtitle, c.subtitles[i]) << c.name << " tile " << i;
        }
        EXPECT_TRUE(tiles[1].value_in_accent);
        EXPECT_EQ(tiles[3].label, 490);
    }
}

TEST(Showcase, EntriesInAnyCaseAreShownAndNothingIsRemoved) {
    const std::vector<ProfileGame> games = {Game(0x51A70C3E, {{1, 10, 5}, {7, 20, 6}}), Unlisted(0x12345678, 0)};
    const std::vector<std::string> showcase = {"51A70C3E:7", "junk",       "51A70C3E:", "51a70c3e:1",
                                               "ABCDEF01:1", "12345678:1", "51A70C3E:99"};
    // Each pair is the index of the game and of the achievement within its list, not their ids.
    // Rows follow the showcase's order, so id 7 at index 1 comes before id 1 at index 0.
    EXPECT_EQ(ShowcaseRows(showcase, games), (std::vector<GameAchievement>{{0, 1}, {0, 0}}))
        << "not parsed, a game not listed, a list not read and an unknown id are skipped";
    EXPECT_EQ(ParseShowcaseEntry("51a70c3e:7 and more"), (ShowcaseKey{0x51A70C3E, 7}));
    EXPECT_FALSE(ParseShowcaseEntry(":7"));
    // Written entries have one form, the title id as eight upper-case hex digits padded with zeros
    // and the achievement id in decimal, while parsing also takes lower case.
    EXPECT_EQ(ShowcaseEntry({0x51a70c3e, 7}), "51A70C3E:7");
    EXPECT_EQ(ShowcaseEntry({0xA, 12}), "0000000A:12");
}

TEST(RecentUnlocks, NewestFirstAndOnlyRowsThatFit) {
    const std::vector<ProfileGame> games = {Game(1, {{1, 10, 300}, {2, 10, 0}, {3, 10, 100}}), Unlisted(2, 5),
                                            Game(3, {{1, 10, 200}})};
    // Unlocks of all games are merged by time, here 300, 200 and 100; the locked entry with time 0
    // is left out.
    EXPECT_EQ(RecentUnlocks(games), (std::vector<GameAchievement>{{0, 0}, {2, 0}, {0, 2}}));
    EXPECT_TRUE(RecentUnlocks({Unlisted(1, 5)}).empty());
    // Rows are 64 apart and 56 high, and 18 must stay free below the last, all times the scale.
    // From a top of 100, three rows need a bottom of 100 + 128 + 56 + 18 = 302.
    struct Case {
        float scale;
        float panel_bottom;
        std::size_t rows;
    } cases[] = {
        {1, 100 + 56 + 18, 1},              // the first row's bottom exactly 18 above
        {1, 100 + 56 + 17, 0},              // one pixel short
        {1, 100 + 64 * 2 + 56 + 18, 3},     // three rows
        {2, 100 + 2 * (64 + 56 + 18), 2},   // scaled
        {1, 5000, 3},                       // never more than there are
    };
    for (const Case& c : cases) EXPECT_EQ(RecentRowsThatFit(3, 100, c.panel_bottom, c.scale), c.rows) << c.panel_bottom;
    // A FILETIME counts 100 ns ticks from 1601, and the large constant is 1970 in those ticks. Ten
    // million ticks make a second, so this is 25 s after 1970.
    EXPECT_EQ(FiletimeSeconds(116444736000000000ull + 25 * 10000000ull), 25);
    EXPECT_EQ(FiletimeSeconds(1), 0) << "before 1970";
}

// Heights are relative to the week's largest day: 1800 of 3600 s gives 50 of 100. For 30 s the
// share is under 1, so the minimum of 6 x 1.5 = 9 applies, while a day without play gets the lower
// stub.
TEST(WeekBars, TheLargestDayFillsTheHeight) {
    PlayStats stats;
    stats.week_seconds = {3600, 30, 0, 1800, 0, 0, 0};
    stats.today_weekday = 3;
    const auto bars = WeekBars(stats, 100, 1.5f);
    EXPECT_FALSE(bars[0].stub);
    EXPECT_FLOAT_EQ(bars[0].height, 100);
    EXPECT_FLOAT_EQ(bars[1].height, 9) << "30 s: at least 6 x scale";
    EXPECT_TRUE(bars[2].stub);
    EXPECT_FLOAT_EQ(bars[2].height, 6) << "a stub of 4 x scale";
    EXPECT_EQ(bars[2].colour, 0x1affffffu);
    EXPECT_FLOAT_EQ(bars[3].height, 50);
    EXPECT_EQ(bars[3].colour, 0xffc68cffu) << "today";
    EXPECT_EQ(bars[0].colour, 0xff9a3dffu);
    // A week without play has no largest day to divide by, so each bar must come out as a stub.
    const auto empty = WeekBars(PlayStats{}, 100, 1);
    for (const WeekBar& bar : empty) EXPECT_TRUE(bar.stub);

    EXPECT_EQ(DayLabels("Mon,Tue,Wed,Thu,Fri,Sat,Sun")[6], "Sun");
    const auto short_list = DayLabels("Mo,Di");
    EXPECT_EQ(short_list[1], "Di");
    EXPECT_EQ(short_list[2], "");
    EXPECT_EQ(DayLabels("1,2,3,4,5,6,7,8")[6], "7") << "pieces after the seventh dropped";
}

TEST(GamePage, UnlockedFirstAndTwoColumnsFrom900) {
    // A locked, B unlocked, C locked, D unlocked.
    const ProfileGame game = Game(1, {{1, 10, 0}, {2, 10, 5}, {3, 10, 0}, {4, 10, 6}});
    const std::vector<Achievement>& list = game.list.achievements;
    // The second argument picks the filter: 2 for all, 0 for unlocked, 1 for locked. Within each
    // group the list's order stays; B comes before D although D was unlocked later.
    EXPECT_EQ(GamePageOrder(list, 2), (std::vector<std::size_t>{1, 3, 0, 2})) << "All: B, D, A, C";
    EXPECT_EQ(GamePageOrder(list, 0), (std::vector<std::size_t>{1, 3}));
    EXPECT_EQ(GamePageOrder(list, 1), (std::vector<std::size_t>{0, 2}));
    EXPECT_EQ(GamePageColumns(900, 1), 2);
    EXPECT_EQ(GamePageColumns(899, 1), 1);
    // The limit of 900 grows with the scale: at 1.5 it is 1350, so 1349 still gives one column.
    EXPECT_EQ(GamePageColumns(1349, 1.5f), 1);
    EXPECT_EQ(GamePageColumns(1350, 1.5f), 2);
}

TEST(GamePage, PinsByTheParsedKey) {
    const ShowcaseKey seven{0x51A70C3E, 7};
    struct Case {
        const char* name;
        std::vector<std::string> showcase;
        ShowcaseKey key;
        bool unlocked;
        bool newer;
        bool pinned;
        bool enabled;
        std::vector<std::string> after;  // once toggled
    } cases[] = {
        {"pinning appends", {"51A70C3E:1"}, seven, true, false, false, true, {"51A70C3E:1", "51A70C3E:7"}},
        {"three pins disable the others", {"51A70C3E:1", "51A70C3E:2", "51A70C3E:3"}, seven, true, false, false, false, {}},
        {"unpinning the first of three keeps the order", {"51A70C3E:7", "51A70C3E:2", "51A70C3E:3"}, seven, true, false,
         true, true, {"51A70C3E:2", "51A70C3E:3"}},
        {"a lower-case entry counts as pinned and is removed", {"51a70c3e:7", "junk", "51A70C3E:3"}, seven, true, false,
         true, true, {"junk", "51A70C3E:3"}},
        {"a locked star is disabled whatever the showcase", {"51A70C3E:7"}, seven, false, false, true, false, {}},
        {"a newer store disables every star", {}, seven, true, true, false, false, {}},
    };
    for (const Case& c : cases) {
        const PinView view = PinViewOf(c.showcase, c.key, c.unlocked, c.newer);
        EXPECT_EQ(view.pinned, c.pinned) << c.name;
        EXPECT_EQ(view.star_enabled, c.enabled) << c.name;
        // Rows with a disabled star leave their last field empty, since there is no toggle to
        // check.
        if (!c.enabled) continue;
        std::vector<std::string> showcase = c.showcase;
        TogglePin(showcase, c.key);
        EXPECT_EQ(showcase, c.after) << c.name;
    }
    // Both spellings parse to the same key, so a single toggle has to remove every match, not just
    // the first.
    std::vector<std::string> twice = {"51a70c3e:7", "51A70C3E:7"};
    TogglePin(twice, seven);
    EXPECT_TRUE(twice.empty()) << "an achievement pinned twice is unpinned at once";
}

// The counter counts the text as typed, blanks included, while preview and saving go by the
// trimmed name: "  Bo " counts 5 but previews "Bo". Deleting needs a second profile, and the
// message appears only when the pointer is over a disabled delete.
TEST(EditPage, DerivedValues) {
    struct Case {
        const char* name;
        std::string typed;
        std::size_t profiles;
        bool over_delete;
        std::string preview;
        bool save;
        std::string counter;
        bool delete_enabled;
        std::string message;
    } cases[] = {
        {"blanks only", "   ", 2, false, "Your name", false, "3 / 15", true, ""},
        {"blanks around", "  Bo ", 2, false, "Bo", true, "5 / 15", true, ""},
        {"one profile", "Bo", 1, false, "Bo", true, "2 / 15", false, ""},
        {"hovering the disabled delete", "Bo", 1, true, "Bo", true, "2 / 15", false,
         "It is your only profile: it cannot be deleted."},
        {"hovering an enabled delete", "Bo", 2, true, "Bo", true, "2 / 15", true, ""},
    };
    for (const Case& c : cases) {
        const EditView view = EditViewOf(c.typed, "", c.profiles, c.over_delete, "", English());
        EXPECT_EQ(view.preview_name, c.preview) << c.name;
        EXPECT_EQ(view.placeholder, !c.save) << c.name;
        EXPECT_EQ(view.save_enabled, c.save) << c.name;
        EXPECT_EQ(view.name_counter, c.counter) << c.name;
        EXPECT_EQ(view.delete_enabled, c.delete_enabled) << c.name;
        EXPECT_EQ(view.message, c.message) << c.name;
    }
    // The motto is five bytes but three characters, and the counter shows characters.
    EXPECT_EQ(EditViewOf("x", "\xc3\xa9t\xc3\xa9", 2, false, "", English()).motto_counter, "3 / 40");
    EXPECT_EQ(TrimmedField("  Bo  ", 15), "Bo");
    // Blanks go before the cut to 15; cutting first would spend one place on the blank and lose
    // the "o".
    EXPECT_EQ(TrimmedField(" abcdefghijklmnopq", 15), "abcdefghijklmno");
}

// A choice of -1 stands for the photo. A newly picked photo counts only once written; if that
// fails the text becomes "fox", even when an older photo still reads. For a built-in avatar the
// photo flags do not matter.
TEST(EditPage, TheAvatarTextOnSave) {
    struct Case {
        const char* name;
        int choice;
        bool picked;
        bool written;
        bool readable;
        const char* text;
    } cases[] = {
        {"a built-in avatar", 2, true, true, true, "robot"},
        {"a photo written", -1, true, true, false, "photo"},
        {"a photo that cannot be written", -1, true, false, true, "fox"},
        {"the kept photo", -1, false, false, true, "photo"},
        {"the kept photo that no longer reads", -1, false, false, false, "fox"},
    };
    for (const Case& c : cases) EXPECT_EQ(SavedAvatarText(c.choice, c.picked, c.written, c.readable), c.text) << c.name;
    for (const auto& [text, choice] : std::vector<std::pair<std::string, int>>{
             {"photo", -1}, {"fox", 0}, {"owl", 1}, {"robot", 2}, {"cat", 3}, {"skull", 4}, {"dragon", 0}}) {
        // An unknown text such as "dragon" falls back to choice 0, the fox.
        EXPECT_EQ(AvatarChoiceOf(text), choice) << text;
    }
    EXPECT_EQ(AvatarKey(-1), "photo");
    EXPECT_EQ(AvatarKey(4), "skull");
}

}  // namespace
}  // namespace launcher
