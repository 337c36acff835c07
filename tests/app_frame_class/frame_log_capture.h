#pragma once
// The frame's log lines as a test sees them: one capture sink added to the early logging, kept for the
// whole test program.
#include <memory>
#include <mutex>
#include <string>

#include "runtime/log_capture_sink.h"
#include "runtime/logging.h"

namespace frame_test {

inline std::shared_ptr<rex::LogCaptureSink> CaptureLog() {
    static const std::shared_ptr<rex::LogCaptureSink> sink = [] {
        rex::InitLoggingEarly();
        auto made = std::make_shared<rex::LogCaptureSink>();
        rex::AddSink(made);
        return made;
    }();
    return sink;
}

// Whether a captured line holds `text`.
inline bool Captured(const std::string& text) {
    rex::LogCaptureSink& sink = *CaptureLog();
    std::lock_guard lock(sink.ring_lock);
    for (std::uint64_t i = 0; i < sink.count; ++i) {
        const auto& line = sink.lines[(sink.head - 1 - i) % rex::LogCaptureSink::kCapacity];
        if (line.text.find(text) != std::string::npos) return true;
    }
    return false;
}

}  // namespace frame_test
