/*
 * Creates timeline semaphores and answers polls and waits on them. Each fence tracks the highest
 * value enqueued and the highest submitted; by comparing them, Wait can tell whether a signal is
 * still held back in the immediate context and must be flushed before it blocks.
 */
#include "fence.h"

#include <algorithm>

#include "device_context.h"
#include "messages.h"

namespace gfx {

Ref<Fence> RenderDevice::CreateFence(const FenceDesc& desc) {
    if (TakeInjectedFailure(ObjectKind::Fence, desc.Name)) return nullptr;
    Ref<Fence> fence(new Fence(*this, desc));
    if (!fence->Initialize()) return nullptr;
    return fence;
}

bool Fence::Initialize() {
    RenderDevice& dev = device();
    auto type = VkInit<VkSemaphoreTypeCreateInfo>(VK_STRUCTURE_TYPE_SEMAPHORE_TYPE_CREATE_INFO);
    type.semaphoreType = VK_SEMAPHORE_TYPE_TIMELINE;
    auto info = VkInit<VkSemaphoreCreateInfo>(VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO);
    info.pNext = &type;
    if (dev.vk().vkCreateSemaphore(dev.GetVkDevice(), &info, nullptr, &semaphore_) != VK_SUCCESS) {
        // The handle is undefined after a failed call, and the destructor will read it.
        semaphore_ = VK_NULL_HANDLE;
        GFX_ERROR("fence \"{}\": vkCreateSemaphore failed", desc_.Name);
        return false;
    }
    dev.CountObject(1);
    dev.SetName(VK_OBJECT_TYPE_SEMAPHORE, reinterpret_cast<std::uint64_t>(semaphore_), desc_.Name);
    return true;
}

// Destruction is deferred because submitted GPU work may still use the semaphore.
Fence::~Fence() { device().DeferDestroy(semaphore_, device().vk().vkDestroySemaphore); }

std::uint64_t Fence::GetCompletedValue() {
    // A lost device may never signal, so everything submitted counts as completed and polling
    // loops can end.
    if (device().IsDeviceLost()) return submitted_.load(std::memory_order_acquire);
    std::uint64_t value = 0;
    device().vk().vkGetSemaphoreCounterValue(device().GetVkDevice(), semaphore_, &value);
    return value;
}

void Fence::NoteEnqueued(std::uint64_t value) {
    std::uint64_t old = enqueued_.load(std::memory_order_relaxed);
    // A failed exchange reloads `old`, so the loop ends once the value is stored or one at least
    // as high is found: with 7 stored, noting 5 changes nothing.
    while (old < value && !enqueued_.compare_exchange_weak(old, value)) {
    }
}

void Fence::NoteSubmitted(std::uint64_t value) {
    std::uint64_t old = submitted_.load(std::memory_order_relaxed);
    while (old < value && !submitted_.compare_exchange_weak(old, value)) {
    }
}

FenceWaitResult Fence::Wait(std::uint64_t value) {
    RenderDevice& dev = device();
    if (dev.IsDeviceLost()) return FenceWaitResult::DeviceLost;
    if (value > submitted_.load(std::memory_order_acquire)) {
        if (value > enqueued_.load(std::memory_order_acquire)) {
            GFX_ERROR("fence \"{}\": waiting for {}, which was never enqueued", desc_.Name, value);
            return FenceWaitResult::Reached;
        }
        // Never wait on work that was never sent.
        std::lock_guard lock(dev.context_mutex());
        // With 4 submitted and 6 enqueued, Wait(5) flushes here and Wait(4) does not come here.
        // The lock ends with this scope, before the blocking wait.
        if (DeviceContext* context = dev.immediate_context()) context->Flush();
    }
    return dev.queue().WaitSemaphore(semaphore_, value);
}

}  // namespace gfx
