#pragma once
// Runs a shell command line and collects what it writes to stdout, for tests of command-line tools.
#include <string>

namespace stagefire::test {

struct CommandResult {
    int exit_code = -1;  // -1 when the command could not run or did not exit normally
    std::string output;
};

CommandResult RunCommand(const std::string& command_line);

}  // namespace stagefire::test
