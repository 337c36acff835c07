/*
 * Makes host-visible buffers that serve as the source of GPU copies, and the function that
 * releases them. Creation yields either a bound, mapped buffer or an empty StagingBuffer.
 */
#include "staging_buffer.h"

#include "render_device.h"

namespace gfx {

StagingBuffer CreateStagingBuffer(RenderDevice& device, VkDeviceSize size) {
    StagingBuffer staging;
    auto info = VkInit<VkBufferCreateInfo>(VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO);
    info.size = size;
    info.usage = VK_BUFFER_USAGE_TRANSFER_SRC_BIT;
    info.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
    if (device.vk().vkCreateBuffer(device.GetVkDevice(), &info, nullptr, &staging.Buffer) != VK_SUCCESS) return {};
    VkMemoryRequirements requirements{};
    device.vk().vkGetBufferMemoryRequirements(device.GetVkDevice(), staging.Buffer, &requirements);
    // Coherent memory lets the CPU's writes reach the device without explicit flushes.
    staging.Memory = device.memory().Allocate(
        requirements, VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT,
        MemoryCategory::HostVisible, true);
    if (!staging.Memory || !staging.Memory.Mapped ||
        device.vk().vkBindBufferMemory(device.GetVkDevice(), staging.Buffer, staging.Memory.Memory,
                                       staging.Memory.Offset) != VK_SUCCESS) {
        // Builds the release function and runs it at once, as no GPU work uses the buffer yet.
        StagingRelease(device, staging)();
        return {};
    }
    return staging;
}

// The handles are captured by value but the device by pointer, so the device must outlive the
// function. Run it once, after the GPU has finished with the buffer.
std::function<void()> StagingRelease(RenderDevice& device, const StagingBuffer& staging) {
    RenderDevice* owner = &device;
    return [owner, staging] {
        owner->vk().vkDestroyBuffer(owner->GetVkDevice(), staging.Buffer, nullptr);
        owner->memory().Free(staging.Memory);
    };
}

}  // namespace gfx
