#include "platform/host_wait.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <ctime>
#include <limits>
#include <vector>

namespace platform {
namespace {

std::int64_t MonotonicNs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

timespec ToTimespec(std::int64_t nanoseconds) {
    return timespec{static_cast<time_t>(nanoseconds / 1'000'000'000), static_cast<long>(nanoseconds % 1'000'000'000)};
}

// Readable now, without blocking.
bool Readable(int descriptor) {
    pollfd entry{descriptor, POLLIN, 0};
    return poll(&entry, 1, 0) == 1 && (entry.revents & POLLIN) != 0;
}

// Reads the 8-byte counter of an eventfd or timerfd without blocking: false when it was empty.
bool ReadCounter(int descriptor) {
    std::uint64_t value = 0;
    for (;;) {
        if (read(descriptor, &value, sizeof value) == sizeof value) return true;
        if (errno != EINTR) return false;  // EAGAIN: another waiter took it
    }
}

}  // namespace

// ---- HostEvent ------------------------------------------------------------------------------------

std::unique_ptr<HostEvent> HostEvent::Create(ResetMode mode, bool initially_set) {
    // Not a semaphore: one read takes the whole count, so sets that pile up release one waiter.
    const int descriptor = eventfd(initially_set ? 1 : 0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (descriptor < 0) return nullptr;
    return std::unique_ptr<HostEvent>(new HostEvent(descriptor, mode));
}

HostEvent::~HostEvent() { close(descriptor_); }

void HostEvent::Set() {
    pulsed_.store(false, std::memory_order_relaxed);
    const std::uint64_t one = 1;
    // Only an overflow of the count can refuse the write, and then the event is set already.
    [[maybe_unused]] const ssize_t written = write(descriptor_, &one, sizeof one);
}

void HostEvent::Reset() {
    pulsed_.store(false, std::memory_order_relaxed);
    Drain();
}

void HostEvent::Pulse() {
    // Marked before it turns readable, so that a waiter woken at once takes the pulse with it.
    pulsed_.store(true);
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = write(descriptor_, &one, sizeof one);
}

bool HostEvent::Drain() { return ReadCounter(descriptor_); }

bool HostEvent::TryTake() {
    if (mode_ == ResetMode::kAuto) return Drain();
    if (pulsed_.exchange(false)) return Drain();
    return Readable(descriptor_);
}

// ---- HighResolutionTimer --------------------------------------------------------------------------

std::unique_ptr<HighResolutionTimer> HighResolutionTimer::Create() {
    const int descriptor = timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK);
    if (descriptor < 0) return nullptr;
    return std::unique_ptr<HighResolutionTimer>(new HighResolutionTimer(descriptor));
}

HighResolutionTimer::~HighResolutionTimer() { close(descriptor_); }

bool HighResolutionTimer::ArmRelative(std::int64_t nanoseconds) {
    const std::lock_guard lock(mutex_);
    // The due time is absolute, so that a take by the clock and the descriptor's expiry agree on it.
    // Setting the time clears an expiry that nobody read, so the next wait does not return on it.
    const std::int64_t now = MonotonicNs();
    const std::int64_t due = nanoseconds > std::numeric_limits<std::int64_t>::max() - now
                                 ? std::numeric_limits<std::int64_t>::max()
                                 : now + std::max<std::int64_t>(nanoseconds, 1);
    itimerspec spec{};
    spec.it_value = ToTimespec(due);
    if (timerfd_settime(descriptor_, TFD_TIMER_ABSTIME, &spec, nullptr) != 0) return false;
    armed_ = true;
    due_ = due;
    return true;
}

bool HighResolutionTimer::TryTake() {
    const std::lock_guard lock(mutex_);
    if (armed_ && MonotonicNs() >= due_) {
        armed_ = false;
        return true;
    }
    // Readable before its due time: a poll that began before the last arming saw the expiry it cleared,
    // unless the count says otherwise. Not armed: the count is of an expiry already taken; reading it
    // keeps the wait from returning on it again.
    const bool counted = ReadCounter(descriptor_);
    if (!armed_ || !counted) return false;
    armed_ = false;
    return true;
}

// ---- Waits ----------------------------------------------------------------------------------------

WaitResult WaitForAny(std::span<Waitable* const> handles, std::optional<std::chrono::nanoseconds> timeout) {
    using Status = WaitResult::Status;
    if (handles.empty()) return {Status::kFailed, 0};
    // A worker waits on three handles a millisecond: no allocation for a short list.
    std::array<pollfd, 8> short_list{};
    std::vector<pollfd> long_list;
    if (handles.size() > short_list.size()) long_list.resize(handles.size());
    const std::span<pollfd> entries =
        long_list.empty() ? std::span(short_list).first(handles.size()) : std::span(long_list);
    const std::int64_t deadline = timeout ? MonotonicNs() + timeout->count() : 0;
    for (;;) {
        for (std::size_t i = 0; i < handles.size(); ++i) entries[i] = {handles[i]->descriptor(), POLLIN, 0};
        timespec left{};
        if (timeout) {
            const std::int64_t remaining = deadline - MonotonicNs();
            left = ToTimespec(remaining > 0 ? remaining : 0);
        }
        const int ready = ppoll(entries.data(), entries.size(), timeout ? &left : nullptr, nullptr);
        if (ready < 0) {
            if (errno == EINTR) continue;
            return {Status::kFailed, 0};
        }
        for (std::size_t i = 0; i < handles.size(); ++i) {
            if ((entries[i].revents & (POLLNVAL | POLLERR)) != 0) return {Status::kFailed, i};
        }
        for (std::size_t i = 0; i < handles.size(); ++i) {
            if ((entries[i].revents & POLLIN) != 0 && handles[i]->TryTake()) return {Status::kSignalled, i};
        }
        // Lost every race (or nothing was ready): the time-out decides whether to wait on.
        if (timeout && MonotonicNs() >= deadline) return {Status::kTimedOut, 0};
    }
}

WaitResult WaitForOne(Waitable& handle, std::optional<std::chrono::nanoseconds> timeout) {
    Waitable* const handles[] = {&handle};
    return WaitForAny(handles, timeout);
}

}  // namespace platform
