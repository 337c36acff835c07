#pragma once
// The device's one queue and its timeline: each submission signals the next value, so "completed"
// is the last value the GPU reached. A lost device is noticed here and reported once.
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include "vulkan_api.h"

namespace gfx {

enum class FenceWaitResult { Reached, DeviceLost };

class CommandQueue {
public:
    CommandQueue(VkDevice device, const VolkDeviceTable& vk, VkQueue queue, std::uint32_t family,
                 std::function<void()> on_device_lost);
    ~CommandQueue();
    bool valid() const { return timeline_ != VK_NULL_HANDLE; }

    std::uint64_t GetNextFenceValue() const { return next_.load(std::memory_order_acquire); }
    std::uint64_t GetCompletedFenceValue();

    // Submits `buffers` and `signals` (other timelines), then signals the next value; returns that
    // value. On a lost device nothing is submitted, and the value counts as reached at once.
    std::uint64_t Submit(const std::vector<VkCommandBuffer>& buffers, const std::vector<VkSemaphoreSubmitInfo>& signals,
                         const std::vector<VkSemaphoreSubmitInfo>& waits = {});
    // Notes what a queue call outside this class answered: a lost device is reported once.
    bool CheckResult(VkResult result);
    FenceWaitResult Wait(std::uint64_t value);
    FenceWaitResult WaitSemaphore(VkSemaphore semaphore, std::uint64_t value);
    void WaitIdle();

    bool IsDeviceLost() const { return lost_.load(std::memory_order_acquire); }
    void InjectDeviceLoss() { inject_loss_.store(true, std::memory_order_release); }
    VkQueue handle() const { return queue_; }
    std::uint32_t family() const { return family_; }

    // Held by LockCommandQueue: no submission happens while it is locked.
    std::recursive_mutex& mutex() { return mutex_; }

private:

    VkDevice device_;
    const VolkDeviceTable& vk_;
    VkQueue queue_;
    std::uint32_t family_;
    VkSemaphore timeline_ = VK_NULL_HANDLE;
    std::function<void()> on_device_lost_;
    std::recursive_mutex mutex_;               // serialises vkQueueSubmit2
    std::atomic<std::uint64_t> next_{1};       // written under mutex_, read by anyone
    std::atomic<bool> lost_{false};
    std::atomic<bool> inject_loss_{false};     // test seam: the next submit or wait reports a loss
};

}  // namespace gfx
