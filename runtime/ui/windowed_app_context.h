#pragma once
// The UI thread's queue of functions. The thread that constructs the context is the UI thread; other
// threads hand it work through CallInUIThread. The message loop of a derived context runs the queue.
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace rex::ui {

class WindowedAppContext {
public:
    WindowedAppContext(const WindowedAppContext&) = delete;
    WindowedAppContext& operator=(const WindowedAppContext&) = delete;
    virtual ~WindowedAppContext() = default;

    bool IsInUIThread() const { return std::this_thread::get_id() == ui_thread_; }

    // On the UI thread the function runs at once; elsewhere it is queued and the loop woken. False, and
    // the function dropped, once the queue has closed.
    bool CallInUIThread(std::function<void()> function);
    // Always queued, in order, for a later turn of the loop. False once the queue has closed.
    bool CallInUIThreadDeferred(std::function<void()> function);

    // Runs every queued function in order, including those they queue. With `keep_open` false the queue
    // closes afterwards, so nothing queued during a teardown reaches a destroyed application.
    void ExecutePendingFunctionsFromUIThread(bool keep_open);

    // Ends the message loop at its next turn.
    void QuitFromUIThread();
    // A deferred QuitFromUIThread: the loop ends at its first turn, after the functions queued before.
    void RequestDeferredQuit();

    // UI thread: what the message loop answers when it ends, so that a start that failed after the
    // loop was entered (a run mode, a module that cannot be launched) does not end as a success. The
    // first failure stands: a later 0 does not clear it.
    void SetExitCode(int exit_code) {
        if (exit_code_ == 0) exit_code_ = exit_code;
    }
    int exit_code() const { return exit_code_; }

    // UI thread: `callback` runs at every turn of the message loop, after the turn's queued functions
    // and before the loop sleeps, so state that changed with no window event is seen within one turn.
    // Answers the id that removes it (never 0).
    std::uint64_t AddLoopTurnCallback(std::function<void()> callback);
    void RemoveLoopTurnCallback(std::uint64_t id);
    // UI thread, before the first window opens: what the application must still do when the display
    // is lost, on the UI thread, before the process ends with exit code 1 (no X call can be made).
    void SetDisplayLostStep(std::function<void()> step) { display_lost_step_ = std::move(step); }

protected:
    WindowedAppContext() = default;

    // Any thread: the queue has work; the loop must wake.
    virtual void NotifyUILoopOfPendingFunctions() = 0;
    virtual void PlatformQuitFromUIThread() = 0;

    // For the message loop, once per turn. A callback may add or remove callbacks.
    void RunLoopTurnCallbacks();
    // UI thread, once the display is lost.
    void RunDisplayLostStep() {
        if (display_lost_step_) display_lost_step_();
    }

private:
    bool Queue(std::function<void()> function);

    const std::thread::id ui_thread_ = std::this_thread::get_id();
    std::mutex queue_mutex_;
    std::deque<std::function<void()>> queue_;  // guarded by queue_mutex_
    bool queue_closed_ = false;                // guarded by queue_mutex_
    std::uint64_t next_loop_turn_id_ = 1;      // UI thread only
    int exit_code_ = 0;                        // UI thread only
    std::function<void()> display_lost_step_;  // UI thread only
    std::vector<std::pair<std::uint64_t, std::function<void()>>> loop_turn_callbacks_;  // UI thread only
};

}  // namespace rex::ui
