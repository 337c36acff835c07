/*
 * Checks when a stamp counts as current, using small files and hand-written stamps in place of a
 * game or a driver. The names and the identity text are pinned first, because the stamps below are
 * built from them. The main test records the identities of its files once, then lays out list,
 * storage and stamp afresh for each row of a table and compares both the verdict and the exact
 * reason.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "launcher/setup/pipelines.h"
#include "platform/file_identity.h"
#include "support/temp_folder.h"

namespace {

namespace fs = std::filesystem;
using namespace launcher;

const std::string kDeviceA = "10de 2684 00001234 00112233445566778899aabbccddeeff";
// The first field has five digits: a value above 0xffff is written in full, where smaller ones are
// padded to four.
const std::string kDeviceB = "10005 0000 00000001 ffeeddccbbaa99887766554433221100";
// The newline belongs to the constant, so the lines of a stamp can be appended directly.
const std::string kHeader = "devuvo_z_avezirod prepared 1\n";

// The unnamed stream is closed at the end of the statement, so the contents are on the file before
// its size or time is read.
void WriteFile(const fs::path& path, const std::string& contents) {
    std::ofstream(path, std::ios::binary) << contents;
}

// The file must exist, as the result is used without a check. The text is size, blank, write time,
// just as a file line of the stamp has it.
std::string Identity(const fs::path& path) {
    const auto identity = platform::FileIdentity(path);
    return std::to_string(identity->size) + " " + std::to_string(identity->write_time);
}

TEST(PipelineNames, ListBesideTheLauncherAndCacheUnderTheDataRoot) {
    const fs::path install = stagefire::test::ProcessTempFolder() / "names";
    fs::create_directories(install);
    EXPECT_EQ(PipelineListPath(install), install / "51A70C3E.pipelines.list");
    EXPECT_EQ(PipelineCacheFolder(install), install / "userdata" / "cache" / "devuvo_z_avezirod");
}

TEST(PipelineNames, DeviceIdentityText) {
    const std::array<std::uint8_t, 16> uuid{0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                                            0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff};
    EXPECT_EQ(DeviceIdentityText(0x10de, 0x2684, 0x1234, uuid), kDeviceA);
    // Shows the padding: 0 becomes four digits, 1 becomes eight, and each of the 16 bytes becomes
    // two.
    EXPECT_EQ(DeviceIdentityText(0x10005, 0, 1, {}), "10005 0000 00000001 00000000000000000000000000000000");
}

TEST(PipelineStaleness, ByStamp) {
    const fs::path root = stagefire::test::ProcessTempFolder() / "staleness";
    const fs::path install = root / "install";
    const fs::path cache = root / "cache";
    const fs::path elsewhere = root / "elsewhere.so";
    fs::create_directories(install);
    fs::create_directories(cache);
    WriteFile(install / "StagefireRecomp", "program");
    WriteFile(install / "rexruntime.so", "runtime library");
    // Lies outside the install folder, so it can be recorded by its absolute path alone.
    WriteFile(elsewhere, "absolute");
    const fs::path list = install / "51A70C3E.pipelines.list";
    const fs::path storage = cache / "51A70C3E.pipelines";
    const fs::path stamp = cache / "51A70C3E.prepared";

    // The stamp as the preparation run writes it, for the files as they are now.
    WriteFile(list, "list");
    // Cases delete and rewrite the list, which gives it a new time. Without putting this one back,
    // list_line would no longer match and rows such as "first device" would report a change.
    const fs::file_time_type list_time = fs::last_write_time(list);
    // The name comes last and is relative to the install folder.
    const std::string exe_line = "file " + Identity(install / "StagefireRecomp") + " StagefireRecomp\n";
    const std::string lib_line = "file " + Identity(install / "rexruntime.so") + " rexruntime.so\n";
    const std::string list_line = "file " + Identity(list) + " 51A70C3E.pipelines.list\n";
    const platform::SizeAndWriteTime exe = *platform::FileIdentity(install / "StagefireRecomp");
    const auto exe_with = [](std::uint64_t size, std::int64_t time) {
        return "file " + std::to_string(size) + " " + std::to_string(time) + " StagefireRecomp\n";
    };
    // One unit off is enough, which shows that the comparison is for equality and not for older or
    // newer. The program is 7 bytes long, so this line claims 8.
    const std::string exe_size_plus_one = exe_with(exe.size + 1, exe.write_time);
    const std::string exe_time_plus_one = exe_with(exe.size, exe.write_time + 1);
    // The program's identity under the library's name: 7 bytes recorded against the 15 that
    // rexruntime.so has.
    const std::string exe_as_other = "file " + Identity(install / "StagefireRecomp") + " rexruntime.so\n";
    const std::string absolute_line = "file " + Identity(elsewhere) + " " + elsewhere.string() + "\n";
    const std::string driver_a = "driver " + kDeviceA + "\n";
    const std::string driver_b = "driver " + kDeviceB + "\n";
    const std::string good = exe_line + lib_line + list_line;

    struct Case {
        const char* name;
        bool list, storage;
        // Serves as a yes or no; its text is never written, and the stamp file gets contents
        // instead.
        const char* stamp;  // nullptr: no stamp
        std::string contents;
        bool needed;
        std::string reason;
    };
    // The machine is taken to have both devices, and a stamp made on either one is accepted.
    const std::vector<std::string> two_devices{kDeviceA, kDeviceB};
    const std::string other_driver = "4242 0001 00000002 0123456789abcdef0123456789abcdef";
    // With neither list nor storage the stamp is not judged at all, so even garbage passes. The
    // first line has to match exactly, and one extra blank makes it another version. A list that
    // exists must be named in the stamp, while a stamp naming none is fine when there is none.
    // Lines of an unknown kind, and empty ones, are passed over.
    const Case cases[] = {
        {"nothing to prepare", false, false, "x", kHeader + "garbage", false, ""},
        {"no stamp, storage only", false, true, nullptr, "", true, "pipelines: no preparation stamp yet"},
        {"no stamp, list only", true, false, nullptr, "", true, "pipelines: no preparation stamp yet"},
        {"version 2", true, true, "x", "devuvo_z_avezirod prepared 2\n" + good + driver_a, true,
         "pipelines: a stamp of another version"},
        {"trailing blank", true, true, "x", "devuvo_z_avezirod prepared 1 \n" + good + driver_a, true,
         "pipelines: a stamp of another version"},
        {"empty stamp", true, true, "x", "", true, "pipelines: a stamp of another version"},
        {"another driver", true, true, "x", kHeader + good + "driver " + other_driver + "\n", true,
         "pipelines: the graphics driver changed since the last preparation (" + other_driver + ")"},
        {"first device", true, true, "x", kHeader + good + driver_a, false, ""},
        {"second device", true, true, "x", kHeader + good + driver_b, false, ""},
        {"size differs", true, true, "x", kHeader + exe_size_plus_one + list_line + driver_a, true,
         "pipelines: StagefireRecomp changed since the last preparation"},
        {"time differs", true, true, "x", kHeader + exe_time_plus_one + list_line + driver_a, true,
         "pipelines: StagefireRecomp changed since the last preparation"},
        {"another file's identity", true, true, "x", kHeader + exe_as_other + list_line + driver_a, true,
         "pipelines: rexruntime.so changed since the last preparation"},
        {"missing file", true, true, "x", kHeader + good + "file 7 1 gone.so\n" + driver_a, true,
         "pipelines: gone.so changed since the last preparation"},
        {"absolute path", true, true, "x", kHeader + good + absolute_line + driver_a, false, ""},
        {"list not recorded", true, true, "x", kHeader + exe_line + driver_a, true,
         "pipelines: a pipeline list the last preparation did not have"},
        {"no list, none recorded", false, true, "x", kHeader + exe_line + driver_a, false, ""},
        {"no driver line", true, true, "x", kHeader + good, true, ""},
        {"unknown lines skipped", true, true, "x", kHeader + "note hello\n\n" + good + driver_a, false, ""},
    };
    // The files are shared by all cases, so each round either writes or removes every one of the
    // three; a leftover would change the next verdict.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.list) {
            WriteFile(list, "list");
            fs::last_write_time(list, list_time);  // as the stamp lines recorded it
        } else {
            fs::remove(list);
        }
        if (c.storage) {
            WriteFile(storage, "storage");
        } else {
            fs::remove(storage);
        }
        if (c.stamp) {
            WriteFile(stamp, c.contents);
        } else {
            fs::remove(stamp);
        }
        const PipelineStampCheck check = CheckPipelineStamp(install, cache, two_devices);
        EXPECT_EQ(check.needed, c.needed);
        EXPECT_EQ(check.reason, c.reason);
    }
}

}  // namespace
