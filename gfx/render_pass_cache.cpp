/*
 * Turns a set of attachment formats into a single-subpass render pass, and a pass with its image
 * views into a single-layer framebuffer, handing back the stored handle when the same request
 * comes again. A caller takes the pass first, because its handle is part of the key that
 * framebuffers are stored under. One mutex covers lookup and creation, so two threads asking for
 * the same key cannot both create it. Passes stay until the cache is destroyed, while framebuffers
 * can leave earlier through DropView.
 */
#include "render_pass_cache.h"

#include <algorithm>

#include "render_device.h"

namespace gfx {

// Destroys the handles at once rather than through deferred release, so the GPU must have finished
// with all of them. Framebuffers go before the passes they were made from.
RenderPassCache::~RenderPassCache() {
    VkDevice device = device_.GetVkDevice();
    for (auto& [key, framebuffer] : framebuffers_) device_.vk().vkDestroyFramebuffer(device, framebuffer, nullptr);
    for (auto& [key, pass] : passes_) device_.vk().vkDestroyRenderPass(device, pass, nullptr);
}

VkRenderPass RenderPassCache::Get(const RenderPassKey& key) {
    std::lock_guard lock(mutex_);
    if (auto it = passes_.find(key); it != passes_.end()) return it->second;
    std::vector<VkAttachmentDescription> attachments;
    std::vector<VkAttachmentReference> colors;
    for (std::uint32_t i = 0; i < key.ColorCount; ++i) {
        VkAttachmentDescription a{};
        a.format = key.Colors[i];
        a.samples = key.Samples;
        // Existing contents are loaded and kept, so a pass can be interrupted and begun again
        // without losing pixels. The initial and final layouts are equal, so the pass changes no
        // layout itself: the image must already be in the attachment layout when it begins.
        a.loadOp = VK_ATTACHMENT_LOAD_OP_LOAD;
        a.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
        a.stencilLoadOp = VK_ATTACHMENT_LOAD_OP_DONT_CARE;
        a.stencilStoreOp = VK_ATTACHMENT_STORE_OP_DONT_CARE;
        a.initialLayout = a.finalLayout = VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
        colors.push_back({static_cast<std::uint32_t>(attachments.size()), a.initialLayout});
        attachments.push_back(a);
    }
    VkAttachmentReference depth{VK_ATTACHMENT_UNUSED, VK_IMAGE_LAYOUT_UNDEFINED};
    if (key.Depth != VK_FORMAT_UNDEFINED) {
        VkAttachmentDescription a{};
        a.format = key.Depth;
        a.samples = key.Samples;
        a.loadOp = a.stencilLoadOp = VK_ATTACHMENT_LOAD_OP_LOAD;
        a.storeOp = a.stencilStoreOp = VK_ATTACHMENT_STORE_OP_STORE;
        a.initialLayout = a.finalLayout = key.DepthLayout;
        // Depth comes after the colors, so with two colors it is attachment 2. The views given to
        // GetFramebuffer must follow the same order.
        depth = {static_cast<std::uint32_t>(attachments.size()), key.DepthLayout};
        attachments.push_back(a);
    }
    VkSubpassDescription subpass{};
    subpass.pipelineBindPoint = VK_PIPELINE_BIND_POINT_GRAPHICS;
    subpass.colorAttachmentCount = key.ColorCount;
    subpass.pColorAttachments = colors.data();
    subpass.pDepthStencilAttachment = key.Depth != VK_FORMAT_UNDEFINED ? &depth : nullptr;
    auto info = VkInit<VkRenderPassCreateInfo>(VK_STRUCTURE_TYPE_RENDER_PASS_CREATE_INFO);
    info.attachmentCount = static_cast<std::uint32_t>(attachments.size());
    info.pAttachments = attachments.data();
    info.subpassCount = 1;
    info.pSubpasses = &subpass;
    VkRenderPass pass = VK_NULL_HANDLE;
    // A failure is not stored, so the next call with this key tries again.
    if (device_.vk().vkCreateRenderPass(device_.GetVkDevice(), &info, nullptr, &pass) != VK_SUCCESS) {
        return VK_NULL_HANDLE;
    }
    passes_[key] = pass;
    return pass;
}

VkFramebuffer RenderPassCache::GetFramebuffer(VkRenderPass pass, const std::vector<VkImageView>& views,
                                              std::uint32_t width, std::uint32_t height) {
    std::lock_guard lock(mutex_);
    FramebufferKey key{pass, views, width, height};
    if (auto it = framebuffers_.find(key); it != framebuffers_.end()) return it->second;
    auto info = VkInit<VkFramebufferCreateInfo>(VK_STRUCTURE_TYPE_FRAMEBUFFER_CREATE_INFO);
    info.renderPass = pass;
    info.attachmentCount = static_cast<std::uint32_t>(views.size());
    info.pAttachments = views.data();
    info.width = width;
    info.height = height;
    info.layers = 1;
    VkFramebuffer framebuffer = VK_NULL_HANDLE;
    if (device_.vk().vkCreateFramebuffer(device_.GetVkDevice(), &info, nullptr, &framebuffer) != VK_SUCCESS) {
        return VK_NULL_HANDLE;
    }
    framebuffers_[key] = framebuffer;
    return framebuffer;
}

void RenderPassCache::DropView(VkImageView view) {
    std::vector<VkFramebuffer> dropped;
    {
        std::lock_guard lock(mutex_);
        for (auto it = framebuffers_.begin(); it != framebuffers_.end();) {
            if (std::find(it->first.views.begin(), it->first.views.end(), view) != it->first.views.end()) {
                dropped.push_back(it->second);
                it = framebuffers_.erase(it);
            } else {
                ++it;
            }
        }
    }
    // The lock is already released here, so the device's release list is never entered with the
    // cache mutex held. The lambda captures the device and not the cache, so it does not depend on
    // the cache still existing when it runs.
    for (VkFramebuffer framebuffer : dropped) {
        RenderDevice* device = &device_;
        device_.DeferRelease([device, framebuffer] {
            device->vk().vkDestroyFramebuffer(device->GetVkDevice(), framebuffer, nullptr);
        });
    }
}

}  // namespace gfx
