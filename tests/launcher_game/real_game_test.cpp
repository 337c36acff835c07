// The launcher starting the real program beside it, whose start fails: the Play page must show the
// failure the program's exit code reports, where it would otherwise read as a game that simply ended.
#include <gtest/gtest.h>

#include <X11/keysym.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "tests/support/file_lines.h"
#include "tests/support/launcher_run.h"
#include "tests/support/program_fixture.h"
#include "tests/support/xex2_header_writer.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using stagefire::test::LauncherRun;

// The built program, its runtime and its GPU plugin beside the launcher, with the supported build of
// the game's executable in its assets folder.
// `crc_change` other than 0 makes it another build than the one the program was made from.
void PlaceRealGame(const LauncherRun& run, std::uint32_t crc_change = 0) {
    const fs::path built = STAGEFIRE_PROGRAM_DIR;
    for (const char* name : {"StagefireRecomp", "rexruntime.so", "rexgpu-xenos.so"}) {
        fs::copy_file(built / name, run.folder() / name, fs::copy_options::overwrite_existing);
    }
    stagefire::test::Xex2Header header;
    header.entry_point = 0x82160010;
    header.body_size = 256;
    header.forced_crc32 = std::uint32_t(std::strtoul(STAGEFIRE_XEX_CRC32_TEXT, nullptr, 16)) ^ crc_change;
    stagefire::test::WriteFileBytes(run.folder() / "assets" / "default.xex", stagefire::test::WriteXex2Header(header));
}

// The launcher on its Play page with the real game placed in the stand-in's stead.
void StartOnPlayWithTheRealGame(LauncherRun& run, const LauncherRun::Setup& setup, std::uint32_t crc_change = 0) {
    ASSERT_TRUE(run.Start(setup));
    ASSERT_TRUE(run.WaitForLog("page: Play")) << run.Log();
    ASSERT_TRUE(run.WaitForLog("focus back")) << run.Log();
    PlaceRealGame(run, crc_change);
}

TEST(LauncherRealGame, AGameWhoseWindowCannotBeMadeShowsTheErrorBanner) {
    LauncherRun run(STAGEFIRE_LAUNCHER_PROGRAM);
    LauncherRun::Setup setup;
    // The launcher hands this on to the game; no window of that width can be made.
    setup.arguments = {"--window_width=99999999", "--launcher_update_url=http://127.0.0.1:9/x"};
    setup.options_lines = {"devuvo_z_avezirod = false"};  // no shader preparation before the start
    ASSERT_NO_FATAL_FAILURE(StartOnPlayWithTheRealGame(run, setup));
    run.TapKey(XK_Return);
    ASSERT_TRUE(run.WaitForLog("the game exited (code 0x00000001)", 60s)) << run.Log();
    std::string dump;
    EXPECT_TRUE(run.DumpUntil("The game closed with an error (code 1).", dump)) << dump;
    EXPECT_EQ(run.Close(), 0);
}

TEST(LauncherRealGame, TheFailedRunsLogOutlivesTheAchievementRunAfterIt) {
    LauncherRun run(STAGEFIRE_LAUNCHER_PROGRAM);
    LauncherRun::Setup setup;
    setup.arguments = {"--launcher_update_url=http://127.0.0.1:9/x"};
    setup.options_lines = {"devuvo_z_avezirod = false"};
    // The game's executable cannot be loaded: the run fails after its window opened.
    setup.environment = {"REXTEST_FAULTS=runtime.load_xex"};
    ASSERT_NO_FATAL_FAILURE(StartOnPlayWithTheRealGame(run, setup));
    run.TapKey(XK_Return);
    ASSERT_TRUE(run.WaitForLog("the game exited (code 0x00000001)", 60s)) << run.Log();
    const std::size_t exited = run.Log().find("the game exited");
    // No list was written: the launcher asks the game for it right after the failed run.
    ASSERT_TRUE(run.WaitForLog("achievements: the game writes their list", 20s, exited)) << run.Log();
    ASSERT_TRUE(run.WaitForLog("achievements: the ", 60s, run.Log().find("achievements: the game writes", exited) + 1))
        << run.Log();
    for (int i = 0; i < 100 && run.Log().find("achievements: the list written", exited) == std::string::npos &&
                    run.Log().find("achievements: the game could not", exited) == std::string::npos;
         ++i) {
        std::this_thread::sleep_for(100ms);
    }
    std::string dump;
    EXPECT_TRUE(run.DumpUntil("The game closed with an error (code 1).", dump)) << dump;
    const std::string game_log = stagefire::test::FileText(run.folder() / "logs" / "stagefire.log");
    EXPECT_NE(game_log.find("Failed to load XEX"), std::string::npos) << "the log the banner sends the player to\n"
                                                                      << game_log;
    EXPECT_EQ(game_log.find("achievements_cache_only"), std::string::npos) << game_log;
    const std::string achievements_log =
        stagefire::test::FileText(run.folder() / "logs" / "stagefire_achievements.log");
    EXPECT_NE(achievements_log.find("achievements_cache_only"), std::string::npos) << achievements_log;
    EXPECT_EQ(run.Close(), 0);
}

TEST(LauncherRealGame, NoToTheVersionQuestionIsNoError) {
    LauncherRun run(STAGEFIRE_LAUNCHER_PROGRAM);
    LauncherRun::Setup setup;
    setup.arguments = {"--launcher_update_url=http://127.0.0.1:9/x"};
    setup.options_lines = {"devuvo_z_avezirod = false"};
    // The player answers No to "Start anyway?".
    setup.environment = {"REXTEST_BOX_ANSWERS=no"};
    // Another build of the game's executable than the one the program was made from.
    ASSERT_NO_FATAL_FAILURE(StartOnPlayWithTheRealGame(run, setup, 1u));
    run.TapKey(XK_Return);
    ASSERT_TRUE(run.WaitForLog("the game exited (code 0x00000002)", 60s)) << run.Log();
    std::string dump;
    EXPECT_TRUE(run.DumpUntil("The game did not start: you chose not to start a different version of its files.", dump))
        << dump;
    EXPECT_EQ(dump.find("closed with an error"), std::string::npos) << dump;
    EXPECT_EQ(run.Close(), 0);
}

}  // namespace
