/*
 * Exercises the file helpers beneath the profile store: parsing a TOML file, replacing a file in
 * one step, and copying a folder tree. The tests build small trees in the fixture's folder, call
 * one helper, and compare both its answer and what is left on disk. For failures they also check
 * that existing content survives and, with CopyFolder, that the counter and the error text tell
 * how far it got.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "profile_store/store_files.h"
#include "store_fixture.h"

namespace {

namespace fs = std::filesystem;
using namespace launcher;
using launcher::test::ReadFile;
using launcher::test::WriteFile;

using StoreFiles = launcher::test::StoreTest;

TEST_F(StoreFiles, ParseTomlFileAnswersOnlyForReadableToml) {
    WriteFile(folder() / "good.toml", "a = 1\n[b]\nc = \"x\"\n");
    WriteFile(folder() / "broken.toml", "a = = 1\n");
    // A file of no bytes is valid TOML, so it must give an empty table and not the "no value"
    // answer of a missing or broken file.
    WriteFile(folder() / "empty.toml", "");
    fs::create_directories(folder() / "folder.toml");

    const auto good = ParseTomlFile(folder() / "good.toml");
    ASSERT_TRUE(good.has_value());
    EXPECT_EQ((*good)["b"]["c"].value_or(std::string()), "x");

    const auto empty = ParseTomlFile(folder() / "empty.toml");
    ASSERT_TRUE(empty.has_value());
    EXPECT_TRUE(empty->empty());

    EXPECT_FALSE(ParseTomlFile(folder() / "missing.toml").has_value());
    EXPECT_FALSE(ParseTomlFile(folder() / "broken.toml").has_value());
    EXPECT_FALSE(ParseTomlFile(folder() / "folder.toml").has_value());
}

TEST_F(StoreFiles, WriteFileAtomicallyCreatesFoldersAndLeavesNoTemporary) {
    const fs::path target = folder() / "a" / "b" / "store.toml";
    ASSERT_TRUE(WriteFileAtomically(target, "first\n"));
    // The first write has to make the folders a and b; the second has to replace a file that
    // already exists.
    ASSERT_TRUE(WriteFileAtomically(target, "second\n"));
    EXPECT_EQ(ReadFile(target), "second\n");
    EXPECT_FALSE(fs::exists(folder() / "a" / "b" / "store.toml.tmp"));
}

// A folder in the file's place is refused before anything is written beside it.
TEST_F(StoreFiles, ReplaceKeepsFolderAtTargetAndLeavesNoTemporary) {
    const fs::path target = folder() / "store.toml";
    fs::create_directories(target);
    WriteFile(target / "inside.txt", "kept");

    EXPECT_FALSE(WriteFileAtomically(target, "new bytes"));
    EXPECT_TRUE(fs::is_directory(target));
    EXPECT_EQ(ReadFile(target / "inside.txt"), "kept");
    EXPECT_FALSE(fs::exists(folder() / "store.toml.tmp"));
}

// The parent of the target is a regular file, so its folder cannot be made. The call must report
// that and leave the file in the way untouched.
TEST_F(StoreFiles, WriteFileAtomicallyFailsUnderARegularFile) {
    WriteFile(folder() / "plain", "a file, not a folder");
    EXPECT_FALSE(WriteFileAtomically(folder() / "plain" / "store.toml", "x"));
    EXPECT_EQ(ReadFile(folder() / "plain"), "a file, not a folder");
}

// Neither path exists at the start: a test makes what it needs, and the last one relies on the
// source being missing.
class CopyFolderTest : public launcher::test::StoreTest {
protected:
    fs::path source() const { return folder() / "source"; }
    fs::path destination() const { return folder() / "destination"; }
};

TEST_F(CopyFolderTest, CopiesTreeOverwritesAndKeepsTimes) {
    WriteFile(source() / "sub" / "one.bin", "one");
    WriteFile(source() / "sub" / "two.bin", "two two");
    // Thirty hours back, so a time taken at the moment of copying cannot pass for the source's
    // time.
    const auto old_time = fs::file_time_type::clock::now() - std::chrono::hours(30);
    fs::last_write_time(source() / "sub" / "one.bin", old_time);
    // Longer than the new content "two two": if the copy overwrote without truncating, the old
    // tail would show.
    WriteFile(destination() / "sub" / "two.bin", "stale content that is longer");

    // Starts above zero on purpose: 5 plus two files gives 7, which also shows that the folder
    // "sub" is not counted.
    std::int32_t copied = 5;
    std::string error;
    ASSERT_TRUE(CopyFolder(source(), destination(), copied, error)) << error;
    EXPECT_EQ(copied, 7);  // the counter adds; it is not reset
    EXPECT_TRUE(error.empty());
    EXPECT_EQ(ReadFile(destination() / "sub" / "one.bin"), "one");
    EXPECT_EQ(ReadFile(destination() / "sub" / "two.bin"), "two two");
    for (const char* name : {"one.bin", "two.bin"}) {
        SCOPED_TRACE(name);
        // two.bin already stood at the destination, so this covers the time of an overwritten file
        // as well as of a new one.
        EXPECT_EQ(fs::last_write_time(destination() / "sub" / name), fs::last_write_time(source() / "sub" / name));
    }
}

TEST_F(CopyFolderTest, DoesNotFollowLinkedFolder) {
    WriteFile(source() / "file.txt", "x");
    WriteFile(folder() / "elsewhere" / "secret.txt", "not part of the tree");
    // The link leads out of the source tree. Following it would copy secret.txt and raise the
    // count to 2.
    fs::create_directory_symlink(folder() / "elsewhere", source() / "linked");

    std::int32_t copied = 0;
    std::string error;
    ASSERT_TRUE(CopyFolder(source(), destination(), copied, error)) << error;
    EXPECT_EQ(copied, 1);
    EXPECT_FALSE(fs::exists(destination() / "linked" / "secret.txt"));
}

TEST_F(CopyFolderTest, FolderInTheWayReportsTheFileAndKeepsCount) {
    WriteFile(source() / "a.txt", "a");
    WriteFile(source() / "b.txt", "b");
    WriteFile(source() / "c.txt", "c");
    // The folder is not empty, so it cannot give way to the file by a plain removal.
    fs::create_directories(destination() / "b.txt" / "blocked");

    std::int32_t copied = 0;
    std::string error;
    EXPECT_FALSE(CopyFolder(source(), destination(), copied, error));
    const std::string prefix = "copy " + (source() / "b.txt").string() + ": ";
    EXPECT_EQ(error.substr(0, prefix.size()), prefix);
    EXPECT_GT(error.size(), prefix.size());  // the system's reason follows
    // Files listed before the blocked one stay copied and counted; listing order is the file system's.
    int present = 0;
    for (const char* name : {"a.txt", "c.txt"}) present += fs::is_regular_file(destination() / name) ? 1 : 0;
    // If the listing runs a, b, c the count is 1; if b.txt comes first it is 0.
    EXPECT_EQ(copied, present);
}

TEST_F(CopyFolderTest, MissingSourceNamesTheSource) {
    std::int32_t copied = 0;
    std::string error;
    EXPECT_FALSE(CopyFolder(source(), destination(), copied, error));
    // Here the message starts with the source folder itself, without the "copy " that precedes a
    // single file's path.
    EXPECT_EQ(error.rfind(source().string() + ": ", 0), 0u) << error;
    EXPECT_EQ(copied, 0);
}

}  // namespace
