#include "thread_pool.h"

#include <algorithm>

namespace gfx {

ThreadPool::ThreadPool(std::uint32_t threads) {
    for (std::uint32_t i = 0; i < std::max(threads, 1u); ++i) workers_.emplace_back([this] { Work(); });
}

ThreadPool::~ThreadPool() {
    {
        std::lock_guard lock(mutex_);
        held_ = false;
    }
    WaitForAllTasks();
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    for (std::thread& worker : workers_) worker.join();
}

std::uint64_t ThreadPool::Enqueue(std::function<void()> task, float priority) {
    std::uint64_t id;
    {
        std::lock_guard lock(mutex_);
        id = next_id_++;
        queue_.emplace(Key{priority, id}, std::move(task));
    }
    wake_.notify_one();
    return id;
}

bool ThreadPool::RemoveTask(std::uint64_t id) {
    std::lock_guard lock(mutex_);
    for (auto it = queue_.begin(); it != queue_.end(); ++it) {
        if (it->first.id == id) {
            queue_.erase(it);
            done_.notify_all();
            return true;
        }
    }
    return false;
}

void ThreadPool::WaitForTask(std::uint64_t id) {
    std::unique_lock lock(mutex_);
    done_.wait(lock, [&] {
        const bool queued = std::any_of(queue_.begin(), queue_.end(), [id](const auto& e) { return e.first.id == id; });
        return !queued && std::find(running_.begin(), running_.end(), id) == running_.end();
    });
}

void ThreadPool::WaitForAllTasks() {
    std::unique_lock lock(mutex_);
    done_.wait(lock, [&] { return (queue_.empty() || held_) && running_.empty(); });
}

void ThreadPool::Hold(bool hold) {
    {
        std::lock_guard lock(mutex_);
        held_ = hold;
    }
    wake_.notify_all();
}

void ThreadPool::Work() {
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [&] { return stopping_ || (!held_ && !queue_.empty()); });
        if (stopping_ && queue_.empty()) return;
        if (held_ || queue_.empty()) continue;
        auto it = queue_.begin();
        const std::uint64_t id = it->first.id;
        std::function<void()> task = std::move(it->second);
        queue_.erase(it);
        running_.push_back(id);
        lock.unlock();
        task();
        lock.lock();
        running_.erase(std::find(running_.begin(), running_.end(), id));
        done_.notify_all();
    }
}

}  // namespace gfx
