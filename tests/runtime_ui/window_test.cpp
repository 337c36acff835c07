// The window under the test's own Xvfb (no window manager): states, title, the X server's resize,
// unmap and WM_DELETE_WINDOW, full screen, the monitor choice, the configured size and the injected
// failure of Create.
#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <fstream>
#include <string>
#include <vector>

#include "loop_pump.h"
#include "runtime/cvar.h"
#include "runtime/log_capture_sink.h"
#include "runtime/logging.h"
#include "runtime/ui/window.h"

namespace {

using UiWindow = rex::ui::Window;
using rex::ui::SDLWindowedAppContext;
using rex::ui::WindowListener;
using rex::ui::WindowState;
namespace test = rex::ui::test;
namespace fs = std::filesystem;

// Drives real windows from two sides: each fixture test makes one through the UI context, then
// acts on it through its own methods, through a second X connection or through a signal. The
// effects arrive only while the context's loop is pumped, so a test acts, flushes its X requests
// and pumps until a condition holds. What happened is then read from three places: the window's
// getters, the snapshots a listener took during each callback, and the journal file that the
// fixture names in the environment. One plain test needs no window and checks only how the
// configured size is resolved.
struct Recorded {
    std::string event;
    WindowState state;
    std::uint32_t width;
    std::uint32_t height;
};

// Keeps every callback in order of arrival, with the window's state and size as they were inside
// the callback. Tests can therefore check transitions that are over by the time the pump returns.
class RecordingListener final : public WindowListener {
public:
    void OnOpened(UiWindow& w) override { Add("opened", w); }
    void OnClosing(UiWindow& w) override { Add("closing", w); }
    // The answer decides whether the close goes on: false leaves the window open, and neither
    // closing nor closed follows.
    bool OnCloseQuery(UiWindow& w) override {
        Add("close query", w);
        return allow_close;
    }
    void OnFullscreenChanged(UiWindow& w) override { Add("full screen changed", w); }
    void OnResized(UiWindow& w) override { Add("resized", w); }
    void OnClosed(UiWindow& w) override { Add("closed", w); }

    // Drops the snapshots so that a whole sequence can be compared with one expected list, which
    // checks the order and the absence of extra events together.
    std::vector<std::string> Names() const {
        std::vector<std::string> names;
        for (const Recorded& r : events) names.push_back(r.event);
        return names;
    }
    bool allow_close = true;
    std::vector<Recorded> events;

private:
    // Reads the window during the callback, not later. A "closing" entry holds kClosing only
    // because the state is already changed when the listener is told.
    void Add(const char* name, UiWindow& w) {
        events.push_back({name, w.state(), w.physical_width(), w.physical_height()});
    }
};

class WindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id keeps test processes that run side by side from sharing a journal.
        journal = fs::temp_directory_path() / ("ui_window_journal_" + std::to_string(getpid()));
        // A file left by an earlier process with the same id would add its lines to this test's.
        fs::remove(journal);
        // Set before the context starts, so that everything the test does from there on runs with
        // the journal named.
        setenv("REXTEST_JOURNAL", journal.c_str(), 1);
        ASSERT_TRUE(context.Initialize());
        // A connection of the test's own, apart from the game's. Requests made here reach the
        // window as another program's would, and what is read here comes from the server, not from
        // the window's own fields.
        display = XOpenDisplay(nullptr);
        ASSERT_NE(display, nullptr);
    }
    void TearDown() override {
        // TearDown also runs after a failed assertion in SetUp, when the display may never have
        // been opened.
        if (display != nullptr) XCloseDisplay(display);
        // Runs work still queued for the UI thread before the journal's variable and file are
        // taken away.
        context.ExecutePendingFunctionsFromUIThread(false);
        unsetenv("REXTEST_JOURNAL");
        fs::remove(journal);
    }
    // Opens the file anew on each call, so it sees what has been written up to then. A file that
    // does not exist gives an empty list, not a failure.
    std::vector<std::string> JournalLines(std::string_view prefix) const {
        std::ifstream in(journal);
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);) {
            if (line.starts_with(prefix)) lines.push_back(line);
        }
        return lines;
    }
    unsigned long XWindowOf(const UiWindow& window) const { return window.native_handle().window; }
    // An open window that tells `listener`; none when it cannot open.
    std::unique_ptr<UiWindow> OpenWindow(RecordingListener& listener) {
        auto window = UiWindow::Create(context, "stagefire");
        if (window == nullptr) return nullptr;
        // Added before Open, so the events of opening are recorded too; tests that want only later
        // events clear the list first.
        window->AddListener(&listener);
        if (!window->Open()) return nullptr;
        return window;
    }

    SDLWindowedAppContext context;
    Display* display = nullptr;
    fs::path journal;
};

TEST_F(WindowTest, OpensWithItsTitleAndFollowsTheXServer) {
    auto window = UiWindow::Create(context, "stagefire");
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->state(), WindowState::kClosed);
    RecordingListener listener;
    window->AddListener(&listener);
    window->SetTitle("stagefire [test]");
    ASSERT_TRUE(window->Open());
    EXPECT_EQ(window->state(), WindowState::kOpen);
    // The exact list also shows that each state was journalled once, the passing one before the
    // final one.
    EXPECT_EQ(JournalLines("ui.window.state"), (std::vector<std::string>{"ui.window.state 1", "ui.window.state 2"}));
    EXPECT_EQ(window->GetBaseDpi(), 96u);
    EXPECT_EQ(window->GetDpi(), 96u);  // Xvfb sets no Xft.dpi
    EXPECT_EQ(window->physical_width(), 1280u);
    EXPECT_EQ(window->physical_height(), 720u);

    const unsigned long x_window = XWindowOf(*window);
    ASSERT_NE(x_window, 0u);
    char* name = nullptr;
    // The title was set before the window opened; reading it back over the other connection proves
    // that it was kept and reached the server. Xlib allocates the string, hence the XFree.
    ASSERT_NE(XFetchName(display, x_window, &name), 0);
    EXPECT_STREQ(name, "stagefire [test]");
    XFree(name);

    // Without this, the last event could be one from opening, and the check on "resized" would
    // prove nothing.
    listener.events.clear();
    XResizeWindow(display, x_window, 400, 300);
    // Xlib buffers requests, and the pump below serves only the game's connection. Unflushed, the
    // resize could stay in this process until the wait gives up.
    XFlush(display);
    ASSERT_TRUE(test::PumpUntil(context, [&] { return window->physical_width() == 400; }));
    ASSERT_FALSE(listener.events.empty());
    EXPECT_EQ(listener.events.back().event, "resized");
    EXPECT_EQ(listener.events.back().width, 400u);
    EXPECT_EQ(listener.events.back().height, 300u);

    XUnmapWindow(display, x_window);
    XFlush(display);
    EXPECT_TRUE(test::PumpUntil(context, [&] { return window->state() == WindowState::kHidden; }));

    // Mapping again must bring the state back to kOpen on the same window, without another Open
    // call.
    XMapWindow(display, x_window);
    XFlush(display);
    EXPECT_TRUE(test::PumpUntil(context, [&] { return window->state() == WindowState::kOpen; }));
    // The listener is declared after the window and so is destroyed first; the window must not
    // keep a pointer to it.
    window->RemoveListener(&listener);
}

// Sends what a window manager sends for the close button, since none runs here to do it. With an
// empty event mask the server delivers the event to the client that created the window, whatever
// events that client selected.
void SendDeleteWindow(Display* display, unsigned long x_window) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = x_window;
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    // Format 32 means the data is read as longs, which is why the atom goes into data.l.
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(display, x_window, False, NoEventMask, &event);
    XFlush(display);
}

TEST_F(WindowTest, DeleteWindowAsksThenCloses) {
    RecordingListener listener;
    auto window = OpenWindow(listener);
    ASSERT_NE(window, nullptr);

    // A listener that refuses keeps the window open.
    listener.allow_close = false;
    listener.events.clear();
    SendDeleteWindow(display, XWindowOf(*window));
    // A refused close changes no state, so the wait has to be for the query itself.
    ASSERT_TRUE(test::PumpUntil(context, [&] { return !listener.events.empty(); }));
    EXPECT_EQ(listener.Names(), (std::vector<std::string>{"close query"}));
    EXPECT_EQ(window->state(), WindowState::kOpen);

    listener.allow_close = true;
    listener.events.clear();
    SendDeleteWindow(display, XWindowOf(*window));
    ASSERT_TRUE(test::PumpUntil(context, [&] { return window->state() == WindowState::kClosed; }));
    // The query is asked anew for the second request; the earlier refusal is not remembered.
    EXPECT_EQ(listener.Names(), (std::vector<std::string>{"close query", "closing", "closed"}));
    EXPECT_EQ(listener.events[1].state, WindowState::kClosing);
    EXPECT_EQ(listener.events[2].state, WindowState::kClosed);
    window->RemoveListener(&listener);
}

// SDL's wakeup from another thread can reach a window the UI thread has just destroyed; the answer
// the server sends must not end the program.
TEST_F(WindowTest, WakeupToAClosedWindowLeavesTheProgramRunning) {
    RecordingListener listener;
    auto window = OpenWindow(listener);
    ASSERT_NE(window, nullptr);
    // Read while the window is open, because the id is needed after Close.
    const unsigned long x_window = XWindowOf(*window);
    window->Close();
    window->RemoveListener(&listener);
    SendDeleteWindow(display, x_window);
    // Waits for the server's answer, so that an error about the gone window reaches Xlib's
    // process-wide handler here, inside the test, and not at some later request.
    XSync(display, False);
    EXPECT_EQ(window->state(), WindowState::kClosed);
}

// The lines of the runtime's log that contain `part`, as a sink of the game's log took them.
std::vector<std::string> CapturedLines(rex::LogCaptureSink& sink, const std::string& part) {
    // Held for the whole walk, since other threads may log meanwhile. The texts are copied out, so
    // the result stays valid after the lock is released.
    std::lock_guard lock(sink.ring_lock);
    std::vector<std::string> found;
    for (std::uint64_t i = 0; i < sink.count; ++i) {
        // Walks from the oldest kept line to the newest: with head 5 and count 3 it visits slots
        // 2, 3 and 4, and the modulo wraps the position round the ring.
        const auto& line = sink.lines[(sink.head - sink.count + i) % rex::LogCaptureSink::kCapacity];
        if (line.text.find(part) != std::string::npos) found.push_back(line.text);
    }
    return found;
}

// Requests of the game's own connection (SDL's, which the renderer draws through as well) that the
// server refuses: about a window of another program that has just gone, and about the game's own
// window once it is destroyed. Xlib's default handler would end the game over each of them.
TEST_F(WindowTest, XErrorsOnTheGamesConnectionAreLoggedAndTheGameGoesOn) {
    rex::InitLoggingEarly();
    const auto sink = std::make_shared<rex::LogCaptureSink>();
    // Added before the window opens and before any request fails, so no error line can be missed.
    rex::AddSink(sink);
    RecordingListener listener;
    auto window = OpenWindow(listener);
    ASSERT_NE(window, nullptr);
    auto* game = static_cast<Display*>(window->native_handle().display);
    ASSERT_NE(game, nullptr);
    // Gives the id of a window that existed and is gone. The server does not order requests across
    // connections, so the last XSync makes sure the destruction is done before the game's
    // connection names the id.
    const auto vanished = [this] {
        const Window gone = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 8, 8, 0, 0, 0);
        XSync(display, False);
        XDestroyWindow(display, gone);
        XSync(display, False);
        return gone;
    };
    struct Case {
        const char* name;
        const char* line;  // what the log says, once however often it comes
        std::function<void(Window)> request;
    };
    const std::vector<Case> cases = {
        {"BadWindow on X_TranslateCoords", "X error ignored: BadWindow",
         [game](Window gone) {
             int x = 0;
             int y = 0;
             Window child = 0;
             XTranslateCoordinates(game, gone, DefaultRootWindow(game), 0, 0, &x, &y, &child);
         }},
        {"BadDrawable on X_GetGeometry", "X error ignored: BadDrawable",
         [game](Window gone) {
             Window root = 0;
             int place[2] = {};
             unsigned size[4] = {};  // width, height, border, depth
             XGetGeometry(game, gone, &root, &place[0], &place[1], &size[0], &size[1], &size[2], &size[3]);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.request(vanished());
        // A second vanished window causes the same error again, yet the log must still hold one
        // line for it.
        c.request(vanished());
        XSync(game, False);
        const std::vector<std::string> lines = CapturedLines(*sink, c.line);
        // Fatal on purpose, as the next line indexes the first entry.
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_NE(lines[0].find("which is not the game's"), std::string::npos) << lines[0];
    }
    // The game's own window, gone: its error is logged with the request and the resource.
    const unsigned long own = XWindowOf(*window);
    window->Close();
    XWindowAttributes attributes{};
    // The return value is not checked because the call is meant to fail; the zeroed attributes are
    // never read.
    XGetWindowAttributes(game, own, &attributes);
    XSync(game, False);
    char resource[32];
    // An id of 0x400003 gives "(resource 0x400003)". Even sixteen hex digits need 30 bytes with
    // the terminator, so 32 suffice.
    std::snprintf(resource, sizeof resource, "(resource 0x%lx)", own);
    // This text does not match the earlier "X error ignored: BadWindow" lines, so only the error
    // about the game's own window is counted.
    const std::vector<std::string> lines = CapturedLines(*sink, "X error: BadWindow");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find(std::string("on X_GetWindowAttributes ") + resource), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find("the game goes on"), std::string::npos) << lines[0];
    window->RemoveListener(&listener);
    // Still here, and the next window opens.
    RecordingListener next_listener;
    auto next = OpenWindow(next_listener);
    ASSERT_NE(next, nullptr);
    next->RemoveListener(&next_listener);
}

TEST_F(WindowTest, SigtermClosesTheWindowAsItsCloseButtonWould) {
    RecordingListener listener;
    auto window = OpenWindow(listener);
    ASSERT_NE(window, nullptr);
    listener.events.clear();
    // Deferred so that the signal is raised from inside the running loop, on the UI thread, once
    // the pump below has started.
    context.CallInUIThreadDeferred([] { raise(SIGTERM); });
    ASSERT_TRUE(test::PumpUntil(context, [&] { return window->state() == WindowState::kClosed; }));
    EXPECT_EQ(listener.Names(), (std::vector<std::string>{"close query", "closing", "closed"}));
    window->RemoveListener(&listener);
}

TEST_F(WindowTest, FullscreenTakesTheScreensSize) {
    auto window = UiWindow::Create(context, "stagefire");
    ASSERT_NE(window, nullptr);
    // Smaller than the 1280 by 720 screen, so the width alone tells windowed from full screen.
    window->SetDesiredLogicalSize(640, 360);
    ASSERT_TRUE(window->Open());
    EXPECT_EQ(window->physical_width(), 640u);
    RecordingListener listener;
    window->AddListener(&listener);
    window->SetFullscreen(true);
    ASSERT_TRUE(test::PumpUntil(context, [&] { return window->physical_width() == 1280; }));
    EXPECT_EQ(window->physical_height(), 720u);
    EXPECT_TRUE(window->IsFullscreen());
    // Full screen is no state of its own for callers: state() stays kOpen, while the journal does
    // get a separate line, looked for below.
    EXPECT_EQ(window->state(), WindowState::kOpen);
    ASSERT_FALSE(listener.events.empty());
    // Listeners hear of the mode change before any resize that comes with it.
    EXPECT_EQ(listener.events.front().event, "full screen changed");
    const auto states = JournalLines("ui.window.state");
    EXPECT_NE(std::find(states.begin(), states.end(), "ui.window.state 3"), states.end());

    window->SetFullscreen(false);
    // Leaving full screen must restore the size asked for before Open, not keep the screen's.
    EXPECT_TRUE(test::PumpUntil(context, [&] { return window->physical_width() == 640; }));
    window->RemoveListener(&listener);
}

TEST_F(WindowTest, MonitorOutOfRangeChoosesDisplayZero) {
    auto window = UiWindow::Create(context, "stagefire");
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(window->Open());
    // The 0 and the negative value stand among numbers too high for this one-screen server, so
    // each kind is tried after another. The index is checked at once, without pumping.
    for (const std::int32_t monitor : {7, 0, -1, 1}) {
        SCOPED_TRACE(monitor);
        window->SetMonitor(monitor);
        EXPECT_EQ(window->display_index(), 0);
    }
}

TEST(WindowSize, ConfiguredLogicalSize) {
    struct Case {
        const char* width;
        const char* height;
        std::uint32_t expected_width;
        std::uint32_t expected_height;
    };
    // The size is taken only as a pair: 1920 by 0 gives 1280 by 720, not 1920 by 720, and a
    // negative width discards a good height of 600 as well.
    constexpr Case kCases[] = {
        {"0", "0", 1280, 720}, {"1920", "0", 1280, 720}, {"-5", "600", 1280, 720}, {"1600", "900", 1600, 900}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(std::string(c.width) + "x" + c.height);
        ASSERT_TRUE(rex::cvar::SetFlagByName("window_width", c.width));
        ASSERT_TRUE(rex::cvar::SetFlagByName("window_height", c.height));
        // Zero is no expected result, so an output left unwritten would fail the check.
        std::uint32_t width = 0;
        std::uint32_t height = 0;
        UiWindow::ResolveConfiguredLogicalSize(width, height);
        EXPECT_EQ(width, c.expected_width);
        EXPECT_EQ(height, c.expected_height);
    }
    // The flags belong to the whole process, so later tests would otherwise open windows at 1600
    // by 900.
    rex::cvar::SetFlagByName("window_width", "1280");
    rex::cvar::SetFlagByName("window_height", "720");
}

TEST_F(WindowTest, InjectedCreateFaultGivesNone) {
    setenv("REXTEST_FAULTS", "ui.window_create", 1);
    EXPECT_EQ(UiWindow::Create(context, "stagefire"), nullptr);
    // The second Create succeeds in the same process, which shows that the fault setting is not
    // fixed by the first call.
    unsetenv("REXTEST_FAULTS");
    EXPECT_NE(UiWindow::Create(context, "stagefire"), nullptr);
}

}  // namespace
