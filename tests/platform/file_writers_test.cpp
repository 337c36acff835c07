// The writers every stored file goes through: a file replaced whole through "<name>.tmp", and a file
// appended to. Whatever stands at the names they touch (a FIFO, a link, a loop of links) is either
// written through as the player set it up or refused at once, and a write cut short takes nothing half.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>

#include "platform/append_file.h"
#include "platform/replace_file.h"
#include "tests/support/promptly.h"
#include "support/temp_folder.h"

namespace {

namespace fs = std::filesystem;

// Makes a new, uniquely named folder on each call, so cases that run in a loop never meet each
// other's leftovers. mkdtemp overwrites the six X's in place, which is why the pattern is a
// writable string and is itself returned. An empty path comes back when the folder can't be made.
fs::path FreshFolder() {
    std::string pattern = (stagefire::test::ProcessTempFolder() / "writers-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) return {};
    return pattern;
}

// Truncates or creates the file, following a symlink at the path. The unnamed stream is destroyed
// at the end of the statement, so the bytes are flushed and the file closed before the caller's
// next line. Errors aren't reported, so a file that can't be opened for writing keeps its old
// content.
void WriteBytes(const fs::path& path, std::string_view bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

// Nothing comes back for a file that can't be opened and an empty string for an empty one, so
// comparing the result with expected text also fails when the file is missing.
std::optional<std::string> ReadBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(in), {});
}

using stagefire::test::Promptly;

// Searches subfolders too, because a replacement through a link may put its temporary file beside
// the link or beside the file the link names, such as in "dotfiles". Links to folders aren't
// descended into. A file called just ".tmp" doesn't count, as it has no name before the ending.
bool HasTemporaryFile(const fs::path& folder) {
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (name.size() > 4 && name.ends_with(".tmp")) return true;
    }
    return false;
}

// For each kind of thing at "<name>.tmp", checks that a plain leftover is replaced and the write
// succeeds, while anything else makes ReplaceFile fail with both the target and that thing
// unchanged. Two bystanders, an existing file and a name not yet made, would show a write that
// followed a link.
TEST(ReplaceFile, WhatStandsAtTheTemporaryNameIsNeitherWrittenThroughNorWaitedOn) {
    enum class Kind { kLeftoverFile, kFifo, kLinkToFile, kDanglingLink, kFolder };
    struct Case {
        const char* name;
        Kind kind;
        const char* named;  // what the failure says stands there; none: the file is replaced
    };
    constexpr Case kCases[] = {
        {"file left by a writer cut short", Kind::kLeftoverFile, nullptr},
        {"FIFO", Kind::kFifo, "a FIFO"},
        {"link to another file", Kind::kLinkToFile, "a symlink"},
        {"dangling link", Kind::kDanglingLink, "a symlink"},
        {"folder", Kind::kFolder, "a folder"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const fs::path folder = FreshFolder();
        const fs::path target = folder / "stagefire.toml";
        const fs::path temporary = folder / "stagefire.toml.tmp";
        const fs::path victim = folder / "other.txt";
        WriteBytes(target, "old = 1\n");
        WriteBytes(victim, "someone else's\n");
        switch (c.kind) {
            case Kind::kLeftoverFile:
                // Longer than the new content and not writable: made anew, not written into.
                WriteBytes(temporary, "the first half of a write that was cut short\n");
                // With mode 0400 an ordinary user can't reopen the leftover for writing, so
                // success there means the old file was removed first. Its greater length would
                // also leave a tail behind the new content if it were overwritten without
                // truncating.
                ASSERT_EQ(::chmod(temporary.c_str(), 0400), 0);
                break;
            case Kind::kFifo: ASSERT_EQ(::mkfifo(temporary.c_str(), 0600), 0); break;
            case Kind::kLinkToFile: fs::create_symlink(victim, temporary); break;
            case Kind::kDanglingLink: fs::create_symlink(folder / "made-through-the-link", temporary); break;
            case Kind::kFolder: fs::create_directory(temporary); break;
        }
        // symlink_status looks at the link itself. Plain status would report a dangling link as
        // not found, and a link to a file as a regular file.
        const fs::file_type before = fs::symlink_status(temporary).type();

        bool replaced = false;
        std::string reason;
        // Opening a FIFO for writing blocks until a reader opens the other end, and no reader
        // comes here, so the call runs inside Promptly.
        Promptly([&] { replaced = platform::ReplaceFile(target, "new = 2\n", &reason); });
        EXPECT_EQ(ReadBytes(victim), "someone else's\n");
        // This name appears only if the dangling link was opened with permission to create the
        // file it leads to.
        EXPECT_FALSE(fs::exists(folder / "made-through-the-link"));
        if (!c.named) {
            EXPECT_TRUE(replaced) << reason;
            EXPECT_EQ(ReadBytes(target), "new = 2\n");
            EXPECT_FALSE(HasTemporaryFile(folder));
            continue;
        }
        EXPECT_FALSE(replaced);
        EXPECT_EQ(ReadBytes(target), "old = 1\n");
        EXPECT_EQ(fs::symlink_status(temporary).type(), before) << "what stood at the temporary name was replaced";
        EXPECT_NE(reason.find(temporary.string() + " is " + c.named), std::string::npos) << reason;
    }
}

// Each case builds "link" in its own folder and replaces through it. Whatever the outcome, the
// link must keep its exact text and no temporary file may remain; then either the file at the end
// of the chain has the new content or the reason explains the refusal.
TEST(ReplaceFile, SymlinkedDestinationKeepsItsLinkAndTheFileItNamesIsReplaced) {
    struct Case {
        const char* name;
        std::function<void(const fs::path& folder)> make;  // makes "link" (and what it names) in the folder
        // Also decides the expected result: a non-empty path means ReplaceFile must return true,
        // an empty one that it must return false.
        const char* written;  // where the new content lands, relative to the folder; empty when refused
        const char* said;     // part of the failure's reason
    };
    const Case cases[] = {
        {"relative link to a file",
         [](const fs::path& f) {
             fs::create_directory(f / "dotfiles");
             WriteBytes(f / "dotfiles" / "real.toml", "old");
             // The link text is relative, so it has to be resolved against the folder holding the
             // link, not the working directory of the test.
             fs::create_symlink("dotfiles/real.toml", f / "link");
         },
         "dotfiles/real.toml", ""},
        {"chain of links to a file",
         [](const fs::path& f) {
             WriteBytes(f / "real.toml", "old");
             fs::create_symlink(f / "real.toml", f / "middle");
             fs::create_symlink("middle", f / "link");
         },
         "real.toml", ""},
        {"dangling link into a folder that exists",
         [](const fs::path& f) {
             fs::create_directory(f / "dotfiles");
             // The named file doesn't exist yet but its folder does, so the replacement creates it
             // there and the link stops dangling.
             fs::create_symlink(f / "dotfiles" / "made.toml", f / "link");
         },
         "dotfiles/made.toml", ""},
        {"dangling link into a missing folder",
         [](const fs::path& f) { fs::create_symlink(f / "missing" / "made.toml", f / "link"); }, "",
         "whose folder does not exist"},
        {"link to itself", [](const fs::path& f) { fs::create_symlink("link", f / "link"); }, "", "a symlink loop"},
        {"loop of two links",
         [](const fs::path& f) {
             fs::create_symlink(f / "other", f / "link");
             fs::create_symlink(f / "link", f / "other");
         },
         "", "a symlink loop"},
        {"chain of more links than the system follows",
         [](const fs::path& f) {
             WriteBytes(f / "real.toml", "old");
             fs::create_symlink(f / "real.toml", f / "hop0");
             // Builds hop1 to hop44 on top of hop0, and "link" makes 46 links in all. Linux
             // follows at most 40 in one lookup, so this chain is refused like a loop although it
             // ends at a real file.
             for (int hop = 1; hop < 45; ++hop) {
                 fs::create_symlink(f / ("hop" + std::to_string(hop - 1)), f / ("hop" + std::to_string(hop)));
             }
             fs::create_symlink(f / "hop44", f / "link");
         },
         "", "a symlink loop"},
        {"link to a folder",
         [](const fs::path& f) {
             fs::create_directory(f / "elsewhere");
             fs::create_directory_symlink(f / "elsewhere", f / "link");
         },
         "", "which is a folder"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path folder = FreshFolder();
        c.make(folder);
        const fs::path link = folder / "link";
        const fs::path link_text = fs::read_symlink(link);

        bool replaced = false;
        std::string reason;
        Promptly([&] { replaced = platform::ReplaceFile(link, "new", &reason); });
        EXPECT_EQ(replaced, *c.written != '\0') << reason;
        // Stops the case here if the link is gone, since read_symlink throws on anything that
        // isn't a symlink and would hide this clearer failure.
        if (!fs::is_symlink(fs::symlink_status(link))) {
            ADD_FAILURE() << "the link was replaced by a file";
            continue;
        }
        EXPECT_EQ(fs::read_symlink(link), link_text);
        EXPECT_FALSE(HasTemporaryFile(folder));
        if (*c.written != '\0') {
            EXPECT_EQ(ReadBytes(folder / c.written), "new");
            // Checks the type without following links, so the content must have landed in a real
            // file and not behind another link.
            EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(folder / c.written)));
        } else {
            EXPECT_NE(reason.find(link.string()), std::string::npos) << reason;
            EXPECT_NE(reason.find(c.said), std::string::npos) << reason;
            // A refusal must not create the missing folder on the way.
            EXPECT_FALSE(fs::exists(folder / "missing"));
            // Of the refused cases only the overlong chain has this file; it must still hold its
            // old content.
            if (fs::exists(folder / "real.toml")) {
                EXPECT_EQ(ReadBytes(folder / "real.toml"), "old");
            }
        }
    }
}

// A file size limit makes the kernel take only part of a write and refuse the next: the same short
// write a disc filling up gives, on any file system. The limit's signal is ignored, as its default
// would end the test program.
class FileSizeLimit {
public:
    // Ignores the signal before lowering the limit, so an oversized write fails with EFBIG instead
    // of ending the process. The limit holds for every file the process writes, so keep the
    // object's scope down to the one call under test.
    explicit FileSizeLimit(rlim_t bytes) {
        ::getrlimit(RLIMIT_FSIZE, &saved_);
        old_handler_ = ::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = saved_;
        // Lowers only the soft limit. The hard limit stays as saved, so the destructor can raise
        // the soft one again without privileges.
        limit.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &saved_);
        ::signal(SIGXFSZ, old_handler_);
    }
    // Copying is barred because each copy would restore the limit and the handler when destroyed,
    // the first of them too early.
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    rlimit saved_{};
    sighandler_t old_handler_ = SIG_DFL;
};

// Follows symlinks and keeps the setuid, setgid and sticky bits along with the nine permission
// bits. A failed stat gives 0, which matches none of the modes the tests expect.
mode_t PermissionBits(const fs::path& path) {
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0 ? status.st_mode & 07777 : 0;
}

// Every way a replacement can end: the new file with the old one's bits, or a refusal or failure that
// leaves the old file (or whatever stood there) and no "<name>.tmp", with its own error number.
TEST(ReplaceFile, KeepsTheModeAndLeavesNothingBehindWhenItFails) {
    enum class Kind { kFile, kFolder, kFifo, kDevice, kLinkLoop };
    struct Case {
        const char* name;
        Kind kind;
        mode_t mode;        // of the file that is replaced
        std::size_t limit;  // a file size limit that cuts the write short; 0 for none
        int error;          // of the failure; 0 when the file is replaced
        const char* said;   // part of the failure's reason
    };
    const std::string old_content = "old = 1\n";
    // Well over the 1000-byte limit of the last case: the kernel can take the first 1000 bytes and
    // then refuses more with EFBIG.
    const std::string new_content(4096, 'n');
    constexpr Case kCases[] = {
        {"read-only for everyone", Kind::kFile, 0444, 0, 0, ""},
        {"private to its owner", Kind::kFile, 0600, 0, 0, ""},
        {"group may write", Kind::kFile, 0664, 0, 0, ""},
        {"folder in the file's place", Kind::kFolder, 0, 0, EISDIR, "is a folder"},
        {"FIFO in the file's place", Kind::kFifo, 0, 0, EEXIST, "is a FIFO"},
        {"device in the file's place", Kind::kDevice, 0, 0, EEXIST, "is a device"},
        {"loop of links", Kind::kLinkLoop, 0, 0, ELOOP, "a symlink loop"},
        {"write cut short by a full disc", Kind::kFile, 0640, 1000, EFBIG, "cannot write"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const fs::path folder = FreshFolder();
        const fs::path target = folder / "stagefire.toml";
        switch (c.kind) {
            case Kind::kFile:
                WriteBytes(target, old_content);
                // Set after writing, since an ordinary user couldn't write into a 0444 file. chmod
                // also ignores the umask, so 0664 is exact here, while a new file made under a
                // umask of 022 would get only 0644 unless its mode were set explicitly.
                ASSERT_EQ(::chmod(target.c_str(), c.mode), 0);
                break;
            case Kind::kFolder: fs::create_directory(target); break;
            case Kind::kFifo: ASSERT_EQ(::mkfifo(target.c_str(), 0600), 0); break;
            // Making a device node needs privileges (CAP_MKNOD on Linux). Without them the
            // assertion ends the whole test, and the cases after this one don't run.
            case Kind::kDevice: ASSERT_EQ(::mknod(target.c_str(), S_IFCHR | 0600, ::makedev(1, 3)), 0); break;
            case Kind::kLinkLoop: fs::create_symlink("stagefire.toml", target); break;
        }
        const fs::file_type before = fs::symlink_status(target).type();

        bool replaced = false;
        platform::ReplaceFailure failure;
        errno = 0;
        Promptly([&] {
            if (c.limit != 0) {
                // Lives only for this call, so the limit is lifted before the checks below read
                // files or print failures.
                const FileSizeLimit limit(c.limit);
                replaced = platform::ReplaceFile(target, new_content, failure);
            } else {
                replaced = platform::ReplaceFile(target, new_content, failure);
            }
        });
        EXPECT_FALSE(HasTemporaryFile(folder)) << "a temporary file stayed behind";
        if (c.error == 0) {
            EXPECT_TRUE(replaced) << failure.reason;
            EXPECT_EQ(ReadBytes(target), new_content);
            EXPECT_EQ(PermissionBits(target), c.mode) << std::oct << PermissionBits(target);
            continue;
        }
        EXPECT_FALSE(replaced);
        EXPECT_EQ(failure.error, c.error) << failure.reason;
        EXPECT_NE(failure.reason.find(target.string()), std::string::npos) << failure.reason;
        EXPECT_NE(failure.reason.find(c.said), std::string::npos) << failure.reason;
        EXPECT_EQ(fs::symlink_status(target).type(), before) << "what stood at the file's name was replaced";
        // Reached only by the write that was cut short: the old content and its mode 0640 must
        // both have survived.
        if (c.kind == Kind::kFile) {
            EXPECT_EQ(ReadBytes(target), old_content);
            EXPECT_EQ(PermissionBits(target), c.mode) << std::oct << PermissionBits(target);
        }
    }
}

// A file made anew is readable as any other the program makes (0666 less the umask), not private.
TEST(ReplaceFile, NewFileGetsTheUsualModeAndReadOnlyFilesAreTold) {
    const fs::path folder = FreshFolder();
    // Fixes the umask so the expected mode is known: 0666 without the bits of 022 is 0644. The
    // umask belongs to the whole process, so it is put back before the first assertion can leave
    // the test.
    const mode_t old_mask = ::umask(022);
    const bool replaced = platform::ReplaceFile(folder / "new.toml", "a = 1\n");
    ::umask(old_mask);
    ASSERT_TRUE(replaced);
    EXPECT_EQ(PermissionBits(folder / "new.toml"), mode_t{0644});

    struct Case {
        const char* name;
        mode_t mode;
        // Follows the owner's write bit alone: 0464 counts as read-only although the group may
        // write.
        bool read_only;
    };
    constexpr Case kCases[] = {
        {"read-only for everyone", 0444, true},
        {"read-only for its owner, writable by its group", 0464, true},
        {"private and writable", 0600, false},
        {"writable by its owner only", 0644, false},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const fs::path file = folder / "file.toml";
        WriteBytes(file, "a = 1\n");
        ASSERT_EQ(::chmod(file.c_str(), c.mode), 0);
        EXPECT_EQ(platform::IsReadOnlyForItsOwner(file), c.read_only);
        // Clears the link left dangling by the round before. In the first round there is none, and
        // fs::remove then just returns false.
        fs::remove(folder / "link");
        fs::create_symlink(file, folder / "link");
        EXPECT_EQ(platform::IsReadOnlyForItsOwner(folder / "link"), c.read_only);
        // The next round must create the file anew, because an ordinary user can't reopen a 0444
        // or 0464 file for writing.
        fs::remove(file);
    }
    // A path with nothing there and a folder both answer false, so false doesn't mean that a
    // writable file exists.
    EXPECT_FALSE(platform::IsReadOnlyForItsOwner(folder / "missing.toml"));
    EXPECT_FALSE(platform::IsReadOnlyForItsOwner(folder));
}

TEST(AppendToFile, WriteCutShortLeavesTheFileAsItWas) {
    const std::string original = "keybind_a = \"D\"\n";
    const std::string appended = "fullscreen = true\nvsync = false\n";
    struct Case {
        const char* name;
        // The appended text has 32 bytes, 18 in its first line and 14 in its second. Room for 5
        // stops after "fulls", 22 after "vsyn", and 31 takes everything but the final line feed.
        std::size_t room;  // bytes the limit lets the append add
    };
    constexpr Case kCases[] = {
        {"cut inside the first line", 5},
        {"cut inside the second line", 22},
        {"cut before the last line feed", 31},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const fs::path path = FreshFolder() / "stagefire.toml";
        WriteBytes(path, original);
        bool written = true;
        std::string reason;
        {
            // The limit applies to the size of the whole file, so the 16 bytes already there are
            // added: room for 5 gives a limit of 21.
            const FileSizeLimit limit(original.size() + c.room);
            written = platform::AppendToFile(path, appended, &reason);
        }
        EXPECT_FALSE(written);
        EXPECT_EQ(ReadBytes(path), original) << "half an append stayed in the file";
        EXPECT_NE(reason.find(path.string()), std::string::npos) << reason;
        EXPECT_NE(reason.find("left as it was"), std::string::npos) << reason;

        // With room again the same append goes in whole.
        ASSERT_TRUE(platform::AppendToFile(path, appended, &reason)) << reason;
        // An exact match also shows that no part of the failed attempt remained in front of the
        // second one.
        EXPECT_EQ(ReadBytes(path), original + appended);
    }
}

}  // namespace
