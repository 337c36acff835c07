#pragma once
// Host render targets and resolved textures; for now the size in device memory that a texture takes,
// which the texture releases count by.
#include <cstdint>

#include "gfx/texture.h"

namespace devuvo_z_avezirod {

// Bytes of every mip level of every array slice and sample of a texture of this description.
std::uint64_t TextureBytes(const gfx::TextureDesc& desc);

}  // namespace devuvo_z_avezirod
