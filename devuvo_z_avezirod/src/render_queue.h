#pragma once
// Carries render commands from the game's thread, where they are captured, to the renderer's own
// thread "DevuvoZAvezirod": a fixed ring of 4096 commands, one producer at a time (the capture's mutex
// serialises producers) and one consumer. Unthreaded it is a pass-through: Commit executes the
// command before it returns. Publishing, executing and spinning take no lock; the queue's mutex
// guards only sleeping and waking.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <thread>

#include "render_command.h"

namespace devuvo_z_avezirod {

// One pair of wait counters: how many waits, and how long they took in all.
struct WaitCounters {
    std::atomic<std::uint64_t> count{0};
    std::atomic<std::uint64_t> nanoseconds{0};
};

struct WaitTotals {
    std::uint64_t count = 0;
    double milliseconds = 0;
};

class RenderQueue {
public:
    using ExecuteCallback = std::function<void(RenderCommand&)>;
    using IdleCallback = std::function<void()>;
    static constexpr std::uint32_t kSlots = 4096;
    static constexpr std::uint64_t kNoWaitTarget = ~std::uint64_t{0};

    RenderQueue();
    // Stops the thread. A thread that had to be left running keeps the ring and everything else it
    // touches alive, so freeing the queue never pulls memory from under it.
    ~RenderQueue();
    RenderQueue(const RenderQueue&) = delete;
    RenderQueue& operator=(const RenderQueue&) = delete;

    // Once. Threaded: the consumer thread starts, running `execute` on each command and `idle`
    // (may be empty) whenever it finds nothing to do or is woken. False (logged) when that thread
    // cannot start: the queue then runs unthreaded, each commit executing its command at once.
    bool Start(bool threaded, ExecuteCallback execute, IdleCallback idle);

    // The next slot, reset. Threaded, it first waits while the ring holds 4095 unexecuted commands,
    // so the slot being executed is never handed out.
    RenderCommand& Acquire();
    // Publishes the acquired slot; unthreaded, executes it first.
    void Commit();

    // Returns once `position` commands have been executed (at once when they have, or when no thread
    // runs); a wait is counted into `counters`.
    void WaitUntilExecuted(std::uint64_t position, WaitCounters& counters);
    // Runs the idle callback now if the consumer sleeps.
    void Wake();
    // The committed command `n` places after the one executing, or null (also always unthreaded).
    // For the executor, on the consumer thread.
    const RenderCommand* Peek(std::uint32_t n) const;
    // Reads and zeroes one pair.
    static WaitTotals TakeWaitCounters(WaitCounters& counters);

    static constexpr std::chrono::milliseconds kStopGrace{1000};
    // Ends the thread after the command it executes, waiting at most `grace` for it; the commands it has
    // not reached are left unexecuted. Nothing when no thread runs. True when the thread did not end in
    // time and was left running (detached).
    bool Stop(std::chrono::milliseconds grace = kStopGrace);

    // Commands published by the producer; the signal gate waits for this many.
    std::uint64_t committed() const;
    // The position of the command being executed; for the executor.
    std::uint64_t executing() const;
    // The smallest position some waiter waits for, kNoWaitTarget when none; for diagnostics.
    std::uint64_t wait_target() const;

    // Waits of the producer for room in the ring, and of the GPU plugin at its signals.
    WaitCounters& producer_waits();
    WaitCounters& signal_waits();

private:
    struct Shared;
    static void ThreadMain(std::shared_ptr<Shared> shared);
    static void WakeConsumer(Shared& s);

    // Shared with the consumer thread, which holds its own reference: a thread left running at Stop
    // keeps it alive.
    std::shared_ptr<Shared> shared_;
    std::thread thread_;
    std::uint64_t cached_executed_ = 0;  // the producer's last read of the executed position
};

}  // namespace devuvo_z_avezirod
