/*
 * Sets up a Vulkan device for translated shaders, tells which modules it can take, and runs one
 * compute dispatch whose results are read back to host memory. Create records the device's
 * features and limits once; Supports and Features answer from that record, so a caller can choose
 * a translation before handing its words to RunCompute. The validation counter lives as long as
 * the device and is shared by its runs, so RunCompute judges itself by the change in the error
 * count.
 */
#include "tests/xenos/support/compute_harness.h"

#include <dlfcn.h>

#include <cstring>

#include <fmt/format.h>
#include <glslang/SPIRV/spirv.hpp>

#include "tests/xenos/support/harness_bindings.h"
#include "tests/xenos/support/spirv_translate.h"

namespace xenos_test {

using rex::graphics::SharedMemoryForm;
using rex::graphics::SpirvShaderTranslator;

// Each step needs the one before it: instance, physical device, feature query, logical device. On
// a failure the half-built object is destroyed with `self`.
std::unique_ptr<XenosVulkanDevice> XenosVulkanDevice::Create(std::string& error) {
    // Kept loaded past their instance, the leak checker can name what the driver and the layer
    // keep until exit.
    for (const char* name : {"libvulkan_lvp.so", "libVkLayer_khronos_validation.so"}) {
        dlopen(name, RTLD_NOW | RTLD_NODELETE);
    }
    std::unique_ptr<XenosVulkanDevice> self(new XenosVulkanDevice());
    if (!self->vulkan_.CreateInstance(self->counter_, vkGetInstanceProcAddr, error)) {
        return nullptr;
    }
    const VkPhysicalDevice physical = self->vulkan_.physical();
    self->features12_.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_2_FEATURES;
    VkPhysicalDeviceFeatures2 features{};
    features.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2;
    // The query walks the pNext chain, so this one call fills features12_ in place along with the
    // core features. Both need their sType set first.
    features.pNext = &self->features12_;
    vkGetPhysicalDeviceFeatures2(physical, &features);
    self->features_ = features.features;
    // Checked before the device is created, because the feature is then requested unconditionally,
    // and Vulkan refuses a device when a requested feature is absent.
    if (!self->features12_.scalarBlockLayout) {
        error = "the translated modules need scalarBlockLayout";
        return nullptr;
    }
    self->properties12_.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_2_PROPERTIES;
    VkPhysicalDeviceProperties2 properties{};
    properties.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PROPERTIES_2;
    properties.pNext = &self->properties12_;
    vkGetPhysicalDeviceProperties2(physical, &properties);
    self->limits_ = properties.properties.limits;

    // What the modules may declare and the device has; robust access keeps a stray guest address
    // from reaching past a binding.
    const VkPhysicalDeviceFeatures& has = self->features_;
    // Supports tests what the device has, not what was enabled, so any feature it accepts a
    // capability for must also be copied here.
    VkPhysicalDeviceFeatures enabled{};
    enabled.robustBufferAccess = has.robustBufferAccess;
    enabled.tessellationShader = has.tessellationShader;
    enabled.shaderClipDistance = has.shaderClipDistance;
    enabled.shaderCullDistance = has.shaderCullDistance;
    enabled.sampleRateShading = has.sampleRateShading;
    enabled.vertexPipelineStoresAndAtomics = has.vertexPipelineStoresAndAtomics;
    enabled.fragmentStoresAndAtomics = has.fragmentStoresAndAtomics;
    VkPhysicalDeviceVulkan12Features enabled12{};
    enabled12.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_2_FEATURES;
    enabled12.scalarBlockLayout = VK_TRUE;
    if (!self->vulkan_.CreateDevice(error, &enabled12, &enabled)) {
        return nullptr;
    }
    return self;
}

XenosVulkanDevice::~XenosVulkanDevice() = default;

std::string XenosVulkanDevice::Messages() const {
    std::string all;
    for (const std::string& message : counter_.messages()) {
        all += message + "\n";
    }
    return all;
}

bool XenosVulkanDevice::Supports(const SpirvModule& module) const {
    for (std::uint32_t capability : module.capabilities()) {
        switch (capability) {
            case spv::CapabilityShader:
            case spv::CapabilityImageQuery:         // every Vulkan device has these two
            case spv::CapabilityDerivativeControl:
                break;
            case spv::CapabilityTessellation:
                if (!features_.tessellationShader) return false;
                break;
            case spv::CapabilityClipDistance:
                if (!features_.shaderClipDistance) return false;
                break;
            case spv::CapabilityCullDistance:
                if (!features_.shaderCullDistance) return false;
                break;
            case spv::CapabilitySampleRateShading:
                if (!features_.sampleRateShading) return false;
                break;
            // The three float controls are properties rather than features, so they need no
            // enabling at device creation. Only their 32-bit form is checked.
            case spv::CapabilityDenormFlushToZero:
                if (!properties12_.shaderDenormFlushToZeroFloat32) return false;
                break;
            case spv::CapabilitySignedZeroInfNanPreserve:
                if (!properties12_.shaderSignedZeroInfNanPreserveFloat32) return false;
                break;
            case spv::CapabilityRoundingModeRTE:
                if (!properties12_.shaderRoundingModeRTEFloat32) return false;
                break;
            default:
                return false;  // the interlock and demote capabilities need extensions not enabled here
        }
    }
    return true;
}

SpirvShaderTranslator::HostFeatures XenosVulkanDevice::Features(std::uint32_t version_word, std::uint32_t range) const {
    return CacheFeatures(version_word, range != 0 ? range : limits_.maxStorageBufferRange);
}

std::uint32_t ComputeRun::Memory(std::uint32_t dword_address) const {
    // Splits a guest dword address into a binding and an offset. With a binding_size of 16 MiB, a
    // binding holds 4194304 dwords, so address 4194309 is element 5 of binding 1. A size of 0 puts
    // everything in binding 0. An address past the read-back data gives 0, which looks the same as
    // a stored zero.
    const std::uint32_t binding_dwords = form.binding_size / 4;
    const std::uint32_t binding = binding_dwords != 0 ? dword_address / binding_dwords : 0;
    const std::uint32_t element = binding_dwords != 0 ? dword_address % binding_dwords : dword_address;
    if (binding >= bindings.size() || element >= bindings[binding].size()) {
        return 0;
    }
    return bindings[binding][element];
}

bool RunCompute(XenosVulkanDevice& xenos, const std::vector<std::uint32_t>& spirv, const SharedMemoryForm& form,
                const GuestState& state, const rex::graphics::UcodeAnalysis& analysis, std::uint32_t invocations,
                std::uint32_t dump_per_invocation, ComputeRun& run, std::string& error,
                const ShaderTextureBindings& textures) {
    const VkDevice device = xenos.device();
    // Errors from earlier runs on this device must not fail this one. Messages, by contrast,
    // returns the whole log, so the error text may include older entries.
    const int errors_before = xenos.counter().errors();
    const std::uint32_t dump_elements = invocations * dump_per_invocation;
    GuestBindings bindings(xenos, VK_SHADER_STAGE_COMPUTE_BIT);
    if (!bindings.Create(form, state, analysis, dump_elements, error, textures)) {
        return false;
    }
    const VkShaderModule module = MakeShaderModule(device, spirv, error);
    if (module == VK_NULL_HANDLE) {
        return false;
    }
    const VkPipeline pipeline = MakeComputePipeline(device, module, bindings.layout());
    // A pipeline doesn't need its shader module once created, so the module goes before the check
    // and both outcomes release it.
    vkDestroyShaderModule(device, module, nullptr);
    if (pipeline == VK_NULL_HANDLE) {
        error = "vkCreateComputePipelines failed";
        return false;
    }
    const bool ran = SubmitAndWait(
        device,
        [&](VkCommandBuffer commands) {
            vkCmdBindPipeline(commands, VK_PIPELINE_BIND_POINT_COMPUTE, pipeline);
            bindings.Bind(commands, VK_PIPELINE_BIND_POINT_COMPUTE);
            vkCmdDispatch(commands, invocations, 1, 1);
            // Waiting for the submission to finish doesn't by itself make shader writes visible to
            // the host; this barrier does, and ReadBack depends on it.
            VkMemoryBarrier barrier{};
            barrier.sType = VK_STRUCTURE_TYPE_MEMORY_BARRIER;
            barrier.srcAccessMask = VK_ACCESS_SHADER_WRITE_BIT;
            barrier.dstAccessMask = VK_ACCESS_HOST_READ_BIT;
            vkCmdPipelineBarrier(commands, VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT, VK_PIPELINE_STAGE_HOST_BIT, 0, 1,
                                 &barrier, 0, nullptr, 0, nullptr);
        },
        error);
    // Destroyed only after the wait, when the GPU no longer uses it, and whether or not the run
    // succeeded.
    vkDestroyPipeline(device, pipeline, nullptr);
    if (!ran) {
        return false;
    }
    // Read back before the validation check, so `run` holds the results even when the function
    // then returns false for a reported error.
    bindings.ReadBack(dump_elements, run);
    if (xenos.counter().errors() != errors_before) {
        error = "the validation layer reported:\n" + xenos.Messages();
        return false;
    }
    return true;
}

}  // namespace xenos_test
