// The launcher program as a player runs it, with real X key presses and the control hook: the tabs
// in order, Back, a click on a card, a virtual pad, and what the hook writes and refuses.
#include <gtest/gtest.h>

#include <X11/keysym.h>
#include <stb_image.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/file_lines.h"
#include "loopback_server.h"
#include "tests/support/launcher_dump.h"
#include "tests/support/launcher_run.h"

namespace {

namespace fs = std::filesystem;
using stagefire::test::Dump;
using stagefire::test::Field;
using stagefire::test::ItemIds;
using stagefire::test::ItemName;
using stagefire::test::ItemLines;
using stagefire::test::Number;
using stagefire::test::LauncherRun;

// Runs the launcher as a separate process and judges it from outside, by its log, its exit code
// and the files its control hook writes. Input goes in as X keys, clicks, a signal or lines sent
// to the hook. Most steps note the log's length first and search only from there, since the same
// line may have been written earlier. Dumps give the items, texts and focus of a frame, and shots
// are decoded so that pixels can be checked at places taken from a dump. BigEndian reads four
// bytes of a shot's header, highest first, so 00 00 05 00 gives 1280; the caller makes sure they
// exist.
std::uint32_t BigEndian(const std::string& bytes, std::size_t at) {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < 4; ++i) value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
    return value;
}

TEST(LauncherProgram, TabsAndBackByKey) {
    LauncherRun run(STAGEFIRE_LAUNCHER_PROGRAM);
    ASSERT_TRUE(run.Start({}));
    // Keys sent before the window has the focus would not reach the launcher, so the first press
    // waits for this line.
    ASSERT_TRUE(run.WaitForLog("focus back")) << "the window takes the keys\n" << run.Log();
    // Six presses of E for six tabs: the last one comes round to Play, where the next step needs
    // to be.
    for (const char* page : {"page: DLC", "page: Achievements", "page: Controls", "page: Settings: Video",
                             "page: Updates", "page: Play"}) {
        // Taken before the key is pressed. A page line from earlier in the log would otherwise end
        // the wait at once.
        const std::size_t from = run.Log().size();
        run.TapKey(XK_e);
        ASSERT_TRUE(run.WaitForLog(page, std::chrono::seconds(10), from)) << page << "\n" << run.Log();
    }
    // Without the game beside it, Play tells so and the loop goes on.
    std::size_t from = run.Log().size();
    // The launcher is still on Play after the round of tabs, so Return asks for the game.
    run.TapKey(XK_Return);
    ASSERT_TRUE(run.WaitForLog("the game did not start", std::chrono::seconds(10), from)) << run.Log();
    from = run.Log().size();
    run.TapKey(XK_q);
    ASSERT_TRUE(run.WaitForLog("page: Updates", std::chrono::seconds(10), from)) << run.Log();
    from = run.Log().size();
    // Escape on Updates goes to Play, and only the second Escape, pressed there, closes the
    // program.
    run.TapKey(XK_Escape);
    ASSERT_TRUE(run.WaitForLog("page: Play", std::chrono::seconds(10), from)) << run.Log();
    from = run.Log().size();
    run.TapKey(XK_Escape);
    ASSERT_TRUE(run.WaitForLog("options saved", std::chrono::seconds(10), from)) << run.Log();
    // Back from the Play page quits: the program ends by itself, with no signal sent.
    EXPECT_EQ(run.WaitForExit(std::chrono::seconds(10)), 0);
    const std::string log = run.Log();
    // The search starts where the log ended before the last Escape, so the closing line must be an
    // answer to that key.
    EXPECT_NE(log.find("] closing\n", from), std::string::npos) << log;
    EXPECT_EQ(run.CountInLog("error shown"), 1u) << "only the missing game's box\n" << log;
}

TEST(LauncherProgram, ClosingWaitsForAnUpdateCheckThatTheServerHoldsBack) {
    stagefire::test::LoopbackServer server;
    // The answer is held until the launcher is closing, so that the close finds the check running.
    std::promise<void> answer;
    stagefire::test::CannedAnswer slow{200, {}, "[]"};
    // The hold is a shared future because the answer is copied into the route, and each copy must
    // wait for the same promise.
    slow.hold = answer.get_future().share();
    server.Route("/slow", slow);
    LauncherRun run(STAGEFIRE_LAUNCHER_PROGRAM);
    LauncherRun::Setup setup;
    // The check has to be switched on as well as pointed at the slow address, or the close would
    // find nothing to wait for.
    setup.check_updates = true;
    setup.arguments = {"--launcher_update_url=" + server.Url("/slow")};
    ASSERT_TRUE(run.Start(setup));
    ASSERT_TRUE(run.WaitForLog("page: Play")) << run.Log();
    // The signal is the request to close. It is sent only after the Play page is up, so the
    // launcher is past its start.
    ASSERT_EQ(kill(run.Pid(), SIGTERM), 0);
    // Kept in a variable and checked only after the answer is let go. An assertion here could end
    // the test while the server still holds the request.
    const bool waited = run.WaitForLog("closing: waiting for the update check");
    answer.set_value();
    EXPECT_TRUE(waited) << run.Log();
    EXPECT_EQ(run.WaitForExit(std::chrono::seconds(30)), 0);
    const std::string log = run.Log();
    const std::size_t waiting = log.find("closing: waiting for the update check");
    const std::size_t done = log.find("closing: the update check done after ");
    const std::size_t closed = log.find("] closed\n");
    // Both places must exist before they are compared, as npos is a number too and would give a
    // meaningless order.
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
    // Paths in the run's folder are absolute, which the hook demands. The refused cases below show
    // what a relative one gets.
    const fs::path dump = run.folder() / "dump.jsonl";
    const fs::path shot = run.folder() / "shot.png";
    ASSERT_TRUE(run.Send("dump " + dump.string()));
    ASSERT_TRUE(run.Send("shot " + shot.string()));
    // Waits up to 200 times 25 ms, five seconds, for both files. If one does not come, the size
    // checks below fail with the log at hand.
    for (int i = 0; i < 200 && !(fs::exists(dump) && fs::exists(shot)); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    const std::string lines = stagefire::test::FileText(dump);
    ASSERT_FALSE(lines.empty()) << run.Log();
    // Searching backwards from position 0 can match only at the very start, so this tests that the
    // dump begins with the focus.
    EXPECT_EQ(lines.rfind("{\"focused\":", 0), 0u) << lines.substr(0, 200);
    // Only the first line is searched, since the page's name belongs in the dump's opening record.
    EXPECT_NE(lines.substr(0, lines.find('\n')).find("\"page\":\"Play\""), std::string::npos);
    EXPECT_NE(lines.find("\"item\":\"##play\""), std::string::npos);
    EXPECT_NE(lines.find("\"text\":\"PLAY\""), std::string::npos);
    const std::string png = stagefire::test::FileText(shot);
    // A PNG starts with 8 signature bytes, then 8 for the first chunk's length and type, then the
    // width at 16 and the height at 20. The reads below therefore need 24 bytes.
    ASSERT_GT(png.size(), 24u);
    EXPECT_EQ(png.substr(1, 3), "PNG");
    // Only lower bounds, so the test does not depend on the exact size the window gets.
    EXPECT_GT(BigEndian(png, 16), 600u) << "the window's width";
    EXPECT_GT(BigEndian(png, 20), 400u) << "the window's height";

    struct Refused {
        std::string line;
        // Empty for a command that names no file. The check for a stray file is then skipped.
        fs::path not_written;
        const char* logged;
    };
    // The second row's path is absolute, but its folder does not exist, and it gets the same
    // message as a relative one. In the third, 5000 more characters push the line over the limit
    // of 4096 bytes.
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
    // An exit code of 0 after all the refusals shows that a bad line does not bring the launcher
    // down.
    EXPECT_EQ(run.Close(), 0);
}

// Starts the launcher on its Play page with a virtual pad of the hook attached.
void StartWithPad(LauncherRun& run, const std::string& pad, const std::string& ids) {
    // A failed assertion here leaves only this function. Callers wrap it in
    // ASSERT_NO_FATAL_FAILURE, so that their own test stops as well.
    ASSERT_TRUE(run.Start({}));
    ASSERT_TRUE(run.WaitForLog("page: Play")) << run.Log();
    ASSERT_TRUE(run.Send("pad attach " + pad + " " + ids + " gamepad"));
    // The pad has to be known before a button line names it, as the hook refuses lines for a pad
    // that is not attached.
    ASSERT_TRUE(run.WaitForLog("test control: pad " + pad + " attached", std::chrono::seconds(10))) << run.Log();
}

void PressPadButton(LauncherRun& run, const std::string& pad, int button) { run.PressPadButton(pad, button); }

TEST(LauncherProgram, AVirtualPadOfTheHookTurnsTheHintsAndCrossesToTheTabs) {
    LauncherRun run(STAGEFIRE_LAUNCHER_PROGRAM);
    ASSERT_NO_FATAL_FAILURE(StartWithPad(run, "Pad5", "054C:0CE6"));
    const auto press = [&run](int button) { PressPadButton(run, "Pad5", button); };
    std::string dump = Dump(run);
    const std::vector<std::uint64_t> play = ItemIds(dump, "##play");
    ASSERT_EQ(play.size(), 1u) << dump.substr(0, 300);
    // Read once and compared with the focus in later dumps, which works because an item keeps its
    // id from frame to frame.
    const std::vector<std::uint64_t> tabs = ItemIds(dump, "##tab");
    ASSERT_EQ(tabs.size(), 6u);
    const auto on_tab = [&tabs](std::uint64_t id) { return std::find(tabs.begin(), tabs.end(), id) != tabs.end(); };
    constexpr int kDpadUp = 11, kDpadDown = 12;
    // The first press shows the focus on the Play button; Up goes by the cards' column to the tab row.
    // On a loaded machine a press can take several frames to show: each waits for the focus to move.
    for (int i = 0; i < 6 && !on_tab(Field(dump, "focused")); ++i) {
        // The focus before the press is what the inner loop compares with. It takes up to 20 more
        // dumps until the focus differs. A press that only shows the focus moves nothing, so that
        // loop runs out and the next press follows.
        const std::uint64_t before = Field(dump, "focused");
        press(kDpadUp);
        dump = Dump(run);
        for (int frame = 0; frame < 20 && Field(dump, "focused") == before; ++frame) dump = Dump(run);
    }
    EXPECT_TRUE(on_tab(Field(dump, "focused"))) << "Up reaches the tab row, not " << ItemName(dump, Field(dump, "focused"));
    EXPECT_NE(dump.find("\"text\":\"Create\""), std::string::npos) << "the PlayStation view button's name";
    press(kDpadDown);
    dump = Dump(run);
    // The press may show only some frames later, so dumps are taken until the focus has left the
    // tabs, 20 at most.
    for (int frame = 0; frame < 20 && on_tab(Field(dump, "focused")); ++frame) dump = Dump(run);
    EXPECT_FALSE(on_tab(Field(dump, "focused"))) << "Down returns to the page";
    // The check above would also pass with the focus on nothing at all, so an item must really
    // hold it.
    EXPECT_NE(ItemName(dump, Field(dump, "focused")), "none");
    run.TapKey(XK_a);
    dump = Dump(run);
    // Waits for the pad's button name to go. The key cap is looked for only afterwards, in the
    // same dump.
    for (int frame = 0; frame < 20 && dump.find("\"text\":\"Create\"") != std::string::npos; ++frame) dump = Dump(run);
    EXPECT_EQ(dump.find("\"text\":\"Create\""), std::string::npos) << "a key turns the hints into key caps";
    EXPECT_NE(dump.find("\"text\":\"P\""), std::string::npos);

    struct Refused {
        std::string line;
        const char* logged;
    };
    // Ids without a colon, ids that are not hexadecimal, an unknown kind, a name in use, a name
    // not in use, and two lines with a number the hook does not take. The axis value 40000 lies
    // above 32767, the largest signed 16-bit number. Several rows need Pad5 to be still attached,
    // so it is detached only after the loop.
    const std::vector<Refused> refused = {
        {"pad attach Other 054C0CE6 gamepad", "needs VID:PID in hexadecimal"},
        {"pad attach Other zz:0CE6 gamepad", "needs VID:PID in hexadecimal"},
        {"pad attach Other 054C:0CE6 wheel", "needs gamepad, guitar or drumkit"},
        {"pad attach Pad5 054C:0CE6 gamepad", "is attached already"},
        {"pad Nobody button 0 down", "names no attached pad"},
        {"pad Pad5 button 21 down", "is not understood"},
        {"pad Pad5 axis 0 40000", "is not understood"},
    };
    for (const Refused& r : refused) {
        const std::size_t from = run.Log().size();
        ASSERT_TRUE(run.Send(r.line));
        EXPECT_TRUE(run.WaitForLog(r.logged, std::chrono::seconds(10), from)) << r.line << "\n" << run.Log();
    }
    ASSERT_TRUE(run.Send("pad Pad5 detach"));
    // The "Nobody" line has already put this message in the log, so the search must start after
    // it. The detach line was sent first and the hook reads its lines in order, so the button line
    // finds no pad.
    const std::size_t from = run.Log().size();
    ASSERT_TRUE(run.Send("pad Pad5 button 0 down"));
    EXPECT_TRUE(run.WaitForLog("names no attached pad", std::chrono::seconds(10), from)) << "detached";
    EXPECT_EQ(run.Close(), 0);
}

// Owns a copy of the decoded pixels, width × height × 4 bytes without padding between rows.
// RingBeside relies on that when it works out an index.
struct Picture {
    std::vector<std::uint8_t> pixels;  // RGBA, top row first
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

// The next frame as a picture.
std::optional<Picture> Shot(LauncherRun& run) {
    const std::string png = run.NextFrameFile("shot");
    int width = 0, height = 0, channels = 0;
    // The last argument asks for four channels whatever the file holds, so each pixel takes four
    // bytes. The `channels` value tells only what the file had and is not used.
    stbi_uc* pixels = stbi_load_from_memory(reinterpret_cast<const stbi_uc*>(png.data()), static_cast<int>(png.size()),
                                            &width, &height, &channels, 4);
    if (!pixels) return std::nullopt;
    // The pixels are copied into the vector, so the decoder's buffer can be freed below. Widening
    // before the multiplication keeps the size from being worked out in int.
    Picture picture{{pixels, pixels + static_cast<std::size_t>(width) * height * 4}, static_cast<std::uint32_t>(width),
                    static_cast<std::uint32_t>(height)};
    stbi_image_free(pixels);
    return picture;
}

// Whether the focus ring's left side shows beside an item: white pixels where the ring, grown by
// 5.5 and 3 thick (times the scale `s`), would cross the item's vertical middle.
bool RingBeside(const Picture& shot, const std::string& item, float s) {
    // The middle of the ring's left stroke, rounded to a pixel. An item at x = 100 gives column 95
    // at a scale of 1, and 100 - 8.25 + 0.5, so 92, at 1.5.
    const int x = static_cast<int>(Number(item, "x") - 5.5f * s + 0.5f);
    const int y = static_cast<int>(Number(item, "y") + Number(item, "h") / 2);
    // One column to either side is tried too, as rounding can shift the stroke by a pixel.
    for (int dx = -1; dx <= 1; ++dx) {
        // Columns outside the picture are passed over, so an item at the window's very edge counts
        // as having no ring and nothing is read out of bounds.
        if (x + dx < 0 || y < 0 || x + dx >= static_cast<int>(shot.width) || y >= static_cast<int>(shot.height)) continue;
        const std::uint8_t* pixel = &shot.pixels[(static_cast<std::size_t>(y) * shot.width + x + dx) * 4];
        // One nearly white pixel is enough, so the answer holds only where the page itself is dark
        // beside the item.
        if (pixel[0] > 235 && pixel[1] > 235 && pixel[2] > 235) return true;
    }
    return false;
}

TEST(LauncherProgram, AClickOnTheSettingsCardOpensTheVideoPageWithoutARing) {
    LauncherRun run(STAGEFIRE_LAUNCHER_PROGRAM);
    // A pad's press shows the ring on the focused item: the place where a ring shows is read right.
    ASSERT_NO_FATAL_FAILURE(StartWithPad(run, "Pad", "045E:02EA"));
    ASSERT_NO_FATAL_FAILURE(PressPadButton(run, "Pad", 14));
    std::string dump = Dump(run);
    // The dump and the shot come from different frames. Nothing is pressed in between, so places
    // from the one fit the other.
    std::optional<Picture> shot = Shot(run);
    ASSERT_TRUE(shot);
    const std::vector<std::string> play = ItemLines(dump, "##play");
    ASSERT_EQ(play.size(), 1u);
    // The Play button is 68 units high, so its height in pixels gives the scale: 102 pixels would
    // mean 1.5.
    const float s = Number(play[0], "h") / 68;
    const std::string focused = ItemName(dump, Field(dump, "focused"));
    ASSERT_TRUE(RingBeside(*shot, focused, s)) << "the ring beside " << focused;

    const std::vector<std::string> settings = ItemLines(dump, "##settings");
    ASSERT_EQ(settings.size(), 1u);
    const std::size_t from = run.Log().size();
    // The dump gives a corner and a size, so half the size is added to click the card's middle.
    ASSERT_TRUE(run.ClickInWindow(static_cast<int>(Number(settings[0], "x") + Number(settings[0], "w") / 2),
                                  static_cast<int>(Number(settings[0], "y") + Number(settings[0], "h") / 2)));
    ASSERT_TRUE(run.WaitForLog("page: Settings: Video", std::chrono::seconds(10), from)) << run.Log();
    dump = Dump(run);
    shot = Shot(run);
    ASSERT_TRUE(shot);
    // No tab may show a ring after a click. This means something only because the same test found
    // a ring at the start; looking in the wrong place would pass here too.
    for (const std::string& tab : ItemLines(dump, "##tab")) EXPECT_FALSE(RingBeside(*shot, tab, s)) << tab;
    EXPECT_EQ(run.Close(), 0);
}

TEST(LauncherProgram, TheHookStaysOffWithoutAFifo) {
    {
        // The inner block ends this launcher's run before the second one is made below.
        LauncherRun run(STAGEFIRE_LAUNCHER_PROGRAM);
        LauncherRun::Setup setup;
        setup.control = false;
        // The hook is pointed at an ordinary file. It must say so in the log and stay off, while
        // the launcher itself starts as usual.
        setup.control_path = (run.folder() / "regular_file").string();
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
    // No path is set this time, so the launcher is told nothing about a hook.
    setup.control = false;
    ASSERT_TRUE(run.Start(setup));
    ASSERT_TRUE(run.WaitForLog("page: Play")) << run.Log();
    EXPECT_FALSE(run.Send("shot " + (run.folder() / "never.png").string())) << "nobody reads the FIFO";
    // A shorter text than in the first half: here the hook may not write any line at all, not even
    // one saying that it is off.
    EXPECT_EQ(run.Log().find("test control"), std::string::npos);
    EXPECT_EQ(run.Close(), 0);
}

}  // namespace
