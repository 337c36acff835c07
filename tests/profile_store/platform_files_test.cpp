// The Linux services under the store: the file replacement and the Trash.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <string>

#include "platform/replace_file.h"
#include "platform/trash.h"
#include "store_fixture.h"

namespace {

namespace fs = std::filesystem;
using launcher::test::ReadFile;
using launcher::test::WriteFile;

using PlatformFiles = launcher::test::StoreTest;

TEST_F(PlatformFiles, ReplaceFileSwapsContentWhole) {
    const fs::path target = folder() / "file.txt";
    WriteFile(target, "old");
    ASSERT_TRUE(platform::ReplaceFile(target, "new content"));
    EXPECT_EQ(ReadFile(target), "new content");
    // The temporary file beside the target must be gone once the replacement is done.
    EXPECT_FALSE(fs::exists(folder() / "file.txt.tmp"));
    ASSERT_TRUE(platform::ReplaceFile(target, ""));
    // Empty content is a valid replacement: the file stays, with no bytes in it, and is not
    // removed.
    EXPECT_EQ(ReadFile(target), "");
}

// The caller has to provide the folder: a failed call does not create it on the way.
TEST_F(PlatformFiles, ReplaceFileFailsWithoutParentFolder) {
    EXPECT_FALSE(platform::ReplaceFile(folder() / "missing" / "file.txt", "x"));
    EXPECT_FALSE(fs::exists(folder() / "missing"));
}

TEST_F(PlatformFiles, TrashInfoPathIsPercentEncoded) {
    struct Case {
        std::string path, text;
    };
    // Slashes and the marks - _ . ~ stay as they are; other bytes become % and two upper-case hex
    // digits. The percent sign itself turns into %25, or the text could not be decoded again.
    // Encoding goes byte by byte, so the two UTF-8 bytes of one letter give %C3%AB, and a line
    // feed cannot start a new line in the info file.
    const Case cases[] = {
        {"/home/ann/Velmora Recomps/profiles/AB", "/home/ann/Velmora%20Recomps/profiles/AB"},
        {"/a/100%/b#c?d", "/a/100%25/b%23c%3Fd"},
        {"/Zo\xC3\xAB/x-y_z.~", "/Zo%C3%AB/x-y_z.~"},
        {"/line\nfeed", "/line%0Afeed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(platform::TrashInfoPathText(c.path), c.text);
    }
}

TEST_F(PlatformFiles, HomeTrashServesItsFileSystem) {
    WriteFile(folder() / "doomed" / "a.txt", "a");
    EXPECT_EQ(platform::TrashFolderFor(folder() / "doomed"), data_home() / "Trash");
    // The empty path means that no Trash was found; a path that does not exist gets this answer
    // too.
    EXPECT_TRUE(platform::TrashFolderFor(folder() / "missing").empty());
}

TEST_F(PlatformFiles, MoveToTrashKeepsEverythingAndRecordsOrigin) {
    WriteFile(folder() / "my doomed" / "sub" / "a.txt", "a");
    ASSERT_TRUE(platform::MoveToTrash(folder() / "my doomed"));
    EXPECT_FALSE(fs::exists(folder() / "my doomed"));
    const fs::path trash = data_home() / "Trash";
    EXPECT_EQ(ReadFile(trash / "files" / "my doomed" / "sub" / "a.txt"), "a");
    const std::string info = ReadFile(trash / "info" / "my doomed.trashinfo").value_or("");
    const std::string origin = platform::TrashInfoPathText((folder() / "my doomed").string());
    // The origin is written in its encoded form, with the space as %20, while the info file's own
    // name keeps the space.
    ASSERT_EQ(info.rfind("[Trash Info]\nPath=" + origin + "\nDeletionDate=", 0), 0u) << info;
    // 13 is the length of "DeletionDate=", so only the date and its line feed remain.
    const std::string date = info.substr(info.find("DeletionDate=") + 13);
    EXPECT_EQ(date.size(), 20u) << date;  // YYYY-MM-DDThh:mm:ss and the line feed
    EXPECT_EQ(date[10], 'T');
    // The Trash is created for its owner alone, mode 0700, since it can hold private files.
    EXPECT_EQ(fs::status(trash).permissions() & fs::perms::all, fs::perms::owner_all);
}

// A name is free only if neither an info file nor an entry under files uses it. Here x fails on
// the first count and x.2 on the second, so the file becomes x.3.
TEST_F(PlatformFiles, MoveToTrashTakesNextFreeName) {
    const fs::path trash = data_home() / "Trash";
    WriteFile(trash / "info" / "x.trashinfo", "[Trash Info]\n");  // an info file claims "x"
    WriteFile(trash / "files" / "x.2", "a stray entry without info claims x.2");
    WriteFile(folder() / "x", "the file to trash");
    ASSERT_TRUE(platform::MoveToTrash(folder() / "x"));
    EXPECT_EQ(ReadFile(trash / "files" / "x.3"), "the file to trash");
    EXPECT_TRUE(fs::exists(trash / "info" / "x.3.trashinfo"));
    // Trying x.2 must leave no info file behind, which would describe the stray entry with a wrong
    // origin.
    EXPECT_FALSE(fs::exists(trash / "info" / "x.2.trashinfo"));
    EXPECT_EQ(ReadFile(trash / "files" / "x.2"), "a stray entry without info claims x.2");
}

TEST_F(PlatformFiles, MoveToTrashRefusesMissingOrEmptyPath) {
    EXPECT_FALSE(platform::MoveToTrash(folder() / "missing"));
    EXPECT_FALSE(platform::MoveToTrash(fs::path()));
    // A refused path may not leave a claim in the Trash for something that was never moved.
    EXPECT_FALSE(fs::exists(data_home() / "Trash" / "info" / "missing.trashinfo"));
}

TEST_F(PlatformFiles, FailedMoveRemovesItsInfoFile) {
    // A folder that holds the Trash itself cannot be renamed into it: the claim is made, then undone.
    const fs::path doomed = folder() / "home" / ".local";
    WriteFile(doomed / "kept.txt", "stays");
    EXPECT_FALSE(platform::MoveToTrash(doomed));
    EXPECT_EQ(ReadFile(doomed / "kept.txt"), "stays");
    const fs::path trash = data_home() / "Trash";
    // The info folder shows that the attempt got as far as preparing the Trash, so the missing
    // info file below is one that was taken back.
    EXPECT_TRUE(fs::is_directory(trash / "info"));
    EXPECT_FALSE(fs::exists(trash / "info" / ".local.trashinfo"));
}

TEST_F(PlatformFiles, MoveToTrashRefusesTrashThatIsNotAFolder) {
    // A plain file where the folder of trashed entries belongs: the move has to fail with the
    // user's file still in place and no info file left.
    WriteFile(data_home() / "Trash" / "files", "not a folder");
    WriteFile(folder() / "y", "stays");
    EXPECT_FALSE(platform::MoveToTrash(folder() / "y"));
    EXPECT_EQ(ReadFile(folder() / "y"), "stays");
    EXPECT_FALSE(fs::exists(data_home() / "Trash" / "info" / "y.trashinfo"));
}

}  // namespace
