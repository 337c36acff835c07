#include "render_queue.h"

#include <immintrin.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "platform/thread_start.h"
#include "runtime/logging.h"
#include "runtime/thread.h"

namespace devuvo_z_avezirod {
namespace {

constexpr std::uint64_t kSlotMask = RenderQueue::kSlots - 1;
// Pauses before the consumer sleeps, and before a near waiter takes the mutex.
constexpr int kConsumerSpin = 1024;
// The consumer looks at the producer's position every 16th pause only (about half a microsecond):
// each look pulls the producer's line over, and looking after every pause made each commit wait
// for that transfer.
constexpr int kConsumerLookMask = 15;
constexpr int kWaiterSpin = 4096;
constexpr std::uint64_t kNearWaiter = 8;  // commands short
// Every sleep is bounded, so a missed signal costs at most one slice.
constexpr auto kSlice = std::chrono::milliseconds(5);
constexpr std::size_t kCacheLine = 64;

std::uint64_t NowNanoseconds() {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

}  // namespace

// Positions and flags are sequentially consistent atomics: the producer publishes `committed` after
// filling the slot and the consumer publishes `executed` after running it, so whoever sees a position
// also sees the slot's contents; and a sleeper's flag and a waker's position cannot both miss each other.
struct RenderQueue::Shared {
    std::unique_ptr<RenderCommand[]> ring;  // set once by Start, before the thread
    ExecuteCallback execute;
    IdleCallback idle;
    bool threaded = false;

    // On lines of their own by writer, so that publishing one position does not evict the other.
    alignas(kCacheLine) std::atomic<std::uint64_t> committed{0};  // producer writes
    alignas(kCacheLine) std::atomic<std::uint64_t> executed{0};   // consumer writes (producer too, unthreaded)
    std::atomic<std::uint64_t> executing{0};                      // consumer writes
    // Set by the consumer before it waits, cleared by whoever signals it; written under the mutex.
    alignas(kCacheLine) std::atomic<bool> sleeping{false};
    std::atomic<bool> wake_request{false};
    std::atomic<std::uint64_t> wait_target{kNoWaitTarget};
    std::atomic<bool> running{false};  // from Start until the consumer's loop ends
    std::atomic<bool> stop{false};
    bool ended = false;  // guarded by the mutex

    alignas(kCacheLine) std::mutex mutex;
    std::condition_variable consumer_wakeup;
    std::condition_variable waiter_wakeup;

    WaitCounters producer_waits;
    WaitCounters signal_waits;
};

void RenderQueue::WakeConsumer(Shared& s) {
    if (!s.sleeping.load()) return;
    std::lock_guard lock(s.mutex);
    s.sleeping = false;
    s.consumer_wakeup.notify_one();
}

RenderQueue::RenderQueue() : shared_(std::make_shared<Shared>()) {}

RenderQueue::~RenderQueue() {
    Stop();
    if (thread_.joinable()) std::terminate();
}

bool RenderQueue::Start(bool threaded, ExecuteCallback execute, IdleCallback idle) {
    Shared& s = *shared_;
    s.ring = std::make_unique<RenderCommand[]>(kSlots);
    s.execute = std::move(execute);
    s.idle = std::move(idle);
    s.threaded = threaded;
    if (!threaded) return true;
    s.running = true;
    std::string why;
    std::optional<std::thread> thread = platform::StartThread(why, &RenderQueue::ThreadMain, shared_);
    if (!thread) {
        REX_LOG_WARN("[devuvo_z_avezirod] the renderer's thread cannot start ({}): the renderer runs on the game's "
                     "render thread",
                     why);
        s.running = false;
        s.threaded = false;
        return false;
    }
    thread_ = std::move(*thread);
    return true;
}

RenderCommand& RenderQueue::Acquire() {
    Shared& s = *shared_;
    const std::uint64_t position = s.committed.load();
    if (s.threaded && position - cached_executed_ >= kSlots) {
        cached_executed_ = s.executed.load();
        if (position - cached_executed_ >= kSlots) {
            WaitUntilExecuted(position - (kSlots - 1), s.producer_waits);
            cached_executed_ = s.executed.load();
        }
    }
    RenderCommand& command = s.ring[position & kSlotMask];
    command.Reset();
    return command;
}

void RenderQueue::Commit() {
    Shared& s = *shared_;
    const std::uint64_t position = s.committed.load();
    if (!s.threaded) {
        s.execute(s.ring[position & kSlotMask]);
        s.committed = position + 1;
        s.executed = position + 1;
        return;
    }
    s.committed.exchange(position + 1);
    WakeConsumer(s);
}

void RenderQueue::WaitUntilExecuted(std::uint64_t position, WaitCounters& counters) {
    Shared& s = *shared_;
    if (s.executed.load() >= position || !s.running.load()) return;
    const std::uint64_t start = NowNanoseconds();
    const std::uint64_t executed = s.executed.load();
    if (position <= executed || position - executed <= kNearWaiter) {
        for (int i = 0; i < kWaiterSpin && s.executed.load() < position; ++i) _mm_pause();
    }
    if (s.executed.load() < position) {
        std::unique_lock lock(s.mutex);
        // Checked before the target is lowered as well as after: a waiter released by the broadcast
        // leaves without setting the target the consumer has just cleared.
        while (s.running.load() && s.executed.load() < position) {
            std::uint64_t target = s.wait_target.load();
            while (position < target && !s.wait_target.compare_exchange_weak(target, position)) {
            }
            if (s.executed.load() >= position) break;
            s.waiter_wakeup.wait_for(lock, kSlice);
        }
    }
    counters.count.fetch_add(1);
    counters.nanoseconds.fetch_add(NowNanoseconds() - start);
}

void RenderQueue::Wake() {
    Shared& s = *shared_;
    if (!s.threaded) return;
    s.wake_request = true;
    WakeConsumer(s);
}

const RenderCommand* RenderQueue::Peek(std::uint32_t n) const {
    const Shared& s = *shared_;
    if (n > kSlots - 1 || !s.threaded) return nullptr;
    const std::uint64_t position = s.executing.load() + n;
    return position < s.committed.load() ? &s.ring[position & kSlotMask] : nullptr;
}

WaitTotals RenderQueue::TakeWaitCounters(WaitCounters& counters) {
    const std::uint64_t count = counters.count.exchange(0);
    const std::uint64_t nanoseconds = counters.nanoseconds.exchange(0);
    return {count, static_cast<double>(nanoseconds) / 1'000'000.0};
}

bool RenderQueue::Stop(std::chrono::milliseconds grace) {
    if (!thread_.joinable()) return false;
    Shared& s = *shared_;
    s.stop = true;
    bool ended = false;
    {
        std::unique_lock lock(s.mutex);
        s.consumer_wakeup.notify_all();
        const auto deadline = std::chrono::steady_clock::now() + grace;
        ended = s.waiter_wakeup.wait_until(lock, deadline, [&s] { return s.ended; });
    }
    if (ended) {
        thread_.join();
        return false;
    }
    // Still inside a callback: it keeps its own reference to everything the loop touches.
    thread_.detach();
    return true;
}

std::uint64_t RenderQueue::committed() const { return shared_->committed.load(); }
std::uint64_t RenderQueue::executing() const { return shared_->executing.load(); }
std::uint64_t RenderQueue::wait_target() const { return shared_->wait_target.load(); }
WaitCounters& RenderQueue::producer_waits() { return shared_->producer_waits; }
WaitCounters& RenderQueue::signal_waits() { return shared_->signal_waits; }

void RenderQueue::ThreadMain(std::shared_ptr<Shared> shared) {
    Shared& s = *shared;
    rex::thread::set_current_thread_name("DevuvoZAvezirod");
    std::uint64_t position = s.executed.load();
    // Reloaded only once the consumer has caught up with it: while behind, the consumer leaves the
    // producer's line alone.
    std::uint64_t committed = position;
    while (!s.stop.load(std::memory_order_relaxed)) {
        if (committed == position) committed = s.committed.load();
        if (committed != position) {
            s.executing.store(position, std::memory_order_relaxed);
            s.execute(s.ring[position & kSlotMask]);
            ++position;
            s.executed.exchange(position);
            if (position >= s.wait_target.load()) {
                std::lock_guard lock(s.mutex);
                s.wait_target.exchange(kNoWaitTarget);
                s.waiter_wakeup.notify_all();
            }
            continue;
        }
        for (int i = 0; i < kConsumerSpin; ++i) {
            _mm_pause();
            if ((i & kConsumerLookMask) == kConsumerLookMask &&
                s.committed.load(std::memory_order_relaxed) != position) {
                break;
            }
        }
        if (s.committed.load() == position) {
            std::unique_lock lock(s.mutex);
            while (true) {
                // Set again before every wait: whoever signals clears it, so that a consumer still
                // waking up is not signalled again by each command that follows.
                s.sleeping = true;
                if (s.committed.load() != position || s.stop.load() || s.wake_request.load()) break;
                s.consumer_wakeup.wait_for(lock, kSlice);
                if (s.idle) break;  // the idle callback runs at least once a slice
            }
            s.sleeping = false;
        }
        // Cleared also without an idle callback: a request left set would keep the consumer from
        // ever sleeping again.
        s.wake_request = false;
        if (s.idle) s.idle();
    }
    std::lock_guard lock(s.mutex);
    s.running = false;
    s.ended = true;
    s.waiter_wakeup.notify_all();
}

}  // namespace devuvo_z_avezirod
