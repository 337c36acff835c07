// A child for the process tests: each mode shows one thing the launcher's process layer must do.
//   record FILE [ARGS...]   writes its folder, arguments and environment to FILE
//   exit N                  ends with N
//   sleep                   waits until killed
//   grandchild PIDFILE      forks a sleeper into its own group, writes its pid, waits
//   spawn-from-thread PIDFILE   starts a sleeper (killed with this process) from a thread that then
//                           ends, writes the sleeper's pid, waits
//   spawn-detached PIDFILE  starts a detached sleeper, writes its pid and ends at once
//   windows READYFILE       maps windows that are not main windows (utility, override-redirect,
//                           transient) and one never mapped, writes READYFILE, and 500 ms later
//                           maps its main window "main"; then waits
#include "platform/known_folders.h"
#include "platform/process_info.h"
#include "platform/sdl3/child_process.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

extern char** environ;

namespace {

// Written whole and renamed, so that a test polling for the file never reads half of it.
void WriteFile(const std::string& path, const std::string& text) {
    const std::string tmp = path + ".tmp";
    std::ofstream(tmp, std::ios::binary) << text;
    std::filesystem::rename(tmp, path);
}

[[noreturn]] void SleepForever() {
    for (;;) pause();
}

void Record(const std::string& path) {
    std::string text = "cwd=" + std::filesystem::current_path().string() + '\0';
    for (const std::string& argument : platform::ProcessArguments()) text += "arg=" + argument + '\0';
    for (char** entry = environ; *entry; ++entry) text += std::string("env=") + *entry + '\0';
    WriteFile(path, text);
}

platform::ChildProcess g_sleeper;  // outlives the thread that started it

Window MakeWindow(Display* display, const char* name, bool override_redirect) {
    XSetWindowAttributes attributes{};
    attributes.override_redirect = override_redirect;
    const Window window = XCreateWindow(display, DefaultRootWindow(display), 10, 10, 120, 80, 0, CopyFromParent,
                                        InputOutput, CopyFromParent, CWOverrideRedirect, &attributes);
    XStoreName(display, window, name);
    const unsigned long pid = static_cast<unsigned long>(getpid());
    XChangeProperty(display, window, XInternAtom(display, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&pid), 1);
    return window;
}

void SetWindowType(Display* display, Window window, const char* type) {
    const Atom atom = XInternAtom(display, type, False);
    XChangeProperty(display, window, XInternAtom(display, "_NET_WM_WINDOW_TYPE", False), XA_ATOM, 32,
                    PropModeReplace, reinterpret_cast<const unsigned char*>(&atom), 1);
}

int ShowWindows(const std::string& ready_file) {
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) return 1;
    const Window utility = MakeWindow(display, "utility", false);
    SetWindowType(display, utility, "_NET_WM_WINDOW_TYPE_UTILITY");
    const Window splash = MakeWindow(display, "splash", false);
    SetWindowType(display, splash, "_NET_WM_WINDOW_TYPE_SPLASH");
    const Window popup = MakeWindow(display, "override-redirect", true);
    const Window dialog = MakeWindow(display, "transient", false);
    XSetTransientForHint(display, dialog, utility);
    MakeWindow(display, "never mapped", false);
    for (const Window window : {utility, splash, popup, dialog}) XMapWindow(display, window);
    XSync(display, False);
    WriteFile(ready_file, "ready");
    usleep(500 * 1000);
    const Window main_window = MakeWindow(display, "main", false);
    SetWindowType(display, main_window, "_NET_WM_WINDOW_TYPE_NORMAL");
    XSetTransientForHint(display, main_window, DefaultRootWindow(display));  // as SDL2 marks its windows
    XMapWindow(display, main_window);
    XSync(display, False);
    SleepForever();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    const std::string mode = argv[1];
    const std::string self = platform::ExecutablePath().string();
    if (mode == "record" && argc >= 3) {
        Record(argv[2]);
        return 0;
    }
    if (mode == "exit" && argc == 3) return std::atoi(argv[2]);
    if (mode == "sleep") SleepForever();
    if (mode == "grandchild" && argc == 3) {
        const pid_t pid = fork();
        if (pid == 0) SleepForever();
        WriteFile(argv[2], std::to_string(pid));
        SleepForever();
    }
    if (mode == "spawn-from-thread" && argc == 3) {
        std::thread([&] {
            platform::ChildOptions options{.kill_with_launcher = true};
            if (g_sleeper.Start(self, {"sleep"}, {}, options)) WriteFile(argv[2], std::to_string(g_sleeper.Pid()));
        }).join();
        SleepForever();
    }
    if (mode == "spawn-detached" && argc == 3) {
        platform::ChildProcess sleeper;
        platform::ChildOptions options{.detached = true};
        if (!sleeper.Start(self, {"sleep"}, {}, options)) return 1;
        WriteFile(argv[2], std::to_string(sleeper.Pid()));
        return 0;
    }
    if (mode == "windows" && argc == 3) return ShowWindows(argv[2]);
    return 2;
}
