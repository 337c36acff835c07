// The launcher's read of the achievement list and unlock state, its choice of folders, the title
// picture and the dates.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "launcher/setup/achievements.h"
#include "launcher/shell/picture.h"
#include "profile_store/profile_store.h"
#include "tests/launcher_achievements/achievements_fixture.h"
#include "tests/support/scoped_environment.h"
#include "tests/support/stfs_package_writer.h"

namespace launcher {
namespace {

namespace fs = std::filesystem;
using stagefire::test::ScopedEnvironment;
using test::FreshTestFolder;
using test::WritePng;
using test::WriteText;

constexpr LanguageCode kEnglish = 1, kGerman = 3, kFrench = 4, kSpanish = 5, kItalian = 6;
// The file names carry the same hexadecimal id that Read passes as a number, and the two must stay
// equal for the list to be found.
constexpr const char* kList = "51A70C3E.info.toml";
constexpr const char* kState = "51A70C3E.toml";

// The list read with the unlock state beside it.
AchievementList Read(const fs::path& folder, LanguageCode language = kEnglish) {
    return ReadAchievementList(folder, 0x51A70C3E, folder / kState, language);
}

TEST(AchievementTexts, TheLanguageThenTheDefaultThenEnglishThenTheFirstString) {
    // Each row leaves out one more preferred choice. With German asked for, a German string wins,
    // then the list's default_language, then English, then the first string there is. A value that
    // is not a string is passed over, so { de = 3, fr = "Or" } gives "Or", and a label that is not
    // a table gives an empty text.
    struct Case {
        const char* label;
        const char* default_language;
        LanguageCode language;
        const char* expected;
    } cases[] = {
        {"{ en = \"Gold\", fr = \"Or\" }", nullptr, kGerman, "Gold"},
        {"{ fr = \"Or\", it = \"Oro\" }", nullptr, kGerman, "Or"},
        {"{ fr = \"Or\", it = \"Oro\" }", "it", kGerman, "Oro"},
        {"{ de = \"Gold (de)\", en = \"Gold\" }", nullptr, kGerman, "Gold (de)"},
        {"{ en = \"Gold\", ru = \"Zoloto\" }", nullptr, 12, "Zoloto"},
        {"{ en = \"Gold\", ru = \"Zoloto\" }", nullptr, 40, "Gold"},
        {"{ de = 3, fr = \"Or\" }", nullptr, kGerman, "Or"},
        {"\"Gold\"", nullptr, kGerman, ""},
        {"{ de = 3 }", nullptr, kGerman, ""},
    };
    for (const Case& c : cases) {
        // Every case gets the same path back emptied, so no list is left over from the case
        // before.
        const fs::path folder = FreshTestFolder();
        std::string text = c.default_language ? std::string("default_language = \"") + c.default_language + "\"\n" : "";
        text += std::string("[[achievements]]\nid = 1\nlabel = ") + c.label + "\n";
        WriteText(folder / kList, text);
        const AchievementList list = Read(folder, c.language);
        ASSERT_EQ(list.achievements.size(), 1u) << c.label;
        EXPECT_EQ(list.achievements[0].label, c.expected) << c.label << " in language " << c.language;
    }
}

TEST(AchievementList, NumbersEntriesAndSums) {
    // A score counts when it has an exact whole value: 10.0 becomes 10, while 10.5 becomes 0
    // instead of being rounded. A boolean is taken as a number, but a quoted "10" is not, and nan
    // must end as 0.
    struct Case {
        const char* value;
        std::uint32_t gamerscore;
    } numbers[] = {{"10", 10}, {"10.0", 10}, {"10.5", 0}, {"true", 1}, {"\"10\"", 0}, {"nan", 0}};
    for (const Case& c : numbers) {
        const fs::path folder = FreshTestFolder();
        WriteText(folder / kList, std::string("[[achievements]]\nid = 4\ngamerscore = ") + c.value + "\n");
        const AchievementList list = Read(folder);
        ASSERT_EQ(list.achievements.size(), 1u) << c.value;
        EXPECT_EQ(list.achievements[0].gamerscore, c.gamerscore) << c.value;
        // With a single entry the sum must equal that entry's score, so a rejected value may not
        // slip into the total by another way.
        EXPECT_EQ(list.total_gamerscore, c.gamerscore) << c.value;
    }

    // list_read tells a list that names nothing from one that could not be read. Both have no
    // entries, so the count alone cannot separate them.
    struct Shape {
        const char* text;
        bool list_read;
        std::size_t entries;
    } shapes[] = {
        {"", false, 0},                                       // no array
        {"achievements = 3\n", false, 0},                     // not an array
        {"achievements = [\n", false, 0},                     // not TOML
        {"achievements = []\n", true, 0},                     // empty, but read
        {"achievements = [1, \"x\", { id = 2 }]\n", true, 1},  // only tables count
    };
    for (const Shape& c : shapes) {
        const fs::path folder = FreshTestFolder();
        WriteText(folder / kList, c.text);
        const AchievementList list = Read(folder);
        EXPECT_EQ(list.list_read, c.list_read) << c.text;
        EXPECT_EQ(list.achievements.size(), c.entries) << c.text;
    }
    EXPECT_FALSE(Read(FreshTestFolder()).list_read) << "no file";

    // Ids 1 and 3 are unlocked, so the earned score is 10 + 40 = 50 out of 10 + 20 + 40 = 70. Id 2
    // in the middle stays locked, which shows that unlocks are matched by id and not by position.
    const fs::path folder = FreshTestFolder();
    WriteText(folder / kList,
              "[[achievements]]\nid = 1\ngamerscore = 10\nflags = 8\n"
              "[[achievements]]\nid = 2\ngamerscore = 20\n"
              "[[achievements]]\nid = 3\ngamerscore = 40\n");
    WriteText(folder / kState, "[unlocked.1]\nfiletime = 5\n[unlocked.3]\nfiletime = 7\n");
    const AchievementList list = Read(folder);
    ASSERT_EQ(list.achievements.size(), 3u);
    EXPECT_EQ(list.achievements[0].flags, 8u);
    EXPECT_EQ(list.achievements[2].id, 3u) << "in the list's order";
    EXPECT_EQ(list.unlocked_count, 2u);
    EXPECT_EQ(list.earned_gamerscore, 50u);
    EXPECT_EQ(list.total_gamerscore, 70u);
}

TEST(AchievementUnlocks, UnlockTimes) {
    // Time 0 means locked, so an unlocked entry without a usable filetime gets 1 instead: missing,
    // 0 and 2.5 all end as 1. The key is read as a number, which makes 012 the same id as 12,
    // while 13 leaves the entry locked.
    struct Case {
        const char* state;
        std::uint64_t time;
    } cases[] = {
        {"[unlocked.12]\n", 1},
        {"[unlocked.12]\nfiletime = 0\n", 1},
        {"[unlocked.12]\nfiletime = 2.5\n", 1},
        {"[unlocked.12]\nfiletime = 133541280000000000\n", 133541280000000000ull},
        {"[unlocked.012]\nfiletime = 9\n", 9},
        {"[unlocked.13]\nfiletime = 9\n", 0},
        {"unlocked = [\n", 0},  // broken
        // Only a table unlocks: a string, an integer, a boolean or an array under the id does not.
        {"[unlocked]\n12 = \"unlocked\"\n", 0},
        {"[unlocked]\n12 = 133541280000000000\n", 0},
        {"[unlocked]\n12 = true\n", 0},
        {"[unlocked]\n12 = [1]\n", 0},
        {"[unlocked]\n12 = { filetime = 9 }\n", 9},
    };
    for (const Case& c : cases) {
        const fs::path folder = FreshTestFolder();
        WriteText(folder / kList, "[[achievements]]\nid = 12\ngamerscore = 5\n");
        WriteText(folder / kState, c.state);
        const AchievementList list = Read(folder);
        ASSERT_EQ(list.achievements.size(), 1u);
        EXPECT_EQ(list.achievements[0].unlock_time, c.time) << c.state;
        // The count follows unlock_time, so a stored time of 1 counts as an unlock just like a
        // real date.
        EXPECT_EQ(list.unlocked_count, c.time ? 1u : 0u) << c.state;
    }
    const fs::path folder = FreshTestFolder();
    WriteText(folder / kList, "[[achievements]]\nid = 12\n");
    EXPECT_EQ(Read(folder).achievements[0].unlock_time, 0u) << "no unlock-state file";

    // Every 32-bit id can unlock, 0 and the largest included; a key without digits names none of them.
    WriteText(folder / kList, "[[achievements]]\nid = 0\n[[achievements]]\nid = 4294967295\n[[achievements]]\nid = 5\n");
    // The "none" key guards id 0: a conversion that turned text without digits into 0 would mix
    // its time 3 with the 7 that id 0 must keep. The largest id has a table without a filetime and
    // therefore gets 1.
    WriteText(folder / kState, "[unlocked.0]\nfiletime = 7\n[unlocked.4294967295]\n[unlocked.none]\nfiletime = 3\n");
    const AchievementList ids = Read(folder);
    ASSERT_EQ(ids.achievements.size(), 3u);
    EXPECT_EQ(ids.achievements[0].unlock_time, 7u) << "id 0";
    EXPECT_EQ(ids.achievements[1].unlock_time, 1u) << "id 4294967295";
    EXPECT_EQ(ids.achievements[2].unlock_time, 0u) << "id 5";
    EXPECT_EQ(ids.unlocked_count, 2u);
}

TEST(AchievementIcons, OnlyDecodableIconsInsideTheFolder) {
    const fs::path base = FreshTestFolder();
    const fs::path folder = base / "achievements";
    WritePng(folder / "sub" / "x.png", 3, 2);
    // The name starts with two dots but is an ordinary file in the folder, so the containment
    // check has to look at whole path components and not at the first characters.
    WritePng(folder / "..x.png", 2, 2);
    WritePng(folder / "big.png", 1024, 1024);
    // 1024 x 1024 is accepted and 2048 x 2048 refused, although both are valid pictures inside the
    // folder.
    WritePng(folder / "huge.png", 2048, 2048);
    WritePng(base / "x.png", 2, 2);
    // The bytes begin with the PNG signature, so the file is turned down only when decoding fails,
    // not on its first bytes.
    WriteText(folder / "broken.png", "\x89PNG\r\n\x1a\nnot really");
    // The link lies inside the folder but its target does not, so the path must be resolved before
    // it is judged.
    fs::create_symlink(base / "x.png", folder / "outside.png");
    // A path is judged by where it ends: "sub/../sub/x.png" climbs and returns, and still loads. A
    // refused icon keeps its achievement in the list, with size 0 and no pixels.
    struct Case {
        std::string icon;
        std::uint32_t width, height;  // 0: no pixels
    } cases[] = {
        {"sub/x.png", 3, 2}, {"..x.png", 2, 2}, {"big.png", 1024, 1024}, {"huge.png", 0, 0},
        {"../x.png", 0, 0},  {(base / "x.png").string(), 0, 0},         {"outside.png", 0, 0},
        {"broken.png", 0, 0}, {"missing.png", 0, 0},                     {"", 0, 0},
        {".", 0, 0},         {"sub/../sub/x.png", 3, 2},
    };
    std::string text;
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        // The single quotes make a TOML literal string, in which a backslash in a path would not
        // start an escape.
        text += "[[achievements]]\nid = " + std::to_string(i + 1) + "\nicon = '" + cases[i].icon + "'\n";
    }
    WriteText(folder / kList, text);
    const AchievementList list = Read(folder);
    // The entry count is checked before indexing, and it also shows that a bad icon drops no
    // entry.
    ASSERT_EQ(list.achievements.size(), std::size(cases));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Achievement& a = list.achievements[i];
        EXPECT_EQ(a.icon_width, cases[i].width) << cases[i].icon;
        EXPECT_EQ(a.icon_height, cases[i].height) << cases[i].icon;
        if (cases[i].width) {
            // Comparing every byte with the pattern catches swapped channels or rows, which a
            // check of the size would miss.
            EXPECT_EQ(a.icon_pixels, test::PatternPixels(static_cast<int>(cases[i].width), static_cast<int>(cases[i].height)))
                << cases[i].icon;
        } else {
            EXPECT_TRUE(a.icon_pixels.empty()) << cases[i].icon;
        }
    }
}

// Gives each test an installation folder and a documents folder under one root, with the
// environment pointing there so that the user's own folders are not read. The members are
// initialized in the order they are declared, so root_ must come first and env_, which uses root_
// and documents_, after them.
class AchievementFolders : public testing::Test {
protected:
    fs::path root_ = FreshTestFolder();
    fs::path install_ = root_ / "install";
    fs::path documents_ = root_ / "documents";
    ScopedEnvironment env_{{"XDG_CONFIG_HOME", "VELMORA_RECOMPS_DIR"},
                           {{"HOME", root_.string()}, {"XDG_DOCUMENTS_DIR", documents_.string()},
                            {"XDG_DATA_HOME", (root_ / "data").string()}}};
};

TEST_F(AchievementFolders, TheListDecidesTheFolder) {
    const fs::path userdata = install_ / "userdata" / "achievements";
    const fs::path in_documents = documents_ / "stagefire" / "achievements";
    EXPECT_EQ(AchievementsFolder(install_), userdata) << "neither";
    // The list file is what counts, not the folder. The installation's folder is the answer when
    // neither place has a list and again when both have one, so Documents is chosen only while it
    // alone holds the list.
    WriteText(in_documents / kList, "achievements = []\n");
    EXPECT_EQ(AchievementsFolder(install_), in_documents) << "only in Documents";
    EXPECT_EQ(AchievementListPath(install_), in_documents / kList);
    WriteText(userdata / kList, "achievements = []\n");
    EXPECT_EQ(AchievementsFolder(install_), userdata) << "both";
}

// Follows one installation through three stages: no profile store, a store whose profile has not
// taken the installation over, and a migrated profile. Only the last changes where unlocks are
// read from, while the list itself stays in the installation.
TEST_F(AchievementFolders, UnlocksComeFromTheActiveProfileElseTheInstallation) {
    const fs::path folder = install_ / "userdata" / "achievements";
    WriteText(folder / kList, "[[achievements]]\nid = 1\n[[achievements]]\nid = 2\n");
    WriteText(folder / kState, "[unlocked.1]\nfiletime = 3\n");
    AchievementList list = ReadAchievements(install_, kEnglish);
    ASSERT_EQ(list.achievements.size(), 2u);
    EXPECT_EQ(list.achievements[0].unlock_time, 3u) << "no store: the installation's";
    EXPECT_EQ(list.achievements[1].unlock_time, 0u);

    // ReadAchievements is given no store, so it has to find the active one through the
    // environment. The variable is therefore set before the store is loaded and before the next
    // read.
    setenv("VELMORA_RECOMPS_DIR", (root_ / "store").c_str(), 1);
    ProfileStore store = ProfileStore::Load();
    Profile* profile = store.CreateProfile("Ann", "fox", 1, "0.1.0");
    ASSERT_NE(profile, nullptr);
    list = ReadAchievements(install_, kEnglish);
    EXPECT_EQ(list.achievements[0].unlock_time, 3u) << "not migrated yet: the installation's";

    const fs::path installation = install_ / "userdata";
    ASSERT_TRUE(store.MigrateInstallation(installation, ProfileStore::CollectMigrationFiles(installation), *profile,
                                          true, "").ok);
    // The profile's file unlocks only id 2 and the installation's only id 1. Writing it after the
    // migration replaces any copy the migration made, and a read that merged both files would show
    // id 1 as still unlocked.
    WriteText(profile->folder / "achievements" / kState, "[unlocked.2]\nfiletime = 8\n");
    list = ReadAchievements(install_, kEnglish);
    ASSERT_EQ(list.achievements.size(), 2u);
    EXPECT_EQ(list.achievements[0].unlock_time, 0u) << "the profile's";
    EXPECT_EQ(list.achievements[1].unlock_time, 8u);
}

// The PNG is 5 x 4 and the package's picture 7 x 6, so the size alone tells which source was used.
// The package is added while title.png is still there, which proves that it comes first and is not
// just the one left.
TEST_F(AchievementFolders, TheTitlePictureThePackageFirst) {
    const fs::path title_png = install_ / "userdata" / "achievements" / "51A70C3E" / "title.png";
    EXPECT_FALSE(LoadTitlePicture(install_)) << "neither";

    WritePng(title_png, 5, 4);
    std::optional<TitlePicture> picture = LoadTitlePicture(install_);
    ASSERT_TRUE(picture);
    EXPECT_EQ(picture->width, 5u);
    EXPECT_EQ(picture->pixels, test::PatternPixels(5, 4));

    stagefire::test::StfsPackage package;
    package.title_picture = test::EncodePng(test::PatternPixels(7, 6), 7, 6);
    const std::vector<std::uint8_t> header = stagefire::test::WriteStfsHeader(package);
    WriteText(install_ / "assets" / "default.xex", "xex");
    WriteText(install_ / "assets" / "nxeart", std::string(header.begin(), header.end()));
    picture = LoadTitlePicture(install_);
    ASSERT_TRUE(picture);
    EXPECT_EQ(picture->width, 7u);
    EXPECT_EQ(picture->height, 6u);
    // The encoded bytes are kept unchanged beside the decoded pixels, so the original PNG can be
    // used without encoding it again.
    EXPECT_EQ(picture->png, package.title_picture) << "the bytes as read";
    EXPECT_EQ(picture->pixels, test::PatternPixels(7, 6));
}

TEST(AchievementDates, TheLanguagesOrder) {
    // 5 March 2024, 12:00 UTC, in FILETIME steps; the test program runs with TZ=UTC.
    constexpr std::uint64_t kMarch5 = (1709640000ull * 10000000ull) + 116444736000000000ull;
    // A FILETIME counts steps of 100 nanoseconds from 1601, so Unix seconds are multiplied by ten
    // million and moved by the distance to 1970. The start of 1970 still gives a date, one step
    // earlier gives an empty text. Time 1, kept for unlocks without a known time, is thus shown
    // without a date. English puts the month first, the other four languages the day.
    struct Case {
        std::uint64_t filetime;
        LanguageCode language;
        const char* expected;
    } cases[] = {
        {kMarch5, kGerman, "05.03.2024"},  {kMarch5, kEnglish, "03/05/2024"}, {kMarch5, kFrench, "05/03/2024"},
        {kMarch5, kSpanish, "05/03/2024"}, {kMarch5, kItalian, "05/03/2024"}, {116444736000000000ull, kGerman, "01.01.1970"},
        {116444735999999999ull, kGerman, ""}, {1, kEnglish, ""},
    };
    for (const Case& c : cases) EXPECT_EQ(FormatDate(c.filetime, c.language), c.expected) << c.filetime;
}

}  // namespace
}  // namespace launcher
