/*
 * Checks how achievement unlocks are read from a TOML file, written back as text and merged
 * between a profile and an installation. An UnlockState pairs ids with file times, where time 0
 * stands for an unlock whose time is unknown. The reader cases write a file into the fixture's
 * folder and compare the whole state, so an extra id fails as much as a lost one. The key and
 * merge tables call their functions directly, without files.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "profile_store/unlock_state.h"
#include "store_fixture.h"

namespace {

namespace fs = std::filesystem;
using namespace launcher;
using launcher::test::ReadTestData;
using launcher::test::WriteFile;

using UnlockStateTest = launcher::test::StoreTest;

TEST_F(UnlockStateTest, ReaderTable) {
    struct Case {
        const char* name;
        std::optional<std::string> file;  // nothing: no file
        UnlockState state;
    };
    // A table under unlocked is what unlocks an id; its filetime only supplies the time, and one
    // that is absent or a string gives 0. Plain values such as 5 = 17 unlock nothing, while the
    // empty table [unlocked.9] does. A missing file and a syntax error both give an empty state.
    const Case cases[] = {
        {"two blocks", "[unlocked.3]\nfiletime = 5\n[unlocked.12]\nfiletime = 0\n", {{3, 5}, {12, 0}}},
        {"id 0 unlocks like any other", "[unlocked.0]\nfiletime = 9\n[unlocked.4]\nfiletime = 1\n", {{0, 9}, {4, 1}}},
        {"leading zeros", "[unlocked.007]\nfiletime = 2\n", {{7, 2}}},
        {"no filetime", "[unlocked.8]\nother = 1\n", {{8, 0}}},
        {"filetime of another type", "[unlocked.8]\nfiletime = \"soon\"\n[unlocked.9]\nfiletime = 4.0\n", {{8, 0}, {9, 4}}},
        {"values that are not tables unlock nothing",
         "[unlocked]\n5 = 17\n6 = \"yes\"\n7 = true\n0 = 0\n8 = [1]\n[unlocked.9]\n", {{9, 0}}},
        {"unlocked is an integer", "unlocked = 3\n", {}},
        {"missing file", std::nullopt, {}},
        {"syntax error", "[unlocked.3\nfiletime = 1\n", {}},
        {"too large saturates", "[unlocked.4294967297]\nfiletime = 6\n[unlocked.1]\nfiletime = 1\n",
         {{1, 1}, {4294967295u, 6}}},
        {"digits then text", "[unlocked.\"12abc\"]\nfiletime = 3\n", {{12, 3}}},
        {"no digits is no id, not the id 0", "[unlocked.abc]\nfiletime = 3\n[unlocked.\"\"]\nfiletime = 4\n", {}},
        {"blank and sign", "[unlocked.\" +15\"]\nfiletime = 1\n[unlocked.\"-1\"]\nfiletime = 2\n",
         {{15, 1}, {4294967295u, 2}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path path = folder() / "51A70C3E.toml";
        // The cases share one path, so the previous file must go first, or the missing-file case
        // would read it. Removing a file that does not exist is no error.
        fs::remove(path);
        if (c.file) WriteFile(path, *c.file);
        EXPECT_EQ(ReadUnlockState(path), c.state);
    }
}

TEST_F(UnlockStateTest, KeysReadLikeA32BitCLibrary) {
    struct Case {
        const char* key;
        std::optional<std::uint32_t> id;
    };
    // Leading blanks and a sign are accepted, and reading stops at the first character that is no
    // digit, so 3.5 gives 3. A minus wraps within 32 bits: -2 becomes 4294967294. Too large a
    // magnitude gives 4294967295 even with a minus. Without digits there is no id, which differs
    // from id 0.
    const Case cases[] = {
        {"7", 7}, {"007", 7}, {"4294967295", 4294967295u}, {"4294967296", 4294967295u},
        {"99999999999999999999999", 4294967295u}, {"-2", 4294967294u}, {"-4294967296", 4294967295u},
        {"\t\n 42", 42}, {"0", 0u}, {"-0", 0u}, {"+", std::nullopt}, {"", std::nullopt}, {"x1", std::nullopt},
        {" ", std::nullopt}, {"3.5", 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(UnlockIdFromKey(c.key), c.id);
    }
}

TEST_F(UnlockStateTest, WriterListsIdsInOrder) {
    // The ids are listed out of order, one lies beyond the signed 32-bit range and one time is
    // negative, so sorting and sign handling both show in the text.
    const UnlockState state = {{12, 0}, {3, 133000000000000000}, {2147483653u, -7}};
    EXPECT_EQ(UnlockStateText(state), ReadTestData("unlock_state.toml"));
    // An empty state still yields the header line and a blank line.
    EXPECT_EQ(UnlockStateText({}), "# Achievement unlock state - managed by ZoDUzad runtime\n\n");

    // Reading the written text back must restore the same state, which ties the writer to the
    // reader's rules.
    WriteFile(folder() / "written.toml", UnlockStateText(state));
    EXPECT_EQ(ReadUnlockState(folder() / "written.toml"), state);
}

TEST_F(UnlockStateTest, PathIsInTheProfileFolder) {
    Profile profile;
    profile.folder = "/root/profiles/P";
    EXPECT_EQ(UnlockStatePath(profile, 0x51A70C3E), fs::path("/root/profiles/P/achievements/51A70C3E.toml"));
}

TEST_F(UnlockStateTest, MergeKeepsEveryUnlockAndTheEarliestKnownTime) {
    struct Case {
        const char* name;
        UnlockState profile, installation, merged;
    };
    // Time 0 loses to any known time, so a plain minimum would be wrong: 50 against 0 must stay
    // 50. An id found on one side only is kept with its time, even when that is 0.
    const Case cases[] = {
        {"unknown time in the profile", {{5, 0}}, {{5, 1234}}, {{5, 1234}}},
        {"earlier installation time", {{7, 100}}, {{7, 50}}, {{7, 50}}},
        {"earlier profile time", {{7, 50}}, {{7, 100}}, {{7, 50}}},
        {"unknown installation time", {{7, 50}}, {{7, 0}}, {{7, 50}}},
        {"only in the installation, even 0", {{1, 10}}, {{2, 0}, {4000000000u, 3}}, {{1, 10}, {2, 0}, {4000000000u, 3}}},
        {"only in the profile", {{9, 1}, {10, 2}}, {}, {{9, 1}, {10, 2}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The merge changes its first argument in place, so it works on a copy of the constant
        // case.
        UnlockState merged = c.profile;
        MergeUnlockState(merged, c.installation);
        EXPECT_EQ(merged, c.merged);
    }
}

}  // namespace
