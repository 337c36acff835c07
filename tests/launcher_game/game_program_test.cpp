// The launcher program starting a fake game beside it, as a player does: Play by key or pad, the
// starting screen, the launcher hidden while the game's window shows, back with the banner, and a
// start that cannot happen.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <signal.h>
#include <stb_image.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "tests/support/file_lines.h"
#include "tests/support/launcher_run.h"
#include "tests/support/stfs_package_writer.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using stagefire::test::LauncherRun;

// The fake game put beside the launcher as the game's executable, with the given permission bits.
void PlaceGame(const LauncherRun& run, fs::perms perms = fs::perms::owner_all) {
    const fs::path game = run.folder() / "StagefireRecomp";
    fs::copy_file(FAKE_STAGEFIRE, game, fs::copy_options::overwrite_existing);
    fs::permissions(game, perms);
}

// The viewable state of the top-level window of that name; none when there is no such window.
std::optional<bool> WindowViewable(const std::string& title) {
    Display* display = XOpenDisplay(nullptr);
    if (!display) return std::nullopt;
    Window root = DefaultRootWindow(display);
    Window parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    std::optional<bool> viewable;
    if (XQueryTree(display, root, &root, &parent, &children, &count)) {
        for (unsigned int i = 0; i < count; ++i) {
            char* name = nullptr;
            if (!XFetchName(display, children[i], &name) || !name) continue;
            XWindowAttributes attributes{};
            if (title == name && XGetWindowAttributes(display, children[i], &attributes)) {
                viewable = viewable.value_or(false) || attributes.map_state == IsViewable;
            }
            XFree(name);
        }
    }
    if (children) XFree(children);
    XCloseDisplay(display);
    return viewable;
}

// The JSON lines of the next frame's dump.
std::vector<nlohmann::json> Dump(LauncherRun& run) {
    std::vector<nlohmann::json> lines;
    std::istringstream text(run.NextFrameFile("dump"));
    for (std::string line; std::getline(text, line);) lines.push_back(nlohmann::json::parse(line));
    return lines;
}

std::optional<nlohmann::json> FindText(const std::vector<nlohmann::json>& dump, const std::string& text) {
    for (const nlohmann::json& line : dump) {
        if (line.contains("text") && line["text"] == text) return line;
    }
    return std::nullopt;
}

bool HasText(const std::vector<nlohmann::json>& dump, const std::string& part) {
    for (const nlohmann::json& line : dump) {
        if (line.contains("text") && line["text"].get<std::string>().find(part) != std::string::npos) return true;
    }
    return false;
}

// The next frame as RGBA pixels, top row first.
struct Shot {
    std::vector<std::uint8_t> pixels;
    int width = 0;
    int height = 0;
};
Shot TakeShot(LauncherRun& run) {
    const std::string png = run.NextFrameFile("shot");
    Shot shot;
    int channels = 0;
    stbi_uc* pixels = stbi_load_from_memory(reinterpret_cast<const stbi_uc*>(png.data()), static_cast<int>(png.size()),
                                            &shot.width, &shot.height, &channels, 4);
    if (!pixels) return {};
    shot.pixels.assign(pixels, pixels + static_cast<std::size_t>(shot.width) * shot.height * 4);
    stbi_image_free(pixels);
    return shot;
}

// The number of the shot's pixels within 24 of the colour (RGB) in the rectangle.
int CountColour(const Shot& shot, int left, int top, int right, int bottom, const int (&rgb)[3]) {
    int count = 0;
    for (int y = std::max(top, 0); y < std::min(bottom, shot.height); ++y) {
        for (int x = std::max(left, 0); x < std::min(right, shot.width); ++x) {
            const std::uint8_t* p = &shot.pixels[(static_cast<std::size_t>(y) * shot.width + x) * 4];
            if (std::abs(p[0] - rgb[0]) < 24 && std::abs(p[1] - rgb[1]) < 24 && std::abs(p[2] - rgb[2]) < 24) ++count;
        }
    }
    return count;
}

// The log's lines are found in this order.
void ExpectInOrder(const std::string& log, const std::vector<std::string>& parts) {
    std::size_t at = 0;
    for (const std::string& part : parts) {
        const std::size_t found = log.find(part, at);
        ASSERT_NE(found, std::string::npos) << "\"" << part << "\" after byte " << at << "\n" << log;
        at = found + part.size();
    }
}

// A stand-in xdg-open first on PATH for this test program and the launchers it starts: it writes
// what it was asked to open into "opened.txt" beside that folder.
class OpenerOnPath : public ::testing::Environment {
public:
    void SetUp() override {
        char pattern[] = "/tmp/fake_opener_XXXXXX";
        ASSERT_TRUE(mkdtemp(pattern));
        folder_ = pattern;
        std::ofstream(folder_ / "xdg-open") << "#!/bin/sh\nprintf '%s\\n' \"$1\" > \"$1/../opened.txt\"\n";
        fs::permissions(folder_ / "xdg-open", fs::perms::owner_all);
        const char* path = std::getenv("PATH");
        setenv("PATH", (folder_.string() + ":" + (path ? path : "/usr/bin:/bin")).c_str(), 1);
    }
    void TearDown() override { fs::remove_all(folder_); }

private:
    fs::path folder_;
};
const auto* const opener = ::testing::AddGlobalTestEnvironment(new OpenerOnPath);

// The launcher started with the arguments, on its Play page with the keyboard's focus.
void StartLauncher(LauncherRun& run, const std::vector<std::string>& arguments) {
    LauncherRun::Setup setup;
    setup.arguments = arguments;
    ASSERT_TRUE(run.Start(setup));
    ASSERT_TRUE(run.WaitForLog("page: Play")) << run.Log();
    ASSERT_TRUE(run.WaitForLog("focus back")) << run.Log();
}

struct GameCase {
    const char* name;
    std::vector<std::string> fake;  // the fake game's own arguments
    const char* logged_code;
    const char* banner;  // nullptr: none
};

TEST(LauncherGame, PlayStartsTheGameHidesTheLauncherAndBringsItBack) {
    // Each game's window stays long enough to be seen after the launcher says it hides: on a loaded
    // machine that line can come a while after the window showed.
    const std::vector<GameCase> runs = {
        {"an error", {"--fake_splash_ms=1000", "--fake_window_ms=1000", "--fake_exit=3"}, "code 0x00000003",
         "The game closed with an error (code 3)."},
        {"a clean exit", {"--fake_window_ms=1500"}, "code 0x00000000", nullptr},
        // An end by a signal is named as such: its code alone would read as an exit code of the game's.
        {"a crash", {"--fake_window_ms=1500", "--fake_signal=SEGV"}, "code 0x0000008B",
         "The game was ended by signal 11 (SIGSEGV)."},
        {"killed", {"--fake_window_ms=1500", "--fake_signal=KILL"}, "code 0x00000089",
         "The game was ended by signal 9 (SIGKILL)."},
        // The game's own code for a start the player declined in its version box: no error, no logs.
        {"a declined start", {"--fake_window_ms=1500", "--fake_exit=2"}, "code 0x00000002",
         "The game did not start: you chose not to start a different version of its files."},
    };
    for (const GameCase& r : runs) {
        SCOPED_TRACE(r.name);
        LauncherRun run(STAGEFIRE_LAUNCHER_PROGRAM);
        PlaceGame(run);
        const fs::path record = run.folder() / "record.txt";
        std::vector<std::string> arguments = {"--fake_record=" + record.string(), "--launcher_update_url=http://127.0.0.1:9/x"};
        arguments.insert(arguments.end(), r.fake.begin(), r.fake.end());
        ASSERT_NO_FATAL_FAILURE(StartLauncher(run, arguments));
        run.TapKey(XK_Return);
        ASSERT_TRUE(run.WaitForLog("the game runs (process ", 10s)) << run.Log();
        const bool splash = r.fake.front().starts_with("--fake_splash_ms");
        if (splash) {
            // The starting screen while only the splash shows: the text centred under the spinner's
            // accent arc, and the launcher still on screen.
            const std::vector<nlohmann::json> dump = Dump(run);
            const std::optional<nlohmann::json> text = FindText(dump, "Starting the game\u2026");
            ASSERT_TRUE(text) << run.Log();
            EXPECT_EQ(run.CountInLog("the launcher hides"), 0u) << "a splash is no main window";
            EXPECT_EQ(WindowViewable("Stagefire Launcher"), true);
            const float centre = text->at("x").get<float>() + text->at("w").get<float>() / 2;
            const float top = text->at("y").get<float>();
            const int accent[3] = {0xff, 0x3d, 0x9a};
            const Shot shot = TakeShot(run);
            ASSERT_GT(shot.width, 0);
            EXPECT_GT(CountColour(shot, static_cast<int>(centre) - 60, static_cast<int>(top) - 100,
                                  static_cast<int>(centre) + 60, static_cast<int>(top), accent),
                      20)
                << "the spinner's arc above the text";
            EXPECT_NEAR(centre, shot.width / 2.0f, 1.5f) << "centred in the window";
        }
        ASSERT_TRUE(run.WaitForLog("the game's window is on screen: the launcher hides", 10s)) << run.Log();
        EXPECT_EQ(WindowViewable("fake game"), true) << "hidden only once the game's own window shows";
        for (int i = 0; i < 50 && WindowViewable("Stagefire Launcher") != false; ++i) std::this_thread::sleep_for(20ms);
        EXPECT_EQ(WindowViewable("Stagefire Launcher"), false) << "unmapped while the game shows";
        const std::string options_before = stagefire::test::FileText(run.folder() / "stagefire_options.toml");
        ASSERT_TRUE(run.WaitForLog("controllers after the game: ", 15s)) << run.Log();
        EXPECT_EQ(WindowViewable("Stagefire Launcher"), true) << "mapped again";

        const std::string log = run.Log();
        std::string passed;
        for (const std::string& argument : arguments) {
            if (!argument.starts_with("--launcher_")) passed += " " + argument;
        }
        ExpectInOrder(log, {"Play: starting " + (run.folder() / "StagefireRecomp").string() + passed + "\n",
                            "the game runs (process ", "the game's window is on screen: the launcher hides",
                            std::string("the game exited (") + r.logged_code + ") after ", "back: ",
                            "controllers after the game: none"});

        const std::vector<std::string> lines = stagefire::test::FileLines(record);
        std::vector<std::string> argv_seen;
        std::vector<std::string> descriptors;
        std::string folder;
        for (const std::string& line : lines) {
            if (line.starts_with("arg ")) argv_seen.push_back(line.substr(4));
            if (line.starts_with("fd ")) descriptors.push_back(line.substr(3));
            if (line.starts_with("cwd ")) folder = line.substr(4);
        }
        std::vector<std::string> expected_argv;
        for (const std::string& argument : arguments) {
            if (!argument.starts_with("--launcher_")) expected_argv.push_back(argument);
        }
        EXPECT_EQ(argv_seen, expected_argv);
        EXPECT_EQ(folder, run.folder().string()) << "the game runs from the launcher's folder";
        EXPECT_EQ(descriptors, (std::vector<std::string>{"0", "1", "2"})) << "nothing of the launcher's leaks";
        const std::string options_copy = stagefire::test::FileText(record.string() + ".options");
        EXPECT_EQ(options_copy, options_before) << "the game reads the options saved just before it";
        EXPECT_NE(options_copy.find("launcher_ui_maximized = false"), std::string::npos) << options_copy;

        const std::vector<nlohmann::json> dump = Dump(run);
        ASSERT_FALSE(dump.empty());
        EXPECT_EQ(dump.front()["page"], "Play");
        if (!r.banner) {
            EXPECT_FALSE(HasText(dump, "closed with an error")) << "no banner after a clean exit";
        } else {
            EXPECT_TRUE(FindText(dump, r.banner)) << r.banner;
            EXPECT_FALSE(HasText(dump, "code 13")) << "no exit code for a signal";
        }
        if (std::string_view(r.name) == "a declined start") {
            EXPECT_FALSE(HasText(dump, "error")) << "a choice of the player's is no error";
            EXPECT_FALSE(FindText(dump, "Open the logs folder")) << "the logs hold nothing to look for";
        }
        if (splash) {
            // The banner's link opens the logs folder through xdg-open on PATH.
            const std::optional<nlohmann::json> link = FindText(dump, "Open the logs folder");
            ASSERT_TRUE(link);
            const fs::path opened = run.folder() / "opened.txt";
            ASSERT_TRUE(run.ClickInWindow(static_cast<int>(link->at("x").get<float>() + link->at("w").get<float>() / 2),
                                          static_cast<int>(link->at("y").get<float>() + link->at("h").get<float>() / 2)));
            for (int i = 0; i < 150 && !fs::exists(opened); ++i) std::this_thread::sleep_for(20ms);
            EXPECT_EQ(stagefire::test::FileText(opened), (run.folder() / "logs").string() + "\n") << run.Log();
        }
        EXPECT_EQ(run.Close(), 0);
    }
}

TEST(LauncherGame, AGameThatCannotStartIsReportedAndThePlayPageStays) {
    struct Failure {
        const char* name;
        std::optional<fs::perms> game;  // none: no executable beside the launcher
        const char* box;
        bool box_before_start;  // the missing file is told before the start is logged, a failed start after
    };
    const std::vector<Failure> failures = {
        {"none beside it", std::nullopt, "Stagefire Launcher: StagefireRecomp was not found next to Stagefire Launcher.",
         true},
        {"not executable", fs::perms::owner_read | fs::perms::owner_write, "Stagefire Launcher: exec: 13", false},
    };
    for (const Failure& f : failures) {
        SCOPED_TRACE(f.name);
        LauncherRun run(STAGEFIRE_LAUNCHER_PROGRAM);
        if (f.game) PlaceGame(run, *f.game);
        ASSERT_NO_FATAL_FAILURE(StartLauncher(run, {}));
        run.TapKey(XK_Return);
        ASSERT_TRUE(run.WaitForLog("the game did not start", 10s)) << run.Log();
        EXPECT_NE(run.Stderr().find(f.box), std::string::npos) << run.Stderr();
        std::vector<std::string> order = {"Play: starting " + (run.folder() / "StagefireRecomp").string() + "\n",
                                          "the game did not start"};
        order.insert(order.begin() + (f.box_before_start ? 0 : 1), "error shown: ");
        ExpectInOrder(run.Log(), order);
        EXPECT_EQ(run.CountInLog("the game runs"), 0u);
        const std::vector<nlohmann::json> dump = Dump(run);
        ASSERT_FALSE(dump.empty());
        EXPECT_EQ(dump.front()["page"], "Play");
        EXPECT_FALSE(HasText(dump, "closed with an error")) << "no banner for a start that did not happen";
        EXPECT_FALSE(HasText(dump, "Starting the game")) << "no starting screen left over";
        EXPECT_EQ(run.Close(), 0);
    }
}

// The arguments of each run of the fake game that FAKE_STAGEFIRE_RECORD logged, one line a run, which
// holds `mode` (the run's own flag).
std::vector<std::string> RunsWith(const fs::path& record, const std::string& mode) {
    std::vector<std::string> runs;
    for (const std::string& line : stagefire::test::FileLines(record)) {
        if (line.find(mode) != std::string::npos) runs.push_back(line);
    }
    return runs;
}

TEST(LauncherGame, EveryRunOfTheGameGetsThePlayersFolders) {
    LauncherRun run(STAGEFIRE_LAUNCHER_PROGRAM);
    PlaceGame(run);
    const fs::path record = run.folder() / "runs.txt";
    const fs::path packages = run.folder() / "chosen";
    fs::create_directories(packages);
    stagefire::test::StfsPackage package;
    package.display_names = {u"New Pack"};
    package.content_size = 3000;
    const std::vector<std::uint8_t> header = stagefire::test::WriteStfsHeader(package);
    std::ofstream(packages / "new.pkg", std::ios::binary)
        .write(reinterpret_cast<const char*>(header.data()), static_cast<std::streamsize>(header.size()));
    const fs::path tools = run.folder() / "tools";
    fs::create_directories(tools);
    std::ofstream(tools / "zenity") << "#!/bin/sh\necho '" << packages.string() << "'\n";
    fs::permissions(tools / "zenity", fs::perms::owner_all);
    // A pipeline list and no stamp: Play prepares the pipelines first.
    std::ofstream(run.folder() / "51A70C3E.pipelines.list") << "list";
    const std::vector<std::string> folders = {"--game_data_root=" + (run.folder() / "assets").string(),
                                              "--user_data_root=" + (run.folder() / "elsewhere").string(),
                                              "--cache_root=" + (run.folder() / "caches").string(),
                                              "--profile_name=Player"};
    LauncherRun::Setup setup;
    setup.arguments = folders;
    setup.arguments.push_back("--fake_exit=0");
    const char* path = std::getenv("PATH");
    setup.environment = {"FAKE_STAGEFIRE_RECORD=" + record.string(), "FAKE_STAGEFIRE_INSTALL=ok",
                         "PATH=" + tools.string() + ":" + (path ? path : "/usr/bin:/bin")};
    ASSERT_TRUE(run.Start(setup));
    ASSERT_TRUE(run.WaitForLog("page: Play")) << run.Log();
    ASSERT_TRUE(run.WaitForLog("focus back")) << run.Log();
    ASSERT_TRUE(run.WaitForLog("achievements: ", 10s)) << run.Log();

    run.TapKey(XK_Return);
    ASSERT_TRUE(run.WaitForLog("the game exited (code 0x00000000)", 20s)) << run.Log();
    ASSERT_TRUE(run.WaitForLog("achievements: ", 10s, run.Log().find("the game exited"))) << run.Log();

    std::size_t from = run.Log().size();
    run.TapKey(XK_e);
    ASSERT_TRUE(run.WaitForLog("page: DLC", 10s, from)) << run.Log();
    std::string dump;
    ASSERT_TRUE(run.DumpUntil("\"item\":\"##dlc_choose\"", dump, 20s)) << dump.substr(0, 400);
    std::optional<nlohmann::json> choose;
    std::istringstream lines(dump);
    for (std::string line; std::getline(lines, line) && !choose;) {
        nlohmann::json item = nlohmann::json::parse(line);
        if (item.value("item", "") == "##dlc_choose") choose = item;
    }
    ASSERT_TRUE(choose);
    ASSERT_TRUE(run.ClickInWindow(static_cast<int>(choose->at("x").get<float>() + choose->at("w").get<float>() / 2),
                                  static_cast<int>(choose->at("y").get<float>() + choose->at("h").get<float>() / 2)));
    for (int i = 0; i < 500 && RunsWith(record, "--install_content=").empty(); ++i) std::this_thread::sleep_for(20ms);
    EXPECT_EQ(run.Close(), 0);

    // The runs that are not Play take the folders and their own flag, nothing else of the command line.
    std::string folder_text;
    for (const std::string& folder : folders) folder_text += (folder_text.empty() ? "" : " ") + folder;
    const std::vector<std::string> achievements = RunsWith(record, "--achievements_cache_only=true");
    ASSERT_GE(achievements.size(), 2u) << "at the start and after the game\n" << run.Log();
    for (const std::string& line : achievements) EXPECT_EQ(line, folder_text + " --achievements_cache_only=true");
    const std::vector<std::string> installs = RunsWith(record, "--install_content=");
    ASSERT_EQ(installs.size(), 1u) << run.Log();
    EXPECT_EQ(installs[0], folder_text + " --install_content=" + (packages / "new.pkg").string());
    // Play and the preparation before it take the whole command line.
    const std::vector<std::string> preparations = RunsWith(record, "--devuvo_z_avezirod_prepare_pipelines=");
    ASSERT_EQ(preparations.size(), 1u) << run.Log();
    EXPECT_TRUE(preparations[0].starts_with(folder_text + " --fake_exit=0 --devuvo_z_avezirod_prepare_pipelines="))
        << preparations[0];
    EXPECT_EQ(RunsWith(record, "--fake_exit=0").size(), 2u) << "the preparation and Play";
}

TEST(LauncherGame, TheStartAfterACrashSaysOnceWhereItsReportIs) {
    // The logs folder as a crashed run 30 left it, with the report of an older crash.
    LauncherRun crashed(STAGEFIRE_LAUNCHER_PROGRAM);
    const fs::path logs = crashed.folder() / "logs";
    fs::create_directories(logs);
    for (const char* name : {"launcher_010_crash.dmp", "launcher_029.log", "launcher_030.log"}) {
        std::ofstream(logs / name) << "x";
    }
    std::ofstream(logs / "launcher_030_crash.dmp") << "kind: crash\n";
    const std::string notice = "The launcher crashed last time. Its crash report: " +
                               (logs / "launcher_030_crash.dmp").string();
    ASSERT_NO_FATAL_FAILURE(StartLauncher(crashed, {}));
    EXPECT_EQ(crashed.CountInLog("the last run (030) crashed; its report: " + (logs / "launcher_030_crash.dmp").string()),
              1u)
        << crashed.Log();
    std::string dump;
    EXPECT_TRUE(crashed.DumpUntil("The launcher crashed last time.", dump)) << dump.substr(0, 600);
    EXPECT_NE(dump.find("launcher_030_crash.dmp"), std::string::npos) << dump.substr(0, 600);
    // Said once: another page and back, and it is gone.
    crashed.TapKey(XK_e);
    ASSERT_TRUE(crashed.WaitForLog("page: DLC", 10s)) << crashed.Log();
    crashed.TapKey(XK_q);
    ASSERT_TRUE(crashed.WaitForLog("page: Play", 10s, crashed.Log().find("page: DLC"))) << crashed.Log();
    EXPECT_FALSE(HasText(Dump(crashed), "The launcher crashed last time.")) << "said once";
    EXPECT_EQ(crashed.Close(), 0);
    EXPECT_TRUE(fs::exists(logs / "launcher_030_crash.dmp")) << "the report it names is there";
    EXPECT_FALSE(fs::exists(logs / "launcher_010_crash.dmp")) << "only the newest crash report outlives its run";

    // The run after a quiet one says nothing of the crash before it.
    LauncherRun after(STAGEFIRE_LAUNCHER_PROGRAM);
    fs::create_directories(after.folder() / "logs");
    for (const char* name : {"launcher_030_crash.dmp", "launcher_031.log"}) std::ofstream(after.folder() / "logs" / name) << "x";
    ASSERT_NO_FATAL_FAILURE(StartLauncher(after, {}));
    EXPECT_EQ(after.CountInLog("crashed"), 0u) << after.Log();
    EXPECT_FALSE(HasText(Dump(after), "crashed")) << "the last run did not crash";
    EXPECT_EQ(after.Close(), 0);
}

// Whether the process is gone (a zombie nobody reaps counts as gone).
bool ProcessGone(pid_t pid) {
    const std::string stat = stagefire::test::FileText("/proc/" + std::to_string(pid) + "/stat");
    const std::size_t paren = stat.rfind(')');
    return stat.empty() || (paren != std::string::npos && stat.substr(paren + 2, 1) == "Z");
}

// The game ends within five seconds of the launcher's end; one that does not is ended here.
void ExpectGameEndsWithTheLauncher(pid_t game) {
    bool gone = false;
    for (int i = 0; i < 250 && !gone; ++i) {
        gone = ProcessGone(game);
        if (!gone) std::this_thread::sleep_for(20ms);
    }
    EXPECT_TRUE(gone) << "the game outlived the launcher";
    if (!gone) kill(game, SIGKILL);
}

TEST(LauncherGame, TheGameEndsWithAKilledLauncher) {
    LauncherRun run(STAGEFIRE_LAUNCHER_PROGRAM);
    PlaceGame(run);
    ASSERT_NO_FATAL_FAILURE(StartLauncher(run, {"--fake_hang"}));
    run.TapKey(XK_Return);
    ASSERT_TRUE(run.WaitForLog("the game runs (process ", 10s)) << run.Log();
    const std::string log = run.Log();
    const pid_t game = std::stoi(log.substr(log.find("the game runs (process ") + 23));
    ASSERT_FALSE(ProcessGone(game));
    kill(run.Pid(), SIGKILL);
    ASSERT_TRUE(run.WaitForExit(10s));
    ExpectGameEndsWithTheLauncher(game);
}

TEST(LauncherGame, ASignalClosesTheLauncherAlsoWhileTheGameRunsAndTheGameEndsFirst) {
    struct Case {
        const char* name;
        int signal;
        std::vector<std::string> fake;
        const char* game_code;      // as the launcher logs the game's end
        const char* not_closed;     // the line of a game that did not close when asked; nullptr: none
    };
    const std::vector<Case> cases = {
        {"SIGTERM behind the game's window", SIGTERM, {"--fake_window_ms=60000"}, "code 0x00000000", nullptr},
        {"SIGINT while the game starts", SIGINT, {"--fake_splash_ms=60000"}, "code 0x00000000", nullptr},
        {"SIGHUP behind the game's window", SIGHUP, {"--fake_window_ms=60000"}, "code 0x00000000", nullptr},
        {"SIGTERM and a game that does not close", SIGTERM, {"--fake_window_ms=60000", "--fake_ignore_close"},
         "code 0x00000089", "closing: the game has not closed after 5 s: it is ended"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LauncherRun run(STAGEFIRE_LAUNCHER_PROGRAM);
        PlaceGame(run);
        ASSERT_NO_FATAL_FAILURE(StartLauncher(run, c.fake));
        run.TapKey(XK_Return);
        ASSERT_TRUE(run.WaitForLog("the game runs (process ", 10s)) << run.Log();
        const std::string started = run.Log();
        const pid_t game = std::stoi(started.substr(started.find("the game runs (process ") + 23));
        const bool splash = c.fake.front().starts_with("--fake_splash_ms");
        if (splash) {
            // The game is up and takes its close requests once its first window shows.
            for (int i = 0; i < 500 && WindowViewable("fake splash") != true; ++i) std::this_thread::sleep_for(20ms);
            ASSERT_EQ(WindowViewable("fake splash"), true);
            std::this_thread::sleep_for(300ms);
            EXPECT_EQ(run.CountInLog("the launcher hides"), 0u) << "still on the starting screen";
        } else {
            ASSERT_TRUE(run.WaitForLog("the game's window is on screen: the launcher hides", 10s)) << run.Log();
        }
        // The closing saves the options anew: the file is gone until then.
        fs::remove(run.folder() / "stagefire_options.toml");
        ASSERT_EQ(kill(run.Pid(), c.signal), 0);
        const std::optional<int> code = run.WaitForExit(30s);
        ASSERT_TRUE(code) << "the launcher did not close\n" << run.Log();
        EXPECT_EQ(*code, 0) << run.Log();
        std::vector<std::string> order = {"closing: the system asked", "] closing\n", "closing: the game is asked to close"};
        if (c.not_closed) order.push_back(c.not_closed);
        order.insert(order.end(), {std::string("the game exited (") + c.game_code + ") after ", "options saved",
                                   "closing: ImGui and OpenGL done", "] closed\n"});
        ExpectInOrder(run.Log(), order);
        EXPECT_TRUE(fs::is_regular_file(run.folder() / "stagefire_options.toml"));
        EXPECT_TRUE(ProcessGone(game)) << "the game outlived the launcher";
        if (!ProcessGone(game)) kill(game, SIGKILL);
    }
}

// An X server of the test's own, which the test can take away from under a program.
class PrivateXServer {
public:
    PrivateXServer() {
        // A server that has just ended elsewhere may still remove the socket of the number this one
        // took, or the number may be taken: then another one is started.
        for (int attempt = 0; attempt < 8 && name_.empty(); ++attempt) {
            Start();
            if (!Answers()) {
                Stop();
                name_.clear();
            }
        }
    }
    ~PrivateXServer() { Stop(); }
    const std::string& name() const { return name_; }
    // Ended as the window tests' own servers are, so that it takes its lock and socket with it: a
    // server killed outright leaves both for the next server that picks its number to trip over.
    void Stop() {
        if (pid_ <= 0) return;
        kill(pid_, SIGTERM);
        for (int i = 0; i < 250 && waitpid(pid_, nullptr, WNOHANG) == 0; ++i) std::this_thread::sleep_for(20ms);
        if (waitpid(pid_, nullptr, WNOHANG) == 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        pid_ = 0;
    }

private:
    void Start() {
        int fds[2];
        if (pipe(fds) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            close(fds[0]);
            // A number that is taken is no news: another is tried.
            const int quiet = open("/dev/null", O_WRONLY);
            if (quiet >= 0) dup2(quiet, 2);
            const std::string fd = std::to_string(fds[1]);
            // A number far above those the window tests' servers take (each the lowest one free): once
            // this server is taken away, no other test's server comes up under its name while the
            // program under test still opens connections by that name. Without repeats of held keys,
            // as those servers run.
            const std::string number = ":" + std::to_string(1000 + std::random_device{}() % 30000);
            execlp("Xvfb", "Xvfb", number.c_str(), "-displayfd", fd.c_str(), "-screen", "0", "1280x720x24", "-nolisten",
                   "tcp", "-noreset", "-r", static_cast<char*>(nullptr));
            _exit(127);
        }
        close(fds[1]);
        char text[16] = {};
        const ssize_t got = read(fds[0], text, sizeof text - 1);
        close(fds[0]);
        if (got > 0) name_ = ":" + std::to_string(std::atoi(text));
    }
    bool Answers() const {
        if (name_.empty()) return false;
        // A loaded machine may take seconds to bring a new server up.
        for (int i = 0; i < 250; ++i) {
            if (Display* display = XOpenDisplay(name_.c_str())) {
                XCloseDisplay(display);
                return true;
            }
            std::this_thread::sleep_for(20ms);
        }
        return false;
    }

    pid_t pid_ = 0;
    std::string name_;
};

TEST(LauncherGame, ALostXServerClosesTheLauncherInOrderAndEndsTheGame) {
    PrivateXServer server;
    ASSERT_FALSE(server.name().empty()) << "Xvfb did not start";
    LauncherRun run(STAGEFIRE_LAUNCHER_PROGRAM);
    PlaceGame(run);
    LauncherRun::Setup setup;
    setup.arguments = {"--fake_hang"};
    setup.environment = {"DISPLAY=" + server.name()};
    ASSERT_TRUE(run.Start(setup));
    ASSERT_TRUE(run.WaitForLog("page: Play")) << run.Log();
    ASSERT_TRUE(run.WaitForLog("focus back")) << run.Log();
    // Play with Enter on that server, the pointer over the launcher's window.
    Display* display = XOpenDisplay(server.name().c_str());
    ASSERT_NE(display, nullptr);
    XTestFakeMotionEvent(display, -1, 640, 360, 0);
    const KeyCode enter = XKeysymToKeycode(display, XK_Return);
    XTestFakeKeyEvent(display, enter, True, 0);
    XSync(display, False);
    std::this_thread::sleep_for(100ms);
    XTestFakeKeyEvent(display, enter, False, 0);
    XSync(display, False);
    XCloseDisplay(display);
    ASSERT_TRUE(run.WaitForLog("the game runs (process ", 10s)) << run.Log();
    const std::string started = run.Log();
    const pid_t game = std::stoi(started.substr(started.find("the game runs (process ") + 23));
    fs::remove(run.folder() / "stagefire_options.toml");

    server.Stop();
    const std::optional<int> code = run.WaitForExit(30s);
    ASSERT_TRUE(code) << run.Log();
    EXPECT_EQ(*code, 1) << run.Log();
    ExpectInOrder(run.Log(), {"closing: the connection to the X server was lost",
                              "closing: the process is ending (code 1)", "options saved", "the game exited (code ",
                              "] closed\n"});
    EXPECT_TRUE(fs::is_regular_file(run.folder() / "stagefire_options.toml")) << "the options are saved";
    EXPECT_EQ(run.Stderr().find("terminate called"), std::string::npos) << run.Stderr();
    EXPECT_EQ(run.CountInLog("crashed"), 0u);
    EXPECT_FALSE(fs::exists(run.folder() / "logs" / "launcher_001_crash.dmp"));
    ExpectGameEndsWithTheLauncher(game);
}

// A thread other than the launcher's own is the first to find the X connection gone (the test hook
// cuts a connection of that thread's own): the end is handed to the launcher's thread, which saves the
// options and ends the game once, and the launcher exits with 1.
TEST(LauncherGame, ALostXConnectionMetOnAnotherThreadClosesTheLauncherInOrder) {
    for (const bool playing : {false, true}) {
        SCOPED_TRACE(playing ? "while the game runs" : "idle");
        LauncherRun run(STAGEFIRE_LAUNCHER_PROGRAM);
        PlaceGame(run);
        ASSERT_NO_FATAL_FAILURE(StartLauncher(run, {"--fake_hang"}));
        std::optional<pid_t> game;
        if (playing) {
            run.TapKey(XK_Return);
            ASSERT_TRUE(run.WaitForLog("the game runs (process ", 10s)) << run.Log();
            const std::string started = run.Log();
            game = std::stoi(started.substr(started.find("the game runs (process ") + 23));
        }
        // The end saves the options anew: the file is gone until then.
        fs::remove(run.folder() / "stagefire_options.toml");
        ASSERT_TRUE(run.Send("x11 lost on a thread"));
        const std::optional<int> code = run.WaitForExit(30s);
        ASSERT_TRUE(code) << "the launcher did not close\n" << run.Log();
        EXPECT_EQ(*code, 1) << run.Log();
        std::vector<std::string> order = {"closing: the connection to the X server was lost",
                                          "asked on another thread: the launcher's own thread ends it",
                                          "closing: the process is ending (code 1)\n", "options saved"};
        if (playing) order.push_back("the game exited (code ");
        order.push_back("] closed\n");
        ExpectInOrder(run.Log(), order);
        EXPECT_EQ(run.CountInLog("options saved"), 1u) << run.Log();
        EXPECT_EQ(run.CountInLog("the game exited (code "), playing ? 1u : 0u) << run.Log();
        EXPECT_EQ(run.CountInLog("the options are not saved"), 0u) << run.Log();
        EXPECT_TRUE(fs::is_regular_file(run.folder() / "stagefire_options.toml")) << "the options are saved";
        EXPECT_EQ(run.Stderr().find("terminate called"), std::string::npos) << run.Stderr();
        EXPECT_EQ(run.CountInLog("crashed"), 0u);
        EXPECT_FALSE(fs::exists(run.folder() / "logs" / "launcher_001_crash.dmp"));
        if (game) ExpectGameEndsWithTheLauncher(*game);
    }
}

// The launcher with a virtual pad of the hook attached.
void StartWithPad(LauncherRun& run, const std::vector<std::string>& arguments) {
    ASSERT_NO_FATAL_FAILURE(StartLauncher(run, arguments));
    ASSERT_TRUE(run.Send("pad attach Pad 045E:02EA gamepad"));
    ASSERT_TRUE(run.WaitForLog("controller connected: ", 10s)) << run.Log();
}

void PressPadButton(LauncherRun& run, int button) { run.PressPadButton("Pad", button); }

constexpr int kSouth = 0;
constexpr int kStart = 6;

TEST(LauncherGame, WhatIsHeldOrPressedDuringTheGameDoesNothingAfterIt) {
    LauncherRun run(STAGEFIRE_LAUNCHER_PROGRAM);
    PlaceGame(run);
    ASSERT_NO_FATAL_FAILURE(StartWithPad(run, {"--fake_window_ms=1500"}));
    ASSERT_NO_FATAL_FAILURE(PressPadButton(run, kSouth));  // the focus shows on Play
    run.TapKey(XK_Return);
    ASSERT_TRUE(run.WaitForLog("the launcher hides", 10s)) << run.Log();
    run.TapKey(XK_Return);
    ASSERT_TRUE(run.Send("pad Pad button " + std::to_string(kSouth) + " down"));
    ASSERT_TRUE(run.WaitForLog("controllers after the game: 1. ", 15s)) << run.Log();
    const std::size_t back = run.Log().size();
    std::this_thread::sleep_for(600ms);
    EXPECT_EQ(run.CountInLog("Play: starting"), 1u) << "the held button starts nothing";
    ASSERT_TRUE(run.Send("pad Pad button " + std::to_string(kSouth) + " up"));
    std::this_thread::sleep_for(600ms);
    EXPECT_EQ(run.CountInLog("Play: starting"), 1u) << "nor its release, nor the key pressed during the game";
    EXPECT_EQ(run.Log().find("page: ", back), std::string::npos) << run.Log().substr(back);
    // Released, the pad drives the launcher again: the focus still shows on Play, so one press plays.
    // A second press would start a third run once this one ends.
    ASSERT_NO_FATAL_FAILURE(PressPadButton(run, kSouth));
    ASSERT_TRUE(run.WaitForLog("Play: starting", 10s, back)) << run.Log().substr(back);
    const std::size_t second_run = run.Log().find("Play: starting", back);
    // The second run ends before the launcher is closed, so that both runs are in the log.
    ASSERT_TRUE(run.WaitForLog("controllers after the game", 15s, second_run)) << run.Log().substr(back);
    EXPECT_EQ(run.CountInLog("Play: starting"), 2u) << run.Log().substr(back);
    EXPECT_EQ(run.Close(), 0) << run.Log().substr(back);
}

// A button still held on the launcher's window when the game starts (as the second press of a quick
// double click on PLAY is) keeps the pointer that window's own, so the launcher cannot hold it from the
// game's windows: a click on PLAY while the game starts then reaches the page, and starts no second game.
TEST(LauncherGame, AClickOnPlayWhileTheGameStartsStartsNoSecondGame) {
    LauncherRun run(STAGEFIRE_LAUNCHER_PROGRAM);
    PlaceGame(run);
    ASSERT_NO_FATAL_FAILURE(StartLauncher(run, {"--fake_hang"}));  // no window: the game stays starting
    const std::optional<nlohmann::json> play = FindText(Dump(run), "PLAY");
    ASSERT_TRUE(play);
    const int x = static_cast<int>(play->at("x").get<float>() + play->at("w").get<float>() / 2);
    const int y = static_cast<int>(play->at("y").get<float>() + play->at("h").get<float>() / 2);
    Display* display = XOpenDisplay(nullptr);
    ASSERT_NE(display, nullptr);
    const std::optional<std::pair<int, int>> origin = run.WindowOrigin();
    ASSERT_TRUE(origin);
    auto button = [&](unsigned int which, bool down) {
        XTestFakeButtonEvent(display, which, down, 0);
        XSync(display, False);
        std::this_thread::sleep_for(60ms);
    };
    XTestFakeMotionEvent(display, -1, origin->first + x, origin->second + y, 0);
    XSync(display, False);
    std::this_thread::sleep_for(80ms);
    button(3, true);
    button(1, true);
    button(1, false);
    ASSERT_TRUE(run.WaitForLog("the game runs (process ", 10s)) << run.Log();
    ASSERT_TRUE(run.WaitForLog("the player's input could not be held", 10s)) << run.Log();
    button(1, true);
    button(1, false);
    // Two frames after the click: it has been taken, and a start it asked for made.
    Dump(run);
    Dump(run);
    button(3, false);
    XCloseDisplay(display);
    EXPECT_EQ(run.CountInLog("Play: starting"), 1u) << run.Log();
    const std::string log = run.Log();
    const pid_t game = std::stoi(log.substr(log.find("the game runs (process ") + 23));
    EXPECT_EQ(run.Close(), 0) << run.Log();
    ExpectGameEndsWithTheLauncher(game);
}

TEST(LauncherGame, StartOnAPadPlaysFromTheSettingsPage) {
    LauncherRun run(STAGEFIRE_LAUNCHER_PROGRAM);
    PlaceGame(run);
    ASSERT_NO_FATAL_FAILURE(StartWithPad(run, {"--fake_exit=0"}));
    for (int i = 0; i < 4; ++i) run.TapKey(XK_e);
    ASSERT_TRUE(run.WaitForLog("page: Settings: Video", 10s)) << run.Log();
    ASSERT_NO_FATAL_FAILURE(PressPadButton(run, kStart));
    ASSERT_TRUE(run.WaitForLog("the game exited (code 0x00000000)", 10s)) << run.Log();
    EXPECT_TRUE(run.WaitForLog("controllers after the game: 1. Pad (", 10s)) << "the pad is taken back\n" << run.Log();
    EXPECT_EQ(run.Close(), 0);
}

}  // namespace
