/*
 * Runs the command through popen and reads its output to the end before collecting the exit
 * status.
 */
#include "support/run_command.h"

#include <sys/wait.h>

#include <cstdio>

namespace stagefire::test {

CommandResult RunCommand(const std::string& command_line) {
    CommandResult result;
    FILE* pipe = ::popen(command_line.c_str(), "r");
    if (!pipe) return result;
    char buffer[4096];
    while (const std::size_t got = std::fread(buffer, 1, sizeof buffer, pipe)) result.output.append(buffer, got);
    const int status = ::pclose(pipe);
    // A shell ended by a signal has no exit code, hence -1.
    result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

}  // namespace stagefire::test
