#include "targets.h"

#include <algorithm>

#include "gfx/format_info.h"
#include "rex/graphics/texture_formats.h"

namespace devuvo_z_avezirod {

bool CanHoldResolve(std::uint32_t guest_format) {
    return rex::graphics::GuestFormatInfo::Get(guest_format).block_height == 1;
}

std::uint64_t TextureBytes(const gfx::TextureDesc& desc) {
    std::uint64_t bytes = 0;
    for (std::uint32_t mip = 0; mip < desc.MipLevels; ++mip) {
        const gfx::MipLevelProperties level = gfx::GetMipLevelProperties(desc, mip);
        bytes += level.RowSize * level.RowCount * level.Depth;
    }
    // Only layered textures multiply by their slices: a 3D texture's depth is in its levels.
    switch (desc.Type) {
        case gfx::RESOURCE_DIM_TEX_2D_ARRAY:
        case gfx::RESOURCE_DIM_TEX_CUBE:
            bytes *= desc.ArraySizeOrDepth;
            break;
        default:
            break;
    }
    return bytes * std::max<std::uint32_t>(desc.SampleCount, 1);
}

}  // namespace devuvo_z_avezirod
