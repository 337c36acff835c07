#pragma once
// Keeps the last 2048 formatted log lines for the console dialog. Made with std::make_shared, so the
// ring and the reference counts are one allocation. A line's category is copied into the storage of the
// record it replaces, and its text trades storage with that record's: once the ring is full, capturing
// allocates nothing.
#include <array>
#include <cstdint>
#include <mutex>
#include <string>

#include <spdlog/sinks/base_sink.h>

namespace rex {

class LogCaptureSink final : public spdlog::sinks::base_sink<std::mutex> {
public:
    static constexpr std::size_t kCapacity = 2048;
    // A record keeps the storage of its earlier texts up to this size, or up to four times the new text.
    static constexpr std::size_t kKeptTextCapacity = 1024;

    struct Line {
        int level = 2;         // spdlog's numbers: 0 trace ... 5 critical
        std::string category;  // the logger's name
        std::string text;      // formatted, without trailing CR and LF
    };

    // Readers take ring_lock. The oldest line is at (head - count) mod kCapacity, the newest at
    // (head - 1) mod kCapacity; sequence counts every line ever captured, so a reader that remembers it
    // knows how many arrived since.
    std::array<Line, kCapacity> lines;
    // A writer fetches this cache line from the previous writer's core: head, count, sequence and
    // ring_lock share it, and no record does.
    alignas(64) std::uint64_t head = 0;
    std::uint64_t count = 0;
    std::uint64_t sequence = 0;
    std::mutex ring_lock;

protected:
    // Called by the base with its mutex held; takes ring_lock inside it.
    void sink_it_(const spdlog::details::log_msg& message) override;
    void flush_() override {}
};

}  // namespace rex
