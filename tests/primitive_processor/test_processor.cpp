/*
 * Lets tests read back log lines and override runtime keys for a scope. A single capture sink,
 * created on first use, serves the whole process. A reader notes the sink's sequence number when
 * constructed and later copies out what was logged since, holding the ring lock both times; the
 * sink itself is not cleared.
 */
#include "primitive_processor/test_processor.h"

#include <mutex>

#include "runtime/log_capture_sink.h"
#include "runtime/logging.h"

namespace stagefire::test {
namespace {

rex::LogCaptureSink& CaptureSink() {
    static const std::shared_ptr<rex::LogCaptureSink> sink = [] {
        rex::InitLoggingEarly();
        auto capture = std::make_shared<rex::LogCaptureSink>();
        rex::AddSink(capture);
        capture->set_pattern("%v");  // after AddSink, which sets the runtime's pattern
        return capture;
    }();
    return *sink;
}

}  // namespace

GpuLines::GpuLines() {
    rex::LogCaptureSink& sink = CaptureSink();
    std::lock_guard lock(sink.ring_lock);
    first_ = sink.sequence;
}

std::vector<std::string> GpuLines::Take() const {
    rex::LogCaptureSink& sink = CaptureSink();
    std::lock_guard lock(sink.ring_lock);
    const std::uint64_t kept = std::min<std::uint64_t>(sink.sequence - first_, sink.count);
    std::vector<std::string> lines;
    for (std::uint64_t age = kept; age != 0; --age) {
        // Age 1 is the slot just before head. Adding kCapacity first keeps the unsigned index from
        // going below zero: with head 0 and age 1 it lands on kCapacity - 1.
        const auto& line = sink.lines[(sink.head + rex::LogCaptureSink::kCapacity - age) % rex::LogCaptureSink::kCapacity];
        if (line.category == "gpu") lines.push_back(line.text);
    }
    return lines;
}

ScopedKey::ScopedKey(std::string name, const std::string& value)
    : name_(std::move(name)), old_(rex::cvar::GetFlagByName(name_)) {
    EXPECT_TRUE(rex::cvar::SetFlagByName(name_, value)) << name_;
    rex::cvar::InvalidateCachedValues();
}

ScopedKey::~ScopedKey() {
    rex::cvar::SetFlagByName(name_, old_);
    rex::cvar::InvalidateCachedValues();
}

}  // namespace stagefire::test
