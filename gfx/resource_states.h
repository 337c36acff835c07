#pragma once
// What a tracked resource state means to Vulkan: the stages and accesses that use it and, for
// images, the layout.
#include "graphics_types.h"
#include "vulkan_api.h"

namespace gfx {

struct StateUse {
    VkPipelineStageFlags2 Stages = VK_PIPELINE_STAGE_2_NONE;
    VkAccessFlags2 Access = VK_ACCESS_2_NONE;
    VkImageLayout Layout = VK_IMAGE_LAYOUT_UNDEFINED;
};

StateUse StateUseOf(RESOURCE_STATE state, bool image);

// States in which the GPU writes the resource: a transition to the same state still orders writes.
bool StateWrites(RESOURCE_STATE state);

// An image can hold one layout at a time: several image state bits together are refused.
bool IsSingleImageState(RESOURCE_STATE state);

}  // namespace gfx
