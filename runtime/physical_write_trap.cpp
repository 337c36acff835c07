#include "runtime/physical_write_trap.h"

#include <signal.h>
#include <sys/mman.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstddef>
#include <iterator>
#include <mutex>

#include "platform/crash_report.h"
#include "runtime/global_critical_region.h"
#include "runtime/memory.h"
#include "runtime/test_seams.h"

namespace rex::memory {
namespace {

constexpr int kReadOnly = PROT_READ;
constexpr int kReadWrite = PROT_READ | PROT_WRITE;

std::uint32_t PageShift() { return static_cast<std::uint32_t>(std::countr_zero(page_size())); }

}  // namespace

PhysicalWriteTrap::PhysicalWriteTrap(std::uint8_t* membase)
    : membase_(membase),
      page_shift_(PageShift()),
      armed_(std::make_unique<std::atomic<std::uint64_t>[]>(((kPhysicalSize >> page_shift_) + 63) / 64)) {}

namespace {

// Calls visit(word index, mask) for the bits of the pages [first_page, first_page + page_count).
template <typename Visit>
bool ForEachWord(std::uint32_t first_page, std::uint32_t page_count, Visit visit) {
    for (std::uint32_t page = first_page; page < first_page + page_count;) {
        const std::uint32_t bit = page & 63;
        const std::uint32_t bits = std::min<std::uint32_t>(64 - bit, first_page + page_count - page);
        const std::uint64_t mask = (bits == 64 ? ~std::uint64_t{0} : ((std::uint64_t{1} << bits) - 1)) << bit;
        if (!visit(page >> 6, mask)) return false;
        page += bits;
    }
    return true;
}

}  // namespace

void PhysicalWriteTrap::SetBits(std::uint32_t first_page, std::uint32_t page_count, bool armed) {
    ForEachWord(first_page, page_count, [&](std::uint32_t word, std::uint64_t mask) {
        if (armed) {
            armed_[word].fetch_or(mask, std::memory_order_relaxed);
        } else {
            armed_[word].fetch_and(~mask, std::memory_order_relaxed);
        }
        return true;
    });
}

bool PhysicalWriteTrap::AnyBitSet(std::uint32_t first_page, std::uint32_t page_count) const {
    return !ForEachWord(first_page, page_count, [&](std::uint32_t word, std::uint64_t mask) {
        return (armed_[word].load(std::memory_order_relaxed) & mask) == 0;
    });
}

bool PhysicalWriteTrap::ProtectViews(std::uint32_t first_page, std::uint32_t page_count, int protection,
                                     int undo_protection) {
    const std::size_t offset = std::size_t{first_page} << page_shift_;
    const std::size_t bytes = std::size_t{page_count} << page_shift_;
    for (std::size_t view = 0; view < std::size(kPhysicalViews); ++view) {
        if (mprotect(membase_ + kPhysicalViews[view] + offset, bytes, protection) == 0) continue;
        // A failed call may have changed part of its range: the failed view is put back too.
        for (std::size_t done = 0; done <= view; ++done) {
            mprotect(membase_ + kPhysicalViews[done] + offset, bytes, undo_protection);
        }
        return false;
    }
    return true;
}

bool PhysicalWriteTrap::Arm(std::uint32_t first_page, std::uint32_t page_count) {
    // The bit goes first: a store faulting the moment the page turns read-only must find it armed.
    SetBits(first_page, page_count, true);
    const bool armed = !seams::FaultInjected(seams::names::kFaultMemoryArm) &&
                       ProtectViews(first_page, page_count, kReadOnly, kReadWrite);
    if (armed) return true;
    // Whatever is still read-only keeps its bit, so that a store to it is still handled as a trap.
    if (ProtectViews(first_page, page_count, kReadWrite, kReadOnly)) SetBits(first_page, page_count, false);
    return false;
}

bool PhysicalWriteTrap::Disarm(std::uint32_t first_page, std::uint32_t page_count) {
    if (!AnyBitSet(first_page, page_count)) return true;
    if (!ProtectViews(first_page, page_count, kReadWrite, kReadOnly)) return false;
    SetBits(first_page, page_count, false);
    return true;
}

bool PhysicalWriteTrap::IsArmed(std::uint32_t page) const {
    return (armed_[page >> 6].load(std::memory_order_relaxed) >> (page & 63)) & 1;
}

PhysicalWriteTrap::Fault PhysicalWriteTrap::TakeFault(std::uint32_t page, std::uint32_t* first_disarmed,
                                                      std::uint32_t* disarmed_count) {
    const bool was_armed = IsArmed(page);
    *first_disarmed = page;
    *disarmed_count = 1;
    // Writable again in every view; repeating it for a page already disarmed is harmless.
    bool writable = true;
    for (const std::uint32_t view : kPhysicalViews) {
        writable = writable && mprotect(membase_ + view + (std::size_t{page} << page_shift_),
                                        std::size_t{1} << page_shift_, kReadWrite) == 0;
    }
    if (!writable) {
        if (!was_armed) return Fault::kUnhandled;
        std::uint32_t first = page;
        std::uint32_t last = page;
        const std::uint32_t page_count = kPhysicalSize >> page_shift_;
        while (first > 0 && IsArmed(first - 1)) --first;
        while (last + 1 < page_count && IsArmed(last + 1)) ++last;
        if (!ProtectViews(first, last - first + 1, kReadWrite, kReadOnly)) return Fault::kUnhandled;
        *first_disarmed = first;
        *disarmed_count = last - first + 1;
    }
    if (!was_armed) return Fault::kAlreadyDisarmed;
    SetBits(*first_disarmed, *disarmed_count, false);
    return Fault::kWasArmed;
}

namespace {

// The live Memory objects, for the handler. `membase` is atomic so that a fault elsewhere is told apart
// without the global critical region (a crashing thread must not wait for it); `memory` is read only
// under the region, which also guards both fields' writes.
struct TrackedMemory {
    std::atomic<std::uint8_t*> membase{nullptr};
    Memory* memory = nullptr;
};
TrackedMemory g_tracked[64];

struct sigaction g_previous_action {};  // written once, before the handler is installed

// The physical offset of `address` when it lies in one of the physical views at `membase`.
bool PhysicalOffsetOf(const std::uint8_t* membase, std::uintptr_t address, std::uint32_t* offset) {
    for (const std::uint32_t view : kPhysicalViews) {
        const auto begin = reinterpret_cast<std::uintptr_t>(membase) + view;
        if (address >= begin && address - begin < kPhysicalSize) {
            *offset = static_cast<std::uint32_t>(address - begin);
            return true;
        }
    }
    return false;
}

bool InAnyTrackedView(std::uintptr_t address) {
    std::uint32_t offset = 0;
    for (const TrackedMemory& tracked : g_tracked) {
        const std::uint8_t* membase = tracked.membase.load(std::memory_order_acquire);
        if (membase && PhysicalOffsetOf(membase, address, &offset)) return true;
    }
    return false;
}

void OnSegmentationFault(int signal_number, siginfo_t* info, void* ucontext) {
    const int saved_errno = errno;
    const bool handled = HandleWriteFault(info);
    errno = saved_errno;
    if (!handled) platform::ForwardToPreviousAction(g_previous_action, signal_number, info, ucontext);
}

}  // namespace

bool HandleWriteFault(const siginfo_t* info) {
    if (info == nullptr || info->si_signo != SIGSEGV || info->si_code != SEGV_ACCERR) return false;
    const auto address = reinterpret_cast<std::uintptr_t>(info->si_addr);
    if (!InAnyTrackedView(address)) return false;
    std::lock_guard lock(thread::global_critical_region::mutex());
    std::uint32_t offset = 0;
    for (const TrackedMemory& tracked : g_tracked) {
        const std::uint8_t* membase = tracked.membase.load(std::memory_order_relaxed);
        if (membase && tracked.memory && PhysicalOffsetOf(membase, address, &offset)) {
            return tracked.memory->TakeWriteFault(offset >> PageShift());
        }
    }
    return false;
}

void InstallWriteFaultHandler() {
    static std::once_flag installed;
    std::call_once(installed, [] {
        // Made now: the handler must not be the first to construct it.
        thread::global_critical_region::mutex();
        PageShift();
        struct sigaction action {};
        action.sa_sigaction = OnSegmentationFault;
        // On the thread's alternate stack when it has one, as a chained crash handler expects.
        action.sa_flags = SA_SIGINFO | SA_ONSTACK;
        sigemptyset(&action.sa_mask);
        sigaction(SIGSEGV, &action, &g_previous_action);
    });
}

bool TrackMemory(Memory* memory, std::uint8_t* membase) {
    std::lock_guard lock(thread::global_critical_region::mutex());
    for (TrackedMemory& tracked : g_tracked) {
        if (tracked.membase.load(std::memory_order_relaxed) != nullptr) continue;
        tracked.memory = memory;
        tracked.membase.store(membase, std::memory_order_release);
        return true;
    }
    return false;
}

void UntrackMemory(Memory* memory) {
    std::lock_guard lock(thread::global_critical_region::mutex());
    for (TrackedMemory& tracked : g_tracked) {
        if (tracked.memory != memory) continue;
        tracked.membase.store(nullptr, std::memory_order_release);
        tracked.memory = nullptr;
    }
}

}  // namespace rex::memory
