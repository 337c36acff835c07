// Test-only probe of the launcher's process layer.
//   launcher_platform_probe run PROGRAM [ARGS...]
// starts PROGRAM as the launcher starts the game (killed with the launcher, suspended, then
// resumed), waits for it and prints "exit=N"; prints "error=<text>" and exits with 1 when it
// cannot start.
#include "platform/sdl3/child_process.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

int Fail(int error) {
    std::printf("error=%s (%d)\n", std::strerror(error), error);
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3 || std::strcmp(argv[1], "run") != 0) {
        std::fprintf(stderr, "usage: %s run PROGRAM [ARGS...]\n", argv[0]);
        return 2;
    }
    const std::vector<std::string> arguments(argv + 3, argv + argc);
    platform::ChildProcess child;
    platform::ChildOptions options{.kill_with_launcher = true, .suspended = true};
    if (!child.Start(argv[2], arguments, {}, options)) return Fail(child.StartError());
    if (!child.Resume()) return Fail(child.StartError());
    child.Wait(-1);
    std::printf("exit=%d\n", child.ExitCode().value_or(-1));
    return 0;
}
