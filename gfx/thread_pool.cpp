#include "thread_pool.h"

#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <chrono>
#include <system_error>

namespace gfx {
namespace {

// How often the watching worker looks at the queue. Waking a sleeping thread is a system call that
// costs the queuing thread tens of microseconds, so while one worker watches, nobody is woken: a
// task waits at most this long before a worker takes it.
constexpr auto kWatch = std::chrono::milliseconds(2);

}  // namespace

std::unique_ptr<ThreadPool> ThreadPool::Create(std::uint32_t threads, std::string& why) {
    std::unique_ptr<ThreadPool> pool(new ThreadPool);
    try {
        for (std::uint32_t i = 0; i < std::max(threads, 1u); ++i) pool->workers_.emplace_back([p = pool.get()] { p->Work(); });
    } catch (const std::system_error& error) {
        // A limit on threads or on address space: the workers that started serve the pool.
        why = error.what();
    }
    if (pool->workers_.empty()) return nullptr;
    return pool;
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
    bool wake;
    {
        std::lock_guard lock(mutex_);
        id = next_id_++;
        queue_.emplace(Key{priority, id}, std::move(task));
        // A watching worker takes it without a wake-up, and a held pool lets no worker take it:
        // Hold(false) wakes them all. A needless wake-up costs more than the signal, as the signalling
        // thread may have to wait for the woken worker to be scheduled.
        wake = watching_ == 0 && !held_;
    }
    if (wake) wake_.notify_one();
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
    // Batch scheduling: a woken worker never preempts the thread that queued its task, so a
    // creation that only queues returns at once even when every core is busy.
    const sched_param param{};
    pthread_setschedparam(pthread_self(), SCHED_BATCH, &param);
    std::unique_lock lock(mutex_);
    for (;;) {
        if (watching_ == 0) {
            ++watching_;  // this worker watches; a task queued meanwhile wakes nobody
            while (!stopping_ && !held_ && queue_.empty()) wake_.wait_for(lock, kWatch);
            --watching_;  // under the lock: a task queued from now on wakes a worker
        }
        wake_.wait(lock, [&] { return stopping_ || (!held_ && !queue_.empty()); });
        if (stopping_ && queue_.empty()) return;
        if (held_ || queue_.empty()) continue;
        auto it = queue_.begin();
        const std::uint64_t id = it->first.id;
        std::function<void()> task = std::move(it->second);
        queue_.erase(it);
        running_.push_back(id);
        const bool more = !queue_.empty();
        lock.unlock();
        if (more) wake_.notify_one();  // tasks queued while a worker watched woke nobody
        task();
        lock.lock();
        running_.erase(std::find(running_.begin(), running_.end(), id));
        done_.notify_all();
    }
}

}  // namespace gfx
