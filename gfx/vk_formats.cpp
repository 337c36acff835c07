/*
 * Maps the layer's texture formats and sample counts to Vulkan's enums through two stateless
 * lookups that any thread may call. A TYPELESS format is first swapped for its UNORM form, so the
 * table needs entries only for concrete formats. Input without an entry is answered with
 * VK_FORMAT_UNDEFINED or a zero sample count, not an error, so callers have to test the result.
 */
#include "vk_formats.h"

#include "format_info.h"

namespace gfx {

VkFormat VkFormatOf(TEXTURE_FORMAT format) {
    // An unknown answer means the format has no UNORM substitute, and it goes into the switch
    // unchanged.
    if (TEXTURE_FORMAT unorm = TypelessUnormForm(format); unorm != TEX_FORMAT_UNKNOWN) format = unorm;
    switch (format) {
        case TEX_FORMAT_RGBA32_FLOAT: return VK_FORMAT_R32G32B32A32_SFLOAT;
        case TEX_FORMAT_RGBA16_FLOAT: return VK_FORMAT_R16G16B16A16_SFLOAT;
        case TEX_FORMAT_RGBA16_UNORM: return VK_FORMAT_R16G16B16A16_UNORM;
        case TEX_FORMAT_RGBA16_SNORM: return VK_FORMAT_R16G16B16A16_SNORM;
        case TEX_FORMAT_RG32_FLOAT: return VK_FORMAT_R32G32_SFLOAT;
        // Vulkan selects depth or stencil by the view's aspect and wants the view of a
        // depth-stencil image to keep the image's format, so both names share one result.
        case TEX_FORMAT_D32_FLOAT_S8X24_UINT:
        case TEX_FORMAT_X32_TYPELESS_G8X24_UINT: return VK_FORMAT_D32_SFLOAT_S8_UINT;
        // Vulkan names packed formats from the highest bit down, so the letters read reversed: red
        // is in the low ten bits.
        case TEX_FORMAT_RGB10A2_UNORM: return VK_FORMAT_A2B10G10R10_UNORM_PACK32;
        case TEX_FORMAT_R11G11B10_FLOAT: return VK_FORMAT_B10G11R11_UFLOAT_PACK32;
        case TEX_FORMAT_RGBA8_UNORM: return VK_FORMAT_R8G8B8A8_UNORM;
        case TEX_FORMAT_RGBA8_UNORM_SRGB: return VK_FORMAT_R8G8B8A8_SRGB;
        case TEX_FORMAT_RGBA8_SNORM: return VK_FORMAT_R8G8B8A8_SNORM;
        case TEX_FORMAT_RG16_FLOAT: return VK_FORMAT_R16G16_SFLOAT;
        case TEX_FORMAT_RG16_UNORM: return VK_FORMAT_R16G16_UNORM;
        case TEX_FORMAT_RG16_SNORM: return VK_FORMAT_R16G16_SNORM;
        case TEX_FORMAT_D32_FLOAT: return VK_FORMAT_D32_SFLOAT;
        case TEX_FORMAT_R32_FLOAT: return VK_FORMAT_R32_SFLOAT;
        case TEX_FORMAT_R32_UINT: return VK_FORMAT_R32_UINT;
        case TEX_FORMAT_D24_UNORM_S8_UINT:
        case TEX_FORMAT_X24_TYPELESS_G8_UINT: return VK_FORMAT_D24_UNORM_S8_UINT;
        case TEX_FORMAT_RG8_UNORM: return VK_FORMAT_R8G8_UNORM;
        case TEX_FORMAT_RG8_SNORM: return VK_FORMAT_R8G8_SNORM;
        case TEX_FORMAT_R16_FLOAT: return VK_FORMAT_R16_SFLOAT;
        case TEX_FORMAT_R16_UNORM: return VK_FORMAT_R16_UNORM;
        case TEX_FORMAT_R16_SNORM: return VK_FORMAT_R16_SNORM;
        case TEX_FORMAT_R8_UNORM: return VK_FORMAT_R8_UNORM;
        case TEX_FORMAT_R8_SNORM: return VK_FORMAT_R8_SNORM;
        // The RGBA variant keeps BC1's one-bit alpha; the RGB one would decode those texels as
        // opaque.
        case TEX_FORMAT_BC1_UNORM: return VK_FORMAT_BC1_RGBA_UNORM_BLOCK;
        case TEX_FORMAT_BC2_UNORM: return VK_FORMAT_BC2_UNORM_BLOCK;
        case TEX_FORMAT_BC3_UNORM: return VK_FORMAT_BC3_UNORM_BLOCK;
        case TEX_FORMAT_BC4_UNORM: return VK_FORMAT_BC4_UNORM_BLOCK;
        case TEX_FORMAT_BC5_UNORM: return VK_FORMAT_BC5_UNORM_BLOCK;
        // Packed again: blue is in the low five bits. BGRA8 below is named by byte order, so its
        // letters stay as they are.
        case TEX_FORMAT_B5G6R5_UNORM: return VK_FORMAT_R5G6B5_UNORM_PACK16;
        case TEX_FORMAT_B5G5R5A1_UNORM: return VK_FORMAT_A1R5G5B5_UNORM_PACK16;
        case TEX_FORMAT_BGRA8_UNORM: return VK_FORMAT_B8G8R8A8_UNORM;
        case TEX_FORMAT_BGRA8_UNORM_SRGB: return VK_FORMAT_B8G8R8A8_SRGB;
        default: return VK_FORMAT_UNDEFINED;
    }
}

VkSampleCountFlagBits VkSampleCountOf(std::uint32_t samples) {
    switch (samples) {
        case 1: return VK_SAMPLE_COUNT_1_BIT;
        case 2: return VK_SAMPLE_COUNT_2_BIT;
        case 4: return VK_SAMPLE_COUNT_4_BIT;
        case 8: return VK_SAMPLE_COUNT_8_BIT;
        case 16: return VK_SAMPLE_COUNT_16_BIT;
        // No bit set is not a valid Vulkan count. It answers 0 and 3, and also 32 and 64, which
        // have no case here.
        default: return static_cast<VkSampleCountFlagBits>(0);
    }
}

}  // namespace gfx
