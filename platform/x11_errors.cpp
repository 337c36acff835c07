#include "platform/x11_errors.h"

#include <X11/Xlib.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <set>
#include <tuple>
#include <utility>
#include <vector>

namespace platform {
namespace {

// Guards everything below; Xlib may call the handlers on any thread that uses a display.
std::mutex g_mutex;
X11ErrorHooks g_hooks;
std::vector<unsigned long> g_own_windows;
std::set<std::tuple<int, int, int>> g_foreign_kinds_logged;            // error, request, minor
std::set<std::tuple<int, int, int, unsigned long>> g_errors_logged;    // the same and the resource
constexpr std::size_t kMostRemembered = 1024;  // beyond that many distinct errors, new ones go unlogged

// The loss met on this thread: a step of its end that touches X again comes back here.
thread_local bool t_connection_lost = false;

std::string ErrorName(Display* display, int code) {
    char text[160] = {};
    XGetErrorText(display, code, text, sizeof text);
    return text[0] ? text : "error " + std::to_string(code);
}

// The core requests have their names in Xlib's error database; an extension's request is given by
// its numbers (naming it would take a request to the server, which a handler must not make).
std::string RequestName(Display* display, int request, int minor) {
    if (request < 128) {
        char text[80] = {};
        XGetErrorDatabaseText(display, "XRequest", std::to_string(request).c_str(), "", text, sizeof text);
        if (text[0]) return text;
    }
    return "request " + std::to_string(request) + "." + std::to_string(minor);
}

std::string Hex(unsigned long value) {
    char text[24];
    std::snprintf(text, sizeof text, "0x%lx", value);
    return text;
}

bool AboutAWindow(int error_code) { return error_code == BadWindow || error_code == BadDrawable; }

int OnError(Display* display, XErrorEvent* error) {
    const int code = error->error_code;
    const int request = error->request_code;
    const int minor = error->minor_code;
    const unsigned long resource = error->resourceid;
    std::string line;
    std::function<void(const std::string&)> log;
    {
        std::lock_guard lock(g_mutex);
        const bool own =
            std::find(g_own_windows.begin(), g_own_windows.end(), resource) != g_own_windows.end();
        if (AboutAWindow(code) && !own) {
            if (g_foreign_kinds_logged.size() < kMostRemembered &&
                g_foreign_kinds_logged.emplace(code, request, minor).second) {
                line = "X error ignored: " + ErrorName(display, code) + " on " + RequestName(display, request, minor) +
                       " about window " + Hex(resource) + ", which is not " + g_hooks.program +
                       "'s (the same again is not logged)";
            }
        } else if (g_errors_logged.size() < kMostRemembered &&
                   g_errors_logged.emplace(code, request, minor, resource).second) {
            line = "X error: " + ErrorName(display, code) + " on " + RequestName(display, request, minor) +
                   " (resource " + Hex(resource) + "); the request had no effect and " + g_hooks.program + " goes on";
        }
        log = g_hooks.log;
    }
    if (!line.empty() && log) log(line);
    return 0;
}

int OnConnectionLost(Display*) {
    // A step of the orderly end that still touches X comes back here: nothing orderly is left.
    if (std::exchange(t_connection_lost, true)) _exit(1);
    std::function<void()> connection_lost;
    {
        std::lock_guard lock(g_mutex);
        connection_lost = g_hooks.connection_lost;
    }
    if (connection_lost) connection_lost();
    std::exit(1);
}

}  // namespace

void InstallX11ErrorHandlers(X11ErrorHooks hooks) {
    {
        std::lock_guard lock(g_mutex);
        g_hooks = std::move(hooks);
    }
    EnsureX11ErrorHandlers();
}

void EnsureX11ErrorHandlers() {
    XSetErrorHandler(&OnError);
    XSetIOErrorHandler(&OnConnectionLost);
    // A request written after the server went (between Xlib's look at the socket and its write) would
    // raise SIGPIPE, whose default action ends the process on the spot, before the loss reaches the
    // handler above. Ignored, the write fails and the loss takes its road. A handler of the program's
    // own is left as it is (and a child that platform::ChildProcess starts gets the default back).
    struct sigaction current {};
    if (sigaction(SIGPIPE, nullptr, &current) == 0 && current.sa_handler == SIG_DFL) signal(SIGPIPE, SIG_IGN);
}

void AddOwnX11Window(unsigned long window) {
    if (window == 0) return;
    std::lock_guard lock(g_mutex);
    if (std::find(g_own_windows.begin(), g_own_windows.end(), window) == g_own_windows.end()) {
        g_own_windows.push_back(window);
    }
}

}  // namespace platform
