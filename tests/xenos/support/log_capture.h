#pragma once
// Reads what the shader code logs, through the runtime's capture sink.

#include <cstdint>
#include <string>
#include <vector>

namespace xenos_test {

class LogCapture {
public:
    // Starts logging (once per process) and notes where the captured lines stand.
    LogCapture();
    // The message texts logged in `category` since construction, oldest first.
    std::vector<std::string> Lines(const std::string& category = "gpu") const;

private:
    std::uint64_t start_sequence_ = 0;
};

}  // namespace xenos_test
