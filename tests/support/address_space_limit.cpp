#include "support/address_space_limit.h"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

namespace stagefire::test {
namespace {

std::uint64_t AddressSpaceInUse() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with("VmSize:")) return std::stoull(line.substr(7)) * 1024;
    }
    return 0;
}

}  // namespace

CommandResult RunWithAddressSpaceHeadroom(std::uint64_t headroom_bytes,
                                          const std::function<int(std::string& output)>& body) {
    CommandResult result;
    int pipe_ends[2];
    if (pipe(pipe_ends) != 0) return result;
    const pid_t child = fork();
    if (child < 0) {
        close(pipe_ends[0]);
        close(pipe_ends[1]);
        return result;
    }
    if (child == 0) {
        close(pipe_ends[0]);
        const rlim_t limit = AddressSpaceInUse() + headroom_bytes;
        const rlimit bound{limit, limit};
        if (setrlimit(RLIMIT_AS, &bound) != 0) _exit(2);
        std::string output;
        const int code = body(output);
        [[maybe_unused]] const auto written = write(pipe_ends[1], output.data(), output.size());
        _exit(code);
    }
    close(pipe_ends[1]);
    char buffer[256];
    for (ssize_t n; (n = read(pipe_ends[0], buffer, sizeof buffer)) > 0;) result.output.append(buffer, n);
    close(pipe_ends[0]);
    int status = 0;
    if (waitpid(child, &status, 0) == child && WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
    return result;
}

}  // namespace stagefire::test
