#pragma once
// The device's shader-compilation pool: tasks run by priority, first in first out within one
// priority. A queued task can be removed, a running one waited for.
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace gfx {

class ThreadPool {
public:
    // As many of `threads` workers (at least one) as the system lets start; none when not even one
    // does, and `why` says what the system answered.
    static std::unique_ptr<ThreadPool> Create(std::uint32_t threads, std::string& why);
    ~ThreadPool();  // drains: queued tasks still run

    std::uint64_t Enqueue(std::function<void()> task, float priority = 0.0f);
    // True when the task was still queued and will never run.
    bool RemoveTask(std::uint64_t id);
    // Returns when the task has run or was removed.
    void WaitForTask(std::uint64_t id);
    void WaitForAllTasks();
    std::uint32_t thread_count() const { return static_cast<std::uint32_t>(workers_.size()); }

    // Test seam: while held, workers take no task.
    void Hold(bool hold);

private:
    ThreadPool() = default;
    void Work();
    struct Key {
        float priority;
        std::uint64_t id;
        bool operator<(const Key& o) const { return priority != o.priority ? priority > o.priority : id < o.id; }
    };
    std::mutex mutex_;  // guards everything below
    std::condition_variable wake_;
    std::condition_variable done_;
    std::map<Key, std::function<void()>> queue_;
    std::uint32_t watching_ = 0;  // workers that look at the queue without being woken
    std::vector<std::uint64_t> running_;
    std::uint64_t next_id_ = 1;
    bool held_ = false;
    bool stopping_ = false;
    std::vector<std::thread> workers_;
};

}  // namespace gfx
