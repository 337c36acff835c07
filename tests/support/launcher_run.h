#pragma once
// The built launcher program run as a player runs it: copied into a folder of its own with the
// game's files in place, its own home and data home, a profile store with a current profile, updates
// not checked unless asked, error boxes on stderr, and the control FIFO. Keys and the pointer go through XTest on the test's X server.
#include <X11/Xlib.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/sdl3/child_process.h"

namespace stagefire::test {

class LauncherRun {
public:
    struct Setup {
        std::vector<std::string> arguments;
        std::string lang = "en_US.UTF-8";
        bool check_updates = false;
        bool profile = true;  // the store under VELMORA_RECOMPS_DIR holds a current profile
        bool control = true;  // REXTEST_LAUNCHER_CONTROL names the folder's FIFO
        std::string control_path;  // another path for the variable (a test of the hook's checks)
        std::vector<std::string> options_lines;  // more lines of the options file it starts with
        // Puts something else in the options file's place (which it finds removed) before the start.
        std::function<void(const std::filesystem::path& file)> place_options;
        std::vector<std::string> environment;    // more VARIABLE=VALUE of the program's environment
        bool game_files = true;  // assets/default.xex in place (else the set-up screen opens)
    };
    explicit LauncherRun(const std::filesystem::path& program);
    ~LauncherRun();
    LauncherRun(const LauncherRun&) = delete;
    LauncherRun& operator=(const LauncherRun&) = delete;

    bool Start(const Setup& setup);
    const std::filesystem::path& folder() const { return folder_; }
    std::filesystem::path Fifo() const { return folder_ / "control"; }
    std::filesystem::path StoreRoot() const { return folder_ / "data" / "recomps"; }
    // The text of this run's log: the newest in its logs folder.
    std::string Log() const;
    std::string Stderr() const;
    // Waits for `line` to appear in the log after byte `from` (the log's size before an action).
    bool WaitForLog(const std::string& line, std::chrono::milliseconds limit = std::chrono::seconds(30),
                    std::size_t from = 0);
    // Whether the text appears `count` times in the log.
    std::size_t CountInLog(const std::string& text) const;
    // A control line, written whole to the FIFO.
    bool Send(const std::string& line);
    // What the hook writes of the next drawn frame for `command` ("dump" or "shot"): its JSON lines
    // or PNG bytes, empty when none came.
    std::string NextFrameFile(const std::string& command);
    // The next frame's dump (text and item records, one JSON line each); empty when none came.
    std::string Dump() { return NextFrameFile("dump"); }
    // Dumps frames into `dump` until one holds `part` (true), or until `limit` passed (false, `dump`
    // the last one).
    bool DumpUntil(const std::string& part, std::string& dump, std::chrono::milliseconds limit = std::chrono::seconds(10));
    // A button of a hook pad pressed and let go, each state held until a frame has drawn with it.
    void PressPadButton(const std::string& pad, int button);
    // A key tap with the pointer over the window (the key goes to the window under the pointer).
    // With `modifier` (a keysym such as XK_Alt_L) held around the tap.
    void TapKey(unsigned long keysym, unsigned long modifier = 0);
    void Click(int x, int y);
    // The same at coordinates of the launcher's window (as the dumps give them); false when the
    // window is not found on the display.
    bool ClickInWindow(int x, int y);
    // Drops the files at window coordinates as a file manager does (x11_input.h's DropFiles); false
    // when the window is not found or the drop was not taken.
    bool DropFiles(const std::vector<std::string>& paths, int x, int y);
    // The size the launcher's window has on the X server (what the player sees), none when the
    // window is not found.
    std::optional<std::pair<int, int>> WindowSize() const;
    // Where the launcher's window lies on the screen; none without one.
    std::optional<std::pair<int, int>> WindowOrigin() const;
    pid_t Pid() const { return child_.Pid(); }
    // SIGTERM, then the exit code (none when it did not end in time).
    std::optional<int> Close();
    // The exit code once the program ends by itself (none when it has not within `limit`).
    std::optional<int> WaitForExit(std::chrono::milliseconds limit);

private:
    // The launcher's top-level window and its client area's top-left on the screen.
    bool FindWindow(Window& window, int& left, int& top) const;
    std::filesystem::path program_;
    std::filesystem::path folder_;
    platform::ChildProcess child_;
    Display* display_ = nullptr;
    int frame_files_ = 0;
};

}  // namespace stagefire::test
