// The launcher program as a player runs it, with real X key presses and the control hook: the tabs
// in order, Back, and what the hook writes and refuses.
#include <gtest/gtest.h>

#include <X11/keysym.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/file_lines.h"
#include "loopback_server.h"
#include "tests/support/launcher_run.h"

namespace {

namespace fs = std::filesystem;
using stagefire::test::LauncherRun;

std::uint32_t BigEndian(const std::string& bytes, std::size_t at) {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < 4; ++i) value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
    return value;
}

TEST(LauncherProgram, TabsAndBackByKey) {
    LauncherRun run(STAGEFIRE_LAUNCHER_PROGRAM);
    ASSERT_TRUE(run.Start({}));
    ASSERT_TRUE(run.WaitForLog("focus back")) << "the window takes the keys\n" << run.Log();
    for (const char* page : {"page: DLC", "page: Achievements", "page: Controls", "page: Settings: Video",
                             "page: Updates", "page: Play"}) {
        const std::size_t from = run.Log().size();
        run.TapKey(XK_e);
        ASSERT_TRUE(run.WaitForLog(page, std::chrono::seconds(10), from)) << page << "\n" << run.Log();
    }
    std::size_t from = run.Log().size();
    run.TapKey(XK_q);
    ASSERT_TRUE(run.WaitForLog("page: Updates", std::chrono::seconds(10), from)) << run.Log();
    from = run.Log().size();
    run.TapKey(XK_Escape);
    ASSERT_TRUE(run.WaitForLog("page: Play", std::chrono::seconds(10), from)) << run.Log();
    from = run.Log().size();
    run.TapKey(XK_Escape);
    ASSERT_TRUE(run.WaitForLog("options saved", std::chrono::seconds(10), from)) << run.Log();
    // Back from the Play page quits: the program ends by itself, with no signal sent.
    EXPECT_EQ(run.WaitForExit(std::chrono::seconds(10)), 0);
    const std::string log = run.Log();
    EXPECT_NE(log.find("] closing\n", from), std::string::npos) << log;
    EXPECT_EQ(log.find("error shown"), std::string::npos) << log;
}

TEST(LauncherProgram, ClosingWaitsForAnUpdateCheckThatTheServerHoldsBack) {
    stagefire::test::LoopbackServer server;
    stagefire::test::CannedAnswer slow{200, {}, "[]"};
    slow.piece = 1;
    slow.delay = std::chrono::milliseconds(500);
    server.Route("/slow", slow);
    LauncherRun run(STAGEFIRE_LAUNCHER_PROGRAM);
    LauncherRun::Setup setup;
    setup.check_updates = true;
    setup.arguments = {"--launcher_update_url=" + server.Url("/slow")};
    ASSERT_TRUE(run.Start(setup));
    ASSERT_TRUE(run.WaitForLog("page: Play")) << run.Log();
    EXPECT_EQ(run.Close(), 0);
    const std::string log = run.Log();
    const std::size_t waiting = log.find("closing: waiting for the update check");
    const std::size_t done = log.find("closing: the update check done after ");
    const std::size_t closed = log.find("] closed\n");
    ASSERT_NE(waiting, std::string::npos) << log;
    ASSERT_NE(done, std::string::npos) << log;
    EXPECT_LT(waiting, done);
    EXPECT_LT(done, closed);
}

TEST(LauncherProgram, TheControlHookWritesShotsAndDumpsAndRefusesTheRest) {
    LauncherRun run(STAGEFIRE_LAUNCHER_PROGRAM);
    ASSERT_TRUE(run.Start({}));
    ASSERT_TRUE(run.WaitForLog("test control: on")) << run.Log();
    ASSERT_TRUE(run.WaitForLog("page: Play")) << run.Log();
    const fs::path dump = run.folder() / "dump.jsonl";
    const fs::path shot = run.folder() / "shot.png";
    ASSERT_TRUE(run.Send("dump " + dump.string()));
    ASSERT_TRUE(run.Send("shot " + shot.string()));
    for (int i = 0; i < 200 && !(fs::exists(dump) && fs::exists(shot)); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    const std::string lines = stagefire::test::FileText(dump);
    ASSERT_FALSE(lines.empty()) << run.Log();
    EXPECT_EQ(lines.rfind("{\"focused\":", 0), 0u) << lines.substr(0, 200);
    EXPECT_NE(lines.substr(0, lines.find('\n')).find("\"page\":\"Play\""), std::string::npos);
    EXPECT_NE(lines.find("\"item\":\"##play\""), std::string::npos);
    EXPECT_NE(lines.find("\"text\":\"PLAY\""), std::string::npos);
    const std::string png = stagefire::test::FileText(shot);
    ASSERT_GT(png.size(), 24u);
    EXPECT_EQ(png.substr(1, 3), "PNG");
    EXPECT_GT(BigEndian(png, 16), 600u) << "the window's width";
    EXPECT_GT(BigEndian(png, 20), 400u) << "the window's height";

    struct Refused {
        std::string line;
        fs::path not_written;
        const char* logged;
    };
    const std::vector<Refused> refused = {
        {"dump relative.jsonl", run.folder() / "relative.jsonl", "needs an absolute path"},
        {"shot " + (run.folder() / "missing" / "a.png").string(), run.folder() / "missing" / "a.png",
         "needs an absolute path"},
        {"dump " + (run.folder() / "long.jsonl").string() + std::string(5000, 'x'), run.folder() / "long.jsonl",
         "longer than 4096 bytes"},
        {"jump around", {}, "unknown command"},
    };
    for (const Refused& r : refused) {
        const std::size_t from = run.Log().size();
        ASSERT_TRUE(run.Send(r.line));
        EXPECT_TRUE(run.WaitForLog(r.logged, std::chrono::seconds(10), from)) << r.logged << "\n" << run.Log();
        if (!r.not_written.empty()) {
            EXPECT_FALSE(fs::exists(r.not_written)) << r.not_written;
        }
    }
    EXPECT_EQ(run.Close(), 0);
}

TEST(LauncherProgram, TheHookStaysOffWithoutAFifo) {
    {
        LauncherRun run(STAGEFIRE_LAUNCHER_PROGRAM);
        LauncherRun::Setup setup;
        setup.control = false;
        setup.control_path = (fs::temp_directory_path() / "launcher_control_regular_file").string();
        std::ofstream(setup.control_path) << "not a fifo";
        ASSERT_TRUE(run.Start(setup));
        ASSERT_TRUE(run.WaitForLog("page: Play")) << run.Log();
        EXPECT_NE(run.Log().find("is no FIFO; the hook stays off"), std::string::npos) << run.Log();
        EXPECT_EQ(run.Log().find("test control: on"), std::string::npos);
        EXPECT_EQ(run.Close(), 0);
        fs::remove(setup.control_path);
    }
    // Without the variable, the FIFO in the folder is never opened: a writer finds no reader.
    LauncherRun run(STAGEFIRE_LAUNCHER_PROGRAM);
    LauncherRun::Setup setup;
    setup.control = false;
    ASSERT_TRUE(run.Start(setup));
    ASSERT_TRUE(run.WaitForLog("page: Play")) << run.Log();
    EXPECT_FALSE(run.Send("shot " + (run.folder() / "never.png").string())) << "nobody reads the FIFO";
    EXPECT_EQ(run.Log().find("test control"), std::string::npos);
    EXPECT_EQ(run.Close(), 0);
}

}  // namespace
