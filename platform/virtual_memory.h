#pragma once
// Address space of the process itself: ranges reserved without access and committed piece by piece,
// reads that report unreadable pages instead of faulting, and which pages are resident.
#include <cstddef>
#include <cstdint>

namespace platform {

// `size` bytes of address space without access and without swap reserved for them; null on failure.
void* ReserveAddressSpace(std::size_t size);
// Makes [address, address + size) of a reservation readable and writable (zero until written);
// false (errno ENOMEM) when the kernel refuses.
bool CommitAddressSpace(void* address, std::size_t size);
// Gives back a whole reservation.
void ReleaseAddressSpace(void* address, std::size_t size);

// Copies `size` bytes at `source` of this process into `target` without faulting: false when any byte
// of the range cannot be read.
bool ReadOwnMemory(const void* source, void* target, std::size_t size);

// Whether the pages of [address, address + size) exist in memory: one byte per page of `page_size`
// bytes into `resident` (1 resident, 0 not). False when the range is not mapped.
bool PagesResident(const void* address, std::size_t size, std::size_t page_size, std::uint8_t* resident);

}  // namespace platform
