// Runs the probe program as a player's tools would, on an image this test builds.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "launcher/setup/crc32.h"
#include "support/xex2_header_writer.h"
#include "xdvdfs_image_builder.h"

namespace {

namespace fs = std::filesystem;
using stagefire::test::TreeNode;

struct Result {
    int exit_code;
    std::string output;
};

Result RunProbe(const std::string& arguments) {
    const std::string command = std::string(LAUNCHER_SETUP_PROBE) + " " + arguments;
    FILE* pipe = ::popen(command.c_str(), "r");
    Result result{-1, {}};
    if (!pipe) return result;
    char buffer[4096];
    while (const std::size_t got = std::fread(buffer, 1, sizeof buffer, pipe)) result.output.append(buffer, got);
    const int status = ::pclose(pipe);
    result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

TEST(Probe, ChecksAndExtractsAnImage) {
    const fs::path folder = fs::path(testing::TempDir()) / "launcher_setup_probe";
    fs::remove_all(folder);
    fs::create_directories(folder);
    const auto executable = stagefire::test::WriteXex2Header({.body_size = 100});
    stagefire::test::XdvdfsImageBuilder builder;
    builder.SetRoot(builder.AddTree({TreeNode{.name = "default.xex", .data = executable},
                                     TreeNode{.name = "media", .folder = true, .children = {TreeNode{.name = "a.bin", .size = 5000}}}}));
    const fs::path image = folder / "game.iso";
    ASSERT_TRUE(builder.Write(image));
    char crc[9];
    std::snprintf(crc, sizeof crc, "%08X", launcher::Crc32(executable.data(), executable.size(), 0));

    const Result good = RunProbe("check " + image.string() + " --expected-crc=" + crc);
    EXPECT_EQ(good.exit_code, 0);
    const std::string head = "status=0 title=51A70C3E crc=" + std::string(crc) + " folders=1 files=2 total=" +
                             std::to_string(executable.size() + 5000) + "\n";
    EXPECT_EQ(good.output.substr(0, head.size()), head);
    EXPECT_NE(good.output.find("file default.xex 67584 " + std::to_string(executable.size()) + "\n"), std::string::npos);
    EXPECT_NE(good.output.find("file media/a.bin "), std::string::npos);

    const Result other = RunProbe("check " + image.string() + " --expected-crc=00000000");
    EXPECT_EQ(other.exit_code, 1);
    EXPECT_EQ(other.output.substr(0, 9), "status=5 ");

    const Result extract = RunProbe("extract " + image.string() + " " + (folder / "assets").string());
    EXPECT_EQ(extract.exit_code, 0);
    EXPECT_EQ(extract.output, "state=2 done=" + std::to_string(executable.size() + 5000) + " total=" +
                                  std::to_string(executable.size() + 5000) + "\n");
    EXPECT_EQ(fs::file_size(folder / "assets" / "media" / "a.bin"), 5000u);

    const Result unreadable = RunProbe("extract " + (folder / "missing.iso").string() + " " + (folder / "x").string());
    EXPECT_EQ(unreadable.exit_code, 2);
    EXPECT_EQ(unreadable.output, "read=1\n");

    fs::create_directories(folder / "blocked" / "default.xex" / "inside");
    const Result failed = RunProbe("extract " + image.string() + " " + (folder / "blocked").string());
    EXPECT_EQ(failed.exit_code, 1);
    EXPECT_NE(failed.output.find("state=3 "), std::string::npos);
    EXPECT_NE(failed.output.find("path=" + (folder / "blocked" / "default.xex").string() + "\nmessage=Is a directory\n"),
              std::string::npos);
    fs::remove_all(folder);
}

}  // namespace
