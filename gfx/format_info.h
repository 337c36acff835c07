#pragma once
// What the layer knows of each texture format: its name, how its texels are laid out, and the sizes
// of one mip level. Needs no Vulkan header.
#include <cstdint>

#include "graphics_types.h"

namespace gfx {

struct TextureFormatAttribs {
    const char* Name = "TEX_FORMAT_UNKNOWN";
    TEXTURE_FORMAT Format = TEX_FORMAT_UNKNOWN;
    std::uint8_t ComponentSize = 0;  // bytes per block for compressed formats
    std::uint8_t NumComponents = 0;
    COMPONENT_TYPE ComponentType = COMPONENT_TYPE_UNDEFINED;
    bool IsTypeless = false;
    std::uint8_t BlockWidth = 1;
    std::uint8_t BlockHeight = 1;

    // Bytes of one block (one texel for uncompressed formats).
    std::uint32_t BytesPerBlock() const {
        return ComponentType == COMPONENT_TYPE_COMPRESSED ||
                       ComponentType == COMPONENT_TYPE_DEPTH_STENCIL ||
                       ComponentType == COMPONENT_TYPE_COMPOUND
                   ? ComponentSize
                   : std::uint32_t{ComponentSize} * NumComponents;
    }
};

// Attributes of `format`; an unknown number answers the attributes of TEX_FORMAT_UNKNOWN.
const TextureFormatAttribs& GetTextureFormatAttribs(TEXTURE_FORMAT format);

// The UNORM and SNORM forms of a TYPELESS format (UNKNOWN for other formats).
TEXTURE_FORMAT TypelessUnormForm(TEXTURE_FORMAT format);
TEXTURE_FORMAT TypelessSnormForm(TEXTURE_FORMAT format);

bool IsDepthFormat(TEXTURE_FORMAT format);
bool IsStencilViewFormat(TEXTURE_FORMAT format);

struct MipLevelProperties {
    std::uint32_t LogicalWidth = 0;
    std::uint32_t LogicalHeight = 0;
    std::uint32_t StorageWidth = 0;   // rounded up to whole blocks
    std::uint32_t StorageHeight = 0;
    std::uint32_t Depth = 1;
    std::uint64_t RowSize = 0;        // bytes of one row of blocks
    std::uint32_t RowCount = 0;       // rows of blocks
    std::uint64_t DepthSliceSize = 0;
    std::uint64_t MipSize = 0;        // bytes of the level of one array slice
};

struct TextureDesc;
MipLevelProperties GetMipLevelProperties(const TextureDesc& desc, std::uint32_t mip_level);

}  // namespace gfx
