// A stand-in for the game that the launcher tests start in its place. What it does is driven by its
// arguments (the ones the launcher passes on):
//   --fake_record=FILE    writes its arguments, working folder and open descriptors to FILE, and a
//                         copy of the options file beside it to FILE.options
//   --fake_splash_ms=N    shows a utility window for N ms first
//   --fake_window_ms=N    then shows a normal window for N ms
//   --fake_exit=K         ends with exit code K
//   --fake_signal=SEGV    ends by that signal instead (SEGV or KILL)
//   --fake_hang           never ends by itself
//   --devuvo_z_avezirod_prepare_pipelines=F with --fake_prepare=SCRIPT
//                         plays SCRIPT, items separated by ';': "wait N" pauses N ms, "exit K" ends
//                         with K, "hang" never ends, any other item is written to F as its line
//                         (through "F.tmp" and a rename); the end of the script ends with 0
// and, for the achievements' and content-installation modes, by its environment (fake_achievements.h,
// fake_install.h); FAKE_STAGEFIRE_RECORD, when set, gets one line of arguments per run.
#include <SDL2/SDL.h>
#include <dirent.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdlib>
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
void ShowWindow(const char* title, Uint32 flags, int ms) {
    SDL_Window* window = SDL_CreateWindow(title, 40, 40, 320, 200, flags | SDL_WINDOW_SHOWN);
    if (!window) return;
    const Uint32 end = SDL_GetTicks() + static_cast<Uint32>(ms);
    while (SDL_GetTicks() < end) {
        SDL_Event event;
        while (SDL_PollEvent(&event)) {
        }
        SDL_Delay(10);
    }
    SDL_DestroyWindow(window);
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
    const int splash_ms = NumberOf(arguments, "--fake_splash_ms=");
    const int window_ms = NumberOf(arguments, "--fake_window_ms=");
    if (splash_ms > 0 || window_ms > 0) {
        SDL_SetHint(SDL_HINT_VIDEODRIVER, "x11");
        if (SDL_Init(SDL_INIT_VIDEO) != 0) return 100;
        if (splash_ms > 0) ShowWindow("fake splash", SDL_WINDOW_UTILITY, splash_ms);
        if (window_ms > 0) ShowWindow("fake game", 0, window_ms);
        SDL_Quit();
    }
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

