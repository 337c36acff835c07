// A stand-in for the game that the launcher tests start in its place. What it does is driven by its
// arguments (the ones the launcher passes on):
//   --fake_record=FILE    writes its arguments, working folder and open descriptors to FILE, and a
//                         copy of the options file beside it to FILE.options
//   --fake_splash_ms=N    shows a utility window for N ms first
//   --fake_window_ms=N    then shows a normal window for N ms
//   --fake_box            first asks Yes or No in a box with the game's buttons (No the default, as
//                         Return and Escape give it); No ends the fake with 2
//   --fake_exit=K         ends with exit code K
//   --fake_signal=SEGV    ends by that signal instead (SEGV or KILL)
//   --fake_hang           never ends by itself
//   --fake_ignore_close   does not take SIGTERM (a game that does not answer a request to close)
//   --fake_churn_ms=N     for N ms maps and destroys windows in a tight loop: the game's own (its title
//                         and _NET_WM_PID) and others, whose drags the launcher's window is told of
//                         just before they vanish
// A window shown ends the fake with 0 at once when it is asked to close (SIGTERM, as SDL takes it).
//   --devuvo_z_avezirod_prepare_pipelines=F with --fake_prepare=SCRIPT
//                         plays SCRIPT, items separated by ';': "wait N" pauses N ms, "exit K" ends
//                         with K, "hang" never ends, any other item is written to F as its line
//                         (through "F.tmp" and a rename); the end of the script ends with 0
// and, for the achievements' and content-installation modes, by its environment (fake_achievements.h,
// fake_install.h); FAKE_STAGEFIRE_RECORD, when set, gets one line of arguments per run.
#include <SDL2/SDL.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <dirent.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "fake_achievements.h"
#include "fake_install.h"

namespace {

std::string ValueOf(const std::vector<std::string>& arguments, std::string_view flag) {
    for (const std::string& argument : arguments) {
        if (argument.starts_with(flag)) return argument.substr(flag.size());
    }
    return {};
}

int NumberOf(const std::vector<std::string>& arguments, std::string_view flag) {
    const std::string value = ValueOf(arguments, flag);
    return value.empty() ? 0 : std::atoi(value.c_str());
}

// One line per item: "arg <text>", "cwd <path>", "fd <number>".
void WriteRecord(const std::filesystem::path& path, const std::vector<std::string>& arguments) {
    std::vector<int> descriptors;
    if (DIR* folder = opendir("/proc/self/fd")) {
        const int own = dirfd(folder);
        while (const dirent* entry = readdir(folder)) {
            if (entry->d_name[0] == '.') continue;
            const int fd = std::atoi(entry->d_name);
            if (fd != own) descriptors.push_back(fd);
        }
        closedir(folder);
    }
    std::ofstream record(path);
    for (const std::string& argument : arguments) record << "arg " << argument << "\n";
    record << "cwd " << std::filesystem::current_path().string() << "\n";
    for (const int fd : descriptors) record << "fd " << fd << "\n";
    std::error_code ignored;
    std::filesystem::copy_file("stagefire_options.toml", path.string() + ".options",
                               std::filesystem::copy_options::overwrite_existing, ignored);
}

// A window of the kind shown for `ms`, with its events taken so that it maps and stays responsive.
// False when it was asked to close.
bool ShowWindow(const char* title, Uint32 flags, int ms) {
    SDL_Window* window = SDL_CreateWindow(title, 40, 40, 320, 200, flags | SDL_WINDOW_SHOWN);
    if (!window) return true;
    bool quit = false;
    const Uint32 end = SDL_GetTicks() + static_cast<Uint32>(ms);
    while (!quit && SDL_GetTicks() < end) {
        SDL_Event event;
        while (SDL_PollEvent(&event)) {
            if (event.type == SDL_QUIT) quit = true;
        }
        SDL_Delay(10);
    }
    SDL_DestroyWindow(window);
    return !quit;
}

// The game's "Start anyway?" box, with the same buttons and defaults as the game's own. True for Yes.
bool AskInBox() {
    const SDL_MessageBoxButtonData buttons[] = {
        {0, 1, "Yes"}, {SDL_MESSAGEBOX_BUTTON_RETURNKEY_DEFAULT | SDL_MESSAGEBOX_BUTTON_ESCAPEKEY_DEFAULT, 2, "No"}};
    SDL_MessageBoxData data{};
    data.flags = SDL_MESSAGEBOX_WARNING;
    data.title = "Stagefire";
    data.message = "The game will most likely crash.\n\nStart anyway?";
    data.numbuttons = 2;
    data.buttons = buttons;
    int button = -1;
    return SDL_ShowMessageBox(&data, &button) == 0 && button == 1;
}

// The launcher's top-level window, 0 when there is none.
Window LauncherWindow(Display* display) {
    Window root = DefaultRootWindow(display);
    Window parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    Window found = 0;
    if (XQueryTree(display, root, &root, &parent, &children, &count)) {
        for (unsigned int i = 0; i < count && found == 0; ++i) {
            char* name = nullptr;
            if (XFetchName(display, children[i], &name) && name) {
                if (std::strcmp(name, "Stagefire Launcher") == 0) found = children[i];
                XFree(name);
            }
        }
    }
    if (children) XFree(children);
    return found;
}

// A drag from `source` entering `target` and moving over it, as a file manager starts one.
void SendDragOver(Display* display, Window target, Window source) {
    const char* const kNames[] = {"XdndEnter", "XdndPosition", "XdndTypeList", "text/uri-list"};
    Atom atoms[4];
    XInternAtoms(display, const_cast<char**>(kNames), 4, False, atoms);
    const Atom types[1] = {atoms[3]};
    XChangeProperty(display, source, atoms[2], XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(types), 1);
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = target;
    event.xclient.format = 32;
    event.xclient.message_type = atoms[0];
    event.xclient.data.l[0] = static_cast<long>(source);
    event.xclient.data.l[1] = (5L << 24) | 1;  // version 5, the types in XdndTypeList
    XSendEvent(display, target, False, NoEventMask, &event);
    event.xclient.message_type = atoms[1];
    event.xclient.data.l[1] = 0;
    event.xclient.data.l[2] = (60L << 16) | 60;
    event.xclient.data.l[3] = CurrentTime;
    XSendEvent(display, target, False, NoEventMask, &event);
}

Window MapWindow(Display* display, const char* title, bool with_pid) {
    const Window window = XCreateSimpleWindow(display, DefaultRootWindow(display), 20, 20, 160, 120, 0, 0, 0);
    XStoreName(display, window, title);
    if (with_pid) {
        const unsigned long pid = static_cast<unsigned long>(getpid());
        XChangeProperty(display, window, XInternAtom(display, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(&pid), 1);
    }
    XMapWindow(display, window);
    return window;
}

// Windows that come and go as fast as the server takes them; every tenth of the game's own stays a
// little, so that the launcher may find it and hide. Each other window starts a drag over the
// launcher and vanishes before the launcher can look at it.
void ChurnWindows(int ms) {
    Display* display = XOpenDisplay(nullptr);
    if (!display) return;
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (int round = 0; std::chrono::steady_clock::now() < end; ++round) {
        const Window game = MapWindow(display, "Stagefire", true);
        const Window other = MapWindow(display, "fake other", false);
        XSync(display, False);
        if (const Window launcher = LauncherWindow(display)) SendDragOver(display, launcher, other);
        XDestroyWindow(display, other);
        XSync(display, False);
        if (round % 10 == 0) usleep(20000);
        XDestroyWindow(display, game);
        XSync(display, False);
    }
    XCloseDisplay(display);
}

// The preparation mode's progress file, written as the game writes it.
int PlayPreparation(const std::string& progress_path, const std::string& script) {
    std::string_view rest = script;
    while (!rest.empty()) {
        const std::size_t end = rest.find(';');
        const std::string item(rest.substr(0, end));
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        if (item.starts_with("wait ")) {
            usleep(static_cast<useconds_t>(std::atoi(item.c_str() + 5)) * 1000);
        } else if (item.starts_with("exit ")) {
            return std::atoi(item.c_str() + 5);
        } else if (item == "hang") {
            for (;;) pause();
        } else {
            const std::string temporary = progress_path + ".tmp";
            std::ofstream(temporary) << item << '\n';
            std::filesystem::rename(temporary, progress_path);
        }
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    for (const std::string& argument : arguments) {
        if (argument == "--fake_ignore_close") signal(SIGTERM, SIG_IGN);
    }
    if (const char* record = std::getenv("FAKE_STAGEFIRE_RECORD"); record && *record) {
        std::string line;
        for (const std::string& argument : arguments) line += (line.empty() ? "" : " ") + argument;
        std::ofstream(record, std::ios::app) << line << '\n';
    }
    if (int exit_code = 0; RunAchievementsCacheOnly(arguments, exit_code)) return exit_code;
    if (const std::string install = ValueOf(arguments, "--install_content="); !install.empty()) {
        return stagefire::fake_game::InstallContent(std::filesystem::read_symlink("/proc/self/exe").parent_path(),
                                                    install);
    }
    if (const std::string record = ValueOf(arguments, "--fake_record="); !record.empty()) {
        WriteRecord(record, arguments);
    }
    if (const std::string progress = ValueOf(arguments, "--devuvo_z_avezirod_prepare_pipelines="); !progress.empty()) {
        return PlayPreparation(progress, ValueOf(arguments, "--fake_prepare="));
    }
    for (const std::string& argument : arguments) {
        if (argument == "--fake_box" && !AskInBox()) return 2;
    }
    const int splash_ms = NumberOf(arguments, "--fake_splash_ms=");
    const int window_ms = NumberOf(arguments, "--fake_window_ms=");
    if (splash_ms > 0 || window_ms > 0) {
        SDL_SetHint(SDL_HINT_VIDEODRIVER, "x11");
        if (SDL_Init(SDL_INIT_VIDEO) != 0) return 100;
        const bool closed = (splash_ms > 0 && !ShowWindow("fake splash", SDL_WINDOW_UTILITY, splash_ms)) ||
                            (window_ms > 0 && !ShowWindow("fake game", 0, window_ms));
        SDL_Quit();
        if (closed) return 0;
    }
    if (const int churn_ms = NumberOf(arguments, "--fake_churn_ms="); churn_ms > 0) ChurnWindows(churn_ms);
    for (const std::string& argument : arguments) {
        if (argument == "--fake_hang") {
            for (;;) pause();
        }
    }
    if (const std::string name = ValueOf(arguments, "--fake_signal="); !name.empty()) {
        const int number = name == "SEGV" ? SIGSEGV : name == "KILL" ? SIGKILL : 0;
        if (number == 0) return 101;
        const rlimit none{0, 0};
        setrlimit(RLIMIT_CORE, &none);
        if (number != SIGKILL) signal(number, SIG_DFL);
        raise(number);
    }
    return NumberOf(arguments, "--fake_exit=");
}

