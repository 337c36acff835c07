#pragma once
// What a tracked resource state means to Vulkan: the stages and accesses that use it and, for
// images, the layout.
#include <array>
#include <bit>
#include <cstdint>

#include "graphics_types.h"
#include "vulkan_api.h"

namespace gfx {

struct alignas(32) StateUse {  // 32 bytes: a table of them is indexed by a shift
    VkPipelineStageFlags2 Stages = VK_PIPELINE_STAGE_2_NONE;
    VkAccessFlags2 Access = VK_ACCESS_2_NONE;
    VkImageLayout Layout = VK_IMAGE_LAYOUT_UNDEFINED;
};

namespace state_detail {
inline constexpr VkPipelineStageFlags2 kShaderStages = VK_PIPELINE_STAGE_2_VERTEX_SHADER_BIT |
                                                VK_PIPELINE_STAGE_2_FRAGMENT_SHADER_BIT |
                                                VK_PIPELINE_STAGE_2_COMPUTE_SHADER_BIT;
inline constexpr VkPipelineStageFlags2 kDepthStages =
    VK_PIPELINE_STAGE_2_EARLY_FRAGMENT_TESTS_BIT | VK_PIPELINE_STAGE_2_LATE_FRAGMENT_TESTS_BIT;

constexpr StateUse UseOfBit(std::uint32_t bit) {
    switch (bit) {
        case RESOURCE_STATE_VERTEX_BUFFER:
            return {VK_PIPELINE_STAGE_2_VERTEX_ATTRIBUTE_INPUT_BIT, VK_ACCESS_2_VERTEX_ATTRIBUTE_READ_BIT,
                    VK_IMAGE_LAYOUT_UNDEFINED};
        case RESOURCE_STATE_INDEX_BUFFER:
            return {VK_PIPELINE_STAGE_2_INDEX_INPUT_BIT, VK_ACCESS_2_INDEX_READ_BIT, VK_IMAGE_LAYOUT_UNDEFINED};
        case RESOURCE_STATE_CONSTANT_BUFFER:
            return {kShaderStages, VK_ACCESS_2_UNIFORM_READ_BIT, VK_IMAGE_LAYOUT_UNDEFINED};
        case RESOURCE_STATE_SHADER_RESOURCE:
            return {kShaderStages, VK_ACCESS_2_SHADER_SAMPLED_READ_BIT | VK_ACCESS_2_SHADER_STORAGE_READ_BIT,
                    VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL};
        case RESOURCE_STATE_UNORDERED_ACCESS:
            return {kShaderStages, VK_ACCESS_2_SHADER_STORAGE_READ_BIT | VK_ACCESS_2_SHADER_STORAGE_WRITE_BIT,
                    VK_IMAGE_LAYOUT_GENERAL};
        case RESOURCE_STATE_RENDER_TARGET:
            return {VK_PIPELINE_STAGE_2_COLOR_ATTACHMENT_OUTPUT_BIT,
                    VK_ACCESS_2_COLOR_ATTACHMENT_READ_BIT | VK_ACCESS_2_COLOR_ATTACHMENT_WRITE_BIT,
                    VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL};
        case RESOURCE_STATE_DEPTH_WRITE:
            return {kDepthStages,
                    VK_ACCESS_2_DEPTH_STENCIL_ATTACHMENT_READ_BIT | VK_ACCESS_2_DEPTH_STENCIL_ATTACHMENT_WRITE_BIT,
                    VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL};
        case RESOURCE_STATE_DEPTH_READ:
            return {kDepthStages | kShaderStages,
                    VK_ACCESS_2_DEPTH_STENCIL_ATTACHMENT_READ_BIT | VK_ACCESS_2_SHADER_SAMPLED_READ_BIT,
                    VK_IMAGE_LAYOUT_DEPTH_STENCIL_READ_ONLY_OPTIMAL};
        case RESOURCE_STATE_COPY_DEST:
            return {VK_PIPELINE_STAGE_2_COPY_BIT | VK_PIPELINE_STAGE_2_CLEAR_BIT, VK_ACCESS_2_TRANSFER_WRITE_BIT,
                    VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL};
        case RESOURCE_STATE_COPY_SOURCE:
            return {VK_PIPELINE_STAGE_2_COPY_BIT, VK_ACCESS_2_TRANSFER_READ_BIT, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL};
        case RESOURCE_STATE_PRESENT:
            // The presentation engine waits on the submission's semaphore; nothing to make visible.
            return {VK_PIPELINE_STAGE_2_BOTTOM_OF_PIPE_BIT, VK_ACCESS_2_NONE, VK_IMAGE_LAYOUT_PRESENT_SRC_KHR};
        default: return {};
    }
}

inline constexpr auto kUses = [] {
    std::array<StateUse, 32> uses{};
    for (std::uint32_t i = 0; i < 32; ++i) uses[i] = UseOfBit(1u << i);
    return uses;
}();

// The source half of a barrier from one state: a use without stages waits for nothing, which
// Vulkan spells as the top of the pipe.
inline constexpr auto kSourceUses = [] {
    std::array<StateUse, 32> uses = kUses;
    for (StateUse& use : uses) {
        if (use.Stages == VK_PIPELINE_STAGE_2_NONE) use.Stages = VK_PIPELINE_STAGE_2_TOP_OF_PIPE_BIT;
    }
    return uses;
}();

}  // namespace state_detail

// True for a state of exactly one bit, the form an image's state takes.
constexpr bool IsOneState(std::uint32_t state) { return state != 0 && (state & (state - 1)) == 0; }

inline StateUse StateUseOf(RESOURCE_STATE state, bool image) {
    using state_detail::kUses;
    if ((state & (state - 1)) == 0 && state != 0) {  // one state, the common case
        StateUse use = kUses[std::countr_zero(static_cast<std::uint32_t>(state))];
        if (!image) use.Layout = VK_IMAGE_LAYOUT_UNDEFINED;
        return use;
    }
    StateUse use;
    for (std::uint32_t bits = state; bits != 0; bits &= bits - 1) {
        const StateUse& bit = kUses[std::countr_zero(bits)];
        use.Stages |= bit.Stages;
        use.Access |= bit.Access;
        if (bit.Layout != VK_IMAGE_LAYOUT_UNDEFINED) use.Layout = bit.Layout;
    }
    if (!image) use.Layout = VK_IMAGE_LAYOUT_UNDEFINED;
    return use;
}


// States in which the GPU writes the resource: a transition to the same state still orders writes.
constexpr bool StateWrites(RESOURCE_STATE state) {
    return (state & (RESOURCE_STATE_UNORDERED_ACCESS | RESOURCE_STATE_RENDER_TARGET | RESOURCE_STATE_DEPTH_WRITE |
                     RESOURCE_STATE_COPY_DEST)) != 0;
}

// The states in which the GPU only reads a buffer. Reads do not disturb one another, so a buffer
// gathers its read states until the next write: each one it was brought to stays valid (a draw that
// reads guest memory as indices and in its shaders keeps both), and the barrier before that write
// waits for all of them.
inline constexpr std::uint32_t kBufferReadStates = RESOURCE_STATE_VERTEX_BUFFER | RESOURCE_STATE_CONSTANT_BUFFER |
                                                   RESOURCE_STATE_INDEX_BUFFER | RESOURCE_STATE_SHADER_RESOURCE |
                                                   RESOURCE_STATE_COPY_SOURCE;
constexpr bool IsBufferReadState(std::uint32_t state) { return state != 0 && (state & ~kBufferReadStates) == 0; }

// True when a buffer in state `now` may be used in state `needed` without a barrier.
constexpr bool BufferStateServes(std::uint32_t now, std::uint32_t needed) {
    return now == needed || (IsBufferReadState(now) && IsBufferReadState(needed) && (now & needed) == needed);
}

// An image can hold one layout at a time: several image state bits together are refused.
constexpr bool IsSingleImageState(RESOURCE_STATE state) { return (state & (state - 1)) == 0; }

}  // namespace gfx
