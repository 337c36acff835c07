/*
 * Cuts pieces out of one host-visible Vulkan buffer that is divided into equal pages. The inline
 * Allocate bumps within the open run of pages; when that lacks room, AllocateFromNewRun makes the
 * buffer on first use, claims neighbouring pages through ClaimRun and cuts the piece from them.
 * Retire closes the open pages under a queue value, which ClaimRun later compares with the
 * completed fence value. No lock guards this state, so one ring must not be used from two threads
 * at once.
 */
#include "heap_ring.h"

#include <algorithm>

#include "messages.h"
#include "render_device.h"

namespace gfx {

HeapRing::HeapRing(RenderDevice& device, const char* name, VkDeviceSize size, VkDeviceSize page_size,
                   VkBufferUsageFlags usage)
    : device_(device), name_(name), page_size_(std::max<VkDeviceSize>(page_size, 256)), usage_(usage) {
    // Rounds down to whole pages but keeps at least one: 1000 bytes in pages of 256 give 3 pages,
    // so size() answers 768.
    pages_.resize(std::max<VkDeviceSize>(size / page_size_, 1));
}

// Destroys the buffer at once, without deferring, so the GPU must have finished with every piece
// by then.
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
    // Each failure resets both handles, so the next allocation finds no buffer and tries to create
    // it again.
    if (!allocation_ || !allocation_.Mapped ||
        device_.vk().vkBindBufferMemory(device_.GetVkDevice(), buffer_, allocation_.Memory, allocation_.Offset) !=
            VK_SUCCESS) {
        device_.vk().vkDestroyBuffer(device_.GetVkDevice(), buffer_, nullptr);
        device_.memory().Free(allocation_);
        buffer_ = VK_NULL_HANDLE;
        allocation_ = {};
        return false;
    }
    mapped_ = allocation_.Mapped;
    device_.SetName(VK_OBJECT_TYPE_BUFFER, reinterpret_cast<std::uint64_t>(buffer_), name_);
    return true;
}

// The lowest run whose pages have all completed, so that steady frames keep reusing the same,
// cache-warm memory; when there is none, the run that frees first, waited for.
bool HeapRing::ClaimRun(std::size_t count) {
    const std::uint64_t completed = device_.queue().GetCompletedFenceValue();
    std::size_t best = pages_.size();
    std::uint64_t best_wait = ~0ull;
    // A run never wraps past the last page, and a count above the page total leaves best at its
    // sentinel.
    for (std::size_t first = 0; first + count <= pages_.size(); ++first) {
        std::uint64_t wait_for = 0;
        bool open = false;
        for (std::size_t i = first; i < first + count; ++i) {
            open = open || pages_[i].open;
            wait_for = std::max(wait_for, pages_[i].retired_at);
        }
        // A run frees when its latest page does. With pages retired at 7, 5 and 6, value 4
        // completed and two pages wanted, the runs free at 7 and 6, so the second is taken.
        if (open || wait_for >= best_wait) continue;
        best = first;
        best_wait = wait_for;
        if (wait_for <= completed) break;
    }
    if (best == pages_.size()) return false;
    if (best_wait > completed) {
        if (!warned_) {
            warned_ = true;
            GFX_WARNING("{}: every page is in flight; waiting for the GPU", name_);
        }
        device_.CountDynamicHeapWait();
        // No submission carries this value yet, so waiting for it here could block forever.
        if (best_wait >= device_.queue().GetNextFenceValue()) return false;  // never submitted
        device_.queue().Wait(best_wait);
    }
    for (std::size_t i = best; i < best + count; ++i) pages_[i].open = true;
    offset_ = best * page_size_;
    run_limit_ = offset_ + count * page_size_;
    return true;
}

HeapRing::Result HeapRing::AllocateFromNewRun(VkDeviceSize size, VkDeviceSize alignment, HeapPiece* piece) {
    if (size > page_size_ * pages_.size()) return Result::TooLarge;
    if (!buffer_ && !Create()) return Result::Failed;
    // Rounds up to whole pages: 600 bytes in pages of 256 take 3, and an empty piece still takes
    // one.
    const std::size_t count = static_cast<std::size_t>((std::max<VkDeviceSize>(size, 1) + page_size_ - 1) / page_size_);
    if (!ClaimRun(count)) return Result::WouldWaitOnOpenPages;
    const VkDeviceSize start = (offset_ + alignment - 1) & ~(alignment - 1);
    if (start + size > run_limit_) return Result::Failed;  // an alignment beyond what the pages keep
    piece->Buffer = buffer_;
    piece->Offset = start;
    piece->Mapped = mapped_ + start;
    offset_ = start + size;
    return Result::Ok;
}

// Zeroing both ends makes Bump refuse any non-empty piece, so nothing more is cut from pages
// already retired.
void HeapRing::Retire(std::uint64_t value) {
    offset_ = run_limit_ = 0;  // the next piece starts a new run
    for (Page& page : pages_) {
        if (page.open) {
            page.open = false;
            page.retired_at = std::max(page.retired_at, value);
            newest_retired_ = std::max(newest_retired_, value);
        }
    }
}

}  // namespace gfx
