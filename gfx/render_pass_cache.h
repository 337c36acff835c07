#pragma once
// Render passes and framebuffers for a device without dynamic rendering, made once per key. A
// framebuffer dies with any of its views.
#include <cstdint>
#include <map>
#include <mutex>
#include <vector>

#include "vulkan_api.h"

namespace gfx {

class RenderDevice;

struct RenderPassKey {
    std::uint32_t ColorCount = 0;
    VkFormat Colors[8] = {};
    VkFormat Depth = VK_FORMAT_UNDEFINED;
    VkImageLayout DepthLayout = VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL;
    VkSampleCountFlagBits Samples = VK_SAMPLE_COUNT_1_BIT;
    auto operator<=>(const RenderPassKey&) const = default;
};

class RenderPassCache {
public:
    explicit RenderPassCache(RenderDevice& device) : device_(device) {}
    ~RenderPassCache();

    VkRenderPass Get(const RenderPassKey& key);
    VkFramebuffer GetFramebuffer(VkRenderPass pass, const std::vector<VkImageView>& views, std::uint32_t width,
                                 std::uint32_t height);
    // Called when `view` is destroyed: its framebuffers go to deferred release.
    void DropView(VkImageView view);

private:
    struct FramebufferKey {
        VkRenderPass pass;
        std::vector<VkImageView> views;
        std::uint32_t width, height;
        auto operator<=>(const FramebufferKey&) const = default;
    };
    RenderDevice& device_;
    std::mutex mutex_;  // guards both maps; views die on any thread
    std::map<RenderPassKey, VkRenderPass> passes_;
    std::map<FramebufferKey, VkFramebuffer> framebuffers_;
};

}  // namespace gfx
