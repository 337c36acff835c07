#pragma once
// Guest memory: one reservation of 4 GiB + 64 KiB at a base the kernel chooses, addressed by the one
// rule of GuestToHost. Inside it the virtual heap, the image with its function table, and physical
// memory mapped at its three views (0xA0000000, 0xC0000000, 0xE0000000) so that every view aliases the
// same pages. Everything else stays inaccessible, so a stray access faults instead of reading garbage.
// Who mirrors physical memory registers an invalidation callback and arms the pages it holds copies of;
// the next guest store to an armed page is caught (physical_write_trap.h) and reported.
#include <signal.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "runtime/physical_write_trap.h"

namespace rex::memory {

constexpr std::uint32_t kVirtualHeapBegin = 0x40000000;
constexpr std::uint32_t kVirtualHeapEnd = 0x7F000000;  // 0x7F000000-0x7FFFFFFF: device registers
constexpr std::uint32_t kPhysicalViews[] = {0xA0000000, 0xC0000000, 0xE0000000};
constexpr std::uint32_t kPhysicalSize = 512u << 20;
constexpr std::uint32_t kHighViewOffset = 0x1000;  // the 0xE0000000 view sits one page further in
constexpr std::uint64_t kReservationSize = (std::uint64_t{1} << 32) + 0x10000;

// The host address of guest address `guest`: base + guest, one page further for the 0xE0000000 view.
// Every host access to guest memory goes through it; below 0xE0000000 it is base + guest.
inline std::uint8_t* GuestToHost(std::uint8_t* base, std::uint32_t guest) {
    return base + guest + (guest >= 0xE0000000u ? kHighViewOffset : 0u);
}

std::size_t page_size();

// Told that guest physical [start, start + length) may have changed: exact is false for a guest store
// caught on an armed page (start and length are then that page, or at the kernel's mapping-count limit
// the whole armed run around it), true for a change the runtime made
// itself (an allocation, kernel code filling memory). Answers the range it invalidated, or
// (0, 0xFFFFFFFF) for no limit; the answer is informational only.
using PhysicalMemoryInvalidationCallback = std::pair<std::uint32_t, std::uint32_t> (*)(void* context,
                                                                                      std::uint32_t start,
                                                                                      std::uint32_t length,
                                                                                      bool exact);

// For a fatal-signal handler installed after the first Memory: true when `info` is a store to an armed
// guest page, which has then been handled (the handler returns and the store runs again).
bool HandleWriteFault(const siginfo_t* info);

// Lock order: the global critical region (rex::thread::global_critical_region) first, then any lock an
// invalidation callback takes. Callbacks run on the storing thread, inside its fault handler, with the
// global critical region held. So nobody stores to guest physical memory or calls the four
// invalidation/arming members below while holding a lock that a callback takes; callbacks never wait
// for another thread and never store to guest memory.
class Memory {
public:
    // Null when the address space cannot hold the reservation (an address-space limit); `why` says so.
    static std::unique_ptr<Memory> Create(std::string* why = nullptr);
    ~Memory();
    Memory(const Memory&) = delete;
    Memory& operator=(const Memory&) = delete;

    // The host address of guest address 0.
    std::uint8_t* virtual_membase() const { return base_; }
    // Guest physical address p lies at physical_membase() + p (the 0xA0000000 view).
    std::uint8_t* physical_membase() const { return base_ + kPhysicalViews[0]; }

    // Makes [guest, guest + size) readable and writable, page-rounded; it reads 0 until written. For the
    // image and its function table.
    bool Commit(std::uint32_t guest, std::uint64_t size, std::string* why = nullptr);

    // Whether every byte of [guest, guest + size) can be read through GuestToHost without a fault: the
    // virtual heap, a committed span, the physical views (the 0xE0000000 view's last page is not mapped).
    // A few compares, for host code that follows pointers the game may have left stale.
    bool IsCommitted(std::uint32_t guest, std::uint32_t size) const;

    // Allocators for guest objects: the guest address, or 0 when the region is exhausted. `alignment`
    // is a power of two. A virtual allocation reads 0 until written, also where it reuses freed room.
    std::uint32_t AllocateVirtual(std::uint32_t size, std::uint32_t alignment = 16);
    // Gives [guest, guest + size) of an earlier AllocateVirtual back, for a host thread that ends before
    // the memory does (the audio worker's guest stack). Its whole pages go back to the system. A range
    // outside what was allocated is ignored.
    void FreeVirtual(std::uint32_t guest, std::uint32_t size);
    // Answers an address in the 0xA0000000 view; the new physical range is reported exact.
    std::uint32_t AllocatePhysical(std::uint32_t size, std::uint32_t alignment = 4096);

    // Callbacks are called in registration order; the handle is null only for a null callback.
    // Unregistering returns after a call in flight has ended.
    void* RegisterPhysicalMemoryInvalidationCallback(PhysicalMemoryInvalidationCallback callback, void* context);
    void UnregisterPhysicalMemoryInvalidationCallback(void* handle);

    // Arms the pages of physical [start, start + length): the next guest store to each is reported once
    // (its page, the page size, exact false). When the pages cannot be armed, the range is reported exact
    // at once instead. `unused` has no meaning here.
    void EnablePhysicalMemoryAccessCallbacks(std::uint32_t start, std::uint32_t length, bool enable_write,
                                             bool unused);
    // Disarms the range, then reports it to every callback. Runtime code that lets the kernel write guest
    // memory calls it first: a system call storing to an armed page fails with EFAULT instead of faulting.
    void InvalidatePhysicalMemory(std::uint32_t start, std::uint32_t length, bool exact);

private:
    struct InvalidationCallback {
        PhysicalMemoryInvalidationCallback callback;
        void* context;
    };

    Memory(std::uint8_t* base, int physical_fd) : base_(base), physical_fd_(physical_fd), write_trap_(base) {}
    friend bool HandleWriteFault(const siginfo_t* info);

    // Under the global critical region: reports [start, start + length) to every callback.
    void ReportToCallbacks(std::uint32_t start, std::uint32_t length, bool exact);
    // The fault handler's part, under the global critical region: false when the store cannot go on.
    bool TakeWriteFault(std::uint32_t physical_page);

    std::uint8_t* const base_;
    const int physical_fd_;
    PhysicalWriteTrap write_trap_;  // used under the global critical region
    std::vector<std::unique_ptr<InvalidationCallback>> callbacks_;  // guarded by the global critical region
    std::mutex allocation_mutex_;
    // The spans Commit made, page-rounded: begin << 32 | end, 0 for a free slot. Written under
    // allocation_mutex_, read by IsCommitted from any thread (release/acquire, one word each).
    static constexpr std::size_t kCommittedSlots = 8;
    std::atomic<std::uint64_t> committed_spans_[kCommittedSlots] = {};
    std::uint32_t next_virtual_ = kVirtualHeapBegin;  // guarded by allocation_mutex_
    // Freed ranges below next_virtual_, begin << 32 | end, sorted and never touching each other;
    // guarded by allocation_mutex_.
    std::vector<std::uint64_t> free_virtual_;
    std::uint32_t next_physical_ = 0;                 // guarded by allocation_mutex_; an offset
};

}  // namespace rex::memory
