#include "runtime/log_capture_sink.h"

namespace rex {

void LogCaptureSink::sink_it_(const spdlog::details::log_msg& message) {
    std::string category(message.logger_name.data(), message.logger_name.size());
    spdlog::memory_buf_t formatted;
    formatter_->format(message, formatted);
    std::string text(formatted.data(), formatted.size());
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();

    std::lock_guard lock(ring_lock);
    Line& line = lines[head];
    line.level = static_cast<int>(message.level);
    line.category = std::move(category);
    line.text = std::move(text);
    head = (head + 1) % kCapacity;
    if (count < kCapacity) ++count;
    ++sequence;
}

}  // namespace rex
