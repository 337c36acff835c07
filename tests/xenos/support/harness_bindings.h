#pragma once
// What the compute and graphics harnesses share: host-visible buffers, the descriptor sets the
// translator lays out (set 0: guest memory, binding 2 the dump; set 1: system, float, bool/loop and
// fetch constants; set 2 or 3: the shader's textures and samplers) filled from a GuestState, and
// one-time command submission.

#include <array>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <vulkan/vulkan.h>

#include "rex/graphics/shader.h"
#include "rex/graphics/spirv_shader_translator.h"
#include "tests/xenos/support/compute_harness.h"
#include "tests/xenos/support/harness_textures.h"

namespace xenos_test {

// A host-visible, coherent buffer, mapped and zeroed; `error` set when that fails.
class HostBuffer {
public:
    HostBuffer(VkDevice device, VkPhysicalDevice physical, VkDeviceSize size, VkBufferUsageFlags usage,
               std::string& error);
    ~HostBuffer();
    HostBuffer(const HostBuffer&) = delete;
    HostBuffer& operator=(const HostBuffer&) = delete;

    VkBuffer buffer() const { return buffer_; }
    void* data() const { return mapped_; }
    void Write(const void* bytes, std::size_t count);

private:
    VkDevice device_;
    VkDeviceSize size_;
    VkBuffer buffer_ = VK_NULL_HANDLE;
    VkDeviceMemory memory_ = VK_NULL_HANDLE;
    void* mapped_ = nullptr;
};

// The guest state bound as the translated shaders read it, for the stages in `stages`.
class GuestBindings {
public:
    GuestBindings(XenosVulkanDevice& device, VkShaderStageFlags stages) : device_(device), stages_(stages) {}
    ~GuestBindings();
    GuestBindings(const GuestBindings&) = delete;
    GuestBindings& operator=(const GuestBindings&) = delete;

    // Lays out, allocates and fills the sets; the dump buffer holds `dump_elements` uint4s.
    // Set `textures.set` holds the textures.
    bool Create(const rex::graphics::SharedMemoryForm& form, const GuestState& state,
                const rex::graphics::UcodeAnalysis& analysis, std::uint32_t dump_elements, std::string& error,
                const ShaderTextureBindings& textures = {});
    // Before Create: the EDRAM image ("xe_edram", set 0 binding 1) and its first words.
    void SetEdram(const std::vector<std::uint32_t>* words) { edram_words_ = words; }
    VkPipelineLayout layout() const { return layout_; }
    void Bind(VkCommandBuffer commands, VkPipelineBindPoint point) const;
    // Guest memory and the dump as the GPU left them.
    void ReadBack(std::uint32_t dump_elements, ComputeRun& run) const;
    void ReadEdram(std::vector<std::uint32_t>& words) const;

private:
    XenosVulkanDevice& device_;
    const VkShaderStageFlags stages_;
    rex::graphics::SharedMemoryForm form_{1, 0};
    std::array<VkDescriptorSetLayout, 4> set_layouts_{};
    VkPipelineLayout layout_ = VK_NULL_HANDLE;
    VkDescriptorPool pool_ = VK_NULL_HANDLE;
    std::array<VkDescriptorSet, 2> sets_{};
    std::vector<std::unique_ptr<HostBuffer>> memory_;
    std::vector<std::unique_ptr<HostBuffer>> uniforms_;  // system, float, bool/loop, fetch
    std::unique_ptr<HostBuffer> dump_;
    const std::vector<std::uint32_t>* edram_words_ = nullptr;
    std::unique_ptr<HostBuffer> edram_;
    std::unique_ptr<HarnessTextures> textures_;
    std::uint32_t texture_set_ = 2;
};

// A shader module of `spirv`; null with `error` set when creation fails.
VkShaderModule MakeShaderModule(VkDevice device, const std::vector<std::uint32_t>& spirv, std::string& error);

// A compute pipeline of `module`'s "main"; null when creation fails.
VkPipeline MakeComputePipeline(VkDevice device, VkShaderModule module, VkPipelineLayout layout);

// Records with `record` into a one-time command buffer, submits it and waits.
bool SubmitAndWait(VkDevice device, const std::function<void(VkCommandBuffer)>& record, std::string& error);

}  // namespace xenos_test
