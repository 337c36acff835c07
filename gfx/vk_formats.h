#pragma once
#include "graphics_types.h"
#include "vulkan_api.h"

namespace gfx {

// The Vulkan format of `format`; a TYPELESS format answers its UNORM form, a stencil-view format
// the depth-stencil format it reads.
VkFormat VkFormatOf(TEXTURE_FORMAT format);

VkSampleCountFlagBits VkSampleCountOf(std::uint32_t samples);

}  // namespace gfx
