/*
 * Collects log lines in one static list guarded by a mutex: the constructor empties it and
 * installs Append as the sink, the destructor removes the sink, and readers work on a copy.
 */
#pragma once
// Captures the platform layer's log lines for a test.
#include "platform/sdl3/layer_log.h"

#include <mutex>
#include <string>
#include <vector>

namespace launcher_platform_test {

class LogCapture {
public:
    LogCapture() {
        Lines().clear();
        platform::SetLayerLog(&Append);
    }
    ~LogCapture() { platform::SetLayerLog(nullptr); }

    std::vector<std::string> lines() const {
        std::lock_guard lock(Mutex());
        return Lines();
    }
    bool Contains(std::string_view piece) const {
        for (const std::string& line : lines()) {
            if (line.find(piece) != std::string::npos) return true;
        }
        return false;
    }

private:
    static std::mutex& Mutex() {
        static std::mutex mutex;
        return mutex;
    }
    // Static because Append is installed without an object and could not reach a member of the
    // capture.
    static std::vector<std::string>& Lines() {
        static std::vector<std::string> lines;
        return lines;
    }
    static void Append(std::string_view line) {
        std::lock_guard lock(Mutex());
        Lines().emplace_back(line);
    }
};

}  // namespace launcher_platform_test
