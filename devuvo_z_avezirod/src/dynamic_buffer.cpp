#include "dynamic_buffer.h"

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

}  // namespace devuvo_z_avezirod
