#include "runtime/ui/windowed_app_context.h"

#include "runtime/test_seams.h"

namespace rex::ui {

bool WindowedAppContext::CallInUIThread(std::function<void()> function) {
    if (!IsInUIThread()) return Queue(std::move(function));
    {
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
            function = std::move(queue_.front());
            queue_.pop_front();
        }
        function();
        ++executed;
    }
    if (executed != 0 || !keep_open) {
        seams::JournalFormat(seams::names::kContextPending, "count={} keep_open={}", executed, keep_open);
    }
}

void WindowedAppContext::QuitFromUIThread() { PlatformQuitFromUIThread(); }

void WindowedAppContext::RequestDeferredQuit() {
    CallInUIThreadDeferred([this] { QuitFromUIThread(); });
}

}  // namespace rex::ui
