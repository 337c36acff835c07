/*
 * Answers questions about texture formats from two constant tables: one holds the size, components
 * and block shape of formats, the other links typeless formats to their typed forms. Lookups
 * search by enum value, and a miss gives the unknown format instead of an error.
 * GetMipLevelProperties combines a format's block shape with a texture's dimensions to work out
 * the memory layout of one mip level. The tables live as long as the program, so returned
 * references stay valid.
 */
#include "format_info.h"

#include <algorithm>
#include <array>

#include "texture.h"

namespace gfx {
namespace {

// Builds one table row at compile time. The defaults suit plain formats: not typeless, with a
// block of one texel. A single `block` value sets both sides, so only square blocks can be
// described.
constexpr TextureFormatAttribs Attribs(const char* name, TEXTURE_FORMAT format, std::uint8_t size,
                                       std::uint8_t components, COMPONENT_TYPE type, bool typeless = false,
                                       std::uint8_t block = 1) {
    TextureFormatAttribs a;
    a.Name = name;
    a.Format = format;
    a.ComponentSize = size;
    a.NumComponents = components;
    a.ComponentType = type;
    a.IsTypeless = typeless;
    a.BlockWidth = block;
    a.BlockHeight = block;
    return a;
}

// Expands to two arguments, the name as a string and the enum value, so the two cannot drift
// apart: R8_UNORM's row gets "TEX_FORMAT_R8_UNORM" and TEX_FORMAT_R8_UNORM.
#define GFX_FORMAT(f) #f, f
// The unknown format must stay first, as lookups fall back to row 0; the order of the others is
// free. The size is per component for plain formats, but covers the whole texel for compound and
// depth-stencil formats and the whole block for compressed ones: D24_UNORM_S8 has 4 with 2
// components, BC1 has 8 with 4. Multiplying size by components is therefore wrong for those.
constexpr TextureFormatAttribs kFormats[] = {
    Attribs(GFX_FORMAT(TEX_FORMAT_UNKNOWN), 0, 0, COMPONENT_TYPE_UNDEFINED),
    Attribs(GFX_FORMAT(TEX_FORMAT_RGBA32_FLOAT), 4, 4, COMPONENT_TYPE_FLOAT),
    Attribs(GFX_FORMAT(TEX_FORMAT_RGBA16_TYPELESS), 2, 4, COMPONENT_TYPE_UNDEFINED, true),
    Attribs(GFX_FORMAT(TEX_FORMAT_RGBA16_FLOAT), 2, 4, COMPONENT_TYPE_FLOAT),
    Attribs(GFX_FORMAT(TEX_FORMAT_RGBA16_UNORM), 2, 4, COMPONENT_TYPE_UNORM),
    Attribs(GFX_FORMAT(TEX_FORMAT_RGBA16_SNORM), 2, 4, COMPONENT_TYPE_SNORM),
    Attribs(GFX_FORMAT(TEX_FORMAT_RG32_FLOAT), 4, 2, COMPONENT_TYPE_FLOAT),
    Attribs(GFX_FORMAT(TEX_FORMAT_D32_FLOAT_S8X24_UINT), 8, 2, COMPONENT_TYPE_DEPTH_STENCIL),
    Attribs(GFX_FORMAT(TEX_FORMAT_X32_TYPELESS_G8X24_UINT), 8, 2, COMPONENT_TYPE_DEPTH_STENCIL),
    Attribs(GFX_FORMAT(TEX_FORMAT_RGB10A2_UNORM), 4, 1, COMPONENT_TYPE_COMPOUND),
    Attribs(GFX_FORMAT(TEX_FORMAT_R11G11B10_FLOAT), 4, 1, COMPONENT_TYPE_COMPOUND),
    Attribs(GFX_FORMAT(TEX_FORMAT_RGBA8_TYPELESS), 1, 4, COMPONENT_TYPE_UNDEFINED, true),
    Attribs(GFX_FORMAT(TEX_FORMAT_RGBA8_UNORM), 1, 4, COMPONENT_TYPE_UNORM),
    Attribs(GFX_FORMAT(TEX_FORMAT_RGBA8_UNORM_SRGB), 1, 4, COMPONENT_TYPE_UNORM_SRGB),
    Attribs(GFX_FORMAT(TEX_FORMAT_RGBA8_SNORM), 1, 4, COMPONENT_TYPE_SNORM),
    Attribs(GFX_FORMAT(TEX_FORMAT_RG16_TYPELESS), 2, 2, COMPONENT_TYPE_UNDEFINED, true),
    Attribs(GFX_FORMAT(TEX_FORMAT_RG16_FLOAT), 2, 2, COMPONENT_TYPE_FLOAT),
    Attribs(GFX_FORMAT(TEX_FORMAT_RG16_UNORM), 2, 2, COMPONENT_TYPE_UNORM),
    Attribs(GFX_FORMAT(TEX_FORMAT_RG16_SNORM), 2, 2, COMPONENT_TYPE_SNORM),
    Attribs(GFX_FORMAT(TEX_FORMAT_D32_FLOAT), 4, 1, COMPONENT_TYPE_DEPTH),
    Attribs(GFX_FORMAT(TEX_FORMAT_R32_FLOAT), 4, 1, COMPONENT_TYPE_FLOAT),
    Attribs(GFX_FORMAT(TEX_FORMAT_R32_UINT), 4, 1, COMPONENT_TYPE_UINT),
    Attribs(GFX_FORMAT(TEX_FORMAT_D24_UNORM_S8_UINT), 4, 2, COMPONENT_TYPE_DEPTH_STENCIL),
    Attribs(GFX_FORMAT(TEX_FORMAT_X24_TYPELESS_G8_UINT), 4, 2, COMPONENT_TYPE_DEPTH_STENCIL),
    Attribs(GFX_FORMAT(TEX_FORMAT_RG8_TYPELESS), 1, 2, COMPONENT_TYPE_UNDEFINED, true),
    Attribs(GFX_FORMAT(TEX_FORMAT_RG8_UNORM), 1, 2, COMPONENT_TYPE_UNORM),
    Attribs(GFX_FORMAT(TEX_FORMAT_RG8_SNORM), 1, 2, COMPONENT_TYPE_SNORM),
    Attribs(GFX_FORMAT(TEX_FORMAT_R16_TYPELESS), 2, 1, COMPONENT_TYPE_UNDEFINED, true),
    Attribs(GFX_FORMAT(TEX_FORMAT_R16_FLOAT), 2, 1, COMPONENT_TYPE_FLOAT),
    Attribs(GFX_FORMAT(TEX_FORMAT_R16_UNORM), 2, 1, COMPONENT_TYPE_UNORM),
    Attribs(GFX_FORMAT(TEX_FORMAT_R16_SNORM), 2, 1, COMPONENT_TYPE_SNORM),
    Attribs(GFX_FORMAT(TEX_FORMAT_R8_TYPELESS), 1, 1, COMPONENT_TYPE_UNDEFINED, true),
    Attribs(GFX_FORMAT(TEX_FORMAT_R8_UNORM), 1, 1, COMPONENT_TYPE_UNORM),
    Attribs(GFX_FORMAT(TEX_FORMAT_R8_SNORM), 1, 1, COMPONENT_TYPE_SNORM),
    Attribs(GFX_FORMAT(TEX_FORMAT_BC1_UNORM), 8, 4, COMPONENT_TYPE_COMPRESSED, false, 4),
    Attribs(GFX_FORMAT(TEX_FORMAT_BC2_UNORM), 16, 4, COMPONENT_TYPE_COMPRESSED, false, 4),
    Attribs(GFX_FORMAT(TEX_FORMAT_BC3_UNORM), 16, 4, COMPONENT_TYPE_COMPRESSED, false, 4),
    Attribs(GFX_FORMAT(TEX_FORMAT_BC4_UNORM), 8, 1, COMPONENT_TYPE_COMPRESSED, false, 4),
    Attribs(GFX_FORMAT(TEX_FORMAT_BC5_UNORM), 16, 2, COMPONENT_TYPE_COMPRESSED, false, 4),
    Attribs(GFX_FORMAT(TEX_FORMAT_B5G6R5_UNORM), 2, 1, COMPONENT_TYPE_COMPOUND),
    Attribs(GFX_FORMAT(TEX_FORMAT_B5G5R5A1_UNORM), 2, 1, COMPONENT_TYPE_COMPOUND),
    Attribs(GFX_FORMAT(TEX_FORMAT_BGRA8_UNORM), 1, 4, COMPONENT_TYPE_UNORM),
    Attribs(GFX_FORMAT(TEX_FORMAT_BGRA8_UNORM_SRGB), 1, 4, COMPONENT_TYPE_UNORM_SRGB),
};
#undef GFX_FORMAT

// One typeless format with the two typed formats that share its memory layout.
struct TypelessForms {
    TEXTURE_FORMAT typeless, unorm, snorm;
};
// Lists the same formats that kFormats flags as typeless; a new one has to be entered in both
// tables. The stencil view formats have TYPELESS in their names but are in neither group.
constexpr TypelessForms kTypeless[] = {
    {TEX_FORMAT_RGBA16_TYPELESS, TEX_FORMAT_RGBA16_UNORM, TEX_FORMAT_RGBA16_SNORM},
    {TEX_FORMAT_RGBA8_TYPELESS, TEX_FORMAT_RGBA8_UNORM, TEX_FORMAT_RGBA8_SNORM},
    {TEX_FORMAT_RG16_TYPELESS, TEX_FORMAT_RG16_UNORM, TEX_FORMAT_RG16_SNORM},
    {TEX_FORMAT_RG8_TYPELESS, TEX_FORMAT_RG8_UNORM, TEX_FORMAT_RG8_SNORM},
    {TEX_FORMAT_R16_TYPELESS, TEX_FORMAT_R16_UNORM, TEX_FORMAT_R16_SNORM},
    {TEX_FORMAT_R8_TYPELESS, TEX_FORMAT_R8_UNORM, TEX_FORMAT_R8_SNORM},
};

// Matches the typeless member only, so a typed format such as RGBA8_UNORM gives null even though
// it appears in a row. The pointer leads into the constant table.
const TypelessForms* FindTypeless(TEXTURE_FORMAT format) {
    for (const TypelessForms& forms : kTypeless) {
        if (forms.typeless == format) return &forms;
    }
    return nullptr;
}

}  // namespace

// A format without a row gets the attributes of the unknown format, with size 0 and a block of 1
// by 1, so callers can divide by the block size without a check.
const TextureFormatAttribs& GetTextureFormatAttribs(TEXTURE_FORMAT format) {
    for (const TextureFormatAttribs& attribs : kFormats) {
        if (attribs.Format == format) return attribs;
    }
    return kFormats[0];
}

// RGBA8_TYPELESS gives RGBA8_UNORM. A format that is already typed gives the unknown format, not
// itself, so callers must keep their own value in that case.
TEXTURE_FORMAT TypelessUnormForm(TEXTURE_FORMAT format) {
    const TypelessForms* forms = FindTypeless(format);
    return forms ? forms->unorm : TEX_FORMAT_UNKNOWN;
}

TEXTURE_FORMAT TypelessSnormForm(TEXTURE_FORMAT format) {
    const TypelessForms* forms = FindTypeless(format);
    return forms ? forms->snorm : TEX_FORMAT_UNKNOWN;
}

// Leaves out the two stencil view formats, although their component type in kFormats is
// depth-stencil as well; IsStencilViewFormat recognises those.
bool IsDepthFormat(TEXTURE_FORMAT format) {
    return format == TEX_FORMAT_D32_FLOAT || format == TEX_FORMAT_D24_UNORM_S8_UINT ||
           format == TEX_FORMAT_D32_FLOAT_S8X24_UINT;
}

bool IsStencilViewFormat(TEXTURE_FORMAT format) {
    return format == TEX_FORMAT_X24_TYPELESS_G8_UINT || format == TEX_FORMAT_X32_TYPELESS_G8X24_UINT;
}

// Lays out one mip level in rows of blocks. For a BC1 texture of 100 by 50, mip 3 is 12 by 6
// texels, stored as 12 by 8; that is 3 blocks a row in 2 rows, or 24 bytes a row and 48 a slice at
// 8 bytes a block. `mip_level` must be below 32, as a wider shift is undefined.
MipLevelProperties GetMipLevelProperties(const TextureDesc& desc, std::uint32_t mip_level) {
    const TextureFormatAttribs& attribs = GetTextureFormatAttribs(desc.Format);
    MipLevelProperties p;
    // Halving rounds down and would reach 0 on the short side of a long texture, so each dimension
    // stops at 1.
    p.LogicalWidth = std::max(desc.Width >> mip_level, 1u);
    p.LogicalHeight = std::max(desc.Height >> mip_level, 1u);
    // Only 3D textures shrink in depth. For other types the depth is 1, so MipSize covers a single
    // array layer.
    p.Depth = desc.Type == RESOURCE_DIM_TEX_3D ? std::max(desc.Depth() >> mip_level, 1u) : 1u;
    const std::uint32_t bw = attribs.BlockWidth;
    const std::uint32_t bh = attribs.BlockHeight;
    // Rounds up to whole blocks, since a compressed block cannot be stored in part: a 3 by 1 level
    // still takes a full 4 by 4 block.
    p.StorageWidth = (p.LogicalWidth + bw - 1) / bw * bw;
    p.StorageHeight = (p.LogicalHeight + bh - 1) / bh * bh;
    // Widened to 64 bits before multiplying, so that the row size and the slice and mip sizes
    // derived from it do not wrap at 32 bits.
    p.RowSize = std::uint64_t{p.StorageWidth / bw} * attribs.BytesPerBlock();
    p.RowCount = p.StorageHeight / bh;
    p.DepthSliceSize = p.RowSize * p.RowCount;
    p.MipSize = p.DepthSliceSize * p.Depth;
    return p;
}

}  // namespace gfx
