/*
 * Submits work to one Vulkan queue and tracks its completion with a timeline semaphore. Each
 * Submit takes the next number, has the GPU signal it when the work is done and returns it, so
 * that callers can wait for it or compare it with GetCompletedFenceValue. next_ holds the number
 * of the coming submission, and next_ - 1 is the last one given out. After a device loss nothing
 * more reaches the queue, but numbers are still given out and waits end with DeviceLost.
 */
#include "command_queue.h"

#include <chrono>

namespace gfx {
namespace {
// Waits are made in slices so that a loss reported on another thread also ends them.
constexpr std::uint64_t kWaitSliceNs = 100'000'000;
}

CommandQueue::CommandQueue(VkDevice device, const VolkDeviceTable& vk, VkQueue queue, std::uint32_t family,
                           std::function<void()> on_device_lost)
    : device_(device), vk_(vk), queue_(queue), family_(family), on_device_lost_(std::move(on_device_lost)) {
    auto type = VkInit<VkSemaphoreTypeCreateInfo>(VK_STRUCTURE_TYPE_SEMAPHORE_TYPE_CREATE_INFO);
    type.semaphoreType = VK_SEMAPHORE_TYPE_TIMELINE;
    type.initialValue = 0;
    auto info = VkInit<VkSemaphoreCreateInfo>(VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO);
    info.pNext = &type;
    if (vk_.vkCreateSemaphore(device_, &info, nullptr, &timeline_) != VK_SUCCESS) timeline_ = VK_NULL_HANDLE;
}

CommandQueue::~CommandQueue() {
    if (timeline_) vk_.vkDestroySemaphore(device_, timeline_, nullptr);
}

// False means the device is lost and nothing else: other codes, VK_TIMEOUT among them, give true,
// so a caller that cares must look at the result itself.
bool CommandQueue::CheckResult(VkResult result) {
    // The exchange consumes the request, so one injected loss replaces exactly one result.
    if (inject_loss_.exchange(false, std::memory_order_acq_rel)) result = VK_ERROR_DEVICE_LOST;
    if (result == VK_ERROR_DEVICE_LOST) {
        // Several threads may see the loss at once; the exchange lets only the first of them run
        // the callback.
        if (!lost_.exchange(true, std::memory_order_acq_rel) && on_device_lost_) on_device_lost_();
        return false;
    }
    return true;
}

std::uint64_t CommandQueue::GetCompletedFenceValue() {
    // A lost device may never signal again, so all numbers given out count as completed; otherwise
    // whoever polls for them would never finish.
    if (IsDeviceLost()) return next_.load(std::memory_order_acquire) - 1;
    std::uint64_t value = 0;
    vk_.vkGetSemaphoreCounterValue(device_, timeline_, &value);
    return value;
}

std::uint64_t CommandQueue::Submit(const std::vector<VkCommandBuffer>& buffers,
                                   const std::vector<VkSemaphoreSubmitInfo>& signals,
                                   const std::vector<VkSemaphoreSubmitInfo>& waits) {
    // Vulkan wants access to a queue serialized, and timeline values must rise in submission
    // order, so the number is taken and submitted under one lock.
    std::lock_guard lock(mutex_);
    const std::uint64_t value = next_.load(std::memory_order_relaxed);
    if (!IsDeviceLost()) {
        std::vector<VkCommandBufferSubmitInfo> command_infos;
        command_infos.reserve(buffers.size());
        for (VkCommandBuffer buffer : buffers) {
            command_infos.push_back({VK_STRUCTURE_TYPE_COMMAND_BUFFER_SUBMIT_INFO, nullptr, buffer, 0});
        }
        // The queue's own value first: whoever sees a fence of this submission reached then sees
        // the queue's value reached too (the driver signals in order), so memory retired with it
        // is free at once after a fence wait.
        std::vector<VkSemaphoreSubmitInfo> signal_infos;
        signal_infos.reserve(signals.size() + 1);
        signal_infos.push_back({VK_STRUCTURE_TYPE_SEMAPHORE_SUBMIT_INFO, nullptr, timeline_, value,
                                VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT, 0});
        signal_infos.insert(signal_infos.end(), signals.begin(), signals.end());
        auto submit = VkInit<VkSubmitInfo2>(VK_STRUCTURE_TYPE_SUBMIT_INFO_2);
        submit.waitSemaphoreInfoCount = static_cast<std::uint32_t>(waits.size());
        submit.pWaitSemaphoreInfos = waits.data();
        submit.commandBufferInfoCount = static_cast<std::uint32_t>(command_infos.size());
        submit.pCommandBufferInfos = command_infos.data();
        submit.signalSemaphoreInfoCount = static_cast<std::uint32_t>(signal_infos.size());
        submit.pSignalSemaphoreInfos = signal_infos.data();
        CheckResult(vk_.vkQueueSubmit2(queue_, 1, &submit, VK_NULL_HANDLE));
    }
    // Stored after the submit, with release order, so a thread that reads the new number finds the
    // earlier submission already made. With next_ at 7, this call signals and returns 7 and leaves
    // 8, and WaitIdle then waits for 7.
    next_.store(value + 1, std::memory_order_release);
    return value;
}

// Succeeds once the semaphore's counter is at or above `value`. A slice that times out passes
// CheckResult and goes round again, testing for a loss first.
FenceWaitResult CommandQueue::WaitSemaphore(VkSemaphore semaphore, std::uint64_t value) {
    while (!IsDeviceLost()) {
        auto info = VkInit<VkSemaphoreWaitInfo>(VK_STRUCTURE_TYPE_SEMAPHORE_WAIT_INFO);
        info.semaphoreCount = 1;
        info.pSemaphores = &semaphore;
        info.pValues = &value;
        const VkResult result = vk_.vkWaitSemaphores(device_, &info, kWaitSliceNs);
        if (!CheckResult(result)) break;
        if (result == VK_SUCCESS) return FenceWaitResult::Reached;
    }
    return FenceWaitResult::DeviceLost;
}

FenceWaitResult CommandQueue::Wait(std::uint64_t value) { return WaitSemaphore(timeline_, value); }

// Covers the submissions numbered before the load; one made meanwhile by another thread is not
// waited for.
void CommandQueue::WaitIdle() {
    const std::uint64_t last = next_.load(std::memory_order_acquire) - 1;
    // The timeline starts at 0, so 0 needs no wait.
    if (last > 0) Wait(last);
}

}  // namespace gfx
