/*
 * Forks a child to run a test body, so that a lowered limit or a raised memory peak never touches
 * the test process itself. RunInChild carries the body's text back through a pipe and its return
 * value through the exit status. The two public functions wrap the body: one sets RLIMIT_AS before
 * it, the other puts a measurement in front of its text.
 */
#include "support/address_space_limit.h"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>

namespace stagefire::test {
namespace {

std::uint64_t AddressSpaceInUse() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        // The value is in kB and follows the seven characters of the label: "VmSize: 2048 kB"
        // gives 2048 * 1024 = 2097152 bytes.
        if (line.starts_with("VmSize:")) return std::stoull(line.substr(7)) * 1024;
    }
    return 0;
}

// Forks; the child runs `body`, sends its output back through a pipe and exits with its return value.
CommandResult RunInChild(const std::function<int(std::string& output)>& body) {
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
        std::string output;
        const int code = body(output);
        for (std::size_t at = 0; at < output.size();) {
            // A pipe may take only part of the text, so the loop goes on from what was written.
            const ssize_t written = write(pipe_ends[1], output.data() + at, output.size() - at);
            if (written <= 0) break;
            at += std::size_t(written);
        }
        // _exit skips the atexit handlers and stdio flushing that the child inherited from the
        // test process.
        _exit(code);
    }
    // While the parent held a write end, read would never report the end of the output.
    close(pipe_ends[1]);
    char buffer[256];
    // Reading comes before waitpid, since a child with more output than the pipe holds would block
    // and never exit.
    for (ssize_t n; (n = read(pipe_ends[0], buffer, sizeof buffer)) > 0;) result.output.append(buffer, n);
    close(pipe_ends[0]);
    int status = 0;
    // A child ended by a signal leaves exit_code at its initial value.
    if (waitpid(child, &status, 0) == child && WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
    return result;
}

std::uint64_t PeakResidentBytes() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return std::uint64_t(usage.ru_maxrss) * 1024;
}

}  // namespace

CommandResult RunWithAddressSpaceHeadroom(std::uint64_t headroom_bytes,
                                          const std::function<int(std::string& output)>& body) {
    return RunInChild([&](std::string& output) {
        const rlim_t limit = AddressSpaceInUse() + headroom_bytes;
        const rlimit bound{limit, limit};
        if (setrlimit(RLIMIT_AS, &bound) != 0) return 2;
        return body(output);
    });
}

CommandResult RunMeasuringPeakResidentGrowth(const std::function<int(std::string& output)>& body,
                                             std::uint64_t& peak_growth) {
    CommandResult result = RunInChild([&](std::string& output) {
        const std::uint64_t before = PeakResidentBytes();
        std::string text;
        const int code = body(text);
        const std::uint64_t growth = PeakResidentBytes() - before;
        output.assign(reinterpret_cast<const char*>(&growth), sizeof growth);
        output += text;
        return code;
    });
    peak_growth = 0;
    // The first eight bytes are the raw growth, cut off so the caller sees only the body's text. A
    // child that died before sending them leaves a growth of 0.
    if (result.output.size() >= sizeof peak_growth) {
        std::memcpy(&peak_growth, result.output.data(), sizeof peak_growth);
        result.output.erase(0, sizeof peak_growth);
    }
    return result;
}

}  // namespace stagefire::test
