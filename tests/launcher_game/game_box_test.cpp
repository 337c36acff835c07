// The game's box before its window, under a real window manager: the fullscreen launcher must never
// stack above it, and a press the player made before the box was on screen must not answer it.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/sdl3/child_process.h"
#include "tests/support/launcher_run.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using stagefire::test::LauncherRun;

// A window manager of its own on the test's display, with a home of its own so that no player's
// settings change how it stacks and focuses.
class WindowManager {
public:
    bool Start() {
        char pattern[] = "/tmp/game_box_wm_XXXXXX";
        if (!mkdtemp(pattern)) return false;
        home_ = pattern;
        if (!wm_.Start("/usr/bin/env", {"HOME=" + home_.string(), "openbox", "--sm-disable"}, home_, {})) return false;
        Display* display = XOpenDisplay(nullptr);
        if (!display) return false;
        const Atom check = XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", False);
        bool runs = false;
        for (int i = 0; i < 250 && !runs && !wm_.Wait(0); ++i) {
            Atom type = 0;
            int format = 0;
            unsigned long count = 0, after = 0;
            unsigned char* data = nullptr;
            runs = XGetWindowProperty(display, DefaultRootWindow(display), check, 0, 1, False, AnyPropertyType, &type,
                                      &format, &count, &after, &data) == Success && count == 1;
            if (data) XFree(data);
            if (!runs) std::this_thread::sleep_for(20ms);
        }
        XCloseDisplay(display);
        return runs;
    }
    ~WindowManager() {
        if (!wm_.Wait(0)) wm_.Terminate(0);
        std::error_code ignored;
        if (!home_.empty()) fs::remove_all(home_, ignored);
    }

private:
    platform::ChildProcess wm_;
    fs::path home_;
};

// A top-level window as the X server stacks it (bottom first): the window manager's frame and the
// name of the client inside it.
struct Stacked {
    Window frame = 0;
    Window client = 0;
    std::string name;
    bool viewable = false;
};

// The first window named in the tree under `window` (the frame itself included).
std::optional<std::pair<Window, std::string>> NamedIn(Display* display, Window window) {
    char* name = nullptr;
    if (XFetchName(display, window, &name) && name) {
        std::pair<Window, std::string> found{window, name};
        XFree(name);
        return found;
    }
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    std::optional<std::pair<Window, std::string>> found;
    if (XQueryTree(display, window, &root, &parent, &children, &count)) {
        for (unsigned int i = 0; i < count && !found; ++i) found = NamedIn(display, children[i]);
    }
    if (children) XFree(children);
    return found;
}

class Screen {
public:
    Screen() : display_(XOpenDisplay(nullptr)) {
        XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });  // windows vanish while looked at
    }
    ~Screen() {
        if (display_) XCloseDisplay(display_);
    }
    Display* display() const { return display_; }

    std::vector<Stacked> Stacking() const {
        std::vector<Stacked> stacked;
        Window root = DefaultRootWindow(display_), parent = 0;
        Window* children = nullptr;
        unsigned int count = 0;
        if (!XQueryTree(display_, root, &root, &parent, &children, &count)) return stacked;
        for (unsigned int i = 0; i < count; ++i) {
            const auto named = NamedIn(display_, children[i]);
            if (!named) continue;
            XWindowAttributes frame{}, client{};
            const bool viewable = XGetWindowAttributes(display_, children[i], &frame) &&
                                  XGetWindowAttributes(display_, named->first, &client) &&
                                  frame.map_state == IsViewable && client.map_state == IsViewable;
            stacked.push_back({children[i], named->first, named->second, viewable});
        }
        if (children) XFree(children);
        return stacked;
    }
    // The viewable top-level window of that exact name.
    std::optional<Stacked> Viewable(const std::string& name) const {
        for (const Stacked& window : Stacking()) {
            if (window.name == name && window.viewable) return window;
        }
        return std::nullopt;
    }
    // Where a window's client area lies on the screen.
    std::optional<XRectangle> Rect(Window window) const {
        XWindowAttributes attributes{};
        int x = 0, y = 0;
        Window child = 0;
        if (!XGetWindowAttributes(display_, window, &attributes) ||
            !XTranslateCoordinates(display_, window, DefaultRootWindow(display_), 0, 0, &x, &y, &child)) {
            return std::nullopt;
        }
        return XRectangle{static_cast<short>(x), static_cast<short>(y), static_cast<unsigned short>(attributes.width),
                          static_cast<unsigned short>(attributes.height)};
    }
    // "" while the box is on top of every viewable launcher window (or the launcher is not on
    // screen), else what the stacking order is.
    std::string BoxCovered() const {
        const std::vector<Stacked> stacked = Stacking();
        int box = -1, launcher = -1;
        std::string order;
        for (int i = 0; i < static_cast<int>(stacked.size()); ++i) {
            if (!stacked[i].viewable) continue;
            order += " \"" + stacked[i].name + "\"";
            if (stacked[i].name == "Stagefire") box = i;
            if (stacked[i].name == "Stagefire Launcher") launcher = i;
        }
        if (box < 0) return "the box is not on screen; bottom to top:" + order;
        if (launcher > box) return "the launcher above the box; bottom to top:" + order;
        return "";
    }

    void Press(unsigned long keysym, bool down) {
        XTestFakeKeyEvent(display_, XKeysymToKeycode(display_, keysym), down, 0);
        XSync(display_, False);
    }
    void Tap(unsigned long keysym) {
        Press(keysym, true);
        std::this_thread::sleep_for(40ms);
        Press(keysym, false);
    }
    void Click(int x, int y) {
        XTestFakeMotionEvent(display_, -1, x, y, 0);
        XSync(display_, False);
        std::this_thread::sleep_for(30ms);
        XTestFakeButtonEvent(display_, 1, True, 0);
        XSync(display_, False);
        std::this_thread::sleep_for(40ms);
        XTestFakeButtonEvent(display_, 1, False, 0);
        XSync(display_, False);
    }

private:
    Display* display_;
};

bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    for (const auto end = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < end;) {
        if (done()) return true;
        std::this_thread::sleep_for(5ms);
    }
    return done();
}

// The launcher fullscreen on its Play page under the window manager, the fake game beside it asking
// its box before its window.
class GameBox : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(screen_.display(), nullptr);
        ASSERT_TRUE(wm_.Start()) << "openbox did not start (scripts/deps.sh installs it)";
    }

    // The launcher started fullscreen on its Play page, the fake game beside it.
    void StartFullscreen(LauncherRun& run) {
        fs::copy_file(FAKE_STAGEFIRE, run.folder() / "StagefireRecomp", fs::copy_options::overwrite_existing);
        LauncherRun::Setup setup;
        setup.arguments = {"--fake_box", "--fake_window_ms=400", "--launcher_update_url=http://127.0.0.1:9/x"};
        ASSERT_TRUE(run.Start(setup));
        ASSERT_TRUE(run.WaitForLog("page: Play")) << run.Log();
        ASSERT_TRUE(run.WaitForLog("focus back")) << run.Log();
        const std::size_t before = run.Log().size();
        run.TapKey(XK_F11);
        ASSERT_TRUE(run.WaitForLog("fullscreen on", 10s, before)) << run.Log();
        ASSERT_TRUE(WaitFor(
            [&] {
                const auto launcher = screen_.Viewable("Stagefire Launcher");
                const auto rect = launcher ? screen_.Rect(launcher->client) : std::nullopt;
                return rect && rect->x == 0 && rect->y == 0 &&
                       rect->width == DisplayWidth(screen_.display(), DefaultScreen(screen_.display()));
            },
            10s))
            << "the launcher covers the screen";
    }

    // Waits for the box; none when it did not come.
    std::optional<Stacked> WaitForBox() {
        std::optional<Stacked> box;
        WaitFor([&] { return (box = screen_.Viewable("Stagefire")).has_value(); }, 20s);
        return box;
    }

    // The box is answered as a player who has read it does: a click on its text gives it the
    // keyboard, Escape gives its No; the launcher comes back. The launcher holds the player's input
    // until the box has been on screen a while (a press before then is one the player made unseeing),
    // and on a slow machine that while can outlast the test's own pauses: the answer waits for its end.
    void AnswerNoAndExpectTheLauncherBack(LauncherRun& run) {
        ASSERT_TRUE(run.WaitForLog("the game's window takes the player's input")) << run.Log();
        const std::optional<Stacked> box = screen_.Viewable("Stagefire");
        ASSERT_TRUE(box);
        const std::optional<XRectangle> rect = screen_.Rect(box->client);
        ASSERT_TRUE(rect);
        screen_.Click(rect->x + 8, rect->y + 8);
        screen_.Tap(XK_Escape);
        ASSERT_TRUE(run.WaitForLog("the game exited (code 0x00000002)", 10s)) << run.Log();
        EXPECT_TRUE(WaitFor([&] { return screen_.Viewable("Stagefire Launcher").has_value(); }, 10s));
        EXPECT_EQ(run.Close(), 0);
    }

    Screen screen_;
    WindowManager wm_;
};

TEST_F(GameBox, ClicksOnTheLauncherNeverStackItAboveTheBox) {
    // A double click on PLAY, the clicks 120 to 500 ms apart as a player's are.
    for (const auto gap : {120ms, 300ms, 500ms}) {
        SCOPED_TRACE(std::to_string(gap.count()) + " ms between the clicks");
        LauncherRun run(STAGEFIRE_LAUNCHER_PROGRAM);
        ASSERT_NO_FATAL_FAILURE(StartFullscreen(run));
        std::string dump;
        ASSERT_TRUE(run.DumpUntil("\"PLAY\"", dump)) << dump;
        // The big button's centre, from its text's record (the window covers the screen).
        const std::size_t at = dump.find("\"PLAY\"");
        const std::size_t line_start = dump.rfind('\n', at) + 1;
        const std::string line = dump.substr(line_start, dump.find('\n', at) - line_start);
        auto number = [&](const std::string& key) {
            return std::stof(line.substr(line.find("\"" + key + "\":") + key.size() + 3));
        };
        const int x = static_cast<int>(number("x") + number("w") / 2);
        const int y = static_cast<int>(number("y") + number("h") / 2);

        screen_.Click(x, y);
        std::this_thread::sleep_for(gap);
        screen_.Click(x, y);
        const std::optional<Stacked> box = WaitForBox();
        ASSERT_TRUE(box) << run.Log();
        const std::optional<XRectangle> rect = screen_.Rect(box->client);
        ASSERT_TRUE(rect) << "the box is gone: the second click answered it\n" << run.Log();
        // Then one click beside the box, where the launcher was.
        screen_.Click(rect->x > 60 ? rect->x - 40 : rect->x + rect->width + 40, rect->y + rect->height / 2);
        std::this_thread::sleep_for(700ms);
        EXPECT_EQ(screen_.BoxCovered(), "");
        EXPECT_EQ(run.CountInLog("the game exited"), 0u) << "the box still waits for its answer\n" << run.Log();
        ASSERT_NO_FATAL_FAILURE(AnswerNoAndExpectTheLauncherBack(run));
    }
}

TEST_F(GameBox, TheSecondPressOfADoubleEnterDoesNotAnswerTheBox) {
    LauncherRun run(STAGEFIRE_LAUNCHER_PROGRAM);
    ASSERT_NO_FATAL_FAILURE(StartFullscreen(run));
    run.TapKey(XK_Return);
    ASSERT_TRUE(WaitForBox()) << run.Log();
    // The second press comes as the box appears, before the player could have read it.
    screen_.Tap(XK_Return);
    std::this_thread::sleep_for(1000ms);
    EXPECT_EQ(run.CountInLog("the game exited"), 0u) << "the unseen press answered the box\n" << run.Log();
    EXPECT_EQ(screen_.BoxCovered(), "");
    // A press once the box has been on screen a while is the player's answer.
    ASSERT_NO_FATAL_FAILURE(AnswerNoAndExpectTheLauncherBack(run));
}

}  // namespace
