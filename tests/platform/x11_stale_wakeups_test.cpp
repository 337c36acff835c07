// The X error handler that keeps a program running when a wakeup message reaches a window that was
// just destroyed, while every other error still reaches the handler it replaced.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xproto.h>

#include <vector>

#include "platform/x11_stale_wakeups.h"

namespace {

struct SeenError {
    int error_code;
    int request_code;
};
std::vector<SeenError> errors_seen_before;

int RecordError(Display*, XErrorEvent* error) {
    errors_seen_before.push_back({error->error_code, error->request_code});
    return 0;
}

TEST(StaleWakeups, SendEventToAGoneWindowIsDroppedAndOtherErrorsGoOn) {
    XSetErrorHandler(&RecordError);
    platform::KeepRunningOverStaleWakeups();
    platform::KeepRunningOverStaleWakeups();  // a second start must not chain the handler to itself

    Display* display = XOpenDisplay(nullptr);
    ASSERT_NE(display, nullptr);
    const Window gone = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 8, 8, 0, 0, 0);
    XDestroyWindow(display, gone);
    XSync(display, False);

    XEvent wakeup{};
    wakeup.xclient.type = ClientMessage;
    wakeup.xclient.window = gone;
    wakeup.xclient.format = 32;
    XSendEvent(display, gone, False, NoEventMask, &wakeup);
    XSync(display, False);
    EXPECT_TRUE(errors_seen_before.empty());

    XMapWindow(display, gone);
    XSync(display, False);
    ASSERT_EQ(errors_seen_before.size(), 1u);
    EXPECT_EQ(errors_seen_before[0].error_code, BadWindow);
    EXPECT_EQ(errors_seen_before[0].request_code, X_MapWindow);
    XCloseDisplay(display);
}

}  // namespace
