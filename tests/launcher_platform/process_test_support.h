#pragma once
// Small helpers of the process tests: temporary folders, polling, and whether a pid still runs.
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>

namespace launcher_platform_test {

// A fresh folder under the system's temporary folder, removed with the object.
class TemporaryFolder {
public:
    TemporaryFolder();
    ~TemporaryFolder();
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// Polls `done` every 10 ms until it holds or `limit` has passed; gives its last answer.
bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit);

// True when no process has `pid`, or only its zombie is left.
bool ProcessGone(pid_t pid);

// The parent pid of a running process; 0 when it cannot be read.
pid_t ParentOf(pid_t pid);

std::string ReadFile(const std::filesystem::path& path);

// Writes an executable shell script (the stubs of zenity and xdg-open).
void WriteScript(const std::filesystem::path& path, const std::string& body);

}  // namespace launcher_platform_test
