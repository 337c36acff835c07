/*
 * Runs the launcher as a child process in a temporary folder of its own and drives it from
 * outside, as a player and the test hook would. Start lays out the whole folder first and then
 * launches the program. From then on, tests act through two channels: lines written to the control
 * FIFO, and XTest input sent to the X display. Results come back as files in the same folder (log,
 * stderr, frame dumps) or as answers from the X server. The folder, the display connection and the
 * child belong to one object, and its destructor ends the child before it deletes the folder.
 */
#include "tests/support/launcher_run.h"

#include "tests/support/file_lines.h"
#include "tests/support/x11_input.h"

#include "profile_store/profile_store.h"

#include <X11/extensions/XTest.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <thread>

namespace stagefire::test {
namespace {

namespace fs = std::filesystem;

}  // namespace

// Neither failure is reported here. When mkdtemp fails, folder_ stays empty and Start returns
// false; without an X server display_ stays null, which the key, click and window methods check
// for themselves.
LauncherRun::LauncherRun(const fs::path& program) : program_(program) {
    char pattern[] = "/tmp/launcher_run_XXXXXX";
    if (mkdtemp(pattern)) folder_ = pattern;
    display_ = XOpenDisplay(nullptr);
}

// A child that still runs is closed first, so that it is not writing into the folder while that is
// removed. The error code overload keeps a failed removal from throwing out of the destructor.
LauncherRun::~LauncherRun() {
    if (!child_.Wait(0)) Close();
    if (display_) XCloseDisplay(display_);
    std::error_code ignored;
    if (!folder_.empty()) fs::remove_all(folder_, ignored);
}

// Everything the program reads at start must be in place before the last line launches it. One
// object is good for one start: mkfifo refuses a path that already exists, so a second call
// returns false.
bool LauncherRun::Start(const Setup& setup) {
    if (folder_.empty()) return false;
    fs::copy_file(program_, folder_ / "StagefireLauncher", fs::copy_options::overwrite_existing);
    if (setup.game_files) {
        fs::create_directories(folder_ / "assets");
        std::ofstream(folder_ / "assets" / "default.xex") << "XEX2";
    }
    {
        // A key of the test's lines replaces the run's own line of it: a key given twice is damage.
        const std::vector<std::string> own = {
            std::string("launcher_check_updates = ") + (setup.check_updates ? "true" : "false"),
            "launcher_ui_fullscreen = false", "launcher_ui_width = 1200", "launcher_ui_height = 700"};
        // The enclosing block closes, and so flushes, this stream before place_options or the
        // program touches the file.
        std::ofstream file(folder_ / "stagefire_options.toml");
        for (const std::string& line : own) {
            // The key is the text before the first space, so "launcher_ui_width = 1200" gives
            // "launcher_ui_width". A test's line replaces it only when it starts with that key and
            // a space, as "launcher_ui_width = 900" does; options_lines must keep that spacing.
            const std::string key = line.substr(0, line.find(' '));
            bool replaced = false;
            for (const std::string& given : setup.options_lines) replaced = replaced || given.starts_with(key + " ");
            if (!replaced) file << line << "\r\n";
        }
        for (const std::string& line : setup.options_lines) file << line << "\r\n";
    }
    if (setup.place_options) {
        fs::remove(folder_ / "stagefire_options.toml");
        setup.place_options(folder_ / "stagefire_options.toml");
    }
    fs::create_directories(folder_ / "home");
    fs::create_directories(folder_ / "data");
    if (setup.profile) {
        launcher::ProfileStore store;
        store.root = StoreRoot();
        if (!store.CreateProfile("Player", "fox", 0, "test")) return false;
    }
    // The FIFO is made even when control is off; in that case only the variable that names it is
    // left out.
    if (mkfifo(Fifo().c_str(), 0600) != 0) return false;
    // These are arguments of /usr/bin/env: first the VARIABLE=VALUE pairs, then the command to
    // run. LANGUAGE is set empty so that a value from the test's own environment cannot compete
    // with LANG.
    std::vector<std::string> arguments = {"HOME=" + (folder_ / "home").string(),
                                          "XDG_DATA_HOME=" + (folder_ / "data").string(),
                                          "VELMORA_RECOMPS_DIR=" + StoreRoot().string(),
                                          "REXTEST_BOX_ANSWERS=ok",
                                          "LANG=" + setup.lang,
                                          "LANGUAGE="};
    // env applies the pairs in order and the last one of a name wins, so a test can override the
    // pairs above, but not the control path added below.
    arguments.insert(arguments.end(), setup.environment.begin(), setup.environment.end());
    if (setup.control || !setup.control_path.empty()) {
        arguments.push_back("REXTEST_LAUNCHER_CONTROL=" +
                            (setup.control_path.empty() ? Fifo().string() : setup.control_path));
    }
    // The shell is there only to send stderr to a file. "$0" is the launcher's path and "$@" takes
    // setup.arguments, appended next, so they need no quoting. exec puts the launcher in the
    // shell's place, which keeps the process id: the SIGTERM from Close reaches the launcher
    // itself, and the exit code is its own.
    for (const std::string& item : {std::string("/bin/sh"), std::string("-c"),
                                    std::string("exec \"$0\" \"$@\" 2>\"" + (folder_ / "stderr.txt").string() + "\""),
                                    (folder_ / "StagefireLauncher").string()}) {
        arguments.push_back(item);
    }
    arguments.insert(arguments.end(), setup.arguments.begin(), setup.arguments.end());
    return child_.Start("/usr/bin/env", arguments, folder_, {});
}

std::string LauncherRun::Log() const {
    // This run's log is the newest: a test may start it over the logs of earlier runs.
    fs::path newest = folder_ / "logs" / "launcher_001.log";
    int newest_number = 1;
    std::error_code error;
    for (fs::directory_iterator it(folder_ / "logs", error), end; !error && it != end; it.increment(error)) {
        const std::string name = it->path().filename().string();
        if (!name.starts_with("launcher_") || !name.ends_with(".log")) continue;
        // Nine characters of "launcher_" and four of ".log" are cut off: "launcher_012.log" has
        // 16, which leaves the 3 digits "012", number 12. Comparing numbers puts 1000 after 999,
        // which an order by name would not.
        const std::string digits = name.substr(9, name.size() - 13);
        // Nine digits at most keep std::stoi inside the range of int, so that a stray file name
        // cannot make it throw.
        if (digits.empty() || digits.size() > 9 || digits.find_first_not_of("0123456789") != std::string::npos) continue;
        if (const int number = std::stoi(digits); number > newest_number) {
            newest_number = number;
            newest = it->path();
        }
    }
    return stagefire::test::FileText(newest);
}
std::string LauncherRun::Stderr() const { return stagefire::test::FileText(folder_ / "stderr.txt"); }

// The log is read before the child is asked about, so a line left by a child that had already
// ended is still found. Once the child is gone there is no point in waiting out the limit.
bool LauncherRun::WaitForLog(const std::string& line, std::chrono::milliseconds limit, std::size_t from) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        const std::string log = Log();
        if (log.size() > from && log.find(line, from) != std::string::npos) return true;
        if (child_.Wait(0)) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

// The search goes on one character after each match, so overlapping matches count too: "aa" is
// found twice in "aaa".
std::size_t LauncherRun::CountInLog(const std::string& text) const {
    const std::string log = Log();
    std::size_t count = 0;
    for (std::size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++count;
    return count;
}

// With O_NONBLOCK, opening a FIFO for writing fails at once while no process has it open for
// reading, so a launcher that is not listening yet gives false instead of a hanging test. The line
// and its newline go out in one write.
bool LauncherRun::Send(const std::string& line) {
    const int fd = open(Fifo().c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    const std::string whole = line + "\n";
    const bool written = write(fd, whole.data(), whole.size()) == static_cast<ssize_t>(whole.size());
    close(fd);
    return written;
}

// The counter gives each request a file name of its own (dump1, shot2), so the file's existence
// means that this request was answered, not an earlier one. The wait is at most 200 times 25 ms, 5
// seconds.
std::string LauncherRun::NextFrameFile(const std::string& command) {
    const fs::path path = folder_ / (command + std::to_string(++frame_files_));
    if (!Send(command + " " + path.string())) return "";
    for (int i = 0; i < 200 && !fs::exists(path); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(25));
    return stagefire::test::FileText(path);
}

// At least one frame is asked for, even with a limit of zero. The limit is checked only between
// dumps, so a slow last dump can run past it.
bool LauncherRun::DumpUntil(const std::string& part, std::string& dump, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    do {
        dump = Dump();
        if (dump.find(part) != std::string::npos) return true;
    } while (std::chrono::steady_clock::now() < end);
    return false;
}

void LauncherRun::PressPadButton(const std::string& pad, int button) {
    // Down and up go together: the launcher carries one pad button change per turn of its loop, so
    // exactly one frame sees the button down. A press held over several frames would repeat as a held
    // one does once a loaded machine makes those frames long. The loop takes the control lines after
    // its events, so the down reaches the App one turn after it is taken and the up one turn later:
    // by the fourth frame file both have been drawn.
    const std::string line = "pad " + pad + " button " + std::to_string(button);
    // Send adds the last newline, so both lines travel in a single write and the launcher finds
    // them together.
    Send(line + " down\n" + line + " up");
    for (int frame = 0; frame < 4; ++frame) NextFrameFile("dump");
}

// Each XSync makes the server handle the event before the pause starts, and the pauses give the
// program's loop time to see every state by itself. The modifier goes down first and comes up
// last, so the key is pressed and released entirely inside it. A modifier keysym without a key on
// this keyboard gives code 0 and is left out.
void LauncherRun::TapKey(unsigned long keysym, unsigned long modifier) {
    if (!display_) return;
    const int screen = DefaultScreen(display_);
    XTestFakeMotionEvent(display_, -1, DisplayWidth(display_, screen) / 2, DisplayHeight(display_, screen) / 2, 0);
    const KeyCode held = modifier != 0 ? XKeysymToKeycode(display_, modifier) : 0;
    if (held != 0) {
        XTestFakeKeyEvent(display_, held, True, 0);
        XSync(display_, False);
        std::this_thread::sleep_for(std::chrono::milliseconds(60));
    }
    const KeyCode code = XKeysymToKeycode(display_, keysym);
    XTestFakeKeyEvent(display_, code, True, 0);
    XSync(display_, False);
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    XTestFakeKeyEvent(display_, code, False, 0);
    XSync(display_, False);
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    if (held != 0) {
        XTestFakeKeyEvent(display_, held, False, 0);
        XSync(display_, False);
        std::this_thread::sleep_for(std::chrono::milliseconds(60));
    }
}

// Coordinates are those of the screen. The pause after the motion lets the program notice the
// pointer at its new place before the button goes down.
void LauncherRun::Click(int x, int y) {
    if (!display_) return;
    XTestFakeMotionEvent(display_, -1, x, y, 0);
    XSync(display_, False);
    std::this_thread::sleep_for(std::chrono::milliseconds(80));
    XTestFakeButtonEvent(display_, 1, True, 0);
    XSync(display_, False);
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    XTestFakeButtonEvent(display_, 1, False, 0);
    XSync(display_, False);
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
}

// Only direct children of the root window are looked at, so the launcher must not sit inside a
// window manager's frame. The first window with exactly this title is taken. Xlib allocates the
// names and the child list, and the caller must release both with XFree.
bool LauncherRun::FindWindow(Window& window, int& left, int& top) const {
    if (!display_) return false;
    Window root = DefaultRootWindow(display_);
    Window parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(display_, root, &root, &parent, &children, &count)) return false;
    bool found = false;
    for (unsigned int i = 0; i < count && !found; ++i) {
        char* name = nullptr;
        if (XFetchName(display_, children[i], &name) && name) {
            Window ignored = 0;
            // Translating the window's own (0, 0) to the root gives its client area's place on the
            // screen. For a window at (100, 50), ClickInWindow(10, 20) then clicks at (110, 70).
            found = std::string(name) == "Stagefire Launcher" &&
                    XTranslateCoordinates(display_, children[i], root, 0, 0, &left, &top, &ignored);
            if (found) window = children[i];
            XFree(name);
        }
    }
    if (children) XFree(children);
    return found;
}

std::optional<std::pair<int, int>> LauncherRun::WindowOrigin() const {
    Window window = 0;
    int left = 0, top = 0;
    if (!FindWindow(window, left, top)) return std::nullopt;
    return std::pair{left, top};
}

// Asks the X server, so the answer can differ from the size in the options file.
std::optional<std::pair<int, int>> LauncherRun::WindowSize() const {
    Window window = 0;
    int left = 0, top = 0;
    XWindowAttributes attributes{};
    if (!FindWindow(window, left, top) || !XGetWindowAttributes(display_, window, &attributes)) return std::nullopt;
    return std::pair{attributes.width, attributes.height};
}

// The window is looked up anew for each click, so one that has moved is still hit in the right
// place.
bool LauncherRun::ClickInWindow(int x, int y) {
    Window window = 0;
    int left = 0, top = 0;
    if (!FindWindow(window, left, top)) return false;
    Click(left + x, top + y);
    return true;
}

bool LauncherRun::DropFiles(const std::vector<std::string>& paths, int x, int y) {
    Window window = 0;
    int left = 0, top = 0;
    // The qualified name is needed: inside the class, the member of the same name hides the free
    // function. Unlike Click, it takes x and y relative to the window, so the origin is not added.
    return FindWindow(window, left, top) && stagefire::test::DropFiles(DisplayString(display_), window, x, y, paths);
}

// Sends no signal: when the limit passes, the child simply runs on.
std::optional<int> LauncherRun::WaitForExit(std::chrono::milliseconds limit) {
    if (!child_.Wait(static_cast<int>(limit.count()))) return std::nullopt;
    return child_.ExitCode();
}

// The signal goes only to a child that still runs, since the process id of an ended one may belong
// to another process by now. A child that has already ended just gives its exit code.
std::optional<int> LauncherRun::Close() {
    if (!child_.Wait(0)) kill(child_.Pid(), SIGTERM);
    if (!child_.Wait(30000)) return std::nullopt;
    return child_.ExitCode();
}

}  // namespace stagefire::test
