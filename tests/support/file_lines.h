#pragma once
// The lines of a text file that another thread or process may still be writing (a REXTEST_JOURNAL
// journal): read as they stand, or waited for.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace stagefire::test {

// The file's whole text now, bytes as they are (empty for a missing file).
inline std::string FileText(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The file's lines now (none for a missing file); with `prefix`, only those that begin with it.
inline std::vector<std::string> FileLines(const std::filesystem::path& file, std::string_view prefix = {}) {
    std::vector<std::string> lines;
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);) {
        if (line.starts_with(prefix)) lines.push_back(line);
    }
    return lines;
}

// The first line for which `wanted` is true, waiting up to `timeout` for the file to hold one; none
// when it never did.
template <typename Predicate>
std::optional<std::string> WaitForFileLine(const std::filesystem::path& file, Predicate wanted,
                                           std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        for (std::string& line : FileLines(file)) {
            if (wanted(line)) return std::move(line);
        }
        if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

}  // namespace stagefire::test
