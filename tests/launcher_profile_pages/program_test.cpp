// The profile pages in the launcher program as a player meets them: a virtual pad's View opens who's
// playing, its D-pad and A switch the profile, keys open the profile's games and a click opens
// another game's launcher, which closes this one. Read from the control hook's dumps and the store.
#include <X11/keysym.h>

#include <chrono>
#include <thread>

#include "tests/launcher_profile_pages/pages_fixture.h"
#include "tests/support/launcher_dump.h"
#include "tests/support/launcher_run.h"

namespace launcher::test {
namespace {

using namespace std::chrono_literals;
using stagefire::test::LauncherRun;

constexpr int kSouth = 0;
constexpr int kView = 4;
constexpr int kDpadRight = 14;

void PressPadButton(LauncherRun& run, int button) { run.PressPadButton("Pad", button); }

// The first dump that holds `text`, within ten seconds (the profile's games are read on a worker).
std::string DumpShowing(LauncherRun& run, const std::string& text) {
    std::string dump;
    run.DumpUntil(text, dump);
    return dump;
}

TEST(ProfilePagesProgram, APadSwitchesTheProfileAndAClickOpensAnotherLauncher) {
    LauncherRun run(STAGEFIRE_LAUNCHER_PROGRAM);
    const std::int64_t now = static_cast<std::int64_t>(std::time(nullptr));
    const ProfilesInStore store = WriteProfileStore(run.StoreRoot(), run.folder() / "games", now);
    LauncherRun::Setup setup;
    setup.profile = false;
    ASSERT_TRUE(run.Start(setup));
    ASSERT_TRUE(run.WaitForLog("focus back")) << run.Log();
    ASSERT_TRUE(run.Send("pad attach Pad 045E:02EA gamepad"));
    ASSERT_TRUE(run.WaitForLog("controller connected: ", 10s)) << run.Log();

    ASSERT_NO_FATAL_FAILURE(PressPadButton(run, kView));
    ASSERT_TRUE(run.WaitForLog("page: Profiles", 10s)) << run.Log();
    std::string dump = DumpShowing(run, "Level 3 · Yesterday");
    for (const char* text : {"\"text\":\"CURRENT PROFILE\"", "\"text\":\"SWITCH\"", "\"text\":\"Level 3 · Yesterday\"",
                             "\"text\":\"Level 2 · In use\""}) {
        EXPECT_NE(dump.find(text), std::string::npos) << text << "\n" << dump.substr(0, 600);
    }
    EXPECT_EQ(stagefire::test::ItemIds(dump, "##card").size(), 2u);
    EXPECT_EQ(stagefire::test::ItemIds(dump, "##create").size(), 1u);

    ASSERT_NO_FATAL_FAILURE(PressPadButton(run, kDpadRight));
    dump = DumpShowing(run, "USE BO'S PROFILE");
    EXPECT_NE(dump.find("\"text\":\"USE BO'S PROFILE\""), std::string::npos) << dump.substr(0, 600);
    ASSERT_NO_FATAL_FAILURE(PressPadButton(run, kSouth));
    const fs::path store_file = run.StoreRoot() / "store.toml";
    for (int i = 0; i < 500 && ReadFile(store_file).find(store.b.id) == std::string::npos; ++i) {
        std::this_thread::sleep_for(20ms);
    }
    EXPECT_NE(ReadFile(store_file).find("current = \"" + store.b.id + "\""), std::string::npos) << ReadFile(store_file);

    // A on the current card opens the profile; E shows its games.
    ASSERT_NO_FATAL_FAILURE(PressPadButton(run, kSouth));
    dump = DumpShowing(run, "\"page\":\"Profile\"");
    ASSERT_NE(dump.find("\"page\":\"Profile\""), std::string::npos) << dump.substr(0, 300);
    run.TapKey(XK_e);
    dump = DumpShowing(run, "Open its launcher");
    const std::vector<std::uint64_t> play = stagefire::test::ItemIds(dump, "##play");
    ASSERT_EQ(play.size(), 3u) << dump.substr(0, 600);
    const std::string line = stagefire::test::ItemName(dump, play[1]);
    const int x = static_cast<int>(stagefire::test::Field(line, "x") + stagefire::test::Field(line, "w") / 2);
    const int y = static_cast<int>(stagefire::test::Field(line, "y") + stagefire::test::Field(line, "h") / 2);
    ASSERT_TRUE(run.ClickInWindow(x, y));
    EXPECT_EQ(run.WaitForExit(10s), 0) << "the launcher closes\n" << run.Log();
    const fs::path started = run.folder() / "games" / "other" / "started";
    for (int i = 0; i < 500 && ReadFile(started).empty(); ++i) std::this_thread::sleep_for(20ms);
    EXPECT_EQ(ReadFile(started), (run.folder() / "games" / "other").string() + "\n");
}

}  // namespace
}  // namespace launcher::test
