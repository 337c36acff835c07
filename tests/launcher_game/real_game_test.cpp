// The launcher starting the real program beside it, whose start fails: the Play page must show the
// failure the program's exit code reports, where it would otherwise read as a game that simply ended.
#include <gtest/gtest.h>

#include <X11/keysym.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "tests/support/launcher_run.h"
#include "tests/support/program_fixture.h"
#include "tests/support/xex2_header_writer.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using stagefire::test::LauncherRun;

// The built program, its runtime and its GPU plugin beside the launcher, with the supported build of
// the game's executable in its assets folder.
void PlaceRealGame(const LauncherRun& run) {
    const fs::path built = STAGEFIRE_PROGRAM_DIR;
    for (const char* name : {"StagefireRecomp", "rexruntime.so", "rexgpu-xenos.so"}) {
        fs::copy_file(built / name, run.folder() / name, fs::copy_options::overwrite_existing);
    }
    stagefire::test::Xex2Header header;
    header.entry_point = 0x82160010;
    header.body_size = 256;
    header.forced_crc32 = std::uint32_t(std::strtoul(STAGEFIRE_XEX_CRC32_TEXT, nullptr, 16));
    stagefire::test::WriteFileBytes(run.folder() / "assets" / "default.xex", stagefire::test::WriteXex2Header(header));
}

TEST(LauncherRealGame, AGameWhoseWindowCannotBeMadeShowsTheErrorBanner) {
    LauncherRun run(STAGEFIRE_LAUNCHER_PROGRAM);
    LauncherRun::Setup setup;
    // The launcher hands this on to the game; no window of that width can be made.
    setup.arguments = {"--window_width=99999999", "--launcher_update_url=http://127.0.0.1:9/x"};
    setup.options_lines = {"devuvo_z_avezirod = false"};  // no shader preparation before the start
    ASSERT_TRUE(run.Start(setup));
    ASSERT_TRUE(run.WaitForLog("page: Play")) << run.Log();
    ASSERT_TRUE(run.WaitForLog("focus back")) << run.Log();
    // In place of the stand-in files the launcher's run starts with.
    PlaceRealGame(run);
    run.TapKey(XK_Return);
    ASSERT_TRUE(run.WaitForLog("the game exited (code 0x00000001)", 60s)) << run.Log();
    std::string dump;
    EXPECT_TRUE(run.DumpUntil("The game closed with an error (code 1).", dump)) << dump;
    EXPECT_EQ(run.Close(), 0);
}

}  // namespace
