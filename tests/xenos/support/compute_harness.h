#pragma once
// Translated shaders on lavapipe under the validation layer, on raw Vulkan so that a failure points
// at the translator: a device with what the modules may declare (scalar block layout, robust buffer
// access), and the compute form of a vertex shader run as N invocations with the descriptor sets the
// translator lays out, the guest state uploaded as the draw path does, and the registers each
// invocation ends with read back through a dump buffer (set 0, binding 2); the shader's textures in
// set 2.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <vulkan/vulkan.h>

#include "rex/graphics/spirv_shader_translator.h"
#include "tests/xenos/support/guest_state.h"
#include "tests/xenos/support/spirv_check.h"
#include "vulkan_test_device.h"
#include "vulkan_validation.h"

namespace xenos_test {

class XenosVulkanDevice {
public:
    // Null with `error` set when there is no lavapipe device with the validation layer.
    static std::unique_ptr<XenosVulkanDevice> Create(std::string& error);
    ~XenosVulkanDevice();

    // Whether the device reports every capability the module declares.
    bool Supports(const SpirvModule& module) const;
    // The translator's features for this device at `version_word`: the guest-memory form follows
    // the device's maxStorageBufferRange, unless `range` overrides it.
    rex::graphics::SpirvShaderTranslator::HostFeatures Features(std::uint32_t version_word = 0x10500,
                                                                std::uint32_t range = 0) const;

    VkDevice device() const { return vulkan_.device(); }
    VkPhysicalDevice physical() const { return vulkan_.physical(); }
    const VkPhysicalDeviceLimits& limits() const { return limits_; }
    const stagefire::test::ValidationCounter& counter() const { return counter_; }
    // The validation messages so far, one a line.
    std::string Messages() const;

private:
    XenosVulkanDevice() = default;

    stagefire::test::ValidationCounter counter_;
    stagefire::test::VulkanTestDevice vulkan_;  // after counter_, so that it is destroyed first
    VkPhysicalDeviceFeatures features_{};
    VkPhysicalDeviceVulkan12Features features12_{};
    VkPhysicalDeviceVulkan12Properties properties12_{};
    VkPhysicalDeviceLimits limits_{};
};

// Each guest-memory binding is a buffer this big, standing for the start of its range.
inline constexpr std::uint32_t kHarnessBindingBytes = 4u << 20;

struct ComputeRun {
    // Dump words per invocation (register r of invocation i at i * register_count + r).
    std::vector<Float4Bits> dump;
    // Guest memory after the run, by binding.
    std::vector<std::vector<std::uint32_t>> bindings;
    rex::graphics::SharedMemoryForm form{1, 0};

    std::uint32_t Memory(std::uint32_t dword_address) const;
};

// Runs `spirv`, a stage-8 module that writes `dump_per_invocation` uint4s per invocation to the dump
// buffer, as `invocations` invocations. The float constants go up packed for `analysis`.
bool RunCompute(XenosVulkanDevice& device, const std::vector<std::uint32_t>& spirv,
                const rex::graphics::SharedMemoryForm& form, const GuestState& state,
                const rex::graphics::UcodeAnalysis& analysis, std::uint32_t invocations,
                std::uint32_t dump_per_invocation, ComputeRun& run, std::string& error,
                const ShaderTextureBindings& textures = {});

}  // namespace xenos_test
