/*
 * Checks the per-game part of the store: writing a record and an icon, listing the records again,
 * and importing an achievement list with its icons. A game's files share one folder under games,
 * named by the title id as eight upper-case hex digits. The import compares the write times of the
 * source list and the stored copy, so those tests set times explicitly. Several tests end by
 * checking that root() does not exist, which shows that a refused call left nothing behind.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "profile_store/profile_store.h"
#include "store_fixture.h"

namespace {

namespace fs = std::filesystem;
using namespace launcher;
using launcher::test::ReadFile;
using launcher::test::ReadTestData;
using launcher::test::WriteFile;

constexpr std::uint32_t kTitle = 0x51A70C3E;
constexpr const char* kPlectrum =
    "<path d='M12 21c-4-4-8-9-8-13 0-3 4-5 8-5s8 2 8 5c0 4-4 9-8 13z'/><path d='M12 6.5l1.2 2.6 2.8.3-2.1 1.9.6 "
    "2.8-2.5-1.4-2.5 1.4.6-2.8-2.1-1.9 2.8-.3z'/>";

class GameRecords : public launcher::test::StoreTest {
protected:
    // Just the path is set. Nothing is created on disk until a writer succeeds, which the tests
    // for refused calls rely on.
    GameRecords() { store_.root = root(); }
    ProfileStore store_;
};

GameRecord ThisGame() {
    GameRecord record;
    record.title_id = kTitle;
    record.name = "Stagefire";
    record.accent = 0xFF3D9A;
    record.icon = kPlectrum;
    record.launcher = "/opt/Stagefire/StagefireLauncher";
    record.version = "0.1.0";
    record.seen = 1766100000;
    // This and the folder are not stored: the reader takes them from what it finds on disk. The
    // round trip expects an empty icon_file and the real folder, so writing these values out would
    // show up.
    record.icon_file = "/ignored/icon.png";
    record.folder = "/ignored";
    return record;
}

std::vector<std::uint8_t> Bytes(std::string_view text) { return {text.begin(), text.end()}; }

TEST_F(GameRecords, WriteGameWritesSevenLinesAndReadsBack) {
    ASSERT_TRUE(store_.WriteGame(ThisGame()));
    const fs::path folder = root() / "games" / "51A70C3E";
    // The whole text is compared, so key order and number formatting are part of what must not
    // change.
    EXPECT_EQ(ReadFile(folder / "game.toml"), ReadTestData("game.toml"));

    const std::vector<GameRecord> games = ProfileStore::ReadGames(root());
    ASSERT_EQ(games.size(), 1u);
    const GameRecord& read = games[0];
    EXPECT_EQ(read.title_id, kTitle);
    EXPECT_EQ(read.name, "Stagefire");
    EXPECT_EQ(read.accent, 0xFF3D9Au);
    EXPECT_EQ(read.icon, kPlectrum);
    EXPECT_EQ(read.launcher, fs::path("/opt/Stagefire/StagefireLauncher"));
    EXPECT_EQ(read.version, "0.1.0");
    EXPECT_EQ(read.seen, 1766100000);
    EXPECT_TRUE(read.icon_file.empty());
    EXPECT_EQ(read.folder, folder);
}

TEST_F(GameRecords, FolderNamesDecideWhatIsListed) {
    GameRecord small = ThisGame();
    small.title_id = 0x0000ABCD;
    ASSERT_TRUE(store_.WriteGame(small));
    EXPECT_TRUE(fs::is_regular_file(root() / "games" / "0000ABCD" / "game.toml"));

    // The same valid text goes under three names. Eight digits in lower case are accepted, seven
    // or nine digits are not, so 0x51A70C3E is listed once. Broken TOML and a plain file in place
    // of a folder are skipped without stopping the listing.
    const std::string valid = ReadTestData("game.toml");
    WriteFile(root() / "games" / "51a70c3e" / "game.toml", valid);
    WriteFile(root() / "games" / "1A70C3E" / "game.toml", valid);
    WriteFile(root() / "games" / "51A70C3E0" / "game.toml", valid);
    WriteFile(root() / "games" / "FFFFFFFF" / "game.toml", "name = = broken\n");
    WriteFile(root() / "games" / "EEEEEEEE", "a file, not a folder");

    std::vector<std::uint32_t> ids;
    for (const GameRecord& game : ProfileStore::ReadGames(root())) ids.push_back(game.title_id);
    // Directory iteration has no fixed order.
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(ids, (std::vector<std::uint32_t>{0x0000ABCD, 0x51A70C3E}));
}

TEST_F(GameRecords, IconFileMustBeARegularFile) {
    ASSERT_TRUE(store_.WriteGame(ThisGame()));
    const fs::path game = root() / "games" / "51A70C3E";
    WriteFile(folder() / "picture.png", "png");
    // The target is a regular file, so a check that follows links would accept it; the link itself
    // has to be examined.
    fs::create_symlink(folder() / "picture.png", game / "icon.png");
    EXPECT_TRUE(ProfileStore::ReadGames(root()).at(0).icon_file.empty());

    fs::remove(game / "icon.png");
    fs::create_directories(game / "icon.png");
    EXPECT_TRUE(ProfileStore::ReadGames(root()).at(0).icon_file.empty());

    fs::remove(game / "icon.png");
    WriteFile(game / "icon.png", "png");
    EXPECT_EQ(ProfileStore::ReadGames(root()).at(0).icon_file, game / "icon.png");
}

TEST_F(GameRecords, NothingToListAndIdZero) {
    EXPECT_TRUE(ProfileStore::ReadGames(root()).empty());
    EXPECT_TRUE(ProfileStore::ReadGames(fs::path()).empty());
    GameRecord zero = ThisGame();
    zero.title_id = 0;
    EXPECT_FALSE(store_.WriteGame(zero));
    EXPECT_FALSE(store_.WriteGameIcon(0, Bytes("png")));
    // The id has to be refused before a folder is made for it.
    EXPECT_FALSE(fs::exists(root()));
}

TEST_F(GameRecords, WriteGameIconSkipsEqualBytes) {
    const fs::path icon = root() / "games" / "51A70C3E" / "icon.png";
    ASSERT_TRUE(store_.WriteGameIcon(kTitle, Bytes("\x89PNG first")));
    EXPECT_EQ(ReadFile(icon), "\x89PNG first");
    // With the time set five hours back, a rewrite of the same bytes would show as a changed time.
    const auto old_time = fs::file_time_type::clock::now() - std::chrono::hours(5);
    fs::last_write_time(icon, old_time);

    EXPECT_TRUE(store_.WriteGameIcon(kTitle, Bytes("\x89PNG first")));
    EXPECT_EQ(fs::last_write_time(icon), old_time);

    // Empty data is refused and does not erase the stored icon.
    EXPECT_FALSE(store_.WriteGameIcon(kTitle, {}));
    EXPECT_EQ(ReadFile(icon), "\x89PNG first");

    ASSERT_TRUE(store_.WriteGameIcon(kTitle, Bytes("\x89PNG second")));
    EXPECT_EQ(ReadFile(icon), "\x89PNG second");
}

TEST_F(GameRecords, NewerSchemaRefusesEveryWriter) {
    const fs::path source = folder() / "installation" / "achievements";
    // A source list exists, so the import's refusal comes from the schema flag and not from a
    // missing file.
    WriteFile(source / "51A70C3E.info.toml", "list");
    store_.newer_schema = true;
    EXPECT_FALSE(store_.WriteGame(ThisGame()));
    EXPECT_FALSE(store_.WriteGameIcon(kTitle, Bytes("png")));
    EXPECT_FALSE(store_.ImportAchievementList(kTitle, source));
    EXPECT_FALSE(fs::exists(root()));
}

TEST_F(GameRecords, AchievementsFolderIsInTheGameFolder) {
    EXPECT_EQ(store_.GameAchievementsFolder(0xABCD), root() / "games" / "0000ABCD" / "achievements");
}

class ImportList : public GameRecords {
protected:
    fs::path source() const { return folder() / "installation" / "achievements"; }
    fs::path source_list() const { return source() / "51A70C3E.info.toml"; }
    fs::path copy() const { return store_.GameAchievementsFolder(kTitle); }
    fs::path copy_list() const { return copy() / "51A70C3E.info.toml"; }

    void Age(const fs::path& path, int hours) {
        fs::last_write_time(path, fs::file_time_type::clock::now() - std::chrono::hours(hours));
    }
};

TEST_F(ImportList, NoSourceListCopiesNothing) {
    // The list decides: icons without it are not imported.
    WriteFile(source() / "51A70C3E" / "1.png", "icon");
    EXPECT_FALSE(store_.ImportAchievementList(kTitle, source()));
    EXPECT_FALSE(fs::exists(root()));
}

TEST_F(ImportList, UpToDateCopyIsLeftAlone) {
    WriteFile(source_list(), "new list");
    WriteFile(source() / "51A70C3E" / "1.png", "new icon");
    Age(source_list(), 2);
    WriteFile(copy_list(), "old list");
    const auto copy_time = fs::last_write_time(source_list());
    // Equal times count as up to date. The texts differ, so keeping the old one shows that times,
    // not contents, are compared, and the new icon is not copied either.
    fs::last_write_time(copy_list(), copy_time);  // as new as the source

    EXPECT_TRUE(store_.ImportAchievementList(kTitle, source()));
    EXPECT_EQ(ReadFile(copy_list()), "old list");
    EXPECT_EQ(fs::last_write_time(copy_list()), copy_time);
    EXPECT_FALSE(fs::exists(copy() / "51A70C3E"));
}

TEST_F(ImportList, NewerSourceCopiesIconsThenList) {
    WriteFile(source_list(), "new list");
    WriteFile(source() / "51A70C3E" / "1.png", "icon one");
    WriteFile(source() / "51A70C3E" / "locked" / "1.png", "grey one");
    WriteFile(copy_list(), "old list");
    // Absent from the source; the import adds and overwrites but does not delete.
    WriteFile(copy() / "51A70C3E" / "gone.png", "stays");
    Age(copy_list(), 3);

    EXPECT_TRUE(store_.ImportAchievementList(kTitle, source()));
    EXPECT_EQ(ReadFile(copy_list()), "new list");
    // The copy takes over the source's time, which makes the two equal and lets the next import
    // skip.
    EXPECT_EQ(fs::last_write_time(copy_list()), fs::last_write_time(source_list()));
    EXPECT_EQ(ReadFile(copy() / "51A70C3E" / "1.png"), "icon one");
    EXPECT_EQ(ReadFile(copy() / "51A70C3E" / "locked" / "1.png"), "grey one");
    EXPECT_EQ(ReadFile(copy() / "51A70C3E" / "gone.png"), "stays");
    // Copied once, the list is now up to date and a second import copies nothing.
    WriteFile(copy() / "51A70C3E" / "1.png", "changed in the store");
    fs::last_write_time(copy_list(), fs::last_write_time(source_list()));
    EXPECT_TRUE(store_.ImportAchievementList(kTitle, source()));
    EXPECT_EQ(ReadFile(copy() / "51A70C3E" / "1.png"), "changed in the store");
}

TEST_F(ImportList, LinkedOrMissingIconFolderCopiesOnlyTheList) {
    for (const bool linked : {false, true}) {
        SCOPED_TRACE(linked);
        // Both trees are cleared so the second pass starts without a stored list from the first.
        fs::remove_all(folder() / "installation");
        fs::remove_all(root());
        WriteFile(source_list(), "list");
        if (linked) {
            WriteFile(folder() / "installation" / "elsewhere" / "1.png", "icon");
            // A linked icon folder is not followed, yet the import still succeeds with the list.
            fs::create_directory_symlink(folder() / "installation" / "elsewhere", source() / "51A70C3E");
        }
        EXPECT_TRUE(store_.ImportAchievementList(kTitle, source()));
        EXPECT_EQ(ReadFile(copy_list()), "list");
        EXPECT_FALSE(fs::exists(copy() / "51A70C3E"));
    }
}

TEST_F(ImportList, FailedIconCopyKeepsTheOldList) {
    WriteFile(source_list(), "new list");
    WriteFile(source() / "51A70C3E" / "1.png", "icon");
    WriteFile(copy_list(), "old list");
    Age(copy_list(), 3);
    // A non-empty folder stands where the icon file should go, so that copy fails. The list is
    // copied last, so the old one stays in place and a later import still sees it as out of date.
    fs::create_directories(copy() / "51A70C3E" / "1.png" / "blocked");

    EXPECT_FALSE(store_.ImportAchievementList(kTitle, source()));
    EXPECT_EQ(ReadFile(copy_list()), "old list");
}

}  // namespace
