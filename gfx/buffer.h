#pragma once
// Buffers and their views. A dynamic buffer has no memory of its own: each discard map takes fresh
// memory from the context's dynamic heap, valid until the frame ends.
#include <cstdint>
#include <memory>
#include <string>

#include "device_memory.h"
#include "graphics_types.h"
#include "render_device.h"

namespace gfx {

struct BufferDesc {
    std::string Name;
    std::uint64_t Size = 0;
    BIND_FLAGS BindFlags = BIND_NONE;
    USAGE Usage = USAGE_DEFAULT;
    CPU_ACCESS_FLAGS CPUAccessFlags = CPU_ACCESS_NONE;
    BUFFER_MODE Mode = BUFFER_MODE_UNDEFINED;
    std::uint32_t ElementByteStride = 0;
    std::uint64_t ImmediateContextMask = 1;
};

struct BufferData {
    const void* pData = nullptr;
    std::uint64_t DataSize = 0;
};

struct BufferViewDesc {
    std::string Name;
    BUFFER_VIEW_TYPE ViewType = BUFFER_VIEW_UNDEFINED;
    std::uint64_t ByteOffset = 0;
    std::uint64_t ByteWidth = 0;  // 0: to the buffer's end
};

class Buffer;

class BufferView : public DeviceObject {
public:
    const BufferViewDesc& GetDesc() const { return desc_; }
    Buffer* GetBuffer() const { return buffer_; }

private:
    friend class Buffer;
    BufferView(Buffer& buffer, const BufferViewDesc& desc, PartOf);
    BufferView(Buffer& buffer, const BufferViewDesc& desc);
    Buffer* buffer_;
    Ref<Buffer> owner_;  // null for a default view, which is a part of its buffer
    BufferViewDesc desc_;
};

// Where a dynamic buffer's contents live since its last discard map.
struct DynamicAllocation {
    VkBuffer Buffer = VK_NULL_HANDLE;
    VkDeviceSize Offset = 0;
    std::uint64_t Frame = 0;  // the context's frame number when it was mapped
};

class Buffer : public DeviceObject {
public:
    const BufferDesc& GetDesc() const { return desc_; }
    // The default view of `type`, made with the buffer when its bind flags allow it.
    BufferView* GetDefaultView(BUFFER_VIEW_TYPE type) const;
    // A view of a byte range; none (one error) above the device's storage-buffer range or at an
    // offset that is not a multiple of its alignment.
    Ref<BufferView> CreateView(const BufferViewDesc& desc);

    RESOURCE_STATE GetState() const { return state_; }
    void SetState(RESOURCE_STATE state) { state_ = state; }
    bool IsInKnownState() const { return state_ != RESOURCE_STATE_UNKNOWN; }

    // Native handle for outside runtimes; a dynamic buffer answers the memory of its last map.
    VkBuffer GetVkBuffer() const { return desc_.Usage == USAGE_DYNAMIC ? dynamic_.Buffer : buffer_; }
    VkDeviceSize GetVkOffset() const { return desc_.Usage == USAGE_DYNAMIC ? dynamic_.Offset : 0; }
    DynamicAllocation& dynamic() { return dynamic_; }

private:
    friend class RenderDevice;
    Buffer(RenderDevice& device, const BufferDesc& desc);
    ~Buffer() override;
    bool Initialize(const BufferData* data);

    BufferDesc desc_;
    VkBuffer buffer_ = VK_NULL_HANDLE;
    Allocation allocation_;
    RESOURCE_STATE state_ = RESOURCE_STATE_UNDEFINED;  // the context's thread only
    DynamicAllocation dynamic_;
    BufferView* default_views_[BUFFER_VIEW_NUM_VIEWS] = {};  // parts of this buffer, deleted with it
};

}  // namespace gfx
