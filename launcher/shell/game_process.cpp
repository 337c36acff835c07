/*
 * Runs a child program in two steps, started suspended and then resumed, with either step able to
 * fail the start, and turns signal numbers into readable names.
 */
#include "launcher/shell/game_process.h"

#include <signal.h>
#include <string.h>

namespace launcher {

std::string SignalName(int signal_number) {
    // The real-time range is tested first and named by offset: with SIGRTMIN at 34, signal 36 is
    // "SIGRTMIN+2".
    if (signal_number >= SIGRTMIN && signal_number <= SIGRTMAX) {
        return "SIGRTMIN+" + std::to_string(signal_number - SIGRTMIN);
    }
    if (const char* name = sigabbrev_np(signal_number)) return std::string("SIG") + name;
    return "SIG" + std::to_string(signal_number);
}

bool GameProcess::Start(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                        const std::filesystem::path& folder) {
    platform::ChildOptions options;
    options.kill_with_launcher = true;
    options.suspended = true;
    if (!process.Start(program, arguments, folder, options)) return false;
    if (!process.Resume()) {
        process.Close();
        return false;
    }
    return true;
}

int GameProcess::WaitForExit() {
    if (!process.Wait(-1)) return 0;
    return process.ExitCode().value_or(0);
}

}  // namespace launcher
