// The DLC tab of the launcher program as a player meets it: the tab reached with real keys, a folder
// chosen through the desktop's dialog (a stand-in zenity first on PATH), its package installed by the
// game program (the fake game in its place) and listed, read from the control hook's dumps.
#include <gtest/gtest.h>

#include <X11/keysym.h>

#include <chrono>
#include <cstdlib>

#include "dlc_fixture.h"
#include "support/scoped_environment.h"
#include "tests/support/launcher_dump.h"
#include "tests/support/launcher_run.h"

namespace launcher::dlc_test {
namespace {

using stagefire::test::LauncherRun;

// Each wait for a dump: the install runs the game program.
constexpr std::chrono::seconds kInstallWait{20};

TEST_F(DlcFolders, TheDlcTabInstallsAChosenFolderAndListsIt) {
    LauncherRun run(STAGEFIRE_LAUNCHER_PROGRAM);
    fs::copy_file(FAKE_STAGEFIRE, run.folder() / "StagefireRecomp", fs::copy_options::overwrite_existing);
    WriteFile(chosen_ / "new.pkg", PackageBytes(u"New Pack", 3000));
    const fs::path tools = root_ / "tools";
    const std::string script = "#!/bin/sh\necho '" + chosen_.string() + "'\n";
    WriteFile(tools / "zenity", std::vector<std::uint8_t>(script.begin(), script.end()));
    fs::permissions(tools / "zenity", fs::perms::owner_all);
    const char* path = std::getenv("PATH");
    stagefire::test::ScopedEnvironment environment(
        {}, {{"PATH", tools.string() + ":" + (path ? path : "/usr/bin:/bin")}, {"FAKE_STAGEFIRE_INSTALL", "ok"}});

    ASSERT_TRUE(run.Start({}));
    ASSERT_TRUE(run.WaitForLog("focus back")) << "the window takes the keys\n" << run.Log();
    const std::size_t from = run.Log().size();
    run.TapKey(XK_e);
    ASSERT_TRUE(run.WaitForLog("page: DLC", std::chrono::seconds(10), from)) << run.Log();
    std::string dump;
    ASSERT_TRUE(run.DumpUntil("\"item\":\"##dlc_choose\"", dump, kInstallWait)) << dump.substr(0, 400);
    const std::string choose = stagefire::test::ItemLines(dump, "##dlc_choose")[0];
    using stagefire::test::Number;
    ASSERT_TRUE(run.ClickInWindow(static_cast<int>(Number(choose, "x") + Number(choose, "w") / 2),
                                  static_cast<int>(Number(choose, "y") + Number(choose, "h") / 2)));
    ASSERT_TRUE(run.DumpUntil("\"text\":\"1 package installed\"", dump, kInstallWait)) << run.Log() << dump.substr(0, 400);
    ASSERT_TRUE(run.DumpUntil("\"text\":\"New Pack\"", dump, kInstallWait)) << "listed after the install";
    EXPECT_TRUE(fs::is_directory(DlcContentFolder(run.folder()) / "new.pkg"));
    EXPECT_EQ(run.Close(), 0);
}

}  // namespace
}  // namespace launcher::dlc_test
