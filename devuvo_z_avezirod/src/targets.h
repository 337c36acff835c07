#pragma once
// The host render targets of the guest's surfaces, the resolved textures that guest resolves fill, and
// the size in device memory that a texture takes, which the texture releases count by.
#include <cstdint>

#include "gfx/texture.h"

namespace devuvo_z_avezirod {

struct HostTarget;
struct ResolvedTexture;

class RenderTargets {
public:
    RenderTargets();
    ~RenderTargets();
};

class ResolvedTextures {
public:
    ResolvedTextures();
    ~ResolvedTextures();

    // The most recently written resolved texture at a guest address, or null when there is none or the
    // CPU overwrote it.
    ResolvedTexture* FindCurrent(std::uint32_t guest_address);
};

// Whether a resolve can produce a texture of this guest format: every format but the ones of 4x4 blocks.
bool CanHoldResolve(std::uint32_t guest_format);

// Bytes of every mip level of every array slice and sample of a texture of this description.
std::uint64_t TextureBytes(const gfx::TextureDesc& desc);

}  // namespace devuvo_z_avezirod
