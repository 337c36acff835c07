#include "runtime/log_capture_sink.h"

namespace rex {
namespace {

// A record's text keeps its storage for the next line that reaches its slot, so that a full ring captures
// without allocating; storage far larger than the new text (a long line's) is given back instead.
void Replace(std::string& kept, const char* data, std::size_t size) {
    if (kept.capacity() > LogCaptureSink::kKeptTextCapacity && kept.capacity() / 4 > size) {
        kept = std::string(data, size);
    } else {
        kept.assign(data, size);
    }
}

}  // namespace

void LogCaptureSink::sink_it_(const spdlog::details::log_msg& message) {
    // Only writers change head and the records, and the base mutex serialises them: the record to be
    // replaced is fetched while the line is formatted. It was mostly written by another thread, on
    // another core, and waiting for it under the base mutex would hold up every other logging thread.
    const Line& next = lines[head];
    __builtin_prefetch(&next, 1);
    __builtin_prefetch(reinterpret_cast<const char*>(&next) + sizeof(Line) - 1, 1);
    __builtin_prefetch(next.text.data(), 1);
    __builtin_prefetch(&ring_lock, 1);
    spdlog::memory_buf_t formatted;
    formatter_->format(message, formatted);
    std::size_t size = formatted.size();
    while (size != 0 && (formatted[size - 1] == '\n' || formatted[size - 1] == '\r')) --size;

    std::lock_guard lock(ring_lock);
    Line& line = lines[head];
    line.level = static_cast<int>(message.level);
    Replace(line.category, message.logger_name.data(), message.logger_name.size());
    Replace(line.text, formatted.data(), size);
    head = (head + 1) % kCapacity;
    if (count < kCapacity) ++count;
    ++sequence;
}

}  // namespace rex
