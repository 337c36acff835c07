// The launcher's X error handlers on the harness's Xvfb: requests about a window that another program
// has just destroyed, errors about the launcher's own resources, and a connection that is lost.
#include "platform/x11_errors.h"

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace {

std::mutex lines_mutex;
std::vector<std::string> lines;

std::vector<std::string> TakeLines() {
    std::lock_guard lock(lines_mutex);
    return std::exchange(lines, {});
}

std::size_t CountContaining(const std::vector<std::string>& found, const std::string& part) {
    std::size_t count = 0;
    for (const std::string& line : found) count += line.find(part) != std::string::npos;
    return count;
}

std::string Hex(unsigned long value) {
    char text[24];
    std::snprintf(text, sizeof text, "0x%lx", value);
    return text;
}

class X11Errors : public testing::Test {
protected:
    void SetUp() override {
        platform::X11ErrorHooks hooks;
        hooks.program = "the launcher";
        hooks.log = [](const std::string& line) {
            std::lock_guard lock(lines_mutex);
            lines.push_back(line);
        };
        platform::InstallX11ErrorHandlers(std::move(hooks));
        display_ = XOpenDisplay(nullptr);
        ASSERT_NE(display_, nullptr) << "the x11 label runs tests under their own Xvfb";
        TakeLines();
    }
    void TearDown() override {
        if (display_) XCloseDisplay(display_);
    }

    // A window of another program (a connection of its own) that is gone by the time it is asked about.
    Window VanishedWindow() {
        Display* other = XOpenDisplay(nullptr);
        const Window window = XCreateSimpleWindow(other, DefaultRootWindow(other), 0, 0, 40, 30, 0, 0, 0);
        XMapWindow(other, window);
        XSync(other, False);
        XDestroyWindow(other, window);
        XCloseDisplay(other);
        return window;
    }

    Display* display_ = nullptr;
};

// What the launcher and SDL ask about windows of other programs, each of which may be gone by the time
// the request reaches the server.
struct Request {
    const char* name;  // as Xlib's error database names it
    const char* error;
    std::function<void(Display*, Window)> make;
};
const std::vector<Request> kWindowRequests = {
    {"X_TranslateCoords", "BadWindow",
     [](Display* d, Window w) {
         int x = 0;
         int y = 0;
         Window child = 0;
         XTranslateCoordinates(d, w, DefaultRootWindow(d), 0, 0, &x, &y, &child);
     }},
    {"X_GetWindowAttributes", "BadWindow",
     [](Display* d, Window w) {
         XWindowAttributes attributes{};
         XGetWindowAttributes(d, w, &attributes);
     }},
    {"X_GetGeometry", "BadDrawable",
     [](Display* d, Window w) {
         Window root = 0;
         int x = 0;
         int y = 0;
         unsigned int width = 0;
         unsigned int height = 0;
         unsigned int border = 0;
         unsigned int depth = 0;
         XGetGeometry(d, w, &root, &x, &y, &width, &height, &border, &depth);
     }},
    {"X_GetProperty", "BadWindow",
     [](Display* d, Window w) {
         Atom type = 0;
         int format = 0;
         unsigned long count = 0;
         unsigned long after = 0;
         unsigned char* data = nullptr;
         XGetWindowProperty(d, w, XInternAtom(d, "_NET_WM_PID", False), 0, 1, False, AnyPropertyType, &type, &format,
                            &count, &after, &data);
         if (data) XFree(data);
     }},
    {"X_QueryTree", "BadWindow",
     [](Display* d, Window w) {
         Window root = 0;
         Window parent = 0;
         Window* children = nullptr;
         unsigned int count = 0;
         if (XQueryTree(d, w, &root, &parent, &children, &count) && children) XFree(children);
     }},
    {"X_ConfigureWindow", "BadWindow", [](Display* d, Window w) { XRaiseWindow(d, w); }},
    {"X_SendEvent", "BadWindow",
     [](Display* d, Window w) {
         XEvent event{};
         event.xclient.type = ClientMessage;
         event.xclient.window = w;
         event.xclient.message_type = XInternAtom(d, "_NET_ACTIVE_WINDOW", False);
         event.xclient.format = 32;
         XSendEvent(d, w, False, NoEventMask, &event);
     }},
};

TEST_F(X11Errors, RequestsAboutAnotherProgramsVanishedWindowAreLoggedOncePerKindAndIgnored) {
    for (const Request& request : kWindowRequests) {
        SCOPED_TRACE(request.name);
        // Twice, about two different windows: one line for the kind.
        request.make(display_, VanishedWindow());
        request.make(display_, VanishedWindow());
        XSync(display_, False);
        const std::vector<std::string> found = TakeLines();
        ASSERT_EQ(found.size(), 1u) << (found.empty() ? "no line" : found.back());
        EXPECT_TRUE(found[0].starts_with(std::string("X error ignored: ") + request.error + " (")) << found[0];
        EXPECT_NE(found[0].find(std::string(" on ") + request.name + " "), std::string::npos) << found[0];
        EXPECT_NE(found[0].find("not the launcher's"), std::string::npos) << found[0];
    }
    // Still connected and answering: the errors ended nothing.
    EXPECT_GT(XDisplayWidth(display_, DefaultScreen(display_)), 0);
    EXPECT_NE(XInternAtom(display_, "WM_NAME", True), None);
}

TEST_F(X11Errors, OtherErrorsAreLoggedWithTheirRequestAndResourceOnceEach) {
    // A window of the launcher's own that is gone, and a pixmap that never was.
    const Window own = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, 40, 30, 0, 0, 0);
    platform::AddOwnX11Window(own);
    XDestroyWindow(display_, own);
    const Pixmap bogus = own + 1;
    for (int i = 0; i < 2; ++i) {
        XWindowAttributes attributes{};
        XGetWindowAttributes(display_, own, &attributes);
        XFreePixmap(display_, bogus);
    }
    XSync(display_, False);
    const std::vector<std::string> found = TakeLines();
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(CountContaining(found, "X error: BadWindow"), 1u);
    EXPECT_EQ(CountContaining(found, "on X_GetWindowAttributes (resource " + Hex(own) + ")"), 1u);
    EXPECT_EQ(CountContaining(found, "X error: BadPixmap"), 1u);
    EXPECT_EQ(CountContaining(found, "on X_FreePixmap (resource " + Hex(bogus) + ")"), 1u);
    EXPECT_EQ(CountContaining(found, "not the launcher's"), 0u) << "the launcher's own window is no other program's";
    EXPECT_GT(XDisplayWidth(display_, DefaultScreen(display_)), 0);
}

// A connection whose socket is shut: the next round trip finds the server gone. With only its writing
// end shut, the request is written into a connection that is gone, as when the server goes between
// Xlib's look at the socket and its write: that is a lost connection too, never SIGPIPE's end.
TEST(X11ErrorsLost, ALostConnectionEndsThroughTheHookOrWithOne) {
    struct Case {
        const char* name;
        bool hook_exits;  // the hook ends the process itself (with 7), else it returns
        int code;
        int shut;  // what of the socket is shut
    };
    for (const Case& c : {Case{"a hook that exits", true, 7, SHUT_RDWR}, Case{"a hook that returns", false, 1, SHUT_RDWR},
                          Case{"written after the server went", false, 1, SHUT_WR}}) {
        SCOPED_TRACE(c.name);
        int pipe_fds[2];
        ASSERT_EQ(pipe(pipe_fds), 0);
        const pid_t child = fork();
        if (child == 0) {
            close(pipe_fds[0]);
            const int report = pipe_fds[1];
            const bool hook_exits = c.hook_exits;
            platform::X11ErrorHooks hooks;
            hooks.connection_lost = [report, hook_exits] {
                [[maybe_unused]] const ssize_t written = write(report, "lost", 4);
                if (hook_exits) std::exit(7);
            };
            platform::InstallX11ErrorHandlers(std::move(hooks));
            Display* display = XOpenDisplay(nullptr);
            if (!display) _exit(100);
            shutdown(ConnectionNumber(display), c.shut);
            XSync(display, False);
            _exit(101);  // the loss went unnoticed
        }
        close(pipe_fds[1]);
        char text[8] = {};
        const ssize_t got = read(pipe_fds[0], text, sizeof text - 1);
        close(pipe_fds[0]);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
        EXPECT_EQ(WEXITSTATUS(status), c.code);
        EXPECT_EQ(got, 4);
        EXPECT_STREQ(text, "lost");
    }
}

}  // namespace
