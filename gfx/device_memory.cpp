/*
 * Finds a memory type for each request, then either asks the driver for separate memory or carves
 * a piece out of a pool's free ranges. The returned Allocation carries the pool and block indices
 * by which Free finds the range again and merges it with its free neighbours. Pools and blocks are
 * only added until destruction, since removing one would shift the indices that live allocations
 * hold. One mutex covers the pools together with the usage counters that Report reads.
 */
#include "device_memory.h"

#include "messages.h"

namespace gfx {

DeviceMemory::DeviceMemory(VkPhysicalDevice physical, VkDevice device, const VolkDeviceTable& vk)
    : device_(device), vk_(vk) {
    vkGetPhysicalDeviceMemoryProperties(physical, &properties_);
}

// Only pooled blocks are known here; an allocation with memory of its own has no record and lasts
// until it is passed to Free. vkFreeMemory also ends a mapping, so nothing is unmapped first.
DeviceMemory::~DeviceMemory() {
    for (Pool& pool : pools_) {
        for (auto& block : pool.blocks) vk_.vkFreeMemory(device_, block->memory, nullptr);
    }
}

// Returns the lowest type index that `bits` permits and that has every wanted flag, or -1. With
// bits 0b110, type 0 is passed over even if its flags fit. A `wanted` of 0 accepts any permitted
// type.
std::int32_t DeviceMemory::FindType(std::uint32_t bits, VkMemoryPropertyFlags wanted) const {
    for (std::uint32_t i = 0; i < properties_.memoryTypeCount; ++i) {
        if ((bits & (1u << i)) && (properties_.memoryTypes[i].propertyFlags & wanted) == wanted) {
            return static_cast<std::int32_t>(i);
        }
    }
    return -1;
}

// Host-visible memory is mapped whole and once, because Vulkan forbids mapping a memory object
// twice; the pieces of a block share this pointer. If mapping fails the memory is given back, so
// callers have a single failure to check, the null handle.
VkDeviceMemory DeviceMemory::AllocateMemory(std::uint32_t type, VkDeviceSize size, std::uint8_t** mapped) {
    auto info = VkInit<VkMemoryAllocateInfo>(VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO);
    info.allocationSize = size;
    info.memoryTypeIndex = type;
    VkDeviceMemory memory = VK_NULL_HANDLE;
    if (vk_.vkAllocateMemory(device_, &info, nullptr, &memory) != VK_SUCCESS) return VK_NULL_HANDLE;
    *mapped = nullptr;
    if (properties_.memoryTypes[type].propertyFlags & VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT) {
        void* pointer = nullptr;
        if (vk_.vkMapMemory(device_, memory, 0, VK_WHOLE_SIZE, 0, &pointer) != VK_SUCCESS) {
            vk_.vkFreeMemory(device_, memory, nullptr);
            return VK_NULL_HANDLE;
        }
        *mapped = static_cast<std::uint8_t*>(pointer);
    }
    return memory;
}

// First fit in offset order. With a free range of 900 bytes at 100, a request for 256 bytes
// aligned to 256 starts at 256 and leaves 156 bytes free at 100 and 488 at 512. `alignment` must
// not be zero but need not be a power of two.
bool DeviceMemory::TakeFrom(Block& block, VkDeviceSize size, VkDeviceSize alignment, VkDeviceSize* offset) {
    for (auto it = block.free.begin(); it != block.free.end(); ++it) {
        const VkDeviceSize start = (it->first + alignment - 1) / alignment * alignment;
        const VkDeviceSize end = it->first + it->second;
        if (start + size > end) continue;
        const VkDeviceSize head = start - it->first;
        const VkDeviceSize tail = end - (start + size);
        const VkDeviceSize free_start = it->first;
        // The entry's values are copied before this because erasing invalidates `it`, and it must
        // go before the head is stored, which reuses the same key.
        block.free.erase(it);
        if (head) block.free[free_start] = head;
        if (tail) block.free[start + size] = tail;
        *offset = start;
        return true;
    }
    return false;
}

Allocation DeviceMemory::Allocate(const VkMemoryRequirements& requirements, VkMemoryPropertyFlags wanted,
                                  MemoryCategory category, bool linear) {
    std::int32_t type = FindType(requirements.memoryTypeBits, wanted);
    // Device-local is given up first when other flags came with it: DEVICE_LOCAL | HOST_VISIBLE is
    // retried as HOST_VISIBLE. The last attempt takes whatever type the resource permits, so
    // Mapped can be null although host-visible memory was wanted.
    if (type < 0 && (wanted & VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT) && wanted != VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT) {
        type = FindType(requirements.memoryTypeBits, wanted & ~VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT);
    }
    if (type < 0) type = FindType(requirements.memoryTypeBits, 0);
    if (type < 0) {
        GFX_ERROR("no memory type for an allocation of {} bytes", requirements.size);
        return {};
    }
    const auto cat = static_cast<std::size_t>(category);
    std::lock_guard lock(mutex_);
    Allocation allocation;
    allocation.Size = requirements.size;
    if (requirements.size > kDedicatedAbove) {
        allocation.Memory = AllocateMemory(static_cast<std::uint32_t>(type), requirements.size, &allocation.Mapped);
        if (!allocation) {
            GFX_ERROR("out of device memory for {} bytes", requirements.size);
            return {};
        }
        // There is no pool here, so the field holds the category instead, and Free indexes the
        // counters with it. Block keeps its default of -1, which tells the two meanings apart.
        allocation.Pool = static_cast<std::uint32_t>(cat);
        in_use_[cat] += requirements.size;
        allocated_[cat] += requirements.size;
        return allocation;
    }
    std::uint32_t pool_index = 0;
    for (; pool_index < pools_.size(); ++pool_index) {
        const Pool& pool = pools_[pool_index];
        if (pool.type == static_cast<std::uint32_t>(type) && pool.category == category && pool.linear == linear) break;
    }
    if (pool_index == pools_.size()) {
        pools_.push_back(Pool{static_cast<std::uint32_t>(type), category, linear, {}});
    }
    // Bound only after the push_back above, which may move the pools and leave an earlier
    // reference dangling.
    Pool& pool = pools_[pool_index];
    const VkDeviceSize alignment = requirements.alignment ? requirements.alignment : 1;
    for (std::size_t b = 0; b < pool.blocks.size(); ++b) {
        if (TakeFrom(*pool.blocks[b], requirements.size, alignment, &allocation.Offset)) {
            allocation.Memory = pool.blocks[b]->memory;
            allocation.Mapped = pool.blocks[b]->mapped ? pool.blocks[b]->mapped + allocation.Offset : nullptr;
            allocation.Block = static_cast<std::int32_t>(b);
            allocation.Pool = pool_index;
            in_use_[cat] += requirements.size;
            return allocation;
        }
    }
    auto block = std::make_unique<Block>();
    block->memory = AllocateMemory(static_cast<std::uint32_t>(type), kBlockSize, &block->mapped);
    if (!block->memory) {
        GFX_ERROR("out of device memory for a block of {} bytes", kBlockSize);
        return {};
    }
    block->free[0] = kBlockSize;
    // Cannot fail, so the result is not checked: offset 0 suits every alignment, and a request
    // that gets here is at most half the block.
    TakeFrom(*block, requirements.size, alignment, &allocation.Offset);
    allocation.Memory = block->memory;
    allocation.Mapped = block->mapped ? block->mapped + allocation.Offset : nullptr;
    allocation.Block = static_cast<std::int32_t>(pool.blocks.size());
    allocation.Pool = pool_index;
    pool.blocks.push_back(std::move(block));
    in_use_[cat] += requirements.size;
    allocated_[cat] += kBlockSize;
    ++blocks_;
    return allocation;
}

// Needs the Allocation as Allocate returned it, since Offset and Size name the range to give back.
// A pooled block stays allocated even when wholly free, so only in_use_ shrinks for it.
void DeviceMemory::Free(const Allocation& allocation) {
    if (!allocation) return;
    std::lock_guard lock(mutex_);
    if (allocation.Block < 0) {
        vk_.vkFreeMemory(device_, allocation.Memory, nullptr);
        in_use_[allocation.Pool] -= allocation.Size;
        allocated_[allocation.Pool] -= allocation.Size;
        return;
    }
    Pool& pool = pools_[allocation.Pool];
    Block& block = *pool.blocks[static_cast<std::size_t>(allocation.Block)];
    in_use_[static_cast<std::size_t>(pool.category)] -= allocation.Size;
    auto [it, inserted] = block.free.emplace(allocation.Offset, allocation.Size);
    (void)inserted;
    // Merging keeps ranges maximal, or large requests would stop fitting. With 256 bytes free at 0
    // and at 512, freeing 256 at 256 first joins the next range to make 512 bytes at 256, then the
    // previous one to make 768 at 0.
    auto next = std::next(it);
    if (next != block.free.end() && it->first + it->second == next->first) {
        it->second += next->second;
        block.free.erase(next);
    }
    if (it != block.free.begin()) {
        auto previous = std::prev(it);
        if (previous->first + previous->second == it->first) {
            previous->second += it->second;
            block.free.erase(it);
        }
    }
}

MemoryReport DeviceMemory::Report() const {
    std::lock_guard lock(mutex_);
    MemoryReport report;
    // The indices follow the order of MemoryCategory. Pages counts pooled blocks only, while the
    // byte totals include separate allocations.
    report.DeviceLocalInUse = in_use_[0];
    report.DeviceLocalAllocated = allocated_[0];
    report.Pages = blocks_;
    report.HostVisibleInUse = in_use_[1];
    report.HostVisibleAllocated = allocated_[1];
    return report;
}

}  // namespace gfx
