#pragma once
// A ring of equal pages in one host-visible buffer. Pieces are handed out from the current page; a
// page goes back to the ring only when the submission its pieces were retired with has completed,
// so the ring never returns memory the GPU may still read.
#include <cstdint>
#include <functional>
#include <vector>

#include "device_memory.h"
#include "vulkan_api.h"

namespace gfx {

class RenderDevice;

struct HeapPiece {
    VkBuffer Buffer = VK_NULL_HANDLE;
    VkDeviceSize Offset = 0;
    std::uint8_t* Mapped = nullptr;
    explicit operator bool() const { return Mapped != nullptr; }
};

class HeapRing {
public:
    enum class Result { Ok, WouldWaitOnOpenPages, TooLarge, Failed };

    HeapRing(RenderDevice& device, const char* name, VkDeviceSize size, VkDeviceSize page_size,
             VkBufferUsageFlags usage);
    ~HeapRing();

    // A piece of `size` bytes at `alignment` (a power of two) from the open run, or none when the
    // run lacks the room. Inline: it is a bump of the pointer, done for every map of a frame.
    HeapPiece Bump(VkDeviceSize size, VkDeviceSize alignment) {
        const VkDeviceSize start = (offset_ + alignment - 1) & ~(alignment - 1);
        if (start > run_limit_ || size > run_limit_ - start) return {};
        offset_ = start + size;
        return {buffer_, start, mapped_ + start};
    }
    // A piece of `size` bytes at `alignment` (a power of two). When the pages it needs are still in
    // flight it waits for them through the device's queue; pages not yet retired are never taken.
    Result Allocate(VkDeviceSize size, VkDeviceSize alignment, HeapPiece* piece) {
        *piece = Bump(size, alignment);
        return *piece ? Result::Ok : AllocateFromNewRun(size, alignment, piece);
    }
    // Pages handed out since the last retire become free once the queue reaches `value`.
    void Retire(std::uint64_t value);
    // Highest retire value among pages still open or in flight (0 when none).
    std::uint64_t newest_retired() const { return newest_retired_; }
    VkDeviceSize size() const { return page_size_ * pages_.size(); }

private:
    struct Page {
        bool open = false;             // handed out since the last retire
        std::uint64_t retired_at = 0;  // the queue value that frees it
    };
    bool Create();
    Result AllocateFromNewRun(VkDeviceSize size, VkDeviceSize alignment, HeapPiece* piece);
    bool ClaimRun(std::size_t count);

    RenderDevice& device_;
    const char* name_;
    VkDeviceSize page_size_;
    VkBufferUsageFlags usage_;
    VkBuffer buffer_ = VK_NULL_HANDLE;
    std::uint8_t* mapped_ = nullptr;
    Allocation allocation_;
    std::vector<Page> pages_;
    // The open run, as byte offsets in the buffer: the bump pointer and the run's end (0: none).
    VkDeviceSize offset_ = 0;
    VkDeviceSize run_limit_ = 0;
    std::uint64_t newest_retired_ = 0;
    bool warned_ = false;
};

}  // namespace gfx
