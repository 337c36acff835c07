#pragma once
// A program the launcher starts and supervises: the game, or the new launcher after an update.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "launcher/shell/language.h"
#include "platform/sdl3/child_process.h"

namespace launcher {

struct GameProcess {
    platform::ChildProcess process;

    // Starts `program` with `arguments` in `folder`, held until it is set up, ended with the launcher,
    // then let run. False (with nothing left running) when it cannot run.
    bool Start(const std::filesystem::path& program, const std::vector<std::string>& arguments,
               const std::filesystem::path& folder);
    bool Running() const { return process.Running(); }
    // Waits without time limit; the exit code, 0 when none can be had.
    int WaitForExit();
};

// The exit code with which the game ends when the player answers No to its "Start anyway?" box
// about a different version of its files: the player's choice, not a failure.
inline constexpr std::uint32_t kGameStartDeclinedExitCode = 2;

// What the Play page says about the game's last run.
struct GameEndNotice {
    std::string text;
    bool attention = false;  // the red banner of a failure, else the quiet one
    bool logs_link = false;  // the banner links to the logs folder
};

// The notice of a run that ended with `exit_code`, or by the signal `end_signal` (0: none); none for
// a clean exit (code 0, which is also the code of a start that never happened).
std::optional<GameEndNotice> GameEndNoticeOf(std::uint32_t exit_code, int end_signal, LanguageCode language);

// The signal's name as this system gives it: "SIGKILL" for 9, "SIGRTMIN+2" for a real-time one,
// "SIG" and the number for one without a name.
std::string SignalName(int signal_number);

}  // namespace launcher
