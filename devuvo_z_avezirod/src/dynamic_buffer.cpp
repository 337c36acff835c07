/*
 * Creates buffers the CPU can write and replaces their contents through a discarding map.
 */
#include "dynamic_buffer.h"

#include <algorithm>
#include <cstring>

namespace devuvo_z_avezirod {

gfx::Ref<gfx::Buffer> CreateDynamicBuffer(gfx::RenderDevice& device, const char* name, std::uint64_t size,
                                          gfx::BIND_FLAGS binding) {
    gfx::BufferDesc desc;
    desc.Name = name;
    desc.Size = size;
    desc.BindFlags = binding;
    desc.Usage = gfx::USAGE_DYNAMIC;
    desc.CPUAccessFlags = gfx::CPU_ACCESS_WRITE;
    return device.CreateBuffer(desc);
}

bool WriteDynamicBuffer(gfx::DeviceContext& context, gfx::Buffer* buffer, const void* bytes, std::uint64_t size) {
    if (!buffer) return false;
    void* mapped = context.MapBuffer(buffer, gfx::MAP_WRITE, gfx::MAP_FLAG_DISCARD);
    if (!mapped) return false;
    // Discarding leaves the old contents undefined, so after a short write the rest of the buffer
    // must not be read; 300 bytes offered to a 256-byte buffer are cut to 256.
    std::memcpy(mapped, bytes, std::min<std::uint64_t>(size, buffer->GetDesc().Size));
    context.UnmapBuffer(buffer, gfx::MAP_WRITE);
    return true;
}

}  // namespace devuvo_z_avezirod
