#include "runtime/memory.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

namespace rex::memory {
namespace {

void Explain(std::string* why, std::string text) {
    if (why) *why = std::move(text);
}

std::uint64_t AlignUp(std::uint64_t value, std::uint64_t alignment) { return (value + alignment - 1) & ~(alignment - 1); }

}  // namespace

std::size_t page_size() {
    static const std::size_t size = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    return size;
}

std::unique_ptr<Memory> Memory::Create(std::string* why) {
    void* reservation = mmap(nullptr, kReservationSize, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (reservation == MAP_FAILED) {
        Explain(why, fmt::format("cannot reserve {} bytes of address space for guest memory: {}", kReservationSize,
                                 std::strerror(errno)));
        return nullptr;
    }
    auto* base = static_cast<std::uint8_t*>(reservation);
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
    const int fd = memfd_create("guest-physical", MFD_CLOEXEC);
    if (fd < 0) return fail("cannot create guest physical memory", -1);
    if (ftruncate(fd, kPhysicalSize) != 0) {
        return fail(fmt::format("cannot size guest physical memory to {} bytes", kPhysicalSize), fd);
    }
    for (const std::uint32_t view : kPhysicalViews) {
        if (mmap(base + view, kPhysicalSize, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_FIXED, fd, 0) == MAP_FAILED) {
            return fail(fmt::format("cannot map guest physical memory at {:08X}", view), fd);
        }
    }
    return std::unique_ptr<Memory>(new Memory(base, fd));
}

Memory::~Memory() {
    munmap(base_, kReservationSize);
    close(physical_fd_);
}

bool Memory::Commit(std::uint32_t guest, std::uint64_t size, std::string* why) {
    const std::uint64_t begin = guest & ~std::uint64_t{page_size() - 1};
    const std::uint64_t end = AlignUp(std::uint64_t{guest} + size, page_size());
    if (end > kVirtualHeapBegin && begin < kVirtualHeapEnd) {
        Explain(why, fmt::format("{:08X}+{:X} overlaps the virtual heap", guest, size));
        return false;
    }
    if (end > kPhysicalViews[0]) {
        Explain(why, fmt::format("{:08X}+{:X} reaches into physical memory", guest, size));
        return false;
    }
    if (mmap(base_ + begin, end - begin, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_FIXED,
             -1, 0) == MAP_FAILED) {
        Explain(why, fmt::format("cannot commit {:08X}+{:X}: {}", guest, size, std::strerror(errno)));
        return false;
    }
    return true;
}

std::uint32_t Memory::AllocateVirtual(std::uint32_t size, std::uint32_t alignment) {
    std::lock_guard lock(allocation_mutex_);
    const std::uint64_t start = AlignUp(next_virtual_, alignment);
    if (size == 0 || start + size > kVirtualHeapEnd) return 0;
    next_virtual_ = static_cast<std::uint32_t>(start + size);
    return static_cast<std::uint32_t>(start);
}

std::uint32_t Memory::AllocatePhysical(std::uint32_t size, std::uint32_t alignment) {
    std::lock_guard lock(allocation_mutex_);
    const std::uint64_t start = AlignUp(next_physical_, alignment);
    if (size == 0 || start + size > kPhysicalSize) return 0;
    next_physical_ = static_cast<std::uint32_t>(start + size);
    return kPhysicalViews[0] + static_cast<std::uint32_t>(start);
}

}  // namespace rex::memory
