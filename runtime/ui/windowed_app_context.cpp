/*
 * Runs functions from other threads on the UI thread, along with the message loop's per-turn
 * callbacks. Work that does not run at once goes through Queue, which appends it and wakes the
 * loop; ExecutePendingFunctionsFromUIThread then drains it. The mutex guards the queue and its
 * closed flag, while the callback list has no lock and relies on staying on the UI thread.
 */
#include "runtime/ui/windowed_app_context.h"

#include <algorithm>

#include "runtime/test_seams.h"

namespace rex::ui {

bool WindowedAppContext::CallInUIThread(std::function<void()> function) {
    if (!IsInUIThread()) return Queue(std::move(function));
    {
        // Released before the call, because the function may queue more work and std::mutex is not
        // recursive.
        std::lock_guard lock(queue_mutex_);
        if (queue_closed_) return false;
    }
    function();
    return true;
}

bool WindowedAppContext::CallInUIThreadDeferred(std::function<void()> function) {
    return Queue(std::move(function));
}

bool WindowedAppContext::Queue(std::function<void()> function) {
    {
        std::lock_guard lock(queue_mutex_);
        if (queue_closed_) return false;
        queue_.push_back(std::move(function));
    }
    NotifyUILoopOfPendingFunctions();
    return true;
}

void WindowedAppContext::ExecutePendingFunctionsFromUIThread(bool keep_open) {
    std::size_t executed = 0;
    for (;;) {
        std::function<void()> function;
        {
            std::lock_guard lock(queue_mutex_);
            if (queue_.empty()) {
                // Closing under the same lock that found the queue empty: no call can slip in between.
                if (!keep_open) queue_closed_ = true;
                break;
            }
            // Moved out so that it runs unlocked. With A and B queued and A adding C, the order is
            // A, B, C and the count is 3.
            function = std::move(queue_.front());
            queue_.pop_front();
        }
        function();
        ++executed;
    }
    // An idle turn writes no entry; a closing drain does, even with a count of 0.
    if (executed != 0 || !keep_open) {
        seams::JournalFormat(seams::names::kContextPending, "count={} keep_open={}", executed, keep_open);
    }
}

void WindowedAppContext::QuitFromUIThread() { PlatformQuitFromUIThread(); }

void WindowedAppContext::RequestDeferredQuit() {
    CallInUIThreadDeferred([this] { QuitFromUIThread(); });
}

std::uint64_t WindowedAppContext::AddLoopTurnCallback(std::function<void()> callback) {
    const std::uint64_t id = next_loop_turn_id_++;
    loop_turn_callbacks_.emplace_back(id, std::move(callback));
    return id;
}

void WindowedAppContext::RemoveLoopTurnCallback(std::uint64_t id) {
    std::erase_if(loop_turn_callbacks_, [id](const auto& entry) { return entry.first == id; });
}

void WindowedAppContext::RunLoopTurnCallbacks() {
    // By id, so a callback that removes another (or itself) never leaves a dangling iterator.
    std::vector<std::uint64_t> ids;
    ids.reserve(loop_turn_callbacks_.size());
    for (const auto& entry : loop_turn_callbacks_) ids.push_back(entry.first);
    for (const std::uint64_t id : ids) {
        // With ids 1, 2 and 3, if 1 removes 2, the search for 2 fails and 3 still runs. A callback
        // added meanwhile waits for the next turn.
        const auto found = std::find_if(loop_turn_callbacks_.begin(), loop_turn_callbacks_.end(),
                                        [id](const auto& entry) { return entry.first == id; });
        if (found == loop_turn_callbacks_.end()) continue;
        const std::function<void()> callback = found->second;  // a copy: the callback may remove itself
        callback();
    }
}

}  // namespace rex::ui
