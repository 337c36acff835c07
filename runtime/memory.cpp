/*
 * Builds a guest address space inside one inaccessible reservation, hands out ranges of it, and
 * tells registered callbacks when physical memory may have changed. Guest stores to armed pages
 * arrive through TakeWriteFault, and changes by the runtime through InvalidatePhysicalMemory; both
 * disarm first and then report. Two locks divide the state: allocation_mutex_ covers the
 * allocators and the recording of committed spans, the global critical region covers the write
 * trap and the callbacks. The second is never entered here while the first is held.
 */
#include "runtime/memory.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "runtime/global_critical_region.h"

namespace rex::memory {
namespace {

void Explain(std::string* why, std::string text) {
    if (why) *why = std::move(text);
}

// `alignment` must be a power of two: 0x1001 aligned to 0x1000 gives 0x2000. The sum is 64-bit so
// that addresses near 4 GiB do not wrap to 0.
std::uint64_t AlignUp(std::uint64_t value, std::uint64_t alignment) { return (value + alignment - 1) & ~(alignment - 1); }

}  // namespace

std::size_t page_size() {
    static const std::size_t size = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    return size;
}

std::unique_ptr<Memory> Memory::Create(std::string* why) {
    // PROT_NONE with MAP_NORESERVE claims address space but no memory. The later mappings use
    // MAP_FIXED to replace parts of this range in place.
    void* reservation = mmap(nullptr, kReservationSize, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (reservation == MAP_FAILED) {
        Explain(why, fmt::format("cannot reserve {} bytes of address space for guest memory: {}", kReservationSize,
                                 std::strerror(errno)));
        return nullptr;
    }
    auto* base = static_cast<std::uint8_t*>(reservation);
    // errno is read before close and munmap can change it. The one munmap also takes down whatever
    // was already mapped inside the reservation.
    const auto fail = [&](std::string text, int fd) -> std::unique_ptr<Memory> {
        Explain(why, fmt::format("{}: {}", text, std::strerror(errno)));
        if (fd >= 0) close(fd);
        munmap(reservation, kReservationSize);
        return nullptr;
    };

    const std::size_t heap_size = kVirtualHeapEnd - kVirtualHeapBegin;
    if (mmap(base + kVirtualHeapBegin, heap_size, PROT_READ | PROT_WRITE,
             MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_FIXED, -1, 0) == MAP_FAILED) {
        return fail(fmt::format("cannot commit the {}-byte virtual heap", heap_size), -1);
    }
    // A memory file is used because the same pages have to appear at several addresses; MAP_SHARED
    // below makes a store through one view visible in the others.
    const int fd = memfd_create("guest-physical", MFD_CLOEXEC);
    if (fd < 0) return fail("cannot create guest physical memory", -1);
    // The file must have its full size before use: touching a mapped page beyond the end of a file
    // raises SIGBUS.
    if (ftruncate(fd, kPhysicalSize) != 0) {
        return fail(fmt::format("cannot size guest physical memory to {} bytes", kPhysicalSize), fd);
    }
    for (const std::uint32_t view : kPhysicalViews) {
        if (mmap(base + view, kPhysicalSize, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_FIXED, fd, 0) == MAP_FAILED) {
            return fail(fmt::format("cannot map guest physical memory at {:08X}", view), fd);
        }
    }
    InstallWriteFaultHandler();
    // From here the object owns the mapping and the descriptor, so a failure must not go through
    // `fail`, which would release them a second time.
    std::unique_ptr<Memory> memory(new Memory(base, fd));
    if (!TrackMemory(memory.get(), base)) {
        Explain(why, "cannot trap guest stores in one more guest memory: too many are live");
        return nullptr;  // the destructor releases the reservation and the descriptor
    }
    return memory;
}

Memory::~Memory() {
    // Comes before the unmapping, so that the fault handling does not find a Memory whose pages
    // are already gone. It also runs for an object that TrackMemory refused.
    UntrackMemory(this);
    munmap(base_, kReservationSize);
    close(physical_fd_);
}

bool Memory::Commit(std::uint32_t guest, std::uint64_t size, std::string* why) {
    // Rounds outwards to whole pages: with 4 KiB pages, guest 0x82000123 and size 0x1000 give
    // 0x82000000 to 0x82002000. The checks below use the rounded range, since that is what mmap
    // replaces.
    const std::uint64_t begin = guest & ~std::uint64_t{page_size() - 1};
    const std::uint64_t end = AlignUp(std::uint64_t{guest} + size, page_size());
    if (end > kVirtualHeapBegin && begin < kVirtualHeapEnd) {
        Explain(why, fmt::format("{:08X}+{:X} overlaps the virtual heap", guest, size));
        return false;
    }
    // This bound also keeps `end` within 32 bits, which the packed span below relies on.
    if (end > kPhysicalViews[0]) {
        Explain(why, fmt::format("{:08X}+{:X} reaches into physical memory", guest, size));
        return false;
    }
    // MAP_FIXED puts fresh zero pages over whatever was there, so committing a range again
    // discards its contents.
    if (mmap(base_ + begin, end - begin, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_FIXED,
             -1, 0) == MAP_FAILED) {
        Explain(why, fmt::format("cannot commit {:08X}+{:X}: {}", guest, size, std::strerror(errno)));
        return false;
    }
    // A span beyond the slots is still committed; IsCommitted only answers no for it, which is safe.
    std::lock_guard lock(allocation_mutex_);
    for (std::atomic<std::uint64_t>& slot : committed_spans_) {
        if (slot.load(std::memory_order_relaxed) != 0) continue;
        // Published only after mmap has succeeded, so a reader that sees the span finds its pages
        // mapped.
        slot.store(begin << 32 | end, std::memory_order_release);
        break;
    }
    return true;
}

bool Memory::IsCommitted(std::uint32_t guest, std::uint32_t size) const {
    const std::uint64_t begin = guest;
    // Computed in 64 bits, so a range running past 4 GiB is refused instead of wrapping to a low
    // address. The whole range must lie in a single region or span; two adjoining spans are not
    // joined.
    const std::uint64_t end = begin + size;
    const auto within = [&](std::uint64_t first, std::uint64_t last) { return begin >= first && end <= last; };
    if (within(kVirtualHeapBegin, kVirtualHeapEnd)) return true;
    for (const std::uint32_t view : kPhysicalViews) {
        // GuestToHost shifts this view by 0x1000, so its last page would land beyond the mapping:
        // guest addresses are readable only below 0xFFFFF000.
        const std::uint64_t mapped = view == kPhysicalViews[2] ? kPhysicalSize - kHighViewOffset : kPhysicalSize;
        if (within(view, std::uint64_t{view} + mapped)) return true;
    }
    for (const std::atomic<std::uint64_t>& slot : committed_spans_) {
        const std::uint64_t span = slot.load(std::memory_order_acquire);
        if (span != 0 && within(span >> 32, span & 0xFFFFFFFFu)) return true;
    }
    return false;
}

// Takes the first freed range that fits, otherwise advances next_virtual_. 0 can stand for failure
// because the heap starts at 0x40000000.
std::uint32_t Memory::AllocateVirtual(std::uint32_t size, std::uint32_t alignment) {
    std::lock_guard lock(allocation_mutex_);
    if (size == 0) return 0;
    // Freed room first, the first range it fits in; what is left of the range on either side stays free.
    for (auto range = free_virtual_.begin(); range != free_virtual_.end(); ++range) {
        const std::uint64_t begin = *range >> 32, end = *range & 0xFFFFFFFFu;
        // For a free range 0x40000010-0x40000100, size 0x20 and alignment 0x40, start is
        // 0x40000040 and after is 0x40000060. The pieces 0x40000010-0x40000040 and
        // 0x40000060-0x40000100 stay free.
        const std::uint64_t start = AlignUp(begin, alignment);
        if (start + size > end) continue;
        const std::uint64_t after = start + size;
        range = free_virtual_.erase(range);
        // The tail goes in first and `range` then points at it, so the head is inserted before it
        // and the list stays sorted.
        if (after < end) range = free_virtual_.insert(range, after << 32 | end);
        if (begin < start) free_virtual_.insert(range, begin << 32 | start);
        return static_cast<std::uint32_t>(start);
    }
    const std::uint64_t start = AlignUp(next_virtual_, alignment);
    if (start + size > kVirtualHeapEnd) return 0;
    next_virtual_ = static_cast<std::uint32_t>(start + size);
    return static_cast<std::uint32_t>(start);
}

// Works in three steps: check the range under the lock, clear it without the lock, then put it on
// the free list under the lock. During the clearing the range is in neither the free list nor the
// room above next_virtual_, so no allocation can receive it.
void Memory::FreeVirtual(std::uint32_t guest, std::uint32_t size) {
    const std::uint64_t begin = guest, end = std::uint64_t{guest} + size;
    {
        std::lock_guard lock(allocation_mutex_);
        if (size == 0 || begin < kVirtualHeapBegin || end > next_virtual_) return;
        for (const std::uint64_t range : free_virtual_) {
            if (begin < (range & 0xFFFFFFFFu) && (range >> 32) < end) return;  // freed already
        }
    }
    // Zeroed before another allocation can be given the range: the pages that lie wholly inside it
    // are dropped (they read 0 again and take no memory), the ends are cleared.
    const std::uint64_t first_page = AlignUp(begin, page_size());
    const std::uint64_t last_page = end & ~std::uint64_t{page_size() - 1};
    // With 4 KiB pages, 0x40000800-0x40003400 has whole pages from 0x40001000 to 0x40003000: 0x800
    // bytes are cleared in front, 0x400 behind, and two pages are dropped. A range holding no
    // whole page is cleared directly.
    if (first_page < last_page) {
        std::memset(base_ + begin, 0, first_page - begin);
        std::memset(base_ + last_page, 0, end - last_page);
        madvise(base_ + first_page, last_page - first_page, MADV_DONTNEED);
    } else {
        std::memset(base_ + begin, 0, size);
    }

    std::lock_guard lock(allocation_mutex_);
    std::uint64_t merged_begin = begin, merged_end = end;
    // The start is in the high half of each word, so sorting the words sorts by start; this finds
    // the first free range behind the one being freed.
    auto after = std::lower_bound(free_virtual_.begin(), free_virtual_.end(), begin << 32);
    // Joining with a touching neighbour on either side keeps the rule that free ranges never
    // touch. Each erase returns the following element, so `after` remains the right place to
    // insert.
    if (after != free_virtual_.end() && (*after >> 32) == end) {
        merged_end = *after & 0xFFFFFFFFu;
        after = free_virtual_.erase(after);
    }
    if (after != free_virtual_.begin() && (*std::prev(after) & 0xFFFFFFFFu) == begin) {
        merged_begin = *std::prev(after) >> 32;
        after = free_virtual_.erase(std::prev(after));
    }
    // A range that ends at next_virtual_ lowers that mark instead of being listed. The mark is
    // read again here because other threads may have allocated during the clearing.
    if (merged_end == next_virtual_) {
        next_virtual_ = static_cast<std::uint32_t>(merged_begin);
    } else {
        free_virtual_.insert(after, merged_begin << 32 | merged_end);
    }
}

std::uint32_t Memory::AllocatePhysical(std::uint32_t size, std::uint32_t alignment) {
    std::uint32_t start = 0;
    {
        std::lock_guard lock(allocation_mutex_);
        // Physical room is only ever handed out upwards. next_physical_ is an offset, so the first
        // allocation may start at 0; adding the view's address on return keeps that distinct from
        // the failure value.
        const std::uint64_t aligned = AlignUp(next_physical_, alignment);
        if (size == 0 || aligned + size > kPhysicalSize) return 0;
        next_physical_ = static_cast<std::uint32_t>(aligned + size);
        start = static_cast<std::uint32_t>(aligned);
    }
    // Outside the allocation lock: the global critical region comes first in the lock order.
    InvalidatePhysicalMemory(start, size, true);
    return kPhysicalViews[0] + start;
}

void* Memory::RegisterPhysicalMemoryInvalidationCallback(PhysicalMemoryInvalidationCallback callback,
                                                         void* context) {
    if (callback == nullptr) return nullptr;
    std::lock_guard lock(thread::global_critical_region::mutex());
    // Each entry has its own heap allocation, so its address stays valid as a handle when the
    // vector grows.
    callbacks_.push_back(std::make_unique<InvalidationCallback>(InvalidationCallback{callback, context}));
    return callbacks_.back().get();
}

void Memory::UnregisterPhysicalMemoryInvalidationCallback(void* handle) {
    // Callbacks run with this lock held, so taking it waits for a report in progress on another
    // thread. A handle that is not in the list removes nothing.
    std::lock_guard lock(thread::global_critical_region::mutex());
    std::erase_if(callbacks_, [&](const auto& registered) { return registered.get() == handle; });
}

namespace {

// The whole pages of physical memory that [start, start + length) touches; false when none.
bool PhysicalPages(std::uint32_t start, std::uint32_t length, std::uint32_t* first_page, std::uint32_t* page_count) {
    if (length == 0 || start >= kPhysicalSize) return false;
    // Clamped to the end of physical memory. With 4 KiB pages, start 0x1800 and length 0x1000 end
    // at 0x2800, which gives first page 1 and a count of 2.
    const std::uint64_t end = std::min<std::uint64_t>(std::uint64_t{start} + length, kPhysicalSize);
    const std::uint64_t page = page_size();
    *first_page = static_cast<std::uint32_t>(start / page);
    *page_count = static_cast<std::uint32_t>(AlignUp(end, page) / page - *first_page);
    return true;
}

}  // namespace

void Memory::EnablePhysicalMemoryAccessCallbacks(std::uint32_t start, std::uint32_t length, bool enable_write,
                                                 bool /*unused*/) {
    std::uint32_t first_page = 0;
    std::uint32_t page_count = 0;
    if (!enable_write || !PhysicalPages(start, length, &first_page, &page_count)) return;
    // Held across both arming and the fallback report, so no other report can come between them.
    std::lock_guard lock(thread::global_critical_region::mutex());
    if (write_trap_.Arm(first_page, page_count)) return;
    // Unarmed pages must not stay current anywhere with data that a later store changes unseen.
    const auto page = static_cast<std::uint32_t>(page_size());
    ReportToCallbacks(first_page * page, page_count * page, true);
}

void Memory::InvalidatePhysicalMemory(std::uint32_t start, std::uint32_t length, bool exact) {
    std::uint32_t first_page = 0;
    std::uint32_t page_count = 0;
    if (!PhysicalPages(start, length, &first_page, &page_count)) return;
    std::lock_guard lock(thread::global_critical_region::mutex());
    // Disarming covers whole pages, while the report names only the given bytes, cut at the end of
    // physical memory. It comes first so that pages a callback arms again stay armed.
    write_trap_.Disarm(first_page, page_count);
    ReportToCallbacks(start, std::min(length, kPhysicalSize - start), exact);
}

void Memory::ReportToCallbacks(std::uint32_t start, std::uint32_t length, bool exact) {
    // By index: a callback may unregister itself (the lock is recursive).
    for (std::size_t i = 0; i < callbacks_.size(); ++i) {
        // Copied because a callback that unregisters itself destroys its own entry during the
        // call.
        const InvalidationCallback registered = *callbacks_[i];
        registered.callback(registered.context, start, length, exact);
    }
}

bool Memory::TakeWriteFault(std::uint32_t physical_page) {
    std::uint32_t first_page = 0;
    std::uint32_t page_count = 0;
    switch (write_trap_.TakeFault(physical_page, &first_page, &page_count)) {
        case PhysicalWriteTrap::Fault::kWasArmed: {
            const auto page = static_cast<std::uint32_t>(page_size());
            // Reports the pages the trap gave back, which can be more than the one that faulted,
            // and not as exact because only a store somewhere in them is known.
            ReportToCallbacks(first_page * page, page_count * page, false);
            return true;
        }
        // The page is no longer armed, so there is nothing to report and the store can simply run
        // again.
        case PhysicalWriteTrap::Fault::kAlreadyDisarmed: return true;
        case PhysicalWriteTrap::Fault::kUnhandled: return false;
    }
    return false;
}

}  // namespace rex::memory
