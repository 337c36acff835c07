#pragma once
// A program the launcher starts and supervises: the game, or the new launcher after an update.
#include <filesystem>
#include <string>
#include <vector>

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

// The signal's name as this system gives it: "SIGKILL" for 9, "SIGRTMIN+2" for a real-time one,
// "SIG" and the number for one without a name.
std::string SignalName(int signal_number);

}  // namespace launcher
