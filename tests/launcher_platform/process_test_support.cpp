#include "process_test_support.h"

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

namespace launcher_platform_test {

TemporaryFolder::TemporaryFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "launcher_platform.XXXXXX").string();
    if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
}

TemporaryFolder::~TemporaryFolder() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
}

bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) return done();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

namespace {

// The fields of /proc/PID/stat behind the command name: state first; empty once the process is gone.
// A process reaped between the file's open and its read makes the read fail (ESRCH), which the stream
// reports by throwing: that is a process gone too.
std::string StatAfterName(pid_t pid) {
    std::string stat;
    try {
        stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
    } catch (const std::ios_base::failure&) {
        return {};
    }
    const auto close = stat.rfind(')');
    return close == std::string::npos ? std::string() : stat.substr(close + 2);
}

}  // namespace

bool ProcessGone(pid_t pid) {
    const std::string fields = StatAfterName(pid);
    return fields.empty() || fields[0] == 'Z' || fields[0] == 'X';
}

pid_t ParentOf(pid_t pid) {
    std::istringstream fields(StatAfterName(pid));
    std::string state;
    pid_t parent = 0;
    fields >> state >> parent;
    return parent;
}

std::string ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void WriteScript(const std::filesystem::path& path, const std::string& body) {
    std::ofstream(path) << "#!/bin/sh\n" << body;
    std::filesystem::permissions(path, std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                                           std::filesystem::perms::others_read);
}

}  // namespace launcher_platform_test
