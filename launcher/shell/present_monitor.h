#pragma once
// What the launcher watches of each present: slow ones (counted, one line a second at most), stalled
// ones (which rebuild the swap chain, at most every 5 s), and changes of the device's state.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace launcher {

class PresentMonitor {
public:
    PresentMonitor(std::function<void(const std::string&)> log, std::function<void(const std::string& reason)> rebuild)
        : log_(std::move(log)), rebuild_(std::move(rebuild)) {}

    // One present that ran from `start` to `end` (steady-clock nanoseconds) and left the device in
    // `status` (0 = fine; a context-reset status = lost).
    void AfterPresent(std::int64_t start, std::int64_t end, std::uint32_t status);

private:
    std::function<void(const std::string&)> log_;
    std::function<void(const std::string&)> rebuild_;
    std::uint32_t slow_count_ = 0;
    double slowest_ms_ = 0;
    std::optional<std::int64_t> last_slow_line_;
    std::optional<std::int64_t> last_stall_rebuild_;
    std::uint32_t last_status_ = 0;
};

}  // namespace launcher
