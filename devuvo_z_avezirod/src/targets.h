#pragma once
// The host render targets of the guest's surfaces, the resolved textures that guest resolves fill, and
// the size in device memory that a texture takes, which the texture releases count by.
#include <cstdint>

#include "gfx/texture.h"

namespace devuvo_z_avezirod {

struct HostTarget;

class RenderTargets {
public:
    RenderTargets();
    ~RenderTargets();
};

class ResolvedTextures {
public:
    ResolvedTextures();
    ~ResolvedTextures();
};

// Bytes of every mip level of every array slice and sample of a texture of this description.
std::uint64_t TextureBytes(const gfx::TextureDesc& desc);

}  // namespace devuvo_z_avezirod
