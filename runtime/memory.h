#pragma once
// Guest memory: one reservation of 4 GiB + 64 KiB at a base the kernel chooses, addressed by the one
// rule of GuestToHost. Inside it the virtual heap, the image with its function table, and physical
// memory mapped at its three views (0xA0000000, 0xC0000000, 0xE0000000) so that every view aliases the
// same pages. Everything else stays inaccessible, so a stray access faults instead of reading garbage.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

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

    // Bump allocators for guest objects: the guest address, or 0 when the region is exhausted.
    // `alignment` is a power of two.
    std::uint32_t AllocateVirtual(std::uint32_t size, std::uint32_t alignment = 16);
    // Answers an address in the 0xA0000000 view.
    std::uint32_t AllocatePhysical(std::uint32_t size, std::uint32_t alignment = 4096);

private:
    Memory(std::uint8_t* base, int physical_fd) : base_(base), physical_fd_(physical_fd) {}

    std::uint8_t* const base_;
    const int physical_fd_;
    std::mutex allocation_mutex_;
    std::uint32_t next_virtual_ = kVirtualHeapBegin;  // guarded by allocation_mutex_
    std::uint32_t next_physical_ = 0;                 // guarded by allocation_mutex_; an offset
};

}  // namespace rex::memory
