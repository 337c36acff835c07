#pragma once
// Events and timers that threads block on, and the wait over several of them: the one place that
// reaches eventfd, timerfd and poll. A wait consumes what it returns on as a Windows wait does: an
// auto-reset event or a fired timer releases one waiter (a waiter that loses the race waits on); a
// manual-reset event stays set until Reset.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>

namespace platform {

// Something a thread can block on through a descriptor that poll reports readable.
class Waitable {
public:
    virtual ~Waitable() = default;
    virtual int descriptor() const = 0;
    // Called after poll found the descriptor readable: true when this waiter is released (and has taken
    // what it consumes), false when another waiter took it first.
    virtual bool TryTake() = 0;
};

class HostEvent final : public Waitable {
public:
    enum class ResetMode { kAuto, kManual };
    // Null when the system gives no descriptor. Close-on-exec.
    static std::unique_ptr<HostEvent> Create(ResetMode mode, bool initially_set);
    ~HostEvent() override;
    HostEvent(const HostEvent&) = delete;
    HostEvent& operator=(const HostEvent&) = delete;

    // A set while already set changes nothing: the state is a boolean, not a count.
    void Set();
    void Reset();
    // Set until the next Set or Reset, or until one waiter returns on it: poll cannot release only the
    // waiters blocked at this moment, so a pulse is readiness that the first waiter released takes.
    void Pulse();

    int descriptor() const override { return descriptor_; }
    bool TryTake() override;
    bool manual_reset() const { return mode_ == ResetMode::kManual; }

private:
    HostEvent(int descriptor, ResetMode mode) : descriptor_(descriptor), mode_(mode) {}
    bool Drain();  // true when it was set

    const int descriptor_;
    const ResetMode mode_;
    std::atomic<bool> pulsed_{false};  // any thread; cleared by Set, Reset and the waiter that takes the pulse
};

// A one-shot high-resolution timer on the monotonic clock.
class HighResolutionTimer final : public Waitable {
public:
    // Null when the system gives no descriptor. Close-on-exec.
    static std::unique_ptr<HighResolutionTimer> Create();
    ~HighResolutionTimer() override;
    HighResolutionTimer(const HighResolutionTimer&) = delete;
    HighResolutionTimer& operator=(const HighResolutionTimer&) = delete;

    // Fires once, `nanoseconds` from now (at least 1); arming again replaces the pending expiry, taken or not.
    bool ArmRelative(std::int64_t nanoseconds);

    int descriptor() const override { return descriptor_; }
    // Takes the expiry by its due time, without reading the descriptor: a job worker arms its timer
    // again at once, and the arming clears the count that nobody read. A wait on a timer whose expiry was
    // taken and that was not armed again reads the count then and waits on.
    bool TryTake() override;

private:
    explicit HighResolutionTimer(int descriptor) : descriptor_(descriptor) {}

    const int descriptor_;
    std::mutex mutex_;      // guards armed_ and due_ (the arming and the waiters may be different threads)
    bool armed_ = false;    // an expiry is armed that no waiter took yet
    std::int64_t due_ = 0;  // monotonic nanoseconds of the expiry armed last
};

struct WaitResult {
    enum class Status { kSignalled, kTimedOut, kFailed };
    Status status = Status::kFailed;
    std::size_t index = 0;  // with kSignalled: which handle released the waiter
};

// Blocks until one of `handles` releases the caller (the lowest index when several are ready), or
// `timeout` passes (none: no limit). Fails on an invalid descriptor, an empty list or a poll error.
WaitResult WaitForAny(std::span<Waitable* const> handles, std::optional<std::chrono::nanoseconds> timeout);
WaitResult WaitForOne(Waitable& handle, std::optional<std::chrono::nanoseconds> timeout);

}  // namespace platform
