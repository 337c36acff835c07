#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "profile_store/play_time.h"
#include "profile_store/profile_store.h"
#include "profile_store/unlock_state.h"
#include "store_fixture.h"
#include "tests/support/noise_bytes.h"
#include "tests/support/promptly.h"

namespace {

namespace fs = std::filesystem;
using namespace launcher;
using launcher::test::ReadFile;
using launcher::test::ReadTestData;
using launcher::test::ScopedEnvironment;
using launcher::test::WriteFile;

using Store = launcher::test::StoreTest;

// Written by hand and not through SaveProfile, so the loading tests do not depend on the writer.
// The created time matters: it decides the list order and which profile stands in for a missing
// current one.
void WriteProfileFile(const fs::path& root, const std::string& id, std::int64_t created) {
    WriteFile(root / "profiles" / id / "profile.toml",
              "name = \"" + id + "\"\ncreated = " + std::to_string(created) + "\n");
}

// A store of two profiles, A older than B, under the given store file.
ProfileStore LoadWithStoreFile(const fs::path& root, const std::string& store_file) {
    // Also removes a "store.toml.bad" left by the case before, so a copy found later belongs to
    // this load.
    fs::remove_all(root);
    WriteFile(root / "store.toml", store_file);
    WriteProfileFile(root, "A", 1);
    WriteProfileFile(root, "B", 2);
    return ProfileStore::Load();
}

// Keeps the order of the store's list, so comparing the result checks the sorting too.
std::vector<std::string> Ids(const ProfileStore& store) {
    std::vector<std::string> ids;
    for (const Profile& profile : store.profiles) ids.push_back(profile.id);
    return ids;
}

TEST_F(Store, RootComesFromVariableThenDataHome) {
    struct Case {
        const char* name;
        std::optional<std::string> variable, xdg_data, home;
        fs::path expected;
    };
    // The variable is used as it stands, even when relative and not normalised, but an empty one
    // counts as unset. A relative XDG_DATA_HOME is passed over in favour of HOME, and with nothing
    // to go by the root is empty.
    const Case cases[] = {
        {"variable as given", "relative/../root", "/xdg", "/home/ann", "relative/../root"},
        {"empty variable", "", "/xdg", "/home/ann", "/xdg/Velmora Recomps"},
        {"no variable, relative XDG", std::nullopt, "xdg", "/home/ann", "/home/ann/.local/share/Velmora Recomps"},
        {"nothing at all", std::nullopt, std::nullopt, std::nullopt, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Nested inside the fixture's own environment and ended with each round, so the fixture's
        // values are back before the next case and at the end.
        ScopedEnvironment env({{"VELMORA_RECOMPS_DIR", c.variable}, {"XDG_DATA_HOME", c.xdg_data}, {"HOME", c.home}});
        EXPECT_EQ(ProfileStore::Root(), c.expected);
    }
}

TEST_F(Store, SaveStoreWritesTheFourLines) {
    ProfileStore store;
    store.root = root();
    store.current = "0123456789ABCDEF";
    // SaveStore writes its argument as the writer. This older value must neither reach the file
    // nor be changed by the save.
    store.writer = "kept in memory only";
    ASSERT_TRUE(store.SaveStore("3.14.1"));
    EXPECT_EQ(ReadFile(root() / "store.toml"), ReadTestData("store.toml"));
    EXPECT_EQ(store.writer, "kept in memory only");

    // With no current profile the key is still written, with an empty string as its value.
    store.current.clear();
    ASSERT_TRUE(store.SaveStore("3.14.1"));
    const std::string text = ReadFile(root() / "store.toml").value_or("");
    EXPECT_NE(text.find("\ncurrent = \"\"\nwriter = \"3.14.1\"\n"), std::string::npos) << text;
}

TEST_F(Store, SaveStoreRefusesWithoutRoot) {
    // A default store has an empty root, and saving must fail instead of writing relative to the
    // working directory.
    ProfileStore store;
    EXPECT_FALSE(store.SaveStore("1"));
}

TEST_F(Store, LoadReadsStoreFileAndRepairsCurrent) {
    struct Case {
        const char* name;
        std::optional<std::string> store_file;
        std::vector<std::pair<std::string, std::int64_t>> profiles;  // id, created
        bool loaded, newer_schema;
        std::string current;
        std::vector<std::string> ids;
    };
    // Only a schema that reads as a whole number above 1 marks the store as newer: 1.0 and true
    // read as 1, while 2.5, nan and a string leave the flag off. A current that matches no id
    // exactly gives way to the profile with the smallest created time, so "GONE" becomes B, 3
    // being less than 5. Equal times are ordered by id. A missing or unparsable store file leaves
    // loaded false, yet its profiles are still listed.
    const Case cases[] = {
        {"schema 2 is newer", "schema = 2\ncurrent = \"B\"\nwriter = \"9.0\"\n", {{"A", 20}, {"B", 10}}, true, true, "B",
         {"B", "A"}},
        {"schema 1.0 reads as 1", "schema = 1.0\ncurrent = \"A\"\n", {{"A", 1}}, true, false, "A", {"A"}},
        {"schema 2.5 is not an integer", "schema = 2.5\ncurrent = \"A\"\n", {{"A", 1}}, true, false, "A", {"A"}},
        {"schema string", "schema = \"2\"\ncurrent = \"A\"\n", {{"A", 1}}, true, false, "A", {"A"}},
        {"schema nan", "schema = nan\ncurrent = \"A\"\n", {{"A", 1}}, true, false, "A", {"A"}},
        {"schema true reads as 1", "schema = true\ncurrent = \"A\"\n", {{"A", 1}}, true, false, "A", {"A"}},
        {"no store file, oldest is current", std::nullopt, {{"NEW", 200}, {"OLD", 100}}, false, false, "OLD",
         {"OLD", "NEW"}},
        {"broken store file", "current = \n", {{"A", 1}}, false, false, "A", {"A"}},
        {"current names a deleted folder", "current = \"GONE\"\n", {{"A", 5}, {"B", 3}}, true, false, "B", {"B", "A"}},
        {"letter case differs", "current = \"abc\"\n", {{"ABC", 5}, {"X", 3}}, true, false, "X", {"X", "ABC"}},
        {"equal times order by id", "current = \"?\"\n", {{"b", 7}, {"a", 7}}, true, false, "a", {"a", "b"}},
        {"no profiles keeps current", "current = \"LOST\"\nwriter = 5\n", {}, true, false, "LOST", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(root());
        // No text means no file at all, which is a different case from an empty one.
        if (c.store_file) WriteFile(root() / "store.toml", *c.store_file);
        for (const auto& [id, created] : c.profiles) WriteProfileFile(root(), id, created);

        ProfileStore store = ProfileStore::Load();
        EXPECT_EQ(store.root, root());
        EXPECT_EQ(store.loaded, c.loaded);
        EXPECT_EQ(store.newer_schema, c.newer_schema);
        EXPECT_EQ(store.current, c.current);
        EXPECT_EQ(Ids(store), c.ids);
        if (c.store_file) {
            EXPECT_EQ(ReadFile(root() / "store.toml"), *c.store_file);  // repairs stay in memory
        }
        // With no profiles the name "LOST" stays in current, but it leads to no record, so
        // Current() has to return null.
        if (c.ids.empty()) {
            EXPECT_EQ(store.Current(), nullptr);
        } else {
            ASSERT_NE(store.Current(), nullptr);
            EXPECT_EQ(store.Current()->id, c.current);
        }
    }
}

// A store file that is no TOML: a copy of it as found is kept beside it, the current profile it names
// is still taken where its line reads, and only a later damaged file replaces the copy.
TEST_F(Store, DamagedStoreFileIsKeptAndItsCurrentProfileRead) {
    struct Case {
        const char* name;
        std::string store_file;
        std::string current;
    };
    // In the first two rows the line for B is whole although the file is not valid TOML. In the
    // third the opening quote is missing, so nothing names a current profile and A, created at 1
    // against B's 2, takes its place.
    const Case cases[] = {
        {"cut inside a string, current before it", "schema = 1\ncurrent = \"B\"\nwriter = \"3.1", "B"},
        {"garbage line, current after it", "schema = 1\n\x01\xff[[[\ncurrent = \"B\"\n", "B"},
        {"no readable current line: the oldest", "schema = 1\ncurrent = B\"\n[[", "A"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Load itself makes the copy; no save is needed for it to appear.
        const ProfileStore store = LoadWithStoreFile(root(), c.store_file);
        EXPECT_TRUE(store.damaged);
        EXPECT_TRUE(store.damaged_copy_kept);
        EXPECT_FALSE(store.loaded);
        EXPECT_EQ(store.current, c.current);
        EXPECT_EQ(ReadFile(root() / "store.toml.bad"), c.store_file);
        EXPECT_EQ(ReadFile(root() / "store.toml"), c.store_file) << "the store file stays as it was";
    }

    // A sound store file says nothing and leaves the last copy alone.
    ASSERT_TRUE(ProfileStore::Load().SaveStore("3.14.1"));
    // The save just before replaced the damaged text, so this load meets a valid file. The copy
    // must still hold the last row's bytes.
    const ProfileStore sound = ProfileStore::Load();
    EXPECT_FALSE(sound.damaged);
    EXPECT_EQ(ReadFile(root() / "store.toml.bad"), cases[2].store_file);
}

// Every line of a store file that does not read counts, whether or not the whole still parses; what
// the other lines say is kept, the schema among them, so a damaged newer store is still never written.
TEST_F(Store, DamagedStoreLinesAreCountedAndTheLinesThatReadAreKept) {
    using namespace std::string_literals;
    struct Case {
        const char* name;
        std::string store_file;
        bool damaged;
        int lines;
        bool loaded, newer_schema;
        std::string current, writer;
    };
    // The s suffix keeps texts with zero bytes whole; a plain literal would end at the first one.
    // loaded tells whether the file as a whole parsed: it stays true for an array or a table
    // header, which are valid TOML but count as one damaged line each. After the header [more] the
    // writer belongs to that table, so it reads as empty without adding to the count. The last row
    // is newer as well as damaged: it is not reported as damaged, and no copy is made.
    const Case cases[] = {
        {"bytes of another file with an =", "schema = 1\n\x00\x01\xff\xfe this line is damaged [[[ =\ncurrent = \"B\"\nwriter = \"3.1.0\"\n"s,
         true, 1, false, false, "B", "3.1.0"},
        {"no key", "current = \"B\"\n@@@ \xe2\x80\xa6=\xe2\x80\xa6\nwriter = \"3.1.0\"\n", true, 1, false, false, "B", "3.1.0"},
        {"closing quote missing", "schema = 1\ncurrent = \"B\"\nwriter = \"3.1\n", true, 1, false, false, "B", ""},
        {"NUL bytes in a comment", "# \0\0\0\ncurrent = \"B\"\nwriter = \"3.1.0\"\n"s, true, 1, false, false, "B", "3.1.0"},
        {"byte-order mark and CR LF, one line damaged", "\xEF\xBB\xBF# store\r\ncurrent = \"B\"\r\n[[[\r\n", true, 1,
         false, false, "B", ""},
        {"an array is no value of the store", "schema = 1\ncurrent = \"B\"\nextra = [1, 2]\nwriter = \"3.1.0\"\n", true, 1,
         true, false, "B", "3.1.0"},
        {"a table header", "schema = 1\ncurrent = \"B\"\n[more]\nwriter = \"3.1.0\"\n", true, 1, true, false, "B", ""},
        {"byte-order mark and CR LF, sound", "\xEF\xBB\xBF# store\r\nschema = 1\r\ncurrent = \"B\"\r\nwriter = \"3.1.0\"\r\n",
         false, 0, true, false, "B", "3.1.0"},
        {"a damaged newer store", "schema = 2\ncurrent = \"B\"\n@@@ = ?\nwriter = \"9.0\"\n", false, 0, false, true, "B", "9.0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ProfileStore store = LoadWithStoreFile(root(), c.store_file);
        EXPECT_EQ(store.damaged, c.damaged);
        EXPECT_EQ(store.damaged_lines, c.lines);
        EXPECT_EQ(store.loaded, c.loaded);
        EXPECT_EQ(store.newer_schema, c.newer_schema);
        EXPECT_EQ(store.current, c.current);
        EXPECT_EQ(store.writer, c.writer);
        // ReadFile gives nullopt for a missing file, so this one comparison covers both "copied
        // byte for byte" and "no copy made".
        EXPECT_EQ(ReadFile(root() / "store.toml.bad"), c.damaged ? std::optional(c.store_file) : std::nullopt);
        if (c.newer_schema) {
            // The schema was taken from a line that reads although the whole file does not parse,
            // and it alone must block the save.
            EXPECT_FALSE(store.SaveStore("3.14.1"));
            EXPECT_EQ(ReadFile(root() / "store.toml"), c.store_file) << "a newer store is never written";
        }
    }
}

TEST_F(Store, NewerSchemaKeepsStoreFileBytes) {
    // The key "future" is one this store does not write, so a rewrite would lose it.
    const std::string text = "schema = 2\ncurrent = \"A\"\nwriter = \"9.0\"\nfuture = [1, 2]\n";
    WriteFile(root() / "store.toml", text);
    WriteProfileFile(root(), "A", 1);
    ProfileStore store = ProfileStore::Load();
    EXPECT_EQ(store.writer, "9.0");
    EXPECT_FALSE(store.SaveStore("3.14.1"));
    EXPECT_EQ(ReadFile(root() / "store.toml"), text);
    // No temporary file either: the save was refused before anything was written.
    EXPECT_FALSE(fs::exists(root() / "store.toml.tmp"));
}

// What stands at the store's or a profile's file name and is no file is read promptly and left as it
// is: the open never waits on a FIFO and nothing endless is read.
TEST_F(Store, WhatIsNoFileAtTheStoresNamesIsReadPromptlyAndLeftAsItIs) {
    // The place function puts something other than a regular file at the path it is given; the
    // same one serves the store file and a profile's file.
    struct Case {
        const char* what;
        std::function<void(const fs::path& file)> place;
    };
    const Case cases[] = {
        {"a FIFO", [](const fs::path& file) { ASSERT_EQ(::mkfifo(file.c_str(), 0644), 0); }},
        {"a link to /dev/zero", [](const fs::path& file) { fs::create_symlink("/dev/zero", file); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(root());
        WriteProfileFile(root(), "A", 1);
        WriteProfileFile(root(), "B", 2);
        // Writing B's file first made its folder. The file then has to go, because mkfifo and
        // create_symlink both fail on a name that is taken.
        fs::remove(root() / "profiles" / "B" / "profile.toml");
        c.place(root() / "store.toml");
        c.place(root() / "profiles" / "B" / "profile.toml");
        std::optional<ProfileStore> store;
        // Opening a FIFO for reading blocks while it has no writer, and /dev/zero has no end, so a
        // careless read would hang the test run here.
        stagefire::test::Promptly([&] { store = ProfileStore::Load(); });
        // B's folder is there, but nothing could be read as its profile, so it is left out of the
        // list.
        EXPECT_EQ(Ids(*store), std::vector<std::string>{"A"});
        // The result is not checked: what matters is that the call comes back and that the entry
        // survives, which the next lines test.
        stagefire::test::Promptly([&] { store->SaveStore("3.14.1"); });
        // Both names were given the same kind of entry and SaveStore has no business with the
        // profile's one, so equal types mean the store's entry was not replaced. symlink_status
        // looks at the link itself, not at /dev/zero.
        EXPECT_EQ(fs::symlink_status(root() / "store.toml").type(),
                  fs::symlink_status(root() / "profiles" / "B" / "profile.toml").type());
        EXPECT_FALSE(fs::is_regular_file(fs::symlink_status(root() / "store.toml"))) << "what stood there stays";
    }
}

// Neither a plain file among the profile folders nor a folder without a profile.toml may become a
// profile or stop the load.
TEST_F(Store, LoadSkipsWhatIsNotAProfile) {
    WriteProfileFile(root(), "GOOD", 1);
    WriteFile(root() / "profiles" / "PLAIN", "a file");
    fs::create_directories(root() / "profiles" / "EMPTY");
    const ProfileStore store = ProfileStore::Load();
    EXPECT_EQ(Ids(store), std::vector<std::string>{"GOOD"});
    EXPECT_EQ(store.profiles[0].folder, root() / "profiles" / "GOOD");
}

// A profile's file that is there but cannot be read whole: the profile stays with what its lines that
// read say, the file as found is kept as "<file>.bad", the file is written anew from what read (so the
// next load finds no damage), and what cannot be read at all is left as it is and still told of.
TEST_F(Store, DamagedProfileFilesAreKeptMendedAndTold) {
    // Made once, so the row that can keep a copy and the row that cannot are tested with the same
    // bytes.
    const std::string random = stagefire::test::NoiseBytes(200, 2463534242u);
    // One file of a sound tree is replaced per case. The expected numbers describe the whole
    // profile, so they also show that damage to one file does not spill over into the others.
    struct Case {
        const char* what;
        const char* file;  // under the root
        std::optional<std::string> bytes;  // none: a folder in its place
        bool listed;
        std::int64_t created;   // of the profile, as read
        std::int64_t seconds;   // of the play time, as read
        bool copy_blocked = false;  // a folder stands at "<file>.bad"
        std::size_t unlocks = 0;    // in the unlock state, as read
    };
    // Values that read are kept one by one: an open "[days" still leaves seconds at 40, and a cut
    // block for id 2 still leaves ids 1 and 3, hence 2 unlocks. An unlock whose time is no number
    // still counts as unlocked. A folder at profile.toml is the one kind of damage here that takes
    // the profile off the list; a folder at another file's name leaves it listed.
    const Case cases[] = {
        {"random bytes", "profiles/A/profile.toml", random, true, 0, 90},
        {"a quote left open", "profiles/A/profile.toml", "created = 5\nname = \"QA Tester\n", true, 5, 90},
        {"no bytes", "profiles/A/profile.toml", "", true, 0, 90},
        {"values of other kinds", "profiles/A/profile.toml", "name = 5\ncreated = 7\nshowcase = [1]\n", true, 7, 90},
        {"a folder", "profiles/A/profile.toml", std::nullopt, false, 0, 0},
        {"play time: a number that is none", "profiles/A/games/51A70C3E.toml", "seconds = \"lots\"\nsessions = 3\n", true, 1, 0},
        {"play time: a table left open", "profiles/A/games/51A70C3E.toml", "seconds = 40\n[days\n", true, 1, 40},
        {"play time: no bytes", "profiles/A/games/51A70C3E.toml", "", true, 1, 0},
        {"play time: a folder", "profiles/A/games/51A70C3E.toml", std::nullopt, true, 1, 0},
        {"random bytes, and no room for their copy", "profiles/A/profile.toml", random, true, 0, 90, true},
        {"play time: no room for the copy", "profiles/A/games/51A70C3E.toml", "seconds = \"lots\"\n", true, 1, 0, true},
        {"unlock state: one block cut", "profiles/A/achievements/51A70C3E.toml",
         "# Achievement unlock state\n\n[unlocked.1]\nfiletime = 5\n\n[unlocked.2]\nfiletime =\n\n[unlocked.3]\nfiletime = 7\n",
         true, 1, 90, false, 2},
        {"unlock state: a time that is none", "profiles/A/achievements/51A70C3E.toml", "[unlocked.1]\nfiletime = \"soon\"\n", true, 1,
         90, false, 1},
        {"unlock state: no bytes", "profiles/A/achievements/51A70C3E.toml", "", true, 1, 90},
        {"unlock state: a folder", "profiles/A/achievements/51A70C3E.toml", std::nullopt, true, 1, 90},
        {"game record: a quote left open", "games/51A70C3E/game.toml", "seen = 4\nname = \"Stagefire\n", true, 1, 90},
        {"game record: values of other kinds", "games/51A70C3E/game.toml", "name = 5\nseen = \"now\"\n", true, 1, 90},
        {"game record: a folder", "games/51A70C3E/game.toml", std::nullopt, true, 1, 90},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(root());
        const fs::path folder = root() / "profiles" / "A";
        // The sound starting point, created 1 and 90 seconds: cases that damage some other file
        // expect exactly these values.
        WriteFile(folder / "profile.toml", "name = \"Ann\"\ncreated = 1\n");
        WriteFile(folder / "games" / "51A70C3E.toml", "seconds = 90\nsessions = 1\n");
        const fs::path file = root() / c.file;
        // Frees the name for the bytes or the folder that follow. For files that were not planted,
        // such as the unlock state, it does nothing.
        fs::remove(file);
        if (c.bytes) {
            WriteFile(file, *c.bytes);
        } else {
            fs::create_directories(file);
        }
        fs::path copy = file;
        // += appends to the file name itself, giving "profile.toml.bad"; the / operator would name
        // an entry inside it.
        copy += ".bad";
        // With something inside, the folder cannot be cleared away as an empty one to make room
        // for the copy.
        if (c.copy_blocked) fs::create_directories(copy / "inside");
        // Mended, with its copy kept, or left as it is: a file whose copy cannot be made is not written.
        const bool mended = c.bytes && !c.copy_blocked;
        // This one call finds the damage, makes the copy and rewrites the file, so the checks
        // below look at the disk after mending.
        const ProfileStore store = ProfileStore::Load();
        // Fatal, because the next line takes the first entry. It also shows that the files left
        // sound are not reported.
        ASSERT_EQ(store.damaged_files.size(), 1u);
        const DamagedFile& damage = store.damaged_files[0];
        EXPECT_EQ(damage.path, file);
        EXPECT_EQ(damage.unreadable, !c.bytes);
        EXPECT_EQ(damage.copy_kept, mended);
        ASSERT_EQ(store.profiles.size(), c.listed ? 1u : 0u);
        if (std::string_view(c.file).starts_with("games/")) {
            // The game stays listed with what read, and its next registration writes over no file unread.
            EXPECT_EQ(store.ReadGames().size(), c.bytes ? 1u : 0u);
            // The title id is the name of the damaged record's folder, so this write aims at the
            // same game.toml. It may succeed over a mended file but not where a folder stands.
            GameRecord record;
            record.title_id = 0x51A70C3E;
            record.name = "Stagefire";
            EXPECT_EQ(store.WriteGame(record), c.bytes.has_value());
        }
        if (c.copy_blocked) {
            EXPECT_EQ(ReadFile(file), *c.bytes) << "left as found";
            EXPECT_TRUE(fs::is_directory(copy));
        } else if (!c.bytes) {
            // What cannot be read as a file is neither replaced nor copied. symlink_status is used
            // so that a link there would not pass for a folder.
            EXPECT_TRUE(fs::is_directory(fs::symlink_status(file))) << "what stood there stays";
            EXPECT_FALSE(fs::exists(fs::symlink_status(copy)));
        } else {
            EXPECT_EQ(ReadFile(copy), *c.bytes) << "the file as found";
        }
        if (c.listed) {
            EXPECT_EQ(store.profiles[0].created, c.created);
            // Read from disk after the load, so it counts what the mended file holds. In cases
            // that plant no unlock state the file is missing and the count is 0.
            EXPECT_EQ(ReadUnlockState(folder / "achievements" / "51A70C3E.toml").size(), c.unlocks);
            // A save of the profile (as each play makes) writes over no damaged file without its copy.
            const bool profile_left = c.copy_blocked && std::string_view(c.file) == "profiles/A/profile.toml";
            // Fails only where profile.toml itself is damaged and could not be copied; trouble
            // with another file must not stop the profile from being saved.
            EXPECT_EQ(store.SaveProfile(store.profiles[0]), !profile_left);
            if (profile_left) {
                EXPECT_EQ(ReadFile(file), *c.bytes) << "the save left it as found";
            }
            if (mended) {
                // A second load from disk: the mended files must now parse cleanly and still give
                // the values that were rescued by the first one.
                const ProfileStore again = ProfileStore::Load();
                EXPECT_TRUE(again.damaged_files.empty()) << "told once: the file was written anew";
                ASSERT_EQ(again.profiles.size(), 1u);
                EXPECT_EQ(again.profiles[0].created, c.created);
            }
            // Counting goes on from what could be read, and never into what stands there unread.
            const bool play_time_file = std::string_view(c.file).starts_with("profiles/A/games/");
            // Play time is refused only when its own file is the damaged one and was not mended,
            // whether it is a folder or could not be copied. Damage elsewhere leaves counting on.
            const bool counts = !(play_time_file && (!c.bytes || c.copy_blocked));
            // From 1000 to 1010 is ten seconds, so the sound file goes from 90 to 100 and the one
            // with the open table from 40 to 50. A refused call leaves the total as it was read.
            // It comes after the reload because it changes the file.
            EXPECT_EQ(AddPlayTime(folder, 0x51A70C3E, 1000, 1010, true), counts);
            EXPECT_EQ(ReadPlayTime(folder / "games" / "51A70C3E.toml").seconds, c.seconds + (counts ? 10 : 0));
        }
        if (mended) {
            // Checked last, after the save, the second load and the added play time, none of which
            // may touch the copy.
            EXPECT_EQ(ReadFile(copy), *c.bytes) << "the copy outlives the mending";
        }
    }
}

TEST_F(Store, EmptyVariableUsesDataHome) {
    // Only this variable is overridden; XDG_DATA_HOME still comes from the fixture and decides
    // where the store is looked for.
    ScopedEnvironment env(ScopedEnvironment::Variables{{"VELMORA_RECOMPS_DIR", ""}});
    WriteProfileFile(data_home() / "Velmora Recomps", "XDG", 1);
    const ProfileStore store = ProfileStore::Load();
    EXPECT_EQ(store.root, data_home() / "Velmora Recomps");
    EXPECT_EQ(Ids(store), std::vector<std::string>{"XDG"});
}

TEST_F(Store, MissingRootIsUsedAsGivenAndMadeByFirstProfile) {
    ProfileStore store = ProfileStore::Load();
    EXPECT_EQ(store.root, root());
    // Loading alone creates nothing on disk, so a missing root is still missing afterwards.
    EXPECT_FALSE(fs::exists(root()));
    EXPECT_TRUE(store.profiles.empty());
    // The first profile has to make the root, the store file and the profile's folder in one call.
    ASSERT_NE(store.CreateProfile("Ann", "fox", 0, "3.14.1"), nullptr);
    EXPECT_TRUE(fs::is_regular_file(root() / "store.toml"));
    EXPECT_TRUE(fs::is_regular_file(store.profiles[0].folder / "profile.toml"));
}

TEST_F(Store, NoRootGivesEmptyStore) {
    // With all three unset there is no place for a store. An empty root joined with a file name
    // would be a path in the working directory, so creating and saving must both be refused.
    ScopedEnvironment env({{"VELMORA_RECOMPS_DIR", std::nullopt}, {"XDG_DATA_HOME", std::nullopt}, {"HOME", std::nullopt}});
    ProfileStore store = ProfileStore::Load();
    EXPECT_TRUE(store.root.empty());
    EXPECT_FALSE(store.loaded);
    EXPECT_EQ(store.CreateProfile("Ann", "fox", 0, "1"), nullptr);
    EXPECT_FALSE(store.SaveStore("1"));
}

}  // namespace
