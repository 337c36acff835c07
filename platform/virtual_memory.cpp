/*
 * Thin wrappers over the Linux memory calls that turn their failure conventions into null or
 * false. A range is reserved, committed piece by piece, then unmapped.
 */
#include "platform/virtual_memory.h"

#include <sys/mman.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>

namespace platform {

void* ReserveAddressSpace(std::size_t size) {
    void* address = mmap(nullptr, size, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    return address == MAP_FAILED ? nullptr : address;
}

bool CommitAddressSpace(void* address, std::size_t size) {
    if (mprotect(address, size, PROT_READ | PROT_WRITE) == 0) return true;
    errno = ENOMEM;
    return false;
}

void ReleaseAddressSpace(void* address, std::size_t size) {
    if (address != nullptr) munmap(address, size);
}

bool ReadOwnMemory(const void* source, void* target, std::size_t size) {
    iovec local{target, size};
    iovec remote{const_cast<void*>(source), size};
    // A range that is readable only in part can give a short count instead of -1, so anything but
    // the full size counts as failure.
    return process_vm_readv(getpid(), &local, 1, &remote, 1, 0) == static_cast<ssize_t>(size);
}

bool PagesResident(const void* address, std::size_t size, std::size_t page_size, std::uint8_t* resident) {
    // Rounding down needs a power-of-two page size. Address 0x1ffc with size 8 and 0x1000 pages
    // gives start 0x1000, length 0x1004 and two result bytes.
    const auto start = reinterpret_cast<std::uintptr_t>(address) & ~(std::uintptr_t{page_size} - 1);
    const std::size_t length = reinterpret_cast<std::uintptr_t>(address) + size - start;
    if (mincore(reinterpret_cast<void*>(start), length, resident) != 0) return false;
    const std::size_t pages = (length + page_size - 1) / page_size;
    for (std::size_t page = 0; page < pages; ++page) resident[page] &= 1;
    return true;
}

}  // namespace platform
