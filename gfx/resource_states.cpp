#include "resource_states.h"

#include <bit>

namespace gfx {
namespace {
constexpr VkPipelineStageFlags2 kShaderStages = VK_PIPELINE_STAGE_2_VERTEX_SHADER_BIT |
                                                VK_PIPELINE_STAGE_2_FRAGMENT_SHADER_BIT |
                                                VK_PIPELINE_STAGE_2_COMPUTE_SHADER_BIT;
constexpr VkPipelineStageFlags2 kDepthStages =
    VK_PIPELINE_STAGE_2_EARLY_FRAGMENT_TESTS_BIT | VK_PIPELINE_STAGE_2_LATE_FRAGMENT_TESTS_BIT;
}  // namespace

StateUse StateUseOf(RESOURCE_STATE state, bool image) {
    StateUse use;
    const auto has = [state](RESOURCE_STATE bit) { return (state & bit) != 0; };
    if (has(RESOURCE_STATE_VERTEX_BUFFER)) {
        use.Stages |= VK_PIPELINE_STAGE_2_VERTEX_ATTRIBUTE_INPUT_BIT;
        use.Access |= VK_ACCESS_2_VERTEX_ATTRIBUTE_READ_BIT;
    }
    if (has(RESOURCE_STATE_INDEX_BUFFER)) {
        use.Stages |= VK_PIPELINE_STAGE_2_INDEX_INPUT_BIT;
        use.Access |= VK_ACCESS_2_INDEX_READ_BIT;
    }
    if (has(RESOURCE_STATE_CONSTANT_BUFFER)) {
        use.Stages |= kShaderStages;
        use.Access |= VK_ACCESS_2_UNIFORM_READ_BIT;
    }
    if (has(RESOURCE_STATE_SHADER_RESOURCE)) {
        use.Stages |= kShaderStages;
        use.Access |= VK_ACCESS_2_SHADER_SAMPLED_READ_BIT | VK_ACCESS_2_SHADER_STORAGE_READ_BIT;
        use.Layout = VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL;
    }
    if (has(RESOURCE_STATE_UNORDERED_ACCESS)) {
        use.Stages |= kShaderStages;
        use.Access |= VK_ACCESS_2_SHADER_STORAGE_READ_BIT | VK_ACCESS_2_SHADER_STORAGE_WRITE_BIT;
        use.Layout = VK_IMAGE_LAYOUT_GENERAL;
    }
    if (has(RESOURCE_STATE_RENDER_TARGET)) {
        use.Stages |= VK_PIPELINE_STAGE_2_COLOR_ATTACHMENT_OUTPUT_BIT;
        use.Access |= VK_ACCESS_2_COLOR_ATTACHMENT_READ_BIT | VK_ACCESS_2_COLOR_ATTACHMENT_WRITE_BIT;
        use.Layout = VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
    }
    if (has(RESOURCE_STATE_DEPTH_WRITE)) {
        use.Stages |= kDepthStages;
        use.Access |= VK_ACCESS_2_DEPTH_STENCIL_ATTACHMENT_READ_BIT | VK_ACCESS_2_DEPTH_STENCIL_ATTACHMENT_WRITE_BIT;
        use.Layout = VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL;
    }
    if (has(RESOURCE_STATE_DEPTH_READ)) {
        use.Stages |= kDepthStages | kShaderStages;
        use.Access |= VK_ACCESS_2_DEPTH_STENCIL_ATTACHMENT_READ_BIT | VK_ACCESS_2_SHADER_SAMPLED_READ_BIT;
        use.Layout = VK_IMAGE_LAYOUT_DEPTH_STENCIL_READ_ONLY_OPTIMAL;
    }
    if (has(RESOURCE_STATE_COPY_DEST)) {
        use.Stages |= VK_PIPELINE_STAGE_2_COPY_BIT | VK_PIPELINE_STAGE_2_CLEAR_BIT;
        use.Access |= VK_ACCESS_2_TRANSFER_WRITE_BIT;
        use.Layout = VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL;
    }
    if (has(RESOURCE_STATE_COPY_SOURCE)) {
        use.Stages |= VK_PIPELINE_STAGE_2_COPY_BIT;
        use.Access |= VK_ACCESS_2_TRANSFER_READ_BIT;
        use.Layout = VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL;
    }
    if (has(RESOURCE_STATE_PRESENT)) {
        // The presentation engine waits on the submission's semaphore; nothing to make visible.
        use.Stages |= VK_PIPELINE_STAGE_2_BOTTOM_OF_PIPE_BIT;
        use.Layout = VK_IMAGE_LAYOUT_PRESENT_SRC_KHR;
    }
    if (!image) use.Layout = VK_IMAGE_LAYOUT_UNDEFINED;
    return use;
}

bool StateWrites(RESOURCE_STATE state) {
    return (state & (RESOURCE_STATE_UNORDERED_ACCESS | RESOURCE_STATE_RENDER_TARGET | RESOURCE_STATE_DEPTH_WRITE |
                     RESOURCE_STATE_COPY_DEST)) != 0;
}

bool IsSingleImageState(RESOURCE_STATE state) { return std::popcount(static_cast<std::uint32_t>(state)) <= 1; }

}  // namespace gfx
