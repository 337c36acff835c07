// Window queries on the harness's Xvfb: the game's main window among tool windows, the foreground
// program's description, and activation with and without a window manager.
#include "platform/known_folders.h"
#include "platform/sdl3/child_process.h"
#include "platform/sdl3/x11_windows.h"
#include "process_test_support.h"

#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <unistd.h>

#include <string>

namespace {

using launcher_platform_test::TemporaryFolder;
using launcher_platform_test::WaitUntil;
using namespace std::chrono_literals;

// Each test talks to the X server over its own connection, and the helpers build the scene there:
// windows with a chosen class and pid, properties on the root that a window manager would normally
// publish, and the input focus. The platform queries under test then read that scene back, mostly
// over the same connection. The helpers wait for the server before they return, so a query sees
// the finished state. No window manager is expected to run; tests that need one imitate it through
// root properties and must remove these before checking behaviour without it.
class X11Windows : public testing::Test {
protected:
    void SetUp() override {
        display_ = XOpenDisplay(nullptr);
        // A fatal failure here skips the test body but still runs TearDown, which is why that
        // checks for null.
        ASSERT_NE(display_, nullptr) << "the x11 label runs tests under their own Xvfb";
        root_ = DefaultRootWindow(display_);
    }
    void TearDown() override {
        // Closing the connection also destroys the windows created over it, so tests do not
        // destroy their own.
        if (display_) XCloseDisplay(display_);
    }

    // An empty class leaves WM_CLASS unset, pid 0 leaves _NET_WM_PID unset, and parent 0 means the
    // root.
    Window MapWindow(const std::string& window_class, unsigned long pid, Window parent = 0) {
        const Window window = XCreateSimpleWindow(display_, parent ? parent : root_, 0, 0, 50, 40, 0, 0, 0);
        if (!window_class.empty()) {
            std::string name = "fixture";
            XClassHint hint{name.data(), const_cast<char*>(window_class.c_str())};
            XSetClassHint(display_, window, &hint);
        }
        if (pid != 0) SetLongProperty(window, "_NET_WM_PID", XA_CARDINAL, {pid});
        // Must come before the map request: without it no MapNotify is delivered and the loop
        // below blocks forever.
        XSelectInput(display_, window, StructureNotifyMask);
        XMapWindow(display_, window);
        XEvent event;
        // Other structure events are discarded. The wait matters because the server refuses the
        // input focus to a window that is not viewable yet.
        do {
            XWindowEvent(display_, window, StructureNotifyMask, &event);
        } while (event.type != MapNotify);
        return window;
    }

    // Values are unsigned long because Xlib takes format 32 data as an array of longs, even where
    // a long has 64 bits. An empty vector still creates the property, with zero elements, which
    // differs from its absence.
    void SetLongProperty(Window window, const char* name, Atom type, const std::vector<unsigned long>& values) {
        XChangeProperty(display_, window, XInternAtom(display_, name, False), type, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(values.data()), static_cast<int>(values.size()));
        XSync(display_, False);
    }

    void DeleteProperty(Window window, const char* name) {
        XDeleteProperty(display_, window, XInternAtom(display_, name, False));
        XSync(display_, False);
    }

    std::string NameOf(Window window) {
        char* name = nullptr;
        XFetchName(display_, window, &name);
        std::string text = name ? name : "";
        if (name) XFree(name);
        return text;
    }

    // Also takes the special values None and PointerRoot, which are not windows.
    void Focus(Window window) {
        XSetInputFocus(display_, window, RevertToNone, CurrentTime);
        XSync(display_, False);
    }

    Display* display_ = nullptr;
    Window root_ = 0;
};

TEST_F(X11Windows, MainWindowIsFoundOnlyOnceItIsMapped) {
    TemporaryFolder folder;
    const std::filesystem::path ready = folder.path() / "ready";
    platform::ChildProcess fixture;
    platform::ChildOptions options{.kill_with_launcher = true};
    ASSERT_TRUE(fixture.Start(LAUNCHER_PLATFORM_FIXTURE_CHILD, {"windows", ready.string()}, {}, options));
    ASSERT_TRUE(WaitUntil([&] { return std::filesystem::exists(ready); }, 10s));

    // Utility, splash, override-redirect, transient and unmapped windows of the pid never count.
    EXPECT_EQ(platform::FindVisibleMainWindow(display_, fixture.Pid()), std::nullopt);
    std::optional<platform::X11Window> found;
    // The lambda keeps its last result in `found`, so the window that ended the wait is the one
    // checked below.
    ASSERT_TRUE(WaitUntil([&] { return (found = platform::FindVisibleMainWindow(display_, fixture.Pid())).has_value(); }, 10s));
    EXPECT_EQ(NameOf(*found), "main");
    EXPECT_EQ(platform::FindVisibleMainWindow(display_, fixture.Pid() + 100000), std::nullopt);

    // A window manager's client list, when published, is the list looked at.
    SetLongProperty(root_, "_NET_CLIENT_LIST", XA_WINDOW, {});
    // The main window is still mapped, so an empty result shows that an empty list is obeyed and
    // not replaced by a search of the window tree.
    EXPECT_EQ(platform::FindVisibleMainWindow(display_, fixture.Pid()), std::nullopt);
    SetLongProperty(root_, "_NET_CLIENT_LIST", XA_WINDOW, {*found});
    EXPECT_EQ(platform::FindVisibleMainWindow(display_, fixture.Pid()), found);
    DeleteProperty(root_, "_NET_CLIENT_LIST");

    fixture.Terminate(0);
    fixture.Wait(5000);
}

TEST_F(X11Windows, ForegroundDescriptionNamesTheProgramAndItsClass) {
    const std::string test_program = platform::ExecutablePath().filename().string();
    const unsigned long self = static_cast<unsigned long>(getpid());

    for (const Window nothing : {static_cast<Window>(PointerRoot), static_cast<Window>(None)}) {
        Focus(nothing);
        EXPECT_EQ(platform::ForegroundDescription(display_), "no window");
        EXPECT_EQ(platform::ForegroundWindow(display_), std::nullopt);
    }

    const Window window = MapWindow("StagefireFixture", self);
    // Has neither class nor pid of its own, so the expected description can only come from its
    // parent.
    const Window inner = MapWindow("", 0, window);
    const Window long_class = MapWindow(std::string(200, 'c'), self);
    // This pid is above 4194304, the highest limit Linux allows, so no process can have it.
    const Window unknown_program = MapWindow("Other", 0x3ffffff0);
    const Window no_pid = MapWindow("NoPid", 0);
    struct Case {
        const char* name;
        Window focus;
        std::string description;
        Window foreground;
    };
    // The class is cut at 128 bytes: 200 go in, 128 are expected. A program that cannot be
    // determined shows as "?".
    const Case cases[] = {
        {"own window", window, test_program + " (StagefireFixture)", window},
        {"a child of it", inner, test_program + " (StagefireFixture)", window},
        {"a class of 200 bytes", long_class, test_program + " (" + std::string(128, 'c') + ")", long_class},
        {"a pid with no program", unknown_program, "? (Other)", unknown_program},
        {"no pid", no_pid, "? (NoPid)", no_pid},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Focus(c.focus);
        EXPECT_EQ(platform::ForegroundDescription(display_), c.description);
        EXPECT_EQ(platform::ForegroundWindow(display_), c.foreground);
        EXPECT_TRUE(platform::IsInFront(display_, c.foreground));
    }
    // The loop left the focus on the last case, `no_pid`.
    EXPECT_FALSE(platform::IsInFront(display_, window));

    // A window manager's active window wins over the input focus.
    SetLongProperty(root_, "_NET_ACTIVE_WINDOW", XA_WINDOW, {window});
    // The focus is still on `no_pid`, so this answer can only come from the property.
    EXPECT_EQ(platform::ForegroundWindow(display_), window);
    EXPECT_EQ(platform::ForegroundDescription(display_), test_program + " (StagefireFixture)");
    DeleteProperty(root_, "_NET_ACTIVE_WINDOW");
}

TEST_F(X11Windows, ActivationWithoutAWindowManagerTakesTheFocus) {
    const Window first = MapWindow("First", 0);
    const Window second = MapWindow("Second", 0);
    // Puts another window in front first, so that the final check proves a change.
    Focus(first);
    platform::RequestActivation(display_, second);
    XSync(display_, False);
    EXPECT_TRUE(platform::IsInFront(display_, second));
}

TEST_F(X11Windows, ActivationWithAWindowManagerAsksIt) {
    const Window window = MapWindow("Launcher", 0);
    // Play the window manager: announce one and take the root's redirected requests.
    const Window manager = XCreateSimpleWindow(display_, root_, 0, 0, 1, 1, 0, 0, 0);
    SetLongProperty(root_, "_NET_SUPPORTING_WM_CHECK", XA_WINDOW, {manager});
    // Window managers select this mask on the root, and activation requests are sent to clients
    // that hold it. The server grants it to one client at a time.
    XSelectInput(display_, root_, SubstructureRedirectMask);
    XSync(display_, False);

    // A second connection plays the launcher, so the request reaches the pretend manager from
    // another client. Closing it also flushes the request.
    Display* launcher = XOpenDisplay(nullptr);
    ASSERT_NE(launcher, nullptr);
    platform::RequestActivation(launcher, window);
    XCloseDisplay(launcher);

    bool asked = false;
    ASSERT_TRUE(WaitUntil([&] {
        // XPending does not block, so WaitUntil can reach its time limit; XNextEvent alone would
        // hang if no message came.
        while (XPending(display_)) {
            XEvent event;
            XNextEvent(display_, &event);
            // Once true, `asked` stays true while the remaining events are drained. The message
            // names the window to activate, not the root that received it.
            asked = asked || (event.type == ClientMessage && event.xclient.window == window &&
                              event.xclient.message_type == XInternAtom(display_, "_NET_ACTIVE_WINDOW", False));
        }
        return asked;
    }, 5s));
    XSelectInput(display_, root_, 0);
    DeleteProperty(root_, "_NET_SUPPORTING_WM_CHECK");
}

}  // namespace
