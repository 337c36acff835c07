#include "runtime/thread.h"

#include <immintrin.h>
#include <pthread.h>
#include <time.h>

#include <atomic>
#include <cerrno>
#include <string>

namespace rex::thread {
namespace {
// Linux refuses a name of more than 16 bytes with its terminating zero.
constexpr std::size_t kNameBytes = 15;

// The kernel's default timer slack is 50 us; waking this much early leaves room for it and the
// scheduler's latency, and the rest is spun.
constexpr std::int64_t kSpinTailNs = 80'000;

std::atomic<SleepFunction> test_sleep{nullptr};  // written by tests, read relaxed by every sleep

std::int64_t MonotonicNs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}
}  // namespace

void set_current_thread_name(std::string_view name) {
    const std::string kept(name.substr(0, kNameBytes));
    pthread_setname_np(pthread_self(), kept.c_str());
}

void PreciseSleep(std::int64_t microseconds) {
    if (const SleepFunction sleep = test_sleep.load(std::memory_order_relaxed)) return sleep(microseconds);
    if (microseconds <= 0) return;
    const std::int64_t deadline = MonotonicNs() + microseconds * 1000;
    const std::int64_t wake = deadline - kSpinTailNs;
    if (wake > MonotonicNs()) {
        const timespec until{static_cast<time_t>(wake / 1'000'000'000), static_cast<long>(wake % 1'000'000'000)};
        while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) == EINTR) {
        }
    }
    while (MonotonicNs() < deadline) _mm_pause();
}

void SetPreciseSleepForTesting(SleepFunction sleep) { test_sleep.store(sleep, std::memory_order_relaxed); }

}  // namespace rex::thread
