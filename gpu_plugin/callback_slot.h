#pragma once
// One callback that another thread installs or removes while the command processor's thread calls it.
// A removal returns once no call of it runs, so the remover may free what the callback uses.
#include <condition_variable>
#include <mutex>

namespace gpu_plugin {

template <typename Callback, typename User>
class CallbackSlot {
public:
    // A null callback removes it; `wait_for_calls` is false for a removal from inside a call, whose
    // wait could never end.
    void Set(Callback callback, User user, bool wait_for_calls) {
        std::unique_lock lock(mutex_);
        callback_ = callback;
        user_ = user;
        if (callback == nullptr && wait_for_calls)
            idle_.wait(lock, [&] { return calls_ == 0; });
    }

    // Runs `invoke(callback, user)` when a callback is installed; false when none is.
    template <typename Invoke>
    bool Call(Invoke&& invoke) {
        Callback callback;
        User user;
        {
            std::lock_guard lock(mutex_);
            if (callback_ == nullptr)
                return false;
            callback = callback_;
            user = user_;
            ++calls_;
        }
        invoke(callback, user);
        {
            std::lock_guard lock(mutex_);
            --calls_;
        }
        idle_.notify_all();
        return true;
    }

private:
    std::mutex mutex_;
    std::condition_variable idle_;
    Callback callback_ = nullptr;  // guarded by mutex_
    User user_ = nullptr;          // guarded by mutex_
    int calls_ = 0;                // guarded by mutex_
};

}  // namespace gpu_plugin
