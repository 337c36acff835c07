#pragma once
// A buffer the CPU rewrites every frame (constants, staged vertices): dynamic, written through maps.
#include <cstdint>

#include "gfx/buffer.h"
#include "gfx/device_context.h"
#include "gfx/render_device.h"

namespace devuvo_z_avezirod {

gfx::Ref<gfx::Buffer> CreateDynamicBuffer(gfx::RenderDevice& device, const char* name, std::uint64_t size,
                                          gfx::BIND_FLAGS binding = gfx::BIND_UNIFORM_BUFFER);
// The buffer rewritten whole from `bytes`, of which a smaller buffer takes what fits; false when it
// could not be mapped.
bool WriteDynamicBuffer(gfx::DeviceContext& context, gfx::Buffer* buffer, const void* bytes, std::uint64_t size);

}  // namespace devuvo_z_avezirod
