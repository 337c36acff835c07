/*
 * Checks how profiles are written, read, created and deleted, working on real files in a folder
 * private to the running test. Records go to disk through a ProfileStore or as hand-written text,
 * and the outcome is judged by the values in memory, by a fresh ReadProfile or ProfileStore::Load,
 * and by the bytes on disk. The fixture's environment tells Load where to look, so a test must
 * plant its files before it loads. Tests of a refusal check the failing result and also that the
 * disk was left alone.
 */
#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "profile_store/profile_store.h"
#include "profile_store/test_hooks.h"
#include "store_fixture.h"

namespace {

namespace fs = std::filesystem;
using namespace launcher;
using launcher::test::ReadFile;
using launcher::test::ReadTestData;
using launcher::test::WriteFile;

class Profiles : public launcher::test::StoreTest {
protected:
    // Takes back an id seed that a test may have set, so later tests in the same process do not
    // draw from it. As a destructor it also runs when a fatal assertion ended the test early.
    ~Profiles() override { test_hooks::SetProfileIdSeed(std::nullopt); }

    // A loaded store holding the given profiles, written as files first.
    ProfileStore StoreWith(const std::vector<Profile>& records, const std::string& current) {
        // A bare store is enough for writing: only its root is filled in, and the store handed
        // back comes from Load instead.
        ProfileStore writer;
        writer.root = root();
        // Taken by value, because the records arrive without a folder and SaveProfile refuses a
        // profile that has none.
        for (Profile record : records) {
            record.folder = root() / "profiles" / record.id;
            EXPECT_TRUE(writer.SaveProfile(record));
        }
        // Has to be set before SaveStore, which writes it. The callers name one of the given
        // records, so Load has no current profile to repair.
        writer.current = current;
        EXPECT_TRUE(writer.SaveStore("1.0"));
        return ProfileStore::Load();
    }
    // XDG_DATA_HOME points at data_home(), so the freedesktop Trash of these tests lies inside the
    // test's own folder.
    fs::path trash() const { return data_home() / "Trash"; }
};

// The id doubles as the name, and the folder stays empty: StoreWith fills it in, and one test
// below saves the record without it to see the refusal.
Profile Record(const std::string& id, std::int64_t created, std::int64_t last_used) {
    Profile profile;
    profile.id = id;
    profile.name = id;
    profile.created = created;
    profile.last_used = last_used;
    return profile;
}

TEST_F(Profiles, SaveProfileWritesSevenLinesAndReadsBack) {
    Profile profile;
    profile.id = "0123456789ABCDEF";
    profile.name = "Zo\xC3\xAB";
    // Quotes, a backslash and a line break each need escaping in a quoted TOML string, so a writer
    // that missed one would fail here.
    profile.motto = "say \"hi\" \\ then\nbye";
    profile.avatar = "owl";
    profile.color = 4;
    profile.created = 1700000000;
    profile.last_used = -5;
    // Five entries go in, but the profile read back is expected to hold just the first three, in
    // their order.
    profile.showcase = {"51A70C3E:1", "51A70C3E:2", "0000ABCD:3", "0000ABCD:4", "0000ABCD:5"};
    profile.folder = root() / "profiles" / profile.id;

    ProfileStore store;
    store.root = root();
    ASSERT_TRUE(store.SaveProfile(profile));
    // Comparing bytes catches a changed key order or layout, which a round trip through the same
    // code would let pass.
    EXPECT_EQ(ReadFile(profile.folder / "profile.toml"), ReadTestData("profile.toml"));

    const std::optional<Profile> read = ReadProfile(profile.folder);
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(read->id, profile.id);
    EXPECT_EQ(read->name, profile.name);
    EXPECT_EQ(read->motto, profile.motto);
    EXPECT_EQ(read->avatar, "owl");
    EXPECT_EQ(read->color, 4);
    EXPECT_EQ(read->created, 1700000000);
    EXPECT_EQ(read->last_used, -5);
    EXPECT_EQ(read->showcase, (std::vector<std::string>{"51A70C3E:1", "51A70C3E:2", "0000ABCD:3"}));
    EXPECT_EQ(read->folder, profile.folder);
}

TEST_F(Profiles, SaveProfileRefusesWithoutFolderOrWhenNewer) {
    ProfileStore store;
    store.root = root();
    EXPECT_FALSE(store.SaveProfile(Record("A", 1, 1)));  // no folder
    Profile profile = Record("A", 1, 1);
    profile.folder = root() / "profiles" / "A";
    // Set by hand, with no store file on disk: the flag in memory alone must stop the save.
    store.newer_schema = true;
    EXPECT_FALSE(store.SaveProfile(profile));
    // Even the root is still missing, so both refusals came before any folder was made.
    EXPECT_FALSE(fs::exists(root()));
}

TEST_F(Profiles, ReaderTakesWhatFitsAndDefaultsTheRest) {
    struct Case {
        const char* name;
        const char* folder;
        const char* file;
        std::vector<std::string> showcase;
        std::string avatar;
        std::int32_t color;
        std::int64_t created;
    };
    // 4294967299 is 2^32 + 3, so its low 32 bits give color 3. Not every odd type is refused:
    // created = 1.0 and created = true both read as 1, while a string color falls back to 0 and a
    // numeric avatar to "fox".
    const Case cases[] = {
        {"five strings keep three", "A", "showcase = [\"1\", \"2\", \"3\", \"4\", \"5\"]\n", {"1", "2", "3"}, "fox", 0, 0},
        {"numbers are skipped", "B", "showcase = [7, \"x\", \"y\"]\n", {"x", "y"}, "fox", 0, 0},
        {"color keeps low 32 bits", "C", "color = 4294967299\navatar = \"cat\"\n", {}, "cat", 3, 0},
        {"wrong types default", "D", "color = \"red\"\navatar = 5\ncreated = 1.0\nshowcase = \"x\"\n", {}, "fox", 0, 1},
        {"lower-case id", "51a70c3e0000beef", "created = true\n", {}, "fox", 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFile(root() / "profiles" / c.folder / "profile.toml", c.file);
        const std::optional<Profile> profile = ReadProfile(root() / "profiles" / c.folder);
        ASSERT_TRUE(profile.has_value());
        // None of the files names an id. It comes from the folder, with its letter case kept, as
        // the lower-case row shows.
        EXPECT_EQ(profile->id, c.folder);
        EXPECT_EQ(profile->showcase, c.showcase);
        EXPECT_EQ(profile->avatar, c.avatar);
        EXPECT_EQ(profile->color, c.color);
        EXPECT_EQ(profile->created, c.created);
    }
}

TEST_F(Profiles, MissingAvatarIsSavedBackAsFox) {
    WriteFile(root() / "profiles" / "A" / "profile.toml", "name = \"Ann\"\n");
    ProfileStore store = ProfileStore::Load();
    ASSERT_EQ(store.profiles.size(), 1u);
    EXPECT_EQ(store.profiles[0].avatar, "fox");
    ASSERT_TRUE(store.SaveProfile(store.profiles[0]));
    const std::string text = ReadFile(root() / "profiles" / "A" / "profile.toml").value_or("");
    // The leading line break in the searched text makes sure that avatar starts a line of its own.
    EXPECT_NE(text.find("\navatar = \"fox\"\n"), std::string::npos) << text;
}

TEST_F(Profiles, CreateProfileTrimsAndCutsTheName) {
    struct Case {
        std::string given, stored;
    };
    // The limit is 15 characters, not bytes: the third name keeps 14 letters and a two-byte
    // letter, 16 bytes in all, without splitting the letter. A name of nothing but white space
    // becomes empty and the profile is still created.
    const Case cases[] = {
        {"  Ann  ", "Ann"},
        {"ABCDEFGHIJKLMNOPQRST", "ABCDEFGHIJKLMNO"},
        {"ABCDEFGHIJKLMN\xC3\xA4xyz", "ABCDEFGHIJKLMN\xC3\xA4"},
        {" \t\r\n", ""},
    };
    ProfileStore store = ProfileStore::Load();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.given);
        const Profile* profile = store.CreateProfile(c.given, "robot", 2, "3.14.1");
        ASSERT_NE(profile, nullptr);
        EXPECT_EQ(profile->name, c.stored);
        const std::optional<Profile> on_disk = ReadProfile(profile->folder);
        ASSERT_TRUE(on_disk.has_value());
        EXPECT_EQ(on_disk->name, c.stored);
    }
}

TEST_F(Profiles, CreateProfileWritesRecordAndStore) {
    ProfileStore store = ProfileStore::Load();
    // Taken before the call as a lower bound; the clock may tick in between, so the test cannot
    // ask for an equal time.
    const std::int64_t before = std::time(nullptr);
    const Profile* profile = store.CreateProfile("Ann", "robot", 2, "3.14.1");
    ASSERT_NE(profile, nullptr);
    EXPECT_EQ(profile->id.size(), 16u);
    EXPECT_EQ(profile->id.find_first_not_of("0123456789ABCDEF"), std::string::npos) << profile->id;
    EXPECT_EQ(profile->folder, root() / "profiles" / profile->id);
    EXPECT_EQ(profile->avatar, "robot");
    EXPECT_EQ(profile->color, 2);
    EXPECT_GE(profile->created, before);
    EXPECT_EQ(profile->created, profile->last_used);
    EXPECT_TRUE(profile->motto.empty());
    // Load found no store file, so the flag only becomes true through the creation, which also
    // makes the new profile current.
    EXPECT_TRUE(store.loaded);
    EXPECT_EQ(store.current, profile->id);

    const ProfileStore reloaded = ProfileStore::Load();
    EXPECT_EQ(reloaded.current, profile->id);
    EXPECT_EQ(reloaded.writer, "3.14.1");
    ASSERT_EQ(reloaded.profiles.size(), 1u);
    EXPECT_EQ(reloaded.profiles[0].avatar, "robot");
}

TEST_F(Profiles, CreateProfileDrawsAgainWhenTheIdIsTaken) {
    constexpr std::uint64_t kSeed = 0x0123456789ABCDEFull;
    // The same engine with the same seed foretells the ids the store will draw, in order.
    std::mt19937_64 expected(kSeed);
    const std::string first = fmt::format("{:016X}", expected());
    const std::string second = fmt::format("{:016X}", expected());
    // This entry is no profile and Load does not list it, so the clash can only be noticed by
    // looking at the disk.
    WriteFile(root() / "profiles" / first, "a plain file takes the name too");

    test_hooks::SetProfileIdSeed(kSeed);
    ProfileStore store = ProfileStore::Load();
    const Profile* profile = store.CreateProfile("Ann", "fox", 0, "1");
    ASSERT_NE(profile, nullptr);
    EXPECT_EQ(profile->id, second);
    EXPECT_EQ(ReadFile(root() / "profiles" / first), "a plain file takes the name too");
}

TEST_F(Profiles, CreateProfileRefusesNewerSchema) {
    WriteFile(root() / "store.toml", "schema = 3\n");
    ProfileStore store = ProfileStore::Load();
    ASSERT_TRUE(store.newer_schema);
    EXPECT_EQ(store.CreateProfile("Ann", "fox", 0, "1"), nullptr);
    EXPECT_FALSE(fs::exists(root() / "profiles"));
    EXPECT_EQ(ReadFile(root() / "store.toml"), "schema = 3\n");
}

TEST_F(Profiles, DeleteLastProfileIsRefused) {
    ProfileStore store = StoreWith({Record("A", 1, 1)}, "A");
    EXPECT_FALSE(store.DeleteProfile("A", "1"));
    EXPECT_TRUE(fs::is_regular_file(root() / "profiles" / "A" / "profile.toml"));
    // The refusal comes before the Trash is touched: its folder was not even made.
    EXPECT_FALSE(fs::exists(trash()));
    EXPECT_EQ(store.profiles.size(), 1u);
}

TEST_F(Profiles, DeleteCurrentMakesMostRecentlyUsedCurrent) {
    // The created times 1 to 4 fix the list order, which puts B ahead of D and so settles their
    // tie at 50; C, with 30, is out of the running.
    ProfileStore store = StoreWith({Record("A", 1, 10), Record("B", 2, 50), Record("C", 3, 30), Record("D", 4, 50)}, "A");
    ASSERT_TRUE(store.DeleteProfile("A", "2.0"));
    EXPECT_EQ(store.current, "B");  // B and D share the greatest last_used; the first wins
    const ProfileStore reloaded = ProfileStore::Load();
    EXPECT_EQ(reloaded.current, "B");
    EXPECT_EQ(reloaded.writer, "2.0");
    EXPECT_EQ(reloaded.profiles.size(), 3u);
}

TEST_F(Profiles, DeleteOtherKeepsCurrentAndRewritesStore) {
    ProfileStore store = StoreWith({Record("A", 1, 10), Record("B", 2, 50)}, "A");
    ASSERT_TRUE(store.DeleteProfile("B", "2.0"));
    EXPECT_EQ(store.current, "A");
    // StoreWith wrote "1.0", so "2.0" proves that the store file was written again although the
    // current profile did not change.
    EXPECT_EQ(ProfileStore::Load().writer, "2.0");
    ASSERT_EQ(store.profiles.size(), 1u);
    EXPECT_EQ(store.profiles[0].id, "A");
}

TEST_F(Profiles, DeletedFolderLandsInTrashUnderAFreeName) {
    ProfileStore store = StoreWith({Record("A", 1, 10), Record("B", 2, 50), Record("C", 3, 1)}, "A");
    WriteFile(root() / "profiles" / "B" / "games" / "51A70C3E.toml", "seconds = 5\n");
    // Only the files side of the name C is taken, with no matching info file. That is enough to
    // push the deleted C on to "C.2" on both sides.
    WriteFile(trash() / "files" / "C" / "older.txt", "an older C in the Trash");

    ASSERT_TRUE(store.DeleteProfile("B", "1"));
    EXPECT_FALSE(fs::exists(root() / "profiles" / "B"));
    EXPECT_EQ(ReadFile(trash() / "files" / "B" / "games" / "51A70C3E.toml"), "seconds = 5\n");
    const std::string info = ReadFile(trash() / "info" / "B.trashinfo").value_or("");
    // rfind with position 0 tests for a prefix; the date after it depends on the clock and is left
    // out.
    EXPECT_EQ(info.rfind("[Trash Info]\nPath=" + (root() / "profiles" / "B").string() + "\nDeletionDate=", 0), 0u)
        << info;

    ASSERT_TRUE(store.DeleteProfile("C", "1"));
    EXPECT_EQ(ReadFile(trash() / "files" / "C" / "older.txt"), "an older C in the Trash");
    EXPECT_TRUE(fs::is_regular_file(trash() / "files" / "C.2" / "profile.toml"));
    EXPECT_TRUE(fs::is_regular_file(trash() / "info" / "C.2.trashinfo"));
}

TEST_F(Profiles, DeleteRefusesMissingFolderOrId) {
    ProfileStore store = StoreWith({Record("A", 1, 10), Record("B", 2, 50)}, "B");
    const std::string store_file = ReadFile(root() / "store.toml").value_or("");
    // Removed behind the store's back: its list in memory still holds B, and the refusal must
    // leave that list as it is.
    fs::remove_all(root() / "profiles" / "B");
    EXPECT_FALSE(store.DeleteProfile("B", "9"));
    EXPECT_FALSE(store.DeleteProfile("a", "9"));  // ids compare by bytes
    EXPECT_EQ(store.profiles.size(), 2u);
    EXPECT_EQ(store.current, "B");
    // A rewritten file would carry the writer "9", so equal bytes show that neither refusal wrote
    // it.
    EXPECT_EQ(ReadFile(root() / "store.toml"), store_file);
}

TEST_F(Profiles, DeleteRefusesNewerSchema) {
    ProfileStore store = StoreWith({Record("A", 1, 10), Record("B", 2, 50)}, "B");
    store.newer_schema = true;
    EXPECT_FALSE(store.DeleteProfile("A", "9"));
    EXPECT_TRUE(fs::exists(root() / "profiles" / "A"));
}

}  // namespace
