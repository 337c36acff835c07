#include "tests/xenos/support/compute_harness.h"

#include <dlfcn.h>

#include <cstring>

#include <fmt/format.h>
#include <glslang/SPIRV/spirv.hpp>

#include "tests/xenos/support/spirv_translate.h"

namespace xenos_test {

using rex::graphics::SharedMemoryForm;
using rex::graphics::SpirvShaderTranslator;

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
    features.pNext = &self->features12_;
    vkGetPhysicalDeviceFeatures2(physical, &features);
    self->features_ = features.features;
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
    const std::uint32_t binding_dwords = form.binding_size / 4;
    const std::uint32_t binding = binding_dwords != 0 ? dword_address / binding_dwords : 0;
    const std::uint32_t element = binding_dwords != 0 ? dword_address % binding_dwords : dword_address;
    if (binding >= bindings.size() || element >= bindings[binding].size()) {
        return 0;
    }
    return bindings[binding][element];
}

namespace {

// A host-visible buffer, mapped while it lives.
class HostBuffer {
public:
    HostBuffer(VkDevice device, VkPhysicalDevice physical, VkDeviceSize size, VkBufferUsageFlags usage,
               std::string& error)
        : device_(device), size_(size) {
        VkBufferCreateInfo info{};
        info.sType = VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO;
        info.size = size;
        info.usage = usage;
        info.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
        if (vkCreateBuffer(device, &info, nullptr, &buffer_) != VK_SUCCESS) {
            error = "vkCreateBuffer failed";
            return;
        }
        VkMemoryRequirements requirements;
        vkGetBufferMemoryRequirements(device, buffer_, &requirements);
        VkPhysicalDeviceMemoryProperties memory;
        vkGetPhysicalDeviceMemoryProperties(physical, &memory);
        const VkMemoryPropertyFlags wanted = VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT;
        std::uint32_t type = UINT32_MAX;
        for (std::uint32_t i = 0; i < memory.memoryTypeCount; ++i) {
            if ((requirements.memoryTypeBits & (1u << i)) && (memory.memoryTypes[i].propertyFlags & wanted) == wanted) {
                type = i;
                break;
            }
        }
        VkMemoryAllocateInfo allocate{};
        allocate.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO;
        allocate.allocationSize = requirements.size;
        allocate.memoryTypeIndex = type;
        if (type == UINT32_MAX || vkAllocateMemory(device, &allocate, nullptr, &memory_) != VK_SUCCESS ||
            vkBindBufferMemory(device, buffer_, memory_, 0) != VK_SUCCESS ||
            vkMapMemory(device, memory_, 0, VK_WHOLE_SIZE, 0, &mapped_) != VK_SUCCESS) {
            error = "no host-visible memory for a buffer";
            return;
        }
        std::memset(mapped_, 0, size);
    }
    ~HostBuffer() {
        if (memory_ != VK_NULL_HANDLE) {
            vkFreeMemory(device_, memory_, nullptr);
        }
        vkDestroyBuffer(device_, buffer_, nullptr);
    }
    HostBuffer(const HostBuffer&) = delete;
    HostBuffer& operator=(const HostBuffer&) = delete;

    VkBuffer buffer() const { return buffer_; }
    VkDeviceSize size() const { return size_; }
    void* data() const { return mapped_; }
    void Write(const void* bytes, std::size_t count) { std::memcpy(mapped_, bytes, std::min<std::size_t>(count, size_)); }

private:
    VkDevice device_;
    VkDeviceSize size_;
    VkBuffer buffer_ = VK_NULL_HANDLE;
    VkDeviceMemory memory_ = VK_NULL_HANDLE;
    void* mapped_ = nullptr;
};

// Vulkan objects of one run, destroyed in reverse.
struct RunObjects {
    VkDevice device;
    std::array<VkDescriptorSetLayout, 4> set_layouts{};
    VkPipelineLayout layout = VK_NULL_HANDLE;
    VkShaderModule module = VK_NULL_HANDLE;
    VkPipeline pipeline = VK_NULL_HANDLE;
    VkDescriptorPool pool = VK_NULL_HANDLE;
    VkCommandPool command_pool = VK_NULL_HANDLE;
    VkFence fence = VK_NULL_HANDLE;

    ~RunObjects() {
        vkDestroyFence(device, fence, nullptr);
        vkDestroyCommandPool(device, command_pool, nullptr);
        vkDestroyDescriptorPool(device, pool, nullptr);
        vkDestroyPipeline(device, pipeline, nullptr);
        vkDestroyShaderModule(device, module, nullptr);
        vkDestroyPipelineLayout(device, layout, nullptr);
        for (VkDescriptorSetLayout set_layout : set_layouts) {
            vkDestroyDescriptorSetLayout(device, set_layout, nullptr);
        }
    }
};

VkDescriptorSetLayoutBinding LayoutBinding(std::uint32_t binding, VkDescriptorType type, std::uint32_t count) {
    VkDescriptorSetLayoutBinding layout{};
    layout.binding = binding;
    layout.descriptorType = type;
    layout.descriptorCount = count;
    layout.stageFlags = VK_SHADER_STAGE_COMPUTE_BIT;
    return layout;
}

}  // namespace

bool RunCompute(XenosVulkanDevice& xenos, const std::vector<std::uint32_t>& spirv, const SharedMemoryForm& form,
                const GuestState& state, const rex::graphics::UcodeAnalysis& analysis, std::uint32_t invocations,
                std::uint32_t dump_per_invocation, ComputeRun& run, std::string& error) {
    const VkDevice device = xenos.device();
    const int errors_before = xenos.counter().errors();
    RunObjects objects{device};
    const std::uint32_t binding_count = std::max(form.binding_count, 1u);

    // Set 0: guest memory and the dump; set 1: the constant blocks; sets 2 and 3: textures (none yet).
    const VkDescriptorSetLayoutBinding set0[] = {
        LayoutBinding(0, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, binding_count),
        LayoutBinding(2, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 1)};
    VkDescriptorSetLayoutBinding set1[5];
    for (std::uint32_t i = 0; i < 5; ++i) {
        set1[i] = LayoutBinding(i, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 1);
    }
    const std::pair<const VkDescriptorSetLayoutBinding*, std::uint32_t> sets[4] = {
        {set0, 2}, {set1, 5}, {nullptr, 0}, {nullptr, 0}};
    for (std::uint32_t s = 0; s < 4; ++s) {
        VkDescriptorSetLayoutCreateInfo info{};
        info.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO;
        info.bindingCount = sets[s].second;
        info.pBindings = sets[s].first;
        if (vkCreateDescriptorSetLayout(device, &info, nullptr, &objects.set_layouts[s]) != VK_SUCCESS) {
            error = "vkCreateDescriptorSetLayout failed";
            return false;
        }
    }
    VkPipelineLayoutCreateInfo layout_info{};
    layout_info.sType = VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO;
    layout_info.setLayoutCount = 4;
    layout_info.pSetLayouts = objects.set_layouts.data();
    VkShaderModuleCreateInfo module_info{};
    module_info.sType = VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO;
    module_info.codeSize = spirv.size() * 4;
    module_info.pCode = spirv.data();
    if (vkCreatePipelineLayout(device, &layout_info, nullptr, &objects.layout) != VK_SUCCESS ||
        vkCreateShaderModule(device, &module_info, nullptr, &objects.module) != VK_SUCCESS) {
        error = "vkCreatePipelineLayout or vkCreateShaderModule failed";
        return false;
    }
    VkComputePipelineCreateInfo pipeline_info{};
    pipeline_info.sType = VK_STRUCTURE_TYPE_COMPUTE_PIPELINE_CREATE_INFO;
    pipeline_info.stage.sType = VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO;
    pipeline_info.stage.stage = VK_SHADER_STAGE_COMPUTE_BIT;
    pipeline_info.stage.module = objects.module;
    pipeline_info.stage.pName = "main";
    pipeline_info.layout = objects.layout;
    if (vkCreateComputePipelines(device, VK_NULL_HANDLE, 1, &pipeline_info, nullptr, &objects.pipeline) != VK_SUCCESS) {
        error = "vkCreateComputePipelines failed";
        return false;
    }

    // Buffers.
    const VkPhysicalDevice physical = xenos.physical();
    std::vector<std::unique_ptr<HostBuffer>> memory;
    const std::uint32_t binding_dwords = form.binding_size / 4;
    for (std::uint32_t b = 0; b < binding_count; ++b) {
        memory.push_back(std::make_unique<HostBuffer>(device, physical, kHarnessBindingBytes,
                                                      VK_BUFFER_USAGE_STORAGE_BUFFER_BIT, error));
    }
    for (const auto& [address, value] : state.memory) {
        const std::uint32_t b = binding_dwords != 0 ? address / binding_dwords : 0;
        const std::uint32_t e = binding_dwords != 0 ? address % binding_dwords : address;
        if (b >= binding_count || e >= kHarnessBindingBytes / 4) {
            error = fmt::format("guest dword {:#x} lies outside the memory the harness binds", address);
            return false;
        }
        static_cast<std::uint32_t*>(memory[b]->data())[e] = value;
    }
    const std::uint32_t dump_elements = std::max(invocations * dump_per_invocation, 1u);
    HostBuffer dump(device, physical, VkDeviceSize{dump_elements} * 16, VK_BUFFER_USAGE_STORAGE_BUFFER_BIT, error);
    HostBuffer system(device, physical, sizeof(state.system), VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT, error);
    system.Write(&state.system, sizeof(state.system));
    const std::vector<Float4Bits> packed = PackedFloatConstants(state, analysis);
    HostBuffer floats(device, physical, std::max<std::size_t>(packed.size(), 1) * 16, VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT,
                      error);
    floats.Write(packed.data(), packed.size() * 16);
    HostBuffer bool_loop(device, physical, 32 + 128, VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT, error);
    std::memcpy(bool_loop.data(), state.bool_constants.data(), 32);
    std::memcpy(static_cast<std::uint8_t*>(bool_loop.data()) + 32, state.loop_constants.data(), 128);
    HostBuffer fetch(device, physical, 192 * 4, VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT, error);
    fetch.Write(state.fetch_constants.data(), 192 * 4);
    if (!error.empty()) {
        return false;
    }

    // Descriptors.
    const VkDescriptorPoolSize sizes[] = {{VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, binding_count + 1},
                                          {VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 5}};
    VkDescriptorPoolCreateInfo pool_info{};
    pool_info.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO;
    pool_info.maxSets = 2;
    pool_info.poolSizeCount = 2;
    pool_info.pPoolSizes = sizes;
    VkDescriptorSet descriptor_sets[2] = {};
    VkDescriptorSetAllocateInfo allocate{};
    allocate.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO;
    allocate.descriptorSetCount = 2;
    allocate.pSetLayouts = objects.set_layouts.data();
    if (vkCreateDescriptorPool(device, &pool_info, nullptr, &objects.pool) != VK_SUCCESS ||
        (allocate.descriptorPool = objects.pool, vkAllocateDescriptorSets(device, &allocate, descriptor_sets)) !=
            VK_SUCCESS) {
        error = "descriptor allocation failed";
        return false;
    }
    std::vector<VkDescriptorBufferInfo> memory_infos;
    for (const auto& buffer : memory) {
        memory_infos.push_back({buffer->buffer(), 0, VK_WHOLE_SIZE});
    }
    const VkDescriptorBufferInfo dump_info{dump.buffer(), 0, VK_WHOLE_SIZE};
    const VkDescriptorBufferInfo uniform_infos[5] = {{system.buffer(), 0, VK_WHOLE_SIZE},
                                                     {floats.buffer(), 0, VK_WHOLE_SIZE},
                                                     {floats.buffer(), 0, VK_WHOLE_SIZE},
                                                     {bool_loop.buffer(), 0, VK_WHOLE_SIZE},
                                                     {fetch.buffer(), 0, VK_WHOLE_SIZE}};
    std::vector<VkWriteDescriptorSet> writes;
    auto write = [&](VkDescriptorSet set, std::uint32_t binding, VkDescriptorType type, std::uint32_t count,
                     const VkDescriptorBufferInfo* infos) {
        VkWriteDescriptorSet w{};
        w.sType = VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET;
        w.dstSet = set;
        w.dstBinding = binding;
        w.descriptorCount = count;
        w.descriptorType = type;
        w.pBufferInfo = infos;
        writes.push_back(w);
    };
    write(descriptor_sets[0], 0, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, binding_count, memory_infos.data());
    write(descriptor_sets[0], 2, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 1, &dump_info);
    for (std::uint32_t i = 0; i < 5; ++i) {
        write(descriptor_sets[1], i, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 1, &uniform_infos[i]);
    }
    vkUpdateDescriptorSets(device, static_cast<std::uint32_t>(writes.size()), writes.data(), 0, nullptr);

    // Record, submit, wait.
    VkCommandPoolCreateInfo command_pool_info{};
    command_pool_info.sType = VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO;
    command_pool_info.queueFamilyIndex = 0;
    VkCommandBuffer commands = VK_NULL_HANDLE;
    VkCommandBufferAllocateInfo command_info{};
    command_info.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO;
    command_info.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
    command_info.commandBufferCount = 1;
    VkFenceCreateInfo fence_info{};
    fence_info.sType = VK_STRUCTURE_TYPE_FENCE_CREATE_INFO;
    if (vkCreateCommandPool(device, &command_pool_info, nullptr, &objects.command_pool) != VK_SUCCESS ||
        (command_info.commandPool = objects.command_pool,
         vkAllocateCommandBuffers(device, &command_info, &commands)) != VK_SUCCESS ||
        vkCreateFence(device, &fence_info, nullptr, &objects.fence) != VK_SUCCESS) {
        error = "command buffer set-up failed";
        return false;
    }
    VkCommandBufferBeginInfo begin{};
    begin.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO;
    begin.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
    vkBeginCommandBuffer(commands, &begin);
    vkCmdBindPipeline(commands, VK_PIPELINE_BIND_POINT_COMPUTE, objects.pipeline);
    vkCmdBindDescriptorSets(commands, VK_PIPELINE_BIND_POINT_COMPUTE, objects.layout, 0, 2, descriptor_sets, 0,
                            nullptr);
    vkCmdDispatch(commands, invocations, 1, 1);
    VkMemoryBarrier barrier{};
    barrier.sType = VK_STRUCTURE_TYPE_MEMORY_BARRIER;
    barrier.srcAccessMask = VK_ACCESS_SHADER_WRITE_BIT;
    barrier.dstAccessMask = VK_ACCESS_HOST_READ_BIT;
    vkCmdPipelineBarrier(commands, VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT, VK_PIPELINE_STAGE_HOST_BIT, 0, 1, &barrier, 0,
                         nullptr, 0, nullptr);
    vkEndCommandBuffer(commands);
    VkQueue queue = VK_NULL_HANDLE;
    vkGetDeviceQueue(device, 0, 0, &queue);
    VkSubmitInfo submit{};
    submit.sType = VK_STRUCTURE_TYPE_SUBMIT_INFO;
    submit.commandBufferCount = 1;
    submit.pCommandBuffers = &commands;
    if (vkQueueSubmit(queue, 1, &submit, objects.fence) != VK_SUCCESS ||
        vkWaitForFences(device, 1, &objects.fence, VK_TRUE, UINT64_MAX) != VK_SUCCESS) {
        error = "the dispatch failed";
        return false;
    }

    run.form = form;
    run.dump.assign(static_cast<const Float4Bits*>(dump.data()),
                    static_cast<const Float4Bits*>(dump.data()) + std::size_t{invocations} * dump_per_invocation);
    run.bindings.clear();
    for (const auto& buffer : memory) {
        const auto* words = static_cast<const std::uint32_t*>(buffer->data());
        run.bindings.emplace_back(words, words + kHarnessBindingBytes / 4);
    }
    if (xenos.counter().errors() != errors_before) {
        error = "the validation layer reported:\n" + xenos.Messages();
        return false;
    }
    return true;
}

}  // namespace xenos_test
