// Why a folder takes no new file, in the system's words, for each thing that can stand where the
// folder should be; each answer comes at once and leaves what it found as it was.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/folder_write_check.h"
#include "tests/support/temp_folder.h"

namespace {

namespace fs = std::filesystem;

TEST(FolderWriteRefusal, TheSystemsReasonForEachThingInTheFoldersPlace) {
    const fs::path base = stagefire::test::ProcessTempFolder() / "write_check";
    fs::create_directories(base);
    struct Case {
        const char* name;
        void (*make)(const fs::path&);
        const char* reason;  // "" when a file can be made there
    };
    const Case cases[] = {
        {"a folder", [](const fs::path& p) { fs::create_directories(p); }, ""},
        {"a missing folder under a folder", [](const fs::path&) {}, ""},
        {"a file", [](const fs::path& p) { std::ofstream(p) << "kept"; }, "Not a directory"},
        {"a FIFO", [](const fs::path& p) { ASSERT_EQ(mkfifo(p.c_str(), 0600), 0); }, "Not a directory"},
        {"a symlink to /dev/zero", [](const fs::path& p) { fs::create_symlink("/dev/zero", p); }, "Not a directory"},
        {"a dangling symlink", [](const fs::path& p) { fs::create_symlink(p.string() + ".gone", p); }, "File exists"},
        {"a 20 GiB sparse file",
         [](const fs::path& p) {
             std::ofstream(p) << "x";
             fs::resize_file(p, 20ull << 30);
         },
         "Not a directory"},
    };
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path place = base / std::to_string(index++);
        c.make(place);
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(platform::FolderWriteRefusal(place), c.reason);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2)) << "at once";
        std::error_code error;
        if (fs::is_directory(fs::symlink_status(place, error))) {
            EXPECT_TRUE(fs::is_empty(place)) << "the trial file is removed";
        }
    }
    EXPECT_EQ(fs::file_size(base / "2"), 4u) << "the file found in its place is untouched";
}

}  // namespace
