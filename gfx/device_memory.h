#pragma once
// Device memory in blocks of 64 MiB per memory type, handed out in pieces; allocations above 32 MiB
// get memory of their own. Any thread may allocate and free.
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "vulkan_api.h"

namespace gfx {

// What the memory report counts an allocation as, whatever its memory type says.
enum class MemoryCategory : std::uint8_t { DeviceLocal, HostVisible };

struct MemoryReport {
    std::uint64_t DeviceLocalInUse = 0;
    std::uint64_t DeviceLocalAllocated = 0;
    std::uint64_t Pages = 0;
    std::uint64_t HostVisibleInUse = 0;
    std::uint64_t HostVisibleAllocated = 0;
};

struct Allocation {
    VkDeviceMemory Memory = VK_NULL_HANDLE;
    VkDeviceSize Offset = 0;
    VkDeviceSize Size = 0;
    std::uint8_t* Mapped = nullptr;  // host-visible memory stays mapped
    std::int32_t Block = -1;         // -1: memory of its own
    std::uint32_t Pool = 0;
    explicit operator bool() const { return Memory != VK_NULL_HANDLE; }
};

class DeviceMemory {
public:
    static constexpr VkDeviceSize kBlockSize = 64ull << 20;
    static constexpr VkDeviceSize kDedicatedAbove = 32ull << 20;

    DeviceMemory(VkPhysicalDevice physical, VkDevice device, const VolkDeviceTable& vk);
    ~DeviceMemory();

    // `linear` keeps buffers and optimal-tiled images in separate blocks (buffer-image granularity).
    Allocation Allocate(const VkMemoryRequirements& requirements, VkMemoryPropertyFlags wanted,
                        MemoryCategory category, bool linear);
    void Free(const Allocation& allocation);
    MemoryReport Report() const;

private:
    struct Block {
        VkDeviceMemory memory = VK_NULL_HANDLE;
        std::uint8_t* mapped = nullptr;
        std::map<VkDeviceSize, VkDeviceSize> free;  // offset -> size, coalesced
    };
    struct Pool {
        std::uint32_t type = 0;
        MemoryCategory category = MemoryCategory::DeviceLocal;
        bool linear = true;
        std::vector<std::unique_ptr<Block>> blocks;
    };

    std::int32_t FindType(std::uint32_t bits, VkMemoryPropertyFlags wanted) const;
    VkDeviceMemory AllocateMemory(std::uint32_t type, VkDeviceSize size, std::uint8_t** mapped);
    static bool TakeFrom(Block& block, VkDeviceSize size, VkDeviceSize alignment, VkDeviceSize* offset);

    VkDevice device_;
    const VolkDeviceTable& vk_;
    VkPhysicalDeviceMemoryProperties properties_{};
    mutable std::mutex mutex_;  // guards everything below
    std::vector<Pool> pools_;
    std::uint64_t in_use_[2] = {0, 0};
    std::uint64_t allocated_[2] = {0, 0};
    std::uint64_t blocks_ = 0;
};

}  // namespace gfx
