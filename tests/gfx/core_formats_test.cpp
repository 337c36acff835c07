// The enumerations that files store, the format table and mip sizes. This file includes the
// enumeration header first and on its own: it must need no Vulkan header.
#include "gfx/graphics_types.h"
#ifdef VK_HEADER_VERSION
#error "gfx/graphics_types.h pulled in a Vulkan header"
#endif
#include "gfx/format_info.h"
#ifdef VK_HEADER_VERSION
#error "gfx/format_info.h pulled in a Vulkan header"
#endif

#include <gtest/gtest.h>

#include <set>
#include <string_view>

#include "gfx/texture.h"

namespace gfx {
namespace {

// Numbers stored in pipeline keys and the pipeline storage.
static_assert(TEX_FORMAT_UNKNOWN == 0 && TEX_FORMAT_RGBA32_FLOAT == 2 && TEX_FORMAT_RGBA16_FLOAT == 10 &&
              TEX_FORMAT_RGBA16_UNORM == 11 && TEX_FORMAT_RGBA16_SNORM == 13 && TEX_FORMAT_RG32_FLOAT == 16 &&
              TEX_FORMAT_D32_FLOAT_S8X24_UINT == 20 && TEX_FORMAT_RGB10A2_UNORM == 24 &&
              TEX_FORMAT_R11G11B10_FLOAT == 26 && TEX_FORMAT_RGBA8_UNORM == 28 && TEX_FORMAT_RGBA8_UNORM_SRGB == 29 &&
              TEX_FORMAT_RG16_FLOAT == 34 && TEX_FORMAT_RG16_SNORM == 37 && TEX_FORMAT_R32_FLOAT == 41 &&
              TEX_FORMAT_D24_UNORM_S8_UINT == 45 && TEX_FORMAT_BGRA8_UNORM == 87 && TEX_FORMAT_BGRA8_UNORM_SRGB == 91);
// Like the format numbers above, these are checked while compiling, so an enumerator inserted in
// the middle or reordered stops the build instead of changing the meaning of stored data.
static_assert(PRIMITIVE_TOPOLOGY_TRIANGLE_LIST == 1 && PRIMITIVE_TOPOLOGY_TRIANGLE_STRIP == 2 &&
              PRIMITIVE_TOPOLOGY_POINT_LIST == 3 && PRIMITIVE_TOPOLOGY_LINE_LIST == 4 &&
              PRIMITIVE_TOPOLOGY_LINE_STRIP == 5);
// The cull modes start at 1, so a stored 0 matches none of the names checked here. The same holds
// for the comparison, stencil and blend numbers below.
static_assert(CULL_MODE_NONE == 1 && CULL_MODE_FRONT == 2 && CULL_MODE_BACK == 3);
static_assert(COMPARISON_FUNC_NEVER == 1 && COMPARISON_FUNC_LESS == 2 && COMPARISON_FUNC_EQUAL == 3 &&
              COMPARISON_FUNC_LESS_EQUAL == 4 && COMPARISON_FUNC_GREATER == 5 && COMPARISON_FUNC_NOT_EQUAL == 6 &&
              COMPARISON_FUNC_GREATER_EQUAL == 7 && COMPARISON_FUNC_ALWAYS == 8);
static_assert(STENCIL_OP_KEEP == 1 && STENCIL_OP_ZERO == 2 && STENCIL_OP_REPLACE == 3 && STENCIL_OP_INCR_SAT == 4 &&
              STENCIL_OP_DECR_SAT == 5 && STENCIL_OP_INVERT == 6 && STENCIL_OP_INCR_WRAP == 7 &&
              STENCIL_OP_DECR_WRAP == 8);
static_assert(BLEND_FACTOR_ZERO == 1 && BLEND_FACTOR_ONE == 2 && BLEND_FACTOR_SRC_COLOR == 3 &&
              BLEND_FACTOR_INV_SRC_COLOR == 4 && BLEND_FACTOR_SRC_ALPHA == 5 && BLEND_FACTOR_INV_SRC_ALPHA == 6 &&
              BLEND_FACTOR_DEST_ALPHA == 7 && BLEND_FACTOR_INV_DEST_ALPHA == 8 && BLEND_FACTOR_DEST_COLOR == 9 &&
              BLEND_FACTOR_INV_DEST_COLOR == 10 && BLEND_FACTOR_SRC_ALPHA_SAT == 11 &&
              BLEND_FACTOR_BLEND_FACTOR == 12 && BLEND_FACTOR_INV_BLEND_FACTOR == 13);
static_assert(BLEND_OPERATION_ADD == 1 && BLEND_OPERATION_SUBTRACT == 2 && BLEND_OPERATION_REV_SUBTRACT == 3 &&
              BLEND_OPERATION_MIN == 4 && BLEND_OPERATION_MAX == 5);
// Resource states are single bits rather than a running count: 1 is bit 0, 2048 is bit 11 and 4096
// is bit 12. Only UNKNOWN has no bit set.
static_assert(RESOURCE_STATE_UNKNOWN == 0 && RESOURCE_STATE_UNDEFINED == 1 && RESOURCE_STATE_COPY_DEST == 2048 &&
              RESOURCE_STATE_COPY_SOURCE == 4096);

// The list is written by hand, so a format added to the enumeration must be added here too or the
// next test does not look at it. TEX_FORMAT_UNKNOWN is left out, because the test counts an
// UNKNOWN answer as a failed lookup.
constexpr TEXTURE_FORMAT kAllFormats[] = {
    TEX_FORMAT_RGBA32_FLOAT,     TEX_FORMAT_RGBA16_FLOAT,   TEX_FORMAT_RGBA16_UNORM,
    TEX_FORMAT_RGBA16_SNORM,     TEX_FORMAT_RG32_FLOAT,     TEX_FORMAT_D32_FLOAT_S8X24_UINT,
    TEX_FORMAT_RGB10A2_UNORM,    TEX_FORMAT_R11G11B10_FLOAT, TEX_FORMAT_RGBA8_UNORM,
    TEX_FORMAT_RGBA8_UNORM_SRGB, TEX_FORMAT_RG16_FLOAT,     TEX_FORMAT_RG16_SNORM,
    TEX_FORMAT_R32_FLOAT,        TEX_FORMAT_D24_UNORM_S8_UINT, TEX_FORMAT_BGRA8_UNORM,
    TEX_FORMAT_BGRA8_UNORM_SRGB, TEX_FORMAT_RGBA16_TYPELESS, TEX_FORMAT_X32_TYPELESS_G8X24_UINT,
    TEX_FORMAT_RGBA8_TYPELESS,   TEX_FORMAT_RGBA8_SNORM,    TEX_FORMAT_RG16_TYPELESS,
    TEX_FORMAT_RG16_UNORM,       TEX_FORMAT_D32_FLOAT,      TEX_FORMAT_R32_UINT,
    TEX_FORMAT_X24_TYPELESS_G8_UINT, TEX_FORMAT_RG8_TYPELESS, TEX_FORMAT_RG8_UNORM,
    TEX_FORMAT_RG8_SNORM,        TEX_FORMAT_R16_TYPELESS,   TEX_FORMAT_R16_FLOAT,
    TEX_FORMAT_R16_UNORM,        TEX_FORMAT_R16_SNORM,      TEX_FORMAT_R8_TYPELESS,
    TEX_FORMAT_R8_UNORM,         TEX_FORMAT_R8_SNORM,       TEX_FORMAT_BC1_UNORM,
    TEX_FORMAT_BC2_UNORM,        TEX_FORMAT_BC3_UNORM,      TEX_FORMAT_BC4_UNORM,
    TEX_FORMAT_BC5_UNORM,        TEX_FORMAT_B5G6R5_UNORM,   TEX_FORMAT_B5G5R5A1_UNORM,
};

// Looks up each listed format and checks that the entry returned describes that format. A lookup
// that fell back to the unknown entry, or a table row in the wrong place, fails the Format
// comparison.
TEST(GfxFormats, EveryFormatHasItsOwnEntryAndNumber) {
    std::set<int> numbers;
    for (TEXTURE_FORMAT format : kAllFormats) {
        const TextureFormatAttribs& attribs = GetTextureFormatAttribs(format);
        SCOPED_TRACE(attribs.Name);
        EXPECT_EQ(attribs.Format, format);
        EXPECT_TRUE(std::string_view(attribs.Name).starts_with("TEX_FORMAT_"));
        // A block of zero bytes would make size calculations built on this value come out as zero,
        // so even typeless and compressed formats need a real size.
        EXPECT_GT(attribs.BytesPerBlock(), 0u);
        // insert() reports false in second when the number is already in the set, which catches
        // two enumerators that share one value.
        EXPECT_TRUE(numbers.insert(format).second) << "number used twice";
    }
    // A number that belongs to no format must be answered with the unknown entry, so callers can
    // test Format after a lookup instead of checking the range first.
    EXPECT_EQ(GetTextureFormatAttribs(static_cast<TEXTURE_FORMAT>(999)).Format, TEX_FORMAT_UNKNOWN);
}

// Spot-checks entries from the different component classes against values written out by hand, so
// an error in the table cannot hide behind the same error in the test.
TEST(GfxFormats, AttributesAsCallersReadThem) {
    struct Case {
        TEXTURE_FORMAT format;
        std::string_view name;
        COMPONENT_TYPE type;
        // For formats with a 1x1 block this is the size of a texel. For BC1 it is 8 bytes for 4x4
        // texels, half a byte a texel, and for BC3 16 bytes, one byte a texel.
        std::uint32_t bytes_per_block;
        // The edge of a block in texels, compared with both width and height below, so the table
        // of cases can describe square blocks only.
        std::uint32_t block;
    };
    constexpr Case kCases[] = {
        {TEX_FORMAT_RGBA16_FLOAT, "TEX_FORMAT_RGBA16_FLOAT", COMPONENT_TYPE_FLOAT, 8, 1},
        {TEX_FORMAT_RGBA8_UNORM, "TEX_FORMAT_RGBA8_UNORM", COMPONENT_TYPE_UNORM, 4, 1},
        {TEX_FORMAT_D24_UNORM_S8_UINT, "TEX_FORMAT_D24_UNORM_S8_UINT", COMPONENT_TYPE_DEPTH_STENCIL, 4, 1},
        {TEX_FORMAT_D32_FLOAT_S8X24_UINT, "TEX_FORMAT_D32_FLOAT_S8X24_UINT", COMPONENT_TYPE_DEPTH_STENCIL, 8, 1},
        {TEX_FORMAT_D32_FLOAT, "TEX_FORMAT_D32_FLOAT", COMPONENT_TYPE_DEPTH, 4, 1},
        {TEX_FORMAT_BC1_UNORM, "TEX_FORMAT_BC1_UNORM", COMPONENT_TYPE_COMPRESSED, 8, 4},
        {TEX_FORMAT_BC3_UNORM, "TEX_FORMAT_BC3_UNORM", COMPONENT_TYPE_COMPRESSED, 16, 4},
        {TEX_FORMAT_RGB10A2_UNORM, "TEX_FORMAT_RGB10A2_UNORM", COMPONENT_TYPE_COMPOUND, 4, 1},
        {TEX_FORMAT_B5G6R5_UNORM, "TEX_FORMAT_B5G6R5_UNORM", COMPONENT_TYPE_COMPOUND, 2, 1},
        {TEX_FORMAT_RG16_SNORM, "TEX_FORMAT_RG16_SNORM", COMPONENT_TYPE_SNORM, 4, 1},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const TextureFormatAttribs& a = GetTextureFormatAttribs(c.format);
        // The expected name is a string_view, so this compares the characters and not the
        // addresses of two literals.
        EXPECT_EQ(a.Name, c.name);
        EXPECT_EQ(a.ComponentType, c.type);
        EXPECT_EQ(a.BytesPerBlock(), c.bytes_per_block);
        EXPECT_EQ(a.BlockWidth, c.block);
        EXPECT_EQ(a.BlockHeight, c.block);
    }
}

// Checks how a typeless format leads to its typed relatives, and which formats name the stencil
// part of a depth-stencil texture.
TEST(GfxFormats, TypelessFormsAndStencilViews) {
    struct Case {
        TEXTURE_FORMAT typeless, unorm, snorm;
    };
    constexpr Case kCases[] = {
        {TEX_FORMAT_RGBA16_TYPELESS, TEX_FORMAT_RGBA16_UNORM, TEX_FORMAT_RGBA16_SNORM},
        {TEX_FORMAT_RGBA8_TYPELESS, TEX_FORMAT_RGBA8_UNORM, TEX_FORMAT_RGBA8_SNORM},
        {TEX_FORMAT_RG16_TYPELESS, TEX_FORMAT_RG16_UNORM, TEX_FORMAT_RG16_SNORM},
        {TEX_FORMAT_RG8_TYPELESS, TEX_FORMAT_RG8_UNORM, TEX_FORMAT_RG8_SNORM},
        {TEX_FORMAT_R16_TYPELESS, TEX_FORMAT_R16_UNORM, TEX_FORMAT_R16_SNORM},
        {TEX_FORMAT_R8_TYPELESS, TEX_FORMAT_R8_UNORM, TEX_FORMAT_R8_SNORM},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(GetTextureFormatAttribs(c.typeless).Name);
        EXPECT_TRUE(GetTextureFormatAttribs(c.typeless).IsTypeless);
        EXPECT_EQ(TypelessUnormForm(c.typeless), c.unorm);
        EXPECT_EQ(TypelessSnormForm(c.typeless), c.snorm);
        // Typeless and typed forms describe the same memory, so their blocks must have the same
        // size. RGBA16, for example, takes 8 bytes a texel in both.
        EXPECT_EQ(GetTextureFormatAttribs(c.typeless).BytesPerBlock(), GetTextureFormatAttribs(c.unorm).BytesPerBlock());
    }
    // The conversion goes one way: a format that already has a type is answered with UNKNOWN and
    // is not passed through unchanged.
    EXPECT_EQ(TypelessUnormForm(TEX_FORMAT_RGBA8_UNORM), TEX_FORMAT_UNKNOWN);
    // Only the formats that pick out the stencil part count as stencil views. The full
    // D24_UNORM_S8_UINT format does not, although it contains stencil bits.
    EXPECT_TRUE(IsStencilViewFormat(TEX_FORMAT_X24_TYPELESS_G8_UINT));
    EXPECT_TRUE(IsStencilViewFormat(TEX_FORMAT_X32_TYPELESS_G8X24_UINT));
    EXPECT_FALSE(IsStencilViewFormat(TEX_FORMAT_D24_UNORM_S8_UINT));
}

// Adds up the sizes of the mip levels of one array slice. For a 3D texture MipSize takes in the
// depth of the level, but for an array the slices are not multiplied in, and a texture with no
// mips gives 0.
std::uint64_t ChainBytes(const TextureDesc& desc) {
    std::uint64_t total = 0;
    for (std::uint32_t mip = 0; mip < desc.MipLevels; ++mip) total += GetMipLevelProperties(desc, mip).MipSize;
    return total;
}

// Compares whole mip chains with sizes worked out by hand, then takes one compressed level apart
// field by field.
TEST(GfxFormats, MipChainSizes) {
    struct Case {
        const char* what;
        TextureDesc desc;
        std::uint64_t bytes;
    };
    // The depth argument goes into ArraySizeOrDepth, so it means depth for the 3D case and slices
    // for the array case. Fields not set here keep the defaults of TextureDesc.
    const auto make = [](RESOURCE_DIMENSION type, TEXTURE_FORMAT format, std::uint32_t w, std::uint32_t h,
                         std::uint32_t depth, std::uint32_t mips) {
        TextureDesc d;
        d.Type = type;
        d.Format = format;
        d.Width = w;
        d.Height = h;
        d.ArraySizeOrDepth = depth;
        d.MipLevels = mips;
        return d;
    };
    // BC1 at 30x30 rounds up to whole blocks of 8 bytes: 8x8 blocks give 512, 15x15 texels take
    // 4x4 blocks or 128, 7x7 take 2x2 or 32, and 3x3 and 1x1 still take one block each. The 3D
    // chain halves depth as well: 16384 + 2048 + 256 + 32 + 4 = 18724. The array level is 4 * 2 *
    // 4 = 32 bytes, whatever its six slices.
    const Case kCases[] = {
        {"RGBA8 256x256, 9 mips", make(RESOURCE_DIM_TEX_2D, TEX_FORMAT_RGBA8_UNORM, 256, 256, 1, 9), 349524},
        {"BC1 30x30, 5 mips", make(RESOURCE_DIM_TEX_2D, TEX_FORMAT_BC1_UNORM, 30, 30, 1, 5), 512 + 128 + 32 + 8 + 8},
        {"RGBA8 16x16x16 3D, 5 mips", make(RESOURCE_DIM_TEX_3D, TEX_FORMAT_RGBA8_UNORM, 16, 16, 16, 5), 18724},
        {"slices do not multiply one level", make(RESOURCE_DIM_TEX_2D_ARRAY, TEX_FORMAT_R32_FLOAT, 4, 2, 6, 1), 32},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(ChainBytes(c.desc), c.bytes);
    }
    const TextureDesc bc1 = make(RESOURCE_DIM_TEX_2D, TEX_FORMAT_BC1_UNORM, 30, 30, 1, 5);
    const MipLevelProperties level2 = GetMipLevelProperties(bc1, 2);  // 7x7 texels -> 2x2 blocks
    // The logical size is 30 >> 2 = 7, and storage rounds it up to 8, a whole number of blocks. A
    // row is then a row of blocks: 2 blocks of 8 bytes, and 2 such rows.
    EXPECT_EQ(level2.LogicalWidth, 7u);
    EXPECT_EQ(level2.StorageWidth, 8u);
    EXPECT_EQ(level2.RowSize, 16u);
    EXPECT_EQ(level2.RowCount, 2u);
}

}  // namespace
}  // namespace gfx
