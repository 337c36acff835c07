#pragma once
// The unlocks a toast shows: queued from the unlocking thread, shown on the UI thread one after the
// other, each for a few seconds.
#include <chrono>
#include <deque>
#include <mutex>
#include <optional>

#include "runtime/achievements/achievement_manager.h"

namespace rex::system {

class ToastQueue {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::milliseconds kShowFor{5000};

    // Any thread.
    void Push(AchievementEvent event);
    // UI thread: the unlock to show at `now`, the first one starting its time when first asked for;
    // none once every queued unlock has had its time.
    std::optional<AchievementEvent> Showing(Clock::time_point now);
    std::size_t waiting() const;

private:
    mutable std::mutex mutex_;
    std::deque<AchievementEvent> events_;  // guarded by mutex_
    std::optional<Clock::time_point> shown_since_;  // UI thread: when events_.front() first showed
};

}  // namespace rex::system
