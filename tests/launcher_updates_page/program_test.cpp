// The launcher program updating itself as a player sees it: a newer release on a loopback service,
// the Updates page reached by key, "Update now" pressed, the download shown, and the new launcher
// (a script from the archive) started with the switch that names the old version. Shots of the page
// are kept for review, in English and German.
#include <gtest/gtest.h>

#include <X11/keysym.h>

#include <chrono>
#include <filesystem>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "install_fixture.h"
#include "loopback_server.h"
#include "tests/support/file_lines.h"
#include "tests/support/launcher_run.h"

namespace {

namespace fs = std::filesystem;
using stagefire::test::LauncherRun;

// Dumps frames until one holds `text`; that dump, or empty.
std::string DumpShowing(LauncherRun& run, const std::string& text, int tries = 200) {
    static int number = 0;
    for (int i = 0; i < tries; ++i) {
        const fs::path path = run.folder() / ("dump" + std::to_string(++number) + ".jsonl");
        if (!run.Send("dump " + path.string())) return "";
        for (int wait = 0; wait < 200 && !fs::exists(path); ++wait) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        const std::string dump = stagefire::test::FileText(path);
        if (dump.find("\"text\":\"" + text + "\"") != std::string::npos) return dump;
    }
    return "";
}

void KeepShot(LauncherRun& run, const std::string& name) {
    const fs::path kept = fs::path(STAGEFIRE_SHOTS_KEEP) / (name + ".png");
    fs::create_directories(kept.parent_path());
    const fs::path path = run.folder() / (name + ".png");
    ASSERT_TRUE(run.Send("shot " + path.string()));
    for (int i = 0; i < 200 && !fs::exists(path); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(25));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_TRUE(fs::exists(path)) << name;
    fs::copy_file(path, kept, fs::copy_options::overwrite_existing);
}

// The program with the release list of `server`, in a language, shown on its Updates page.
void OpenUpdatesPage(LauncherRun& run, const stagefire::test::LoopbackServer& server, bool check_updates,
                     const std::string& lang = "en_US.UTF-8") {
    LauncherRun::Setup setup;
    setup.lang = lang;
    setup.check_updates = check_updates;
    setup.arguments = {"--launcher_update_url=" + server.Url("/releases")};
    ASSERT_TRUE(run.Start(setup));
    ASSERT_TRUE(run.WaitForLog("focus back")) << run.Log();
    const std::size_t from = run.Log().size();
    run.TapKey(XK_q);  // from Play, the tab before wraps to Updates
    ASSERT_TRUE(run.WaitForLog("page: Updates", std::chrono::seconds(10), from)) << run.Log();
}

TEST(UpdatesProgram, UpdateNowInstallsAndStartsTheNewLauncher) {
    stagefire::test::LoopbackServer server;
    // The new launcher records how it was started, beside itself.
    stagefire::test::ServeTrickledRelease(server, "#!/bin/sh\necho \"$@\" > \"$(dirname \"$0\")/started.txt\"\n",
                                          std::chrono::milliseconds(1200));
    LauncherRun run(STAGEFIRE_LAUNCHER_PROGRAM);
    ASSERT_NO_FATAL_FAILURE(OpenUpdatesPage(run, server, true));
    ASSERT_FALSE(DumpShowing(run, "Version 0.2.0 available").empty()) << run.Log();
    ASSERT_NO_FATAL_FAILURE(KeepShot(run, "updates_newer_en"));

    run.TapKey(XK_Return);
    const std::string downloading = DumpShowing(run, "Downloading… 12.0 of 24.0 MB");
    ASSERT_FALSE(downloading.empty()) << run.Log();
    EXPECT_NE(downloading.find("\"item\":\"##update_button\""), std::string::npos);
    EXPECT_NE(downloading.find("\"enabled\":false"), std::string::npos) << "the button is deaf while downloading";
    ASSERT_NO_FATAL_FAILURE(KeepShot(run, "updates_downloading_en"));

    ASSERT_TRUE(run.WaitForLog("closing for the new version", std::chrono::seconds(30))) << run.Log();
    EXPECT_EQ(run.WaitForExit(std::chrono::seconds(20)), 0);
    const std::string started = stagefire::test::FileText(run.folder() / "started.txt");
    EXPECT_NE(started.find("--launcher_updated_from=0.1.0"), std::string::npos) << started;
    EXPECT_NE(started.find("--launcher_update_url=" + server.Url("/releases")), std::string::npos) << started;
    EXPECT_FALSE(fs::exists(run.folder() / "update"));
    EXPECT_FALSE(fs::exists(run.folder() / "StagefireLauncher.old-update")) << "a running program's backup can go at once here";
}

TEST(UpdatesProgram, ShotsBeforeACheckInEnglishAndGerman) {
    for (const auto& [lang, suffix] : {std::pair{"en_US.UTF-8", "en"}, std::pair{"de_DE.UTF-8", "de"}}) {
        SCOPED_TRACE(lang);
        stagefire::test::LoopbackServer server;
        stagefire::test::ServeTrickledRelease(server, "#!/bin/sh\n", std::chrono::milliseconds(0));
        LauncherRun run(STAGEFIRE_LAUNCHER_PROGRAM);
        ASSERT_NO_FATAL_FAILURE(OpenUpdatesPage(run, server, false, lang));
        ASSERT_FALSE(DumpShowing(run, "0.1.0").empty());
        ASSERT_NO_FATAL_FAILURE(KeepShot(run, std::string("updates_before_check_") + suffix));
        run.TapKey(XK_Return);
        ASSERT_FALSE(DumpShowing(run, suffix == std::string("en") ? "Version 0.2.0 available" : "Version 0.2.0 verfügbar").empty())
            << run.Log();
        if (suffix != std::string("en")) {
            ASSERT_NO_FATAL_FAILURE(KeepShot(run, "updates_newer_de"));
        }
        EXPECT_EQ(run.Close(), 0);
    }
}

// Every version-like text ("1.2.3") of a dump, and of a text.
std::vector<std::string> Versions(const std::string& text) {
    static const std::regex kVersion(R"(\b\d+\.\d+\.\d+\b)");
    std::vector<std::string> found;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), kVersion); it != std::sregex_iterator(); ++it) {
        found.push_back(it->str());
    }
    return found;
}

// The launcher and the game are one build: the log's first line, the footer and the Updates page
// name the build's version and no other.
TEST(UpdatesProgram, TheLogTheFooterAndTheUpdatesPageNameOneVersion) {
    const std::string version = STAGEFIRE_PROJECT_VERSION;
    stagefire::test::LoopbackServer server;
    stagefire::test::ServeTrickledRelease(server, "#!/bin/sh\n", std::chrono::milliseconds(0));
    LauncherRun run(STAGEFIRE_LAUNCHER_PROGRAM);
    ASSERT_NO_FATAL_FAILURE(OpenUpdatesPage(run, server, false));
    const std::string page = DumpShowing(run, "Version " + version);
    ASSERT_FALSE(page.empty()) << "the footer names the version";
    EXPECT_NE(page.find("\"text\":\"" + version + "\""), std::string::npos) << "the installed version's tile";
    const std::string log = run.Log();
    const std::string first_line = log.substr(0, log.find('\n'));
    EXPECT_NE(first_line.find("Stagefire Launcher " + version + ", StagefireRecomp " + version), std::string::npos)
        << first_line;
    for (const std::string& found : Versions(page)) EXPECT_EQ(found, version) << "on the Updates page";
    for (const std::string& found : Versions(first_line)) {
        // The system's own version follows "Linux".
        if (first_line.find("Linux " + found) == std::string::npos) {
            EXPECT_EQ(found, version) << first_line;
        }
    }
    EXPECT_EQ(run.Close(), 0);
}

}  // namespace
