/*
 * Checks how an installation's saves, settings and achievement unlocks are copied into a profile,
 * and what is left on disk when a step fails. The main fixture builds a synthetic installation, a
 * store and a profile in memory; a test then puts conflicting or broken data in place, runs the
 * migration and compares its result with the files found afterwards. The marker file in the
 * installation stands for a finished migration, so many failing cases check that it is absent.
 * Hooks change files between two steps to reach failures that cannot be set up beforehand. A
 * smaller fixture at the end tests the folder comparison by itself.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <ctime>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "profile_store/profile_store.h"
#include "profile_store/store_text.h"
#include "profile_store/test_hooks.h"
#include "profile_store/unlock_state.h"
#include "store_fixture.h"
#include "tests/support/promptly.h"

namespace {

namespace fs = std::filesystem;
using namespace launcher;
using launcher::test::BuildSyntheticInstallation;
using launcher::test::kInstallationUnlockTime;
using launcher::test::ReadFile;
using launcher::test::ReadTestData;
using launcher::test::SyntheticInstallation;
using launcher::test::WriteFile;

// The backup test counts on these 16 characters for the length of the backup folder's name.
constexpr const char* kId = "0123456789ABCDEF";
// The %s stays in the text on purpose: the notice is written exactly as passed in, and a test
// below compares it with the placeholder still there.
constexpr const char* kNotice =
    "Your saves, settings and achievements of this game were copied into your profile, in:\r\n%s\r\n\r\n"
    "The game uses them there now. The files in this folder stay as they were before, as a copy.\r\n";

// Every regular file below `folder`, as paths relative to it.
std::set<std::string> FilesBelow(const fs::path& folder) {
    std::set<std::string> files;
    // With an error code a missing folder yields an empty set instead of an exception, and a
    // failed step ends the walk with the files found so far.
    std::error_code error;
    for (fs::recursive_directory_iterator walk(folder, error), end; !error && walk != end; walk.increment(error)) {
        if (walk->is_regular_file()) files.insert(walk->path().lexically_relative(folder).string());
    }
    return files;
}

// Setting up must not create root(), since one test expects it to be absent after a refused
// migration. The profile is also left out of store_.profiles, so tests that ask IsMigrated add it
// to a copy of the store first.
class Migration : public launcher::test::StoreTest {
protected:
    Migration() {
        store_.root = root();
        profile_.id = kId;
        profile_.name = "Ann";
        profile_.folder = root() / "profiles" / kId;
        installation_ = BuildSyntheticInstallation(folder() / "installation");
        // The installation has to be built before this. Tests may still rewrite its files
        // afterwards, because the migration reads their contents when it runs.
        files_ = ProfileStore::CollectMigrationFiles(installation_.folder);
    }
    // The hooks are set through free functions and outlive the fixture, so one left in place would
    // run in the next test and change its files.
    ~Migration() override {
        test_hooks::SetBeforeCopyCheck(nullptr);
        test_hooks::SetAfterFolderRemoval(nullptr);
    }

    // An empty notice means that no notice file is written, so only tests that care about it pass
    // one.
    MigrationResult Migrate(KeepSaves keep, std::string_view notice = "") {
        return ProfileStore::MigrateInstallation(installation_.folder, files_, profile_, keep, store_, notice);
    }
    fs::path marker() const { return installation_.folder / "profile_migration.toml"; }
    fs::path profile_saves() const { return profile_.folder / "B13EBABEBABEBABE" / "51A70C3E"; }
    // The one backup folder of this test; empty when none was made.
    fs::path backup() const {
        // A missing backups folder, or a plain file in its place, sets the error and gives an
        // iterator at its end, so the empty path below is returned.
        std::error_code error;
        for (const auto& entry : fs::directory_iterator(root() / "backups", error)) return entry.path();
        return {};
    }

    ProfileStore store_;
    Profile profile_;
    SyntheticInstallation installation_;
    MigrationFiles files_;
};

// The refusal comes before the first write: neither the store's root nor the marker or notice in
// the installation may appear.
TEST_F(Migration, NewerSchemaTouchesNothing) {
    store_.newer_schema = true;
    const MigrationResult result = Migrate(KeepSaves::Installation, kNotice);
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.files, 0);
    EXPECT_EQ(result.error, "the profiles were saved by a newer launcher");
    EXPECT_FALSE(fs::exists(root()));
    EXPECT_FALSE(fs::exists(marker()));
    EXPECT_FALSE(fs::exists(installation_.folder / "SAVES MOVED.txt"));
}

// Having nothing to copy is a success, not a failure. The installation is still marked, while the
// profile's folder is not created for nothing.
TEST_F(Migration, EmptyListsStillWriteMarkerAndNotice) {
    const MigrationResult result =
        ProfileStore::MigrateInstallation(installation_.folder, MigrationFiles{}, profile_, KeepSaves::Installation, store_, "note\r\n");
    EXPECT_TRUE(result.ok) << result.error;
    EXPECT_EQ(result.files, 0);
    const std::string text = ReadFile(marker()).value_or("");
    // The leading line feed ties the match to the start of a line, so a longer key that ends in
    // "files" cannot satisfy it.
    EXPECT_NE(text.find("\nfiles = 0\n"), std::string::npos) << text;
    // A UTF-8 byte order mark goes before the given text. The escape \xBF ends here because "n" is
    // no hex digit; a text starting with a to f would be swallowed into it.
    EXPECT_EQ(ReadFile(installation_.folder / "SAVES MOVED.txt"), "\xEF\xBB\xBFnote\r\n");
    EXPECT_FALSE(fs::exists(profile_.folder));
}

TEST_F(Migration, CopiesEverythingIntoAnEmptyProfile) {
    const MigrationResult result = Migrate(KeepSaves::Installation);
    ASSERT_TRUE(result.ok) << result.error;
    EXPECT_EQ(result.files, 3);  // the save, the settings file, the merged unlock state
    EXPECT_EQ(ReadFile(profile_saves() / "save.dat"), "the installation's save");
    EXPECT_EQ(ReadFile(profile_.folder / "51A70C3E" / "profile" / "settings.bin"), "the installation's settings");
    // Unlock 12 has the time 0 and is carried over all the same: the entry makes an unlock, not
    // its time.
    EXPECT_EQ(ReadUnlockState(UnlockStatePath(profile_, 0x51A70C3E)), (UnlockState{{3, kInstallationUnlockTime}, {12, 0}}));
    EXPECT_TRUE(backup().empty());  // nothing needed a backup
    EXPECT_EQ(ReadFile(installation_.saves / "save.dat"), "the installation's save");  // the source stays
}

TEST_F(Migration, OnlyRealUnlocksAreCopied) {
    // Values that are not tables are no unlocks: the merged file must not turn them into ones.
    WriteFile(installation_.achievements, "[unlocked]\n5 = 17\n6 = \"yes\"\n7 = true\n\n[unlocked.0]\nfiletime = 4\n"
                                          "[unlocked.3]\nfiletime = 8\n");
    // The same rule holds on the profile's side: the plain value under 9 is dropped, while the
    // table under 40 is kept.
    WriteFile(UnlockStatePath(profile_, 0x51A70C3E), "[unlocked]\n9 = 1\n[unlocked.40]\nfiletime = 2\n");
    const MigrationResult result = Migrate(KeepSaves::Installation);
    ASSERT_TRUE(result.ok) << result.error;
    // Compared byte for byte, which fixes the header, the ascending order of the merged ids and
    // the blank line after each entry. Id 0 is a valid unlock and must not be taken for "none".
    EXPECT_EQ(ReadFile(UnlockStatePath(profile_, 0x51A70C3E)),
              "# Achievement unlock state - managed by ZoDUzad runtime\n\n"
              "[unlocked.0]\nfiletime = 4\n\n[unlocked.3]\nfiletime = 8\n\n[unlocked.40]\nfiletime = 2\n\n");
}

// The choice covers the save folder as a whole. Since the profile already has own.dat, the
// installation's save.dat is not added beside it, which would mix two sets of saves. Unlocks are
// merged whichever side is kept.
TEST_F(Migration, KeepProfileLeavesConflictingSavesAndStillMerges) {
    WriteFile(profile_saves() / "own.dat", "the profile's save");
    WriteFile(UnlockStatePath(profile_, 0x51A70C3E), UnlockStateText({{3, 5}, {40, 9}}));
    const MigrationResult result = Migrate(KeepSaves::Profile);
    ASSERT_TRUE(result.ok) << result.error;
    EXPECT_EQ(result.files, 2);  // the settings file and the merged unlock state
    EXPECT_EQ(FilesBelow(profile_saves()), std::set<std::string>{"own.dat"});
    // Unlock 3 is on both sides and keeps the profile's time 5; 12 comes from the installation
    // alone and 40 from the profile alone.
    EXPECT_EQ(ReadUnlockState(UnlockStatePath(profile_, 0x51A70C3E)), (UnlockState{{3, 5}, {12, 0}, {40, 9}}));
    EXPECT_TRUE(fs::exists(marker()));
    EXPECT_TRUE(backup().empty());
}

// Only KeepSaves::Profile spares the profile's saves. The cast value 7 takes the replacing path,
// so own.dat gives way to save.dat.
TEST_F(Migration, OtherKeepValuesActAsInstallation) {
    WriteFile(profile_saves() / "own.dat", "the profile's save");
    const MigrationResult result = Migrate(static_cast<KeepSaves>(7));
    ASSERT_TRUE(result.ok) << result.error;
    EXPECT_EQ(FilesBelow(profile_saves()), std::set<std::string>{"save.dat"});
}

TEST_F(Migration, KeepInstallationBacksUpThenReplaces) {
    WriteFile(profile_saves() / "own.dat", "the profile's save");
    WriteFile(profile_saves() / "slot" / "old.dat", "an older save");
    // Taken before the migration, since the backup folder's name starts with the date on which it
    // was made.
    const std::time_t before = std::time(nullptr);
    const MigrationResult result = Migrate(KeepSaves::Installation);
    ASSERT_TRUE(result.ok) << result.error;
    EXPECT_EQ(result.files, 3);  // backup copies do not count

    const fs::path saved = backup();
    ASSERT_FALSE(saved.empty());
    const std::string name = saved.filename().string();
    // 15 characters of time stamp, a space and the 16 of the profile's id make 32. The stamp
    // itself is the eight digits of the date, a dash and six more characters.
    ASSERT_EQ(name.size(), 15u + 1 + 16) << name;
    EXPECT_EQ(name.substr(15), std::string(" ") + kId);
    std::tm local {};
    // The name uses local time, so the expected day has to be worked out in local time too.
    ASSERT_TRUE(::localtime_r(&before, &local));
    char day[16];
    std::strftime(day, sizeof day, "%Y%m%d-", &local);
    EXPECT_EQ(name.substr(0, 9), day);

    // The backup keeps the layout of the profile folder, subfolders included, so a save can be put
    // back by its relative path.
    EXPECT_EQ(FilesBelow(saved / "B13EBABEBABEBABE" / "51A70C3E"), (std::set<std::string>{"own.dat", "slot/old.dat"}));
    EXPECT_EQ(ReadFile(saved / "B13EBABEBABEBABE" / "51A70C3E" / "own.dat"), "the profile's save");
    // The old folder is emptied, not written over: own.dat and the slot folder are gone from the
    // profile and live on only in the backup.
    EXPECT_EQ(FilesBelow(profile_saves()), std::set<std::string>{"save.dat"});
}

TEST_F(Migration, CopyChangedBeforeItsCheckFails) {
    // Changes the copy after it was written and before it is compared. As the size stays equal, a
    // check of sizes alone would let it pass. The hook may get folders without this file, hence
    // the test for save.dat.
    test_hooks::SetBeforeCopyCheck([](const fs::path& folder) {
        if (fs::exists(folder / "save.dat")) WriteFile(folder / "save.dat", "the installation's savX");  // same size
    });
    const MigrationResult result = Migrate(KeepSaves::Installation);
    EXPECT_FALSE(result.ok);
    // The message names the file in the installation, not its changed copy in the profile.
    EXPECT_EQ(result.error, "check " + PathToUtf8(installation_.saves / "save.dat") + ": the copy differs");
    EXPECT_FALSE(fs::exists(marker()));
}

TEST_F(Migration, RemovalThatLeavesAFileStopsTheMigration) {
    WriteFile(profile_saves() / "own.dat", "the profile's save");
    // Puts a file back right after the removal, which looks to the migration like a folder that
    // could not be emptied.
    test_hooks::SetAfterFolderRemoval([](const fs::path& folder) { WriteFile(folder / "stale.dat", "survived"); });
    const MigrationResult result = Migrate(KeepSaves::Installation);
    EXPECT_FALSE(result.ok);
    // rfind with position 0 is a test for the beginning of the text: the path and the colon are
    // fixed, the reason after them is left open.
    EXPECT_EQ(result.error.rfind(PathToUtf8(profile_saves()) + ": ", 0), 0u) << result.error;
    EXPECT_FALSE(fs::exists(profile_saves() / "save.dat"));  // nothing was copied over the leftovers
    EXPECT_EQ(result.files, 0);
    EXPECT_FALSE(fs::exists(marker()));
    // The backup is made before the removal, so the profile's save survives a migration that stops
    // halfway.
    EXPECT_EQ(ReadFile(backup() / "B13EBABEBABEBABE" / "51A70C3E" / "own.dat"), "the profile's save");
}

// A state that can be read as bytes but not as TOML has no unlocks to merge. Its bytes go to the
// backup and the installation's unlocks alone form the new file.
TEST_F(Migration, BrokenProfileUnlockStateIsBackedUpThenReplaced) {
    const fs::path unlocks = UnlockStatePath(profile_, 0x51A70C3E);
    WriteFile(unlocks, "[unlocked.3\nfiletime = 1\n");
    const MigrationResult result = Migrate(KeepSaves::Installation);
    ASSERT_TRUE(result.ok) << result.error;
    EXPECT_EQ(ReadFile(backup() / "achievements" / "51A70C3E.toml"), "[unlocked.3\nfiletime = 1\n");
    EXPECT_EQ(ReadUnlockState(unlocks), (UnlockState{{3, kInstallationUnlockTime}, {12, 0}}));
}

TEST_F(Migration, UnlockStateBackupThatFailsStopsTheMigration) {
    const fs::path unlocks = UnlockStatePath(profile_, 0x51A70C3E);
    WriteFile(unlocks, "not toml = = at all");
    // A plain file under this name makes it impossible to create a folder there, so the copy of
    // the unlock state has nowhere to go.
    WriteFile(root() / "backups", "a file where the backups folder belongs");
    const MigrationResult result = Migrate(KeepSaves::Installation);
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.error.rfind("copy " + PathToUtf8(unlocks) + ": ", 0), 0u) << result.error;
    // Without a backup the broken file must not be replaced, because it would be the only copy of
    // what the profile had.
    EXPECT_EQ(ReadFile(unlocks), "not toml = = at all");
    EXPECT_FALSE(fs::exists(marker()));
}

// What stands at the profile's unlock state and cannot be read at all is neither copied, waited on nor
// replaced: the migration stops before the marker, naming it.
TEST_F(Migration, AnUnlockStateThatCannotBeReadStopsTheMigrationAndStays) {
    // Each case puts one kind of entry at the same path; the reason is the text expected between
    // the brackets of the error.
    struct Case {
        const char* what;
        // Returns void because ASSERT_EQ, used in one of the cases, leaves its function with a
        // plain return.
        std::function<void(const fs::path&)> place;
        const char* reason;
    };
    const Case cases[] = {
        {"a FIFO", [](const fs::path& file) { ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0); }, "a FIFO, not a regular file"},
        {"a folder", [](const fs::path& file) { fs::create_directories(file / "inside"); }, "a folder"},
        {"a link to /dev/zero", [](const fs::path& file) { fs::create_symlink("/dev/zero", file); },
         "a device, not a regular file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path unlocks = UnlockStatePath(profile_, 0x51A70C3E);
        // Removes a link itself and not what it points to, so /dev/zero is never touched.
        fs::remove_all(unlocks);
        fs::remove_all(marker());
        fs::create_directories(unlocks.parent_path());
        c.place(unlocks);
        // symlink_status does not follow links. With status the link to /dev/zero would be
        // reported as the device, and a link swapped for something else could go unnoticed.
        const fs::file_type kind = fs::symlink_status(unlocks).type();
        MigrationResult result;
        // Opening a FIFO that has no writer blocks, and /dev/zero has no end, so a plain read of
        // either would never return.
        stagefire::test::Promptly([&] { result = Migrate(KeepSaves::Installation); });
        EXPECT_FALSE(result.ok);
        EXPECT_EQ(result.error, PathToUtf8(unlocks) + " cannot be read (" + c.reason + "): it is left as it is");
        EXPECT_EQ(fs::symlink_status(unlocks).type(), kind) << "what stood there stays";
        EXPECT_FALSE(fs::exists(marker()));
        fs::remove_all(unlocks);
    }
}

// An earlier marker that cannot be read whole: the profile its lines that read name still counts as
// migrated to, and a migration keeps it as "<marker>.bad" before writing its own. What cannot be read at
// all is neither waited on nor replaced: the migration stops there.
TEST_F(Migration, AnEarlierMarkerNotReadWholeIsKeptOrLeftAlone) {
    struct Case {
        const char* what;
        std::optional<std::string> bytes;  // none: `place` puts something else there
        std::function<void(const fs::path&)> place;
        bool migrated;  // as the marker found is read
        bool stops;     // the migration fails rather than replace it
    };
    // In the first case only the folder line is broken; the profile line before it is whole, so
    // its id still counts. With "profile = 7" or an empty file there is no id to find, yet both
    // are ordinary files that can be kept aside and replaced.
    const Case cases[] = {
        {"a quote left open", std::string("profile = \"") + kId + "\"\nfolder = \"/home/ann\n", nullptr, true, false},
        {"a profile that is no text", "profile = 7\n", nullptr, false, false},
        {"no bytes", "", nullptr, false, false},
        {"a FIFO", std::nullopt, [](const fs::path& file) { ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0); }, false, true},
        {"a folder", std::nullopt, [](const fs::path& file) { fs::create_directories(file / "inside"); }, false, true},
    };
    // The question of IsMigrated is put to a store that lists the profile, which store_ does not.
    ProfileStore with_profile = store_;
    with_profile.profiles.push_back(profile_);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(marker());
        // Left in place, the kept marker of the previous case could be taken for this one's.
        fs::remove_all(marker().string() + ".bad");
        if (c.bytes) {
            WriteFile(marker(), *c.bytes);
        } else {
            c.place(marker());
        }
        const fs::file_type kind = fs::symlink_status(marker()).type();
        // Starts as the wrong answer, so the comparison below fails if the call never assigns it.
        bool migrated = !c.migrated;
        stagefire::test::Promptly([&] { migrated = ProfileStore::IsMigrated(installation_.folder, with_profile); });
        EXPECT_EQ(migrated, c.migrated);
        MigrationResult result;
        stagefire::test::Promptly([&] { result = Migrate(KeepSaves::Installation); });
        if (c.stops) {
            EXPECT_FALSE(result.ok);
            // The same message as for any marker that cannot be written. It comes at the end of
            // the migration, so the copied files may already be in the profile.
            EXPECT_EQ(result.error, "write " + PathToUtf8(marker()));
            EXPECT_EQ(fs::symlink_status(marker()).type(), kind) << "what stood there stays";
        } else {
            EXPECT_TRUE(result.ok) << result.error;
            // Holds for the empty marker as well: it is kept as an empty file and not skipped.
            EXPECT_EQ(ReadFile(marker().string() + ".bad"), *c.bytes) << "the marker as found";
            EXPECT_TRUE(ProfileStore::IsMigrated(installation_.folder, with_profile)) << "the new marker reads";
        }
        fs::remove_all(marker());
    }
}

// A folder where the marker belongs makes the write fail. The notice comes after the marker, so
// users are not told of a move that was not recorded.
TEST_F(Migration, FailedMarkerWriteIsAFailure) {
    fs::create_directories(marker());
    const MigrationResult result = Migrate(KeepSaves::Installation, kNotice);
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.error, "write " + PathToUtf8(marker()));
    EXPECT_FALSE(fs::exists(installation_.folder / "SAVES MOVED.txt"));
}

TEST_F(Migration, MarkerAndNoticeAreWrittenAsGiven) {
    const std::time_t before = std::time(nullptr);
    const MigrationResult result = Migrate(KeepSaves::Installation, kNotice);
    const std::time_t after = std::time(nullptr);
    ASSERT_TRUE(result.ok) << result.error;

    std::string text = ReadFile(marker()).value_or("");
    // 8 is the length of the searched text: the line feed, "date" and " = ". The number then runs
    // up to the next line feed.
    const std::size_t date = text.find("\ndate = ") + 8;
    const std::size_t date_end = text.find('\n', date);
    const long long stamp = std::stoll(text.substr(date, date_end - date));
    // The stamp cannot be foretold, so it is bounded by the clock read before and after, then put
    // into the expected text to compare all the rest exactly.
    EXPECT_GE(stamp, before);
    EXPECT_LE(stamp, after);
    std::string expected = ReadTestData("migration_marker.toml");
    // 8 and 6 are the lengths of the two placeholders, so each is replaced with nothing left over.
    expected.replace(expected.find("@FOLDER@"), 8, PathToUtf8(profile_.folder));
    expected.replace(expected.find("@DATE@"), 6, std::to_string(stamp));
    EXPECT_EQ(text, expected);

    // The mark is a string of its own here, which keeps its last hex escape apart from the
    // notice's first letter.
    EXPECT_EQ(ReadFile(installation_.folder / "SAVES MOVED.txt"), std::string("\xEF\xBB\xBF") + kNotice);
    // Builds a store that knows the profile, in place, as the fixture's own store does not list
    // it.
    EXPECT_TRUE(ProfileStore::IsMigrated(installation_.folder, [&] {
        ProfileStore with_profile = store_;
        with_profile.profiles.push_back(profile_);
        return with_profile;
    }()));
}

TEST_F(Migration, EmptyNoticeWritesNoNotice) {
    ASSERT_TRUE(Migrate(KeepSaves::Installation).ok);
    EXPECT_FALSE(fs::exists(installation_.folder / "SAVES MOVED.txt"));
}

// Two sibling folders that stay absent until a test writes into them, so a missing side can be
// tested by leaving it out.
class VerifyCopy : public launcher::test::StoreTest {
protected:
    fs::path source() const { return folder() / "source"; }
    fs::path copy() const { return folder() / "copy"; }
    void WriteBoth(const fs::path& relative, const std::string& bytes) {
        WriteFile(source() / relative, bytes);
        WriteFile(copy() / relative, bytes);
    }
};

TEST_F(VerifyCopy, ComparesEveryFileOfTheSource) {
    // 196708 bytes: three whole blocks of 65536 and a rest of 100, so the comparison has to go on
    // past its first block and handle a short last one.
    const std::string big(3 * 65536 + 100, 'a');
    struct Case {
        const char* name;
        std::string source, copy;  // of sub/big.bin
        bool same;
    };
    std::string second_block = big;
    // Offset 65541 is the sixth byte of the second block. Comparing only sizes or the beginning of
    // the files would miss it.
    second_block[65536 + 5] = 'b';
    const Case cases[] = {
        {"equal", big, big, true},
        {"size differs", big, big + "x", false},
        {"same size, differs in the second block", big, second_block, false},
        {"empty files", "", "", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(source());
        fs::remove_all(copy());
        WriteBoth("top.txt", "top");
        WriteFile(source() / "sub" / "big.bin", c.source);
        WriteFile(copy() / "sub" / "big.bin", c.copy);
        // Present in every case, also in those that must pass: the comparison goes by the files of
        // the source, and extra ones in the copy do not matter.
        WriteFile(copy() / "extra.txt", "only in the copy");
        std::string error;
        EXPECT_EQ(VerifyFolderCopy(source(), copy(), error), c.same);
        if (!c.same) {
            EXPECT_EQ(error, "check " + (source() / "sub" / "big.bin").string() + ": the copy differs");
        }
    }
}

TEST_F(VerifyCopy, MissingCopyOrSourceIsAFailure) {
    WriteFile(source() / "a.txt", "a");
    std::string error;
    EXPECT_FALSE(VerifyFolderCopy(source(), copy(), error));
    // A file missing from the copy is reported in the same words as one whose bytes differ.
    EXPECT_EQ(error, "check " + (source() / "a.txt").string() + ": the copy differs");

    // Cleared so that the text checked below can only come from the second call.
    error.clear();
    // A source that is not there must not pass as an empty one with nothing to compare. The
    // message starts with the folder itself, without "check".
    EXPECT_FALSE(VerifyFolderCopy(folder() / "vanished", copy(), error));
    EXPECT_EQ(error.rfind((folder() / "vanished").string() + ": ", 0), 0u) << error;
}

}  // namespace
