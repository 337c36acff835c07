// Runs the probe program as a player's tools would, on an image this test builds.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "launcher/setup/crc32.h"
#include "support/run_command.h"
#include "support/temp_folder.h"
#include "support/xex2_header_writer.h"
#include "xdvdfs_image_builder.h"

namespace {

namespace fs = std::filesystem;
using stagefire::test::TreeNode;

using Result = stagefire::test::CommandResult;

// Drives the probe as a separate process and judges it by exit code and printed text. Each test
// clears its own folder, puts an image there, runs check and extract on it through RunProbe, and
// removes the folder at the end. One image comes from XdvdfsImageBuilder, the others from a Python
// script fed with a source folder that WriteBytes fills. Expected CRCs are computed here from the
// executable's bytes, and TreeContents compares an extracted tree with its source.
Result RunProbe(const std::string& arguments) { return stagefire::test::RunCommand(std::string(LAUNCHER_SETUP_PROBE) + " " + arguments); }

TEST(Probe, ChecksAndExtractsAnImage) {
    const fs::path folder = stagefire::test::ProcessTempFolder() / "launcher_setup_probe";
    // A failed ASSERT returns before the cleanup at the end, so leftovers of an earlier run are
    // cleared here too.
    fs::remove_all(folder);
    fs::create_directories(folder);
    const auto executable = stagefire::test::WriteXex2Header({.body_size = 100});
    stagefire::test::XdvdfsImageBuilder builder;
    builder.SetRoot(builder.AddTree({TreeNode{.name = "default.xex", .data = executable},
                                     TreeNode{.name = "media", .folder = true, .children = {TreeNode{.name = "a.bin", .size = 5000}}}}));
    const fs::path image = folder / "game.iso";
    ASSERT_TRUE(builder.Write(image));
    // Eight hex digits and the terminating null.
    char crc[9];
    std::snprintf(crc, sizeof crc, "%08X", launcher::Crc32(executable.data(), executable.size(), 0));

    const Result good = RunProbe("check " + image.string() + " --expected-crc=" + crc);
    EXPECT_EQ(good.exit_code, 0);
    // The root isn't counted as a folder, so media is the only one. Only the head is compared,
    // since the file lines follow it.
    const std::string head = "status=0 title=51A70C3E crc=" + std::string(crc) + " folders=1 files=2 total=" +
                             std::to_string(executable.size() + 5000) + "\n";
    EXPECT_EQ(good.output.substr(0, head.size()), head);
    // default.xex is the first node placed, so it gets the builder's first free sector, 33, and 33
    // * 2048 = 67584. Changing the order of the nodes or the partition offset changes this number.
    EXPECT_NE(good.output.find("file default.xex 67584 " + std::to_string(executable.size()) + "\n"), std::string::npos);
    EXPECT_NE(good.output.find("file media/a.bin "), std::string::npos);

    // The image is unchanged and only the expected CRC differs, so status 5 here stands for a CRC
    // mismatch.
    const Result other = RunProbe("check " + image.string() + " --expected-crc=00000000");
    EXPECT_EQ(other.exit_code, 1);
    EXPECT_EQ(other.output.substr(0, 9), "status=5 ");

    const Result extract = RunProbe("extract " + image.string() + " " + (folder / "assets").string());
    EXPECT_EQ(extract.exit_code, 0);
    // The whole output is compared, which also shows that no path or message line is printed on
    // success.
    EXPECT_EQ(extract.output, "state=2 done=" + std::to_string(executable.size() + 5000) + " total=" +
                                  std::to_string(executable.size() + 5000) + "\n");
    EXPECT_EQ(fs::file_size(folder / "assets" / "media" / "a.bin"), 5000u);

    // An image that can't be opened ends in ReadXdvdfsVolume, before any extraction starts, hence
    // exit code 2 and not 1.
    const Result unreadable = RunProbe("extract " + (folder / "missing.iso").string() + " " + (folder / "x").string());
    EXPECT_EQ(unreadable.exit_code, 2);
    EXPECT_EQ(unreadable.output, "read=1\n");

    // A folder that isn't empty stands where the file default.xex has to go, so the extraction
    // itself fails. The message expected below is the system's text for EISDIR.
    fs::create_directories(folder / "blocked" / "default.xex" / "inside");
    const Result failed = RunProbe("extract " + image.string() + " " + (folder / "blocked").string());
    EXPECT_EQ(failed.exit_code, 1);
    EXPECT_NE(failed.output.find("state=3 "), std::string::npos);
    EXPECT_NE(failed.output.find("path=" + (folder / "blocked" / "default.xex").string() + "\nmessage=Is a directory\n"),
              std::string::npos);
    fs::remove_all(folder);
}

// Maps each regular file's path, relative to root, to its bytes, so two trees compare equal
// wherever they lie. A missing, extra or changed file makes the maps differ; folders aren't
// entered, so an empty one goes unnoticed.
std::map<fs::path, std::vector<std::uint8_t>> TreeContents(const fs::path& root) {
    std::map<fs::path, std::vector<std::uint8_t>> contents;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        if (entry.is_regular_file()) contents[fs::relative(entry.path(), root)] = stagefire::test::ReadWholeFile(entry.path());
    }
    return contents;
}

// The unnamed stream closes at the end of the statement, so the bytes are in the file before a
// later command reads it. Empty bytes still create an empty file.
void WriteBytes(const fs::path& path, const std::vector<std::uint8_t>& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// The image comes from a separate writer (a script that lays directories out as balanced search
// trees over whole sectors), so the reader is not only checked against its own test builder.
TEST(Probe, ExtractsAnImageWrittenByAnotherTool) {
    const fs::path folder = stagefire::test::ProcessTempFolder() / "launcher_setup_probe_other_tool";
    fs::remove_all(folder);
    const fs::path source = folder / "source";
    const auto executable = stagefire::test::WriteXex2Header({.body_size = 70000});
    WriteBytes(source / "default.xex", executable);
    // 9 MiB and 77 bytes, so the last sector is only partly used and a copy that rounds to whole
    // sectors would show.
    WriteBytes(source / "media" / "songs" / "big.bin", stagefire::test::PatternBytes(5, (9u << 20) + 77));
    // The name holds the two UTF-8 bytes of an accented letter, so bytes above 0x7F must survive
    // both listing and extraction.
    WriteBytes(source / "media" / "caf\xC3\xA9.txt", {'h', 'i'});
    WriteBytes(source / "media" / "empty.bin", {});
    for (int i = 0; i < 150; ++i) {  // a directory of more than one sector
        WriteBytes(source / "many" / ("file_with_a_longer_name_" + std::to_string(i)), stagefire::test::PatternBytes(std::uint8_t(i), 100 + i));
    }
    const fs::path image = folder / "other.iso";
    const std::string make = "python3 " + std::string(STAGEFIRE_TEST_DATA_DIR) + "/make_xdvdfs_image.py " + source.string() + " " +
                             image.string() + " --partition-offset=0xFD90000";
    // The later steps need the image, so the test stops here if python3 or the script fails.
    ASSERT_EQ(std::system(make.c_str()), 0);

    char crc[9];
    std::snprintf(crc, sizeof crc, "%08X", launcher::Crc32(executable.data(), executable.size(), 0));
    const Result check = RunProbe("check " + image.string() + " --expected-crc=" + crc);
    EXPECT_EQ(check.exit_code, 0) << check.output;
    EXPECT_EQ(check.output.substr(0, 9), "status=0 ");
    // The folders are media, media/songs and many; the files are default.xex, the three under
    // media and the 150 in many.
    EXPECT_NE(check.output.find(" folders=3 files=154 "), std::string::npos) << check.output.substr(0, 200);

    const Result extract = RunProbe("extract " + image.string() + " " + (folder / "assets").string());
    EXPECT_EQ(extract.exit_code, 0) << extract.output;
    EXPECT_TRUE(TreeContents(source) == TreeContents(folder / "assets"));
    fs::remove_all(folder);
}

// Two root names that differ only in case, written by the other tool: the check reads one of them, and
// on a file system that ignores case either could end up installed, so the image is refused as having
// no one default.xex, and an extraction of its listing writes nothing.
TEST(Probe, ImageWithTwoExecutablesOfOneNameIsRefused) {
    const fs::path folder = stagefire::test::ProcessTempFolder() / "launcher_setup_probe_colliding";
    fs::remove_all(folder);
    const fs::path source = folder / "source";
    const auto checked = stagefire::test::WriteXex2Header({.body_size = 700});
    const auto other = stagefire::test::WriteXex2Header({.body_size = 900});
    // Needs a file system that tells case apart: otherwise the second write would replace the
    // first file and the image would hold a single executable.
    WriteBytes(source / "default.xex", checked);
    WriteBytes(source / "DEFAULT.XEX", other);
    WriteBytes(source / "media" / "a.bin", {1, 2, 3});
    const fs::path image = folder / "colliding.iso";
    const std::string make = "python3 " + std::string(STAGEFIRE_TEST_DATA_DIR) + "/make_xdvdfs_image.py " + source.string() + " " +
                             image.string();
    ASSERT_EQ(std::system(make.c_str()), 0);

    // Each executable's own CRC is offered in turn, so the refusal can't depend on which of the
    // two was expected.
    for (const auto& executable : {checked, other}) {
        char crc[9];
        std::snprintf(crc, sizeof crc, "%08X", launcher::Crc32(executable.data(), executable.size(), 0));
        const Result check = RunProbe("check " + image.string() + " --expected-crc=" + crc);
        EXPECT_EQ(check.exit_code, 1);
        // The first 40 characters end inside the word folders, so the status and the zero title
        // and CRC are fixed but the counts are not.
        EXPECT_EQ(check.output.substr(0, 40), "status=3 title=00000000 crc=00000000 fol") << check.output;
    }
    const Result extract = RunProbe("extract " + image.string() + " " + (folder / "assets").string());
    // Exit code 1, not 2: the volume can still be read, and it is the extraction that refuses the
    // listing.
    EXPECT_EQ(extract.exit_code, 1);
    EXPECT_NE(extract.output.find("state=3 "), std::string::npos) << extract.output;
    EXPECT_NE(extract.output.find("path=" + (folder / "assets" / "default.xex").string() + "\n"), std::string::npos)
        << extract.output;
    // Not even the target folder may exist, so the clash has to be found before anything is
    // created.
    EXPECT_FALSE(fs::exists(folder / "assets"));
    fs::remove_all(folder);
}

}  // namespace
