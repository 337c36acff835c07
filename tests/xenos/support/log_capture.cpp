/*
 * Registers one process-wide capture sink on first use and reads from its ring the lines added
 * since a LogCapture was built, filtered by category.
 */
#include "tests/xenos/support/log_capture.h"

#include <memory>
#include <mutex>

#include "runtime/log_capture_sink.h"
#include "runtime/logging.h"

namespace xenos_test {
namespace {

rex::LogCaptureSink& Sink() {
    static std::shared_ptr<rex::LogCaptureSink> sink = [] {
        rex::InitLoggingEarly();
        auto made = std::make_shared<rex::LogCaptureSink>();
        rex::AddSink(made);
        made->set_pattern("%v");
        return made;
    }();
    return *sink;
}

}  // namespace

LogCapture::LogCapture() {
    rex::LogCaptureSink& sink = Sink();
    std::lock_guard lock(sink.ring_lock);
    start_sequence_ = sink.sequence;
}

std::vector<std::string> LogCapture::Lines(const std::string& category) const {
    rex::LogCaptureSink& sink = Sink();
    std::lock_guard lock(sink.ring_lock);
    std::uint64_t available = sink.sequence - start_sequence_;
    // Lines already overwritten in the ring can't be returned, so the span is cut to what it still
    // holds.
    if (available > sink.count) {
        available = sink.count;
    }
    std::vector<std::string> lines;
    for (std::uint64_t i = available; i > 0; --i) {
        // The slot `i` places behind head, the newest being i = 1. Adding kCapacity keeps the
        // difference from going below zero: head 2 and i 3 give kCapacity - 1.
        const rex::LogCaptureSink::Line& line =
            sink.lines[(sink.head + rex::LogCaptureSink::kCapacity - i) % rex::LogCaptureSink::kCapacity];
        if (line.category == category) {
            lines.push_back(line.text);
        }
    }
    return lines;
}

}  // namespace xenos_test
