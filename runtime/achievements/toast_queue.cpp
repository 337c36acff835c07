/*
 * Hands out queued events in order without a timer: one leaves only when a Showing call finds its
 * time over.
 */
#include "runtime/achievements/toast_queue.h"

namespace rex::system {

void ToastQueue::Push(AchievementEvent event) {
    std::lock_guard lock(mutex_);
    events_.push_back(std::move(event));
}

std::optional<AchievementEvent> ToastQueue::Showing(Clock::time_point now) {
    std::lock_guard lock(mutex_);
    while (!events_.empty()) {
        if (!shown_since_) shown_since_ = now;
        if (now - *shown_since_ < kShowFor) return events_.front();
        events_.pop_front();
        // The next event starts at this same now; keeping the old start would drop the whole queue
        // at once.
        shown_since_.reset();
    }
    return std::nullopt;
}

std::size_t ToastQueue::waiting() const {
    std::lock_guard lock(mutex_);
    return events_.size();
}

}  // namespace rex::system
