#include "src/fix_support.h"

#include <atomic>
#include <chrono>

#include "runtime/kernel/kernel_state.h"
#include "runtime/memory.h"

namespace stagefire {
namespace {
// Written by tests only; every hook reads it, so a relaxed atomic keeps the read cheap.
std::atomic<ClockFunction> test_clock{nullptr};
}  // namespace

std::int64_t NowNs() {
    if (const ClockFunction clock = test_clock.load(std::memory_order_relaxed)) return clock();
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

std::uint8_t* GuestBase() {
    rex::system::KernelState* const kernel = rex::system::kernel_state();
    if (kernel == nullptr || kernel->memory() == nullptr) return nullptr;
    return kernel->memory()->virtual_membase();
}

void SetClockForTesting(ClockFunction clock) { test_clock.store(clock, std::memory_order_relaxed); }

}  // namespace stagefire
