/*
 * Creates Vulkan buffers and views of their byte ranges. CreateBuffer checks the description,
 * constructs the object and leaves the rest to Initialize, which makes the default views and,
 * unless the buffer is dynamic, the Vulkan buffer, its memory and the upload of its first
 * contents. When Initialize fails part way, dropping the reference runs the destructor, which
 * releases whatever exists by then. Native handles are destroyed through the device's deferred
 * release, not directly in the destructor.
 */
#include "buffer.h"

#include <cstring>

#include "messages.h"
#include "staging_buffer.h"

namespace gfx {

Ref<Buffer> RenderDevice::CreateBuffer(const BufferDesc& desc, const BufferData* data) {
    if (TakeInjectedFailure(ObjectKind::Buffer, desc.Name)) return nullptr;
    const char* refusal = nullptr;
    if (desc.Size == 0) {
        refusal = "its size is 0";
    } else if (desc.Usage == USAGE_IMMUTABLE && (!data || !data->pData)) {
        // A BufferData with a null pData counts as no data, here and in the checks below.
        refusal = "an immutable buffer needs initial data";
    } else if (desc.Usage == USAGE_DYNAMIC && !(desc.CPUAccessFlags & CPU_ACCESS_WRITE)) {
        refusal = "a dynamic buffer must be CPU-writable";
    } else if (desc.Usage == USAGE_DYNAMIC && (desc.BindFlags & BIND_UNORDERED_ACCESS)) {
        refusal = "a dynamic buffer cannot be written by the GPU";
    } else if (desc.Usage == USAGE_DYNAMIC && data && data->pData) {
        refusal = "a dynamic buffer takes its contents from MapBuffer";
    } else if (desc.Usage == USAGE_DYNAMIC && desc.Size > create_info_.DynamicHeapSize) {
        // A map takes the whole buffer from the dynamic heap, so a larger one could never be
        // mapped.
        refusal = "it is larger than the dynamic heap";
    } else if (data && data->pData && data->DataSize > desc.Size) {
        // A DataSize of 0 passes this test and later stands for the whole buffer.
        refusal = "its initial data are larger than the buffer";
    }
    if (refusal) {
        GFX_ERROR("buffer \"{}\" refused: {}", desc.Name, refusal);
        return nullptr;
    }
    Ref<Buffer> buffer(new Buffer(*this, desc));
    if (!buffer->Initialize(data)) return nullptr;
    return buffer;
}

Buffer::Buffer(RenderDevice& device, const BufferDesc& desc) : DeviceObject(device, desc.Name), desc_(desc) {}

// Returns false after logging the reason and cleans nothing up itself; the members set so far tell
// the destructor what to release.
bool Buffer::Initialize(const BufferData* data) {
    RenderDevice& dev = device();
    if (desc_.BindFlags & BIND_SHADER_RESOURCE) {
        default_views_[BUFFER_VIEW_SHADER_RESOURCE] =
            new BufferView(*this, {desc_.Name + " SRV", BUFFER_VIEW_SHADER_RESOURCE, 0, desc_.Size}, PartOf{});
    }
    if (desc_.BindFlags & BIND_UNORDERED_ACCESS) {
        default_views_[BUFFER_VIEW_UNORDERED_ACCESS] =
            new BufferView(*this, {desc_.Name + " UAV", BUFFER_VIEW_UNORDERED_ACCESS, 0, desc_.Size}, PartOf{});
    }
    // buffer_ stays null from here on, so the destructor has no native handle to release for a
    // dynamic buffer.
    if (desc_.Usage == USAGE_DYNAMIC) return true;  // memory comes from the dynamic heap

    auto info = VkInit<VkBufferCreateInfo>(VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO);
    info.size = desc_.Size;
    info.usage = VK_BUFFER_USAGE_TRANSFER_SRC_BIT | VK_BUFFER_USAGE_TRANSFER_DST_BIT;
    if (desc_.BindFlags & BIND_VERTEX_BUFFER) info.usage |= VK_BUFFER_USAGE_VERTEX_BUFFER_BIT;
    if (desc_.BindFlags & BIND_INDEX_BUFFER) info.usage |= VK_BUFFER_USAGE_INDEX_BUFFER_BIT;
    if (desc_.BindFlags & BIND_UNIFORM_BUFFER) info.usage |= VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT;
    // Both kinds of view are bound as storage buffers, read-only ones too, which is why CreateView
    // holds both to the storage-buffer limits.
    if (desc_.BindFlags & (BIND_SHADER_RESOURCE | BIND_UNORDERED_ACCESS)) {
        info.usage |= VK_BUFFER_USAGE_STORAGE_BUFFER_BIT;
    }
    info.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
    if (dev.vk().vkCreateBuffer(dev.GetVkDevice(), &info, nullptr, &buffer_) != VK_SUCCESS) {
        // The destructor takes a non-null handle as one to destroy and count down, so a failed
        // creation must leave it null.
        buffer_ = VK_NULL_HANDLE;
        GFX_ERROR("buffer \"{}\": vkCreateBuffer failed", desc_.Name);
        return false;
    }
    // Balanced by the CountObject(-1) in the destructor's deferred release; both happen only for a
    // buffer that really got a handle.
    dev.CountObject(1);
    dev.SetName(VK_OBJECT_TYPE_BUFFER, reinterpret_cast<std::uint64_t>(buffer_), desc_.Name);
    VkMemoryRequirements requirements{};
    dev.vk().vkGetBufferMemoryRequirements(dev.GetVkDevice(), buffer_, &requirements);
    allocation_ = dev.memory().Allocate(requirements, VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT,
                                        MemoryCategory::DeviceLocal, true);
    if (!allocation_ ||
        dev.vk().vkBindBufferMemory(dev.GetVkDevice(), buffer_, allocation_.Memory, allocation_.Offset) != VK_SUCCESS) {
        GFX_ERROR("buffer \"{}\": no memory for {} bytes", desc_.Name, desc_.Size);
        return false;
    }
    if (data && data->pData) {
        // With DataSize 0 the copy covers desc_.Size bytes: for a 256-byte buffer, pData must then
        // point at 256 readable bytes. A smaller DataSize, say 64, fills only the first 64 and
        // leaves the rest undefined.
        const VkDeviceSize size = data->DataSize ? data->DataSize : desc_.Size;
        StagingBuffer staging = CreateStagingBuffer(dev, size);
        if (!staging) {
            GFX_ERROR("buffer \"{}\": no staging memory for its initial data", desc_.Name);
            return false;
        }
        std::memcpy(staging.Memory.Mapped, data->pData, size);
        VkBuffer target = buffer_;
        dev.RecordInitialUpload(
            [&](VkCommandBuffer commands) {
                const VkBufferCopy region{0, 0, size};
                dev.vk().vkCmdCopyBuffer(commands, staging.Buffer, target, 1, &region);
            },
            StagingRelease(dev, staging));
        // The recorded copy writes the buffer, so the next transition has to start from the copy
        // state. Without initial data the state stays undefined.
        state_ = RESOURCE_STATE_COPY_DEST;
    }
    return true;
}

Buffer::~Buffer() {
    // The default views hold no counted reference to the buffer, so they are deleted here by hand.
    // Slots without a matching bind flag are null, which delete ignores.
    for (BufferView*& view : default_views_) delete view;
    if (buffer_) {
        RenderDevice* dev = &device();
        VkBuffer buffer = buffer_;
        Allocation allocation = allocation_;
        // The release may run after this object is gone, so it captures copies of the handle and
        // the allocation and the device pointer, never `this`.
        dev->DeferRelease([dev, buffer, allocation] {
            dev->vk().vkDestroyBuffer(dev->GetVkDevice(), buffer, nullptr);
            dev->memory().Free(allocation);
            dev->CountObject(-1);
        });
    }
}

// Null both for a type outside the array and for a view that the buffer's bind flags did not ask
// for.
BufferView* Buffer::GetDefaultView(BUFFER_VIEW_TYPE type) const {
    return type < BUFFER_VIEW_NUM_VIEWS ? default_views_[type] : nullptr;
}

Ref<BufferView> Buffer::CreateView(const BufferViewDesc& desc) {
    RenderDevice& dev = device();
    if (dev.TakeInjectedFailure(ObjectKind::View, desc.Name)) return nullptr;
    // A copy, because a width of 0 is replaced by the real one, and the new view should report
    // that.
    BufferViewDesc view = desc;
    const std::uint64_t limit = dev.GetAdapterInfo().MaxStorageBufferRange;
    const std::uint64_t alignment = dev.GetAdapterInfo().MinStorageBufferOffsetAlignment;
    const char* refusal = nullptr;
    // Checked before the width is worked out, since the subtraction below would wrap for an offset
    // past the end. An offset equal to the size is refused too, as no byte would be left.
    if (view.ByteOffset >= desc_.Size) {
        refusal = "its offset lies past the buffer's end";
    } else {
        // For a 1024-byte buffer and offset 256, a width of 0 becomes 768.
        if (view.ByteWidth == 0) view.ByteWidth = desc_.Size - view.ByteOffset;
        if (view.ByteOffset + view.ByteWidth > desc_.Size) {
            refusal = "its range runs past the buffer's end";
        } else if (view.ByteWidth > limit) {
            refusal = "its range exceeds the device's maxStorageBufferRange";
        } else if (view.ByteOffset % alignment != 0) {
            // With an alignment of 64, offset 256 passes and offset 100 is refused.
            refusal = "its offset is not a multiple of minStorageBufferOffsetAlignment";
        } else if ((view.ViewType == BUFFER_VIEW_SHADER_RESOURCE && !(desc_.BindFlags & BIND_SHADER_RESOURCE)) ||
                   (view.ViewType == BUFFER_VIEW_UNORDERED_ACCESS && !(desc_.BindFlags & BIND_UNORDERED_ACCESS))) {
            refusal = "the buffer lacks the bind flag of the view's type";
        } else if (view.ViewType != BUFFER_VIEW_SHADER_RESOURCE && view.ViewType != BUFFER_VIEW_UNORDERED_ACCESS) {
            refusal = "its type is undefined";
        }
    }
    if (refusal) {
        // Logs the caller's own values, so a width given as 0 appears as 0 and not as the width
        // computed from it.
        GFX_ERROR("view \"{}\" of buffer \"{}\" (offset {}, {} bytes) refused: {}", desc.Name, desc_.Name,
                  desc.ByteOffset, desc.ByteWidth, refusal);
        return nullptr;
    }
    return Ref<BufferView>(new BufferView(*this, view));
}

// Used for default views. owner_ stays null because the buffer deletes these views itself; a
// counted reference back would form a cycle that keeps the buffer alive forever.
BufferView::BufferView(Buffer& buffer, const BufferViewDesc& desc, PartOf)
    : DeviceObject(static_cast<const DeviceObject&>(buffer), desc.Name), buffer_(&buffer), desc_(desc) {}

// Used for views from CreateView. owner_ keeps the buffer alive for as long as the view exists,
// even after the caller has dropped its own reference.
BufferView::BufferView(Buffer& buffer, const BufferViewDesc& desc)
    : DeviceObject(buffer.device(), desc.Name), buffer_(&buffer), owner_(&buffer), desc_(desc) {}

}  // namespace gfx
