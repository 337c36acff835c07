#pragma once
// A log sink that holds the thread logging a given line: the render thread is held inside a command
// this way. It holds no lock of the log's while it waits, so other threads may still flush it.
#include <spdlog/sinks/sink.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>

namespace devuvo_z_avezirod::test {

// Holds the thread that logs a line containing `part` until released.
class LineLatch final : public spdlog::sinks::sink {
public:
    // Held until Release, or at most `hold` once entered.
    explicit LineLatch(std::string part, std::chrono::milliseconds hold = std::chrono::minutes(1))
        : part_(std::move(part)), hold_(hold) {}
    void Release() {
        std::lock_guard lock(state_);
        open_ = true;
        changed_.notify_all();
    }
    bool AwaitHeld() {
        std::unique_lock lock(state_);
        return changed_.wait_for(lock, std::chrono::seconds(10), [&] { return held_; });
    }

    void log(const spdlog::details::log_msg& message) override {
        const std::string text(message.payload.data(), message.payload.size());
        if (text.find(part_) == std::string::npos) return;
        std::unique_lock lock(state_);
        held_ = true;
        changed_.notify_all();
        changed_.wait_for(lock, hold_, [&] { return open_; });
    }
    void flush() override {}
    void set_pattern(const std::string&) override {}
    void set_formatter(std::unique_ptr<spdlog::formatter>) override {}

private:
    std::string part_;
    std::chrono::milliseconds hold_;
    std::mutex state_;
    std::condition_variable changed_;
    bool held_ = false;
    bool open_ = false;
};

}  // namespace devuvo_z_avezirod::test
