#pragma once
// The texture set of the GPU harnesses (set 2 for vertex and compute shaders, set 3 for pixel
// shaders): for each texture binding word of the shader the view of the test's texture with that
// fetch constant and kind (an unsigned and a signed view of one image), a 1x1 stand-in where the
// test has none, and for each sampler binding word a sampler with its filters, clamped to edge.

#include <cstdint>
#include <string>
#include <vector>

#include <vulkan/vulkan.h>

#include "tests/xenos/support/compute_harness.h"

namespace xenos_test {

class HarnessTextures {
public:
    explicit HarnessTextures(XenosVulkanDevice& device) : device_(device) {}
    ~HarnessTextures();
    HarnessTextures(const HarnessTextures&) = delete;
    HarnessTextures& operator=(const HarnessTextures&) = delete;

    // Builds and uploads the images, makes the views and samplers and fills the set.
    bool Create(const GuestState& state, const ShaderTextureBindings& bindings, VkShaderStageFlags stages,
                std::string& error);
    VkDescriptorSetLayout layout() const { return layout_; }
    VkDescriptorSet set() const { return set_; }

private:
    struct Image {
        VkImage image = VK_NULL_HANDLE;
        VkDeviceMemory memory = VK_NULL_HANDLE;
        VkImageView views[2] = {VK_NULL_HANDLE, VK_NULL_HANDLE};  // unsigned, signed
    };
    bool MakeImage(const TestTexture& texture, Image& image, std::string& error);

    XenosVulkanDevice& device_;
    std::vector<Image> images_;
    std::vector<VkSampler> samplers_;
    VkDescriptorSetLayout layout_ = VK_NULL_HANDLE;
    VkDescriptorPool pool_ = VK_NULL_HANDLE;
    VkDescriptorSet set_ = VK_NULL_HANDLE;
};

}  // namespace xenos_test
