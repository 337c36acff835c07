/*
 * Shows file and folder choosers by running zenity as a child process. The calling thread builds
 * the whole argument list, since that reads the caller's strings and the SDL window, and hands it
 * by value to a detached thread. That thread starts zenity, drains its output, waits for its end,
 * turns the output into a null-ended path list and calls back once, whichever way it leaves.
 */
#include "platform/sdl3/dialogs.h"

#include "platform/sdl3/child_process.h"
#include "platform/sdl3/layer_log.h"

#include <SDL2/SDL.h>
#include <SDL2/SDL_syswm.h>

#include <cctype>
#include <cstring>
#include <thread>

namespace sdl3 {
namespace {

struct DialogRun {
    DialogFileCallback callback;
    void* userdata;
    std::vector<std::string> arguments;
    bool allow_many;
};

// Puts both cases of each letter in brackets and passes other characters as they are: "7z" gives
// "*.7[zZ]".
std::string CaseFreeGlob(std::string_view extension) {
    std::string glob = "*.";
    for (const char c : extension) {
        // std::isalpha is undefined for negative values, which a byte above 127 has where char is
        // signed.
        const unsigned char u = static_cast<unsigned char>(c);
        if (std::isalpha(u)) {
            glob += '[';
            glob += static_cast<char>(std::tolower(u));
            glob += static_cast<char>(std::toupper(u));
            glob += ']';
        } else {
            glob += c;
        }
    }
    return glob;
}

// Takes off one closing line feed first, so "a\nb\n" gives two entries and not a third empty one.
// Empty text gives no entries.
std::vector<std::string> SplitLines(std::string text) {
    std::vector<std::string> lines;
    if (!text.empty() && text.back() == '\n') text.pop_back();
    if (text.empty()) return lines;
    std::size_t start = 0;
    for (;;) {
        const auto end = text.find('\n', start);
        // On the last line `end` is npos; substr cuts the huge count down to what is left.
        lines.push_back(text.substr(start, end - start));
        if (end == std::string::npos) return lines;
        start = end + 1;
    }
}

void RunDialog(DialogRun run) {
    platform::ChildProcess zenity;
    platform::ChildOptions options{.kill_with_launcher = true, .capture_output = true};
    if (!zenity.Start("zenity", run.arguments, {}, options)) {
        platform::LayerLog("dialog: zenity could not be started: {}", std::strerror(zenity.StartError()));
        run.callback(run.userdata, nullptr, -1);
        return;
    }
    // Read before waiting: a zenity blocked on a full pipe would never end, and the wait has no
    // limit.
    std::string output = zenity.ReadAllOutput();
    zenity.Wait(-1);
    const int code = zenity.ExitCode().value_or(-1);
    // zenity exits with 1 when the player cancels, which is no error: `paths` stays empty and the
    // callback gets a list holding just the null. A missing exit code counts as -1 and so as a
    // failure.
    if (code != 0 && code != 1) {
        platform::LayerLog("dialog: zenity ended with code {}", code);
        run.callback(run.userdata, nullptr, -1);
        return;
    }
    std::vector<std::string> paths;
    if (code == 0 && run.allow_many) {
        paths = SplitLines(std::move(output));
    } else if (code == 0) {
        // One path, whatever it holds; only zenity's own line feed goes.
        if (!output.empty() && output.back() == '\n') output.pop_back();
        if (!output.empty()) paths.push_back(std::move(output));
    }
    // Filled once `paths` is complete, since growing that vector could move the strings. The
    // pointers die with this function, so the callback must copy what it keeps.
    std::vector<const char*> list;
    for (const std::string& path : paths) list.push_back(path.c_str());
    list.push_back(nullptr);
    run.callback(run.userdata, list.data(), -1);
}

std::vector<std::string> CommonArguments(Window* window, const char* default_location, bool allow_many,
                                         bool folder) {
    std::vector<std::string> arguments = {"--file-selection"};
    if (folder) arguments.push_back("--directory");
    if (allow_many) {
        arguments.push_back("--multiple");
        // The separator has to match SplitLines; a '|' may well occur in a file name.
        arguments.push_back("--separator=\n");
    }
    if (default_location != nullptr && *default_location != '\0') {
        std::string place = default_location;
        // A folder opens inside itself only with a trailing slash.
        std::error_code error;
        // The overload with an error code gives false for a missing path instead of throwing.
        if (std::filesystem::is_directory(place, error) && !place.ends_with('/')) place += '/';
        arguments.push_back("--filename=" + place);
    }
    SDL_SysWMinfo info;
    // SDL_GetWindowWMInfo checks this version, so it must be filled in first.
    SDL_VERSION(&info.version);
    if (window != nullptr && SDL_GetWindowWMInfo(window, &info) && info.subsystem == SDL_SYSWM_X11) {
        arguments.push_back("--modal");
        // The parent is named by its X11 window id, so under other window systems the dialog opens
        // without one.
        arguments.push_back("--attach=" + std::to_string(info.info.x11.window));
    }
    return arguments;
}

// Nobody joins the thread, so `userdata` must stay valid until the callback has run.
void Launch(DialogFileCallback callback, void* userdata, std::vector<std::string> arguments, bool allow_many) {
    std::thread(RunDialog, DialogRun{callback, userdata, std::move(arguments), allow_many}).detach();
}

}  // namespace

// The name "Images" with "jpg;png" gives "Images | *.[jJ][pP][gG] *.[pP][nN][gG]". A null pattern
// counts as "*", and empty parts, as in "jpg;;png", are skipped.
std::string ZenityFilterArgument(const DialogFileFilter& filter) {
    std::string argument = std::string(filter.name ? filter.name : "") + " |";
    std::string_view patterns = filter.pattern ? filter.pattern : "*";
    while (true) {
        const auto semicolon = patterns.find(';');
        const std::string_view pattern = patterns.substr(0, semicolon);
        if (pattern == "*") {
            argument += " *";
        } else if (!pattern.empty()) {
            argument += ' ' + CaseFreeGlob(pattern);
        }
        if (semicolon == std::string_view::npos) break;
        patterns.remove_prefix(semicolon + 1);
    }
    return argument;
}

void ShowOpenFileDialog(DialogFileCallback callback, void* userdata, Window* window, const DialogFileFilter* filters,
                        int filter_count, const char* default_location, bool allow_many) {
    std::vector<std::string> arguments = CommonArguments(window, default_location, allow_many, false);
    for (int i = 0; filters != nullptr && i < filter_count; ++i) {
        arguments.push_back("--file-filter=" + ZenityFilterArgument(filters[i]));
    }
    Launch(callback, userdata, std::move(arguments), allow_many);
}

void ShowOpenFolderDialog(DialogFileCallback callback, void* userdata, Window* window, const char* default_location,
                          bool allow_many) {
    Launch(callback, userdata, CommonArguments(window, default_location, allow_many, true), allow_many);
}

bool DialogsAvailable() { return !platform::FindProgram("zenity").empty(); }

}  // namespace sdl3
