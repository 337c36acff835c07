#include "heap_ring.h"

#include <algorithm>

#include "messages.h"
#include "render_device.h"

namespace gfx {

HeapRing::HeapRing(RenderDevice& device, const char* name, VkDeviceSize size, VkDeviceSize page_size,
                   VkBufferUsageFlags usage)
    : device_(device), name_(name), page_size_(std::max<VkDeviceSize>(page_size, 256)), usage_(usage) {
    pages_.resize(std::max<VkDeviceSize>(size / page_size_, 1));
}

HeapRing::~HeapRing() {
    if (buffer_) {
        VkDevice device = device_.GetVkDevice();
        device_.vk().vkDestroyBuffer(device, buffer_, nullptr);
        device_.memory().Free(allocation_);
    }
}

bool HeapRing::Create() {
    auto info = VkInit<VkBufferCreateInfo>(VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO);
    info.size = size();
    info.usage = usage_;
    info.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
    if (device_.vk().vkCreateBuffer(device_.GetVkDevice(), &info, nullptr, &buffer_) != VK_SUCCESS) {
        buffer_ = VK_NULL_HANDLE;
        return false;
    }
    VkMemoryRequirements requirements{};
    device_.vk().vkGetBufferMemoryRequirements(device_.GetVkDevice(), buffer_, &requirements);
    allocation_ = device_.memory().Allocate(
        requirements, VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT,
        MemoryCategory::HostVisible, true);
    if (!allocation_ || !allocation_.Mapped ||
        device_.vk().vkBindBufferMemory(device_.GetVkDevice(), buffer_, allocation_.Memory, allocation_.Offset) !=
            VK_SUCCESS) {
        device_.vk().vkDestroyBuffer(device_.GetVkDevice(), buffer_, nullptr);
        device_.memory().Free(allocation_);
        buffer_ = VK_NULL_HANDLE;
        allocation_ = {};
        return false;
    }
    device_.SetName(VK_OBJECT_TYPE_BUFFER, reinterpret_cast<std::uint64_t>(buffer_), name_);
    return true;
}

bool HeapRing::ClaimRun(std::size_t first, std::size_t count) {
    std::uint64_t wait_for = 0;
    for (std::size_t i = first; i < first + count; ++i) {
        if (pages_[i].open) return false;
        wait_for = std::max(wait_for, pages_[i].retired_at);
    }
    if (wait_for > device_.queue().GetCompletedFenceValue()) {
        if (!warned_) {
            warned_ = true;
            GFX_WARNING("{}: every page is in flight; waiting for the GPU", name_);
        }
        device_.CountDynamicHeapWait();
        if (wait_for >= device_.queue().GetNextFenceValue()) return false;  // never submitted
        device_.queue().Wait(wait_for);
    }
    for (std::size_t i = first; i < first + count; ++i) pages_[i].open = true;
    current_ = first;
    run_end_ = first + count;
    offset_ = 0;
    has_run_ = true;
    return true;
}

HeapRing::Result HeapRing::Allocate(VkDeviceSize size, VkDeviceSize alignment, HeapPiece* piece) {
    if (size > page_size_ * pages_.size()) return Result::TooLarge;
    if (!buffer_ && !Create()) return Result::Failed;
    // Vulkan's alignments are powers of two.
    const VkDeviceSize mask = std::max<VkDeviceSize>(alignment, 1) - 1;
    const VkDeviceSize run_bytes = (run_end_ - current_) * page_size_;
    VkDeviceSize start = (offset_ + mask) & ~mask;
    if (!has_run_ || !pages_[current_].open || start + size > run_bytes) {
        const std::size_t count = static_cast<std::size_t>((size + page_size_ - 1) / page_size_);
        std::size_t first = has_run_ ? run_end_ : 0;
        if (first + count > pages_.size()) first = 0;
        if (!ClaimRun(first, count)) return Result::WouldWaitOnOpenPages;
        start = 0;
    }
    piece->Buffer = buffer_;
    piece->Offset = current_ * page_size_ + start;
    piece->Mapped = allocation_.Mapped + piece->Offset;
    offset_ = start + size;
    return Result::Ok;
}

void HeapRing::Retire(std::uint64_t value) {
    for (Page& page : pages_) {
        if (page.open) {
            page.open = false;
            page.retired_at = std::max(page.retired_at, value);
            newest_retired_ = std::max(newest_retired_, value);
        }
    }
}

}  // namespace gfx
