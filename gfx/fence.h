#pragma once
// A fence is a timeline semaphore signalled by the submission that follows EnqueueSignal.
#include <atomic>
#include <cstdint>
#include <string>

#include "command_queue.h"
#include "graphics_types.h"
#include "render_device.h"

namespace gfx {

struct FenceDesc {
    std::string Name;
    FENCE_TYPE Type = FENCE_TYPE_CPU_WAIT_ONLY;
};

class Fence : public DeviceObject {
public:
    const FenceDesc& GetDesc() const { return desc_; }
    std::uint64_t GetCompletedValue();
    // Waits until the fence reaches `value`. A value enqueued but not yet submitted is submitted
    // first, on the calling thread, which must be the one using the immediate context.
    FenceWaitResult Wait(std::uint64_t value);

    VkSemaphore semaphore() const { return semaphore_; }
    void NoteEnqueued(std::uint64_t value);
    void NoteSubmitted(std::uint64_t value);

private:
    friend class RenderDevice;
    Fence(RenderDevice& device, const FenceDesc& desc) : DeviceObject(device, desc.Name), desc_(desc) {}
    ~Fence() override;
    bool Initialize();

    FenceDesc desc_;
    VkSemaphore semaphore_ = VK_NULL_HANDLE;
    std::atomic<std::uint64_t> enqueued_{0};   // highest value enqueued (context thread)
    std::atomic<std::uint64_t> submitted_{0};  // highest value submitted (context thread)
};

}  // namespace gfx
