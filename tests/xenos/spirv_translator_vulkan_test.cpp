// Translated modules on lavapipe with the validation layer: every module of the matrix whose
// capabilities the device reports becomes a VkShaderModule without a validation message, and the
// compute form becomes a pipeline whose layout binds guest memory in the form the device's
// maxStorageBufferRange asks for.

#include <cstring>
#include <string>
#include <vector>

#include <glslang/SPIRV/spirv.hpp>
#include <gtest/gtest.h>
#include <vulkan/vulkan.h>

#include "tests/xenos/support/spirv_check.h"
#include "tests/xenos/support/translator_matrix.h"
#include "vulkan_validation.h"

namespace {

using namespace rex::graphics;
using namespace xenos_test;
using stagefire::test::ValidationCounter;

class XenosSpirvVulkan : public testing::Test {
protected:
    void SetUp() override {
        const char* layers[] = {stagefire::test::kValidationLayer};
        const char* extensions[] = {VK_EXT_DEBUG_UTILS_EXTENSION_NAME};
        VkApplicationInfo app{};
        app.sType = VK_STRUCTURE_TYPE_APPLICATION_INFO;
        app.apiVersion = VK_API_VERSION_1_2;
        VkDebugUtilsMessengerCreateInfoEXT messenger = counter_.MessengerInfo();
        VkInstanceCreateInfo info{};
        info.sType = VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO;
        info.pNext = &messenger;
        info.pApplicationInfo = &app;
        info.enabledLayerCount = 1;
        info.ppEnabledLayerNames = layers;
        info.enabledExtensionCount = 1;
        info.ppEnabledExtensionNames = extensions;
        ASSERT_EQ(vkCreateInstance(&info, nullptr, &instance_), VK_SUCCESS);
        ASSERT_TRUE(counter_.Attach(instance_, vkGetInstanceProcAddr));
        std::uint32_t count = 1;
        ASSERT_GE(vkEnumeratePhysicalDevices(instance_, &count, &physical_), 0);
        ASSERT_EQ(count, 1u);

        features12_.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_2_FEATURES;
        VkPhysicalDeviceFeatures2 features{};
        features.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2;
        features.pNext = &features12_;
        vkGetPhysicalDeviceFeatures2(physical_, &features);
        features_ = features.features;
        ASSERT_TRUE(features12_.scalarBlockLayout) << "the translated modules need scalarBlockLayout";

        properties12_.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_2_PROPERTIES;
        VkPhysicalDeviceProperties2 properties{};
        properties.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PROPERTIES_2;
        properties.pNext = &properties12_;
        vkGetPhysicalDeviceProperties2(physical_, &properties);
        limits_ = properties.properties.limits;

        // Enable what the modules may declare and the device has.
        VkPhysicalDeviceFeatures enabled{};
        enabled.tessellationShader = features_.tessellationShader;
        enabled.shaderClipDistance = features_.shaderClipDistance;
        enabled.shaderCullDistance = features_.shaderCullDistance;
        enabled.sampleRateShading = features_.sampleRateShading;
        enabled.vertexPipelineStoresAndAtomics = features_.vertexPipelineStoresAndAtomics;
        enabled.fragmentStoresAndAtomics = features_.fragmentStoresAndAtomics;
        VkPhysicalDeviceVulkan12Features enabled12{};
        enabled12.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_2_FEATURES;
        enabled12.scalarBlockLayout = VK_TRUE;
        float priority = 1.0f;
        VkDeviceQueueCreateInfo queue{};
        queue.sType = VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO;
        queue.queueCount = 1;
        queue.pQueuePriorities = &priority;
        VkDeviceCreateInfo device_info{};
        device_info.sType = VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO;
        device_info.pNext = &enabled12;
        device_info.queueCreateInfoCount = 1;
        device_info.pQueueCreateInfos = &queue;
        device_info.pEnabledFeatures = &enabled;
        ASSERT_EQ(vkCreateDevice(physical_, &device_info, nullptr, &device_), VK_SUCCESS);
    }

    void TearDown() override {
        if (device_) vkDestroyDevice(device_, nullptr);
        counter_.Detach();
        if (instance_) vkDestroyInstance(instance_, nullptr);
    }

    // Whether the device reports every capability the module declares.
    bool Supports(const SpirvModule& module) const {
        for (std::uint32_t capability : module.capabilities()) {
            switch (capability) {
                case spv::CapabilityShader: break;
                case spv::CapabilityTessellation: if (!features_.tessellationShader) return false; break;
                case spv::CapabilityClipDistance: if (!features_.shaderClipDistance) return false; break;
                case spv::CapabilityCullDistance: if (!features_.shaderCullDistance) return false; break;
                case spv::CapabilitySampleRateShading: if (!features_.sampleRateShading) return false; break;
                case spv::CapabilityDenormFlushToZero:
                    if (!properties12_.shaderDenormFlushToZeroFloat32) return false;
                    break;
                case spv::CapabilitySignedZeroInfNanPreserve:
                    if (!properties12_.shaderSignedZeroInfNanPreserveFloat32) return false;
                    break;
                case spv::CapabilityRoundingModeRTE:
                    if (!properties12_.shaderRoundingModeRTEFloat32) return false;
                    break;
                default: return false;  // the interlock capabilities need an extension this test does not enable
            }
        }
        return true;
    }

    ValidationCounter counter_;
    VkInstance instance_ = VK_NULL_HANDLE;
    VkPhysicalDevice physical_ = VK_NULL_HANDLE;
    VkDevice device_ = VK_NULL_HANDLE;
    VkPhysicalDeviceFeatures features_{};
    VkPhysicalDeviceVulkan12Features features12_{};
    VkPhysicalDeviceVulkan12Properties properties12_{};
    VkPhysicalDeviceLimits limits_{};
};

TEST_F(XenosSpirvVulkan, MatrixModulesBecomeShaderModules) {
    const std::vector<TranslatorFixture> fixtures = TranslatorFixtures();
    std::vector<std::unique_ptr<SpirvShader>> shaders;
    for (const TranslatorFixture& fixture : fixtures) {
        shaders.push_back(AnalyzedShader(fixture.type, fixture.words));
    }
    std::size_t created = 0;
    for (const MatrixEntry& entry : ConformanceMatrix(fixtures)) {
        SpirvShaderTranslator translator(entry.features, entry.parameters);
        const Translated translated = Translate(translator, *shaders[entry.fixture - fixtures.data()], entry.modification);
        if (!Supports(SpirvModule(translated.words))) {
            continue;
        }
        VkShaderModuleCreateInfo info{};
        info.sType = VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO;
        info.codeSize = translated.words.size() * 4;
        info.pCode = translated.words.data();
        VkShaderModule module = VK_NULL_HANDLE;
        EXPECT_EQ(vkCreateShaderModule(device_, &info, nullptr, &module), VK_SUCCESS) << entry.description;
        vkDestroyShaderModule(device_, module, nullptr);
        ++created;
        if (counter_.errors() != 0) {
            ADD_FAILURE() << entry.description;
            break;
        }
    }
    EXPECT_GT(created, 1000u);
    EXPECT_NO_VALIDATION_ERRORS(counter_);
}

TEST_F(XenosSpirvVulkan, ComputeFormBindsGuestMemoryAsTheDeviceAllows) {
    const std::uint32_t range = limits_.maxStorageBufferRange;
    const SharedMemoryForm form = SharedMemoryFormForRange(range);
    UcodeAssembler assembler;
    assembler.Exec({InClause(Alu().Vector("mad").Export(32).VectorMask(0xF).Source(3, Const(1))),
                    InClause(Alu().Vector("add").Export(33).VectorMask(0xF).Source(1, Const(2)))});
    assembler.Alloc(UcodeAllocKind::kMemory, 1);
    assembler.ExecEnd({});
    const auto shader = AnalyzedShader(ShaderType::kVertex, assembler);
    SpirvShaderTranslator translator(CacheFeatures(0x10500, range), CacheParameters());
    const Translated translated = Translate(translator, *shader, ShaderModification().set_vs_host_stage(8).value());
    ASSERT_EQ(ValidateSpirv(translated.words), "");
    const SpirvModule spirv(translated.words);
    const std::vector<std::uint32_t>& memory_type = spirv.Definition(spirv.PointeeType(spirv.IdNamed("xe_shared_memory")));
    const std::uint32_t declared = (memory_type[0] & 0xFFFF) == spv::OpTypeArray ? spirv.Definition(memory_type[3]).back() : 1;
    EXPECT_EQ(declared, form.binding_count);
    EXPECT_EQ(translator.declared_shared_memory_form().binding_count, form.binding_count);
    if (form.binding_size != 0) {
        EXPECT_LE(form.binding_size, range);
    }

    VkDescriptorSetLayoutBinding memory{};
    memory.binding = 0;
    memory.descriptorType = VK_DESCRIPTOR_TYPE_STORAGE_BUFFER;
    memory.descriptorCount = form.binding_count;
    memory.stageFlags = VK_SHADER_STAGE_COMPUTE_BIT;
    std::vector<VkDescriptorSetLayoutBinding> uniforms;
    for (std::uint32_t binding : {0u, 1u, 2u, 3u, 4u}) {
        VkDescriptorSetLayoutBinding uniform{};
        uniform.binding = binding;
        uniform.descriptorType = VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER;
        uniform.descriptorCount = 1;
        uniform.stageFlags = VK_SHADER_STAGE_COMPUTE_BIT;
        uniforms.push_back(uniform);
    }
    VkDescriptorSetLayout layouts[2] = {};
    VkDescriptorSetLayoutCreateInfo set_info{};
    set_info.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO;
    set_info.bindingCount = 1;
    set_info.pBindings = &memory;
    ASSERT_EQ(vkCreateDescriptorSetLayout(device_, &set_info, nullptr, &layouts[0]), VK_SUCCESS);
    set_info.bindingCount = static_cast<std::uint32_t>(uniforms.size());
    set_info.pBindings = uniforms.data();
    ASSERT_EQ(vkCreateDescriptorSetLayout(device_, &set_info, nullptr, &layouts[1]), VK_SUCCESS);
    VkPipelineLayoutCreateInfo layout_info{};
    layout_info.sType = VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO;
    layout_info.setLayoutCount = 2;
    layout_info.pSetLayouts = layouts;
    VkPipelineLayout layout = VK_NULL_HANDLE;
    ASSERT_EQ(vkCreatePipelineLayout(device_, &layout_info, nullptr, &layout), VK_SUCCESS);

    VkShaderModuleCreateInfo module_info{};
    module_info.sType = VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO;
    module_info.codeSize = translated.words.size() * 4;
    module_info.pCode = translated.words.data();
    VkShaderModule module = VK_NULL_HANDLE;
    ASSERT_EQ(vkCreateShaderModule(device_, &module_info, nullptr, &module), VK_SUCCESS);
    VkComputePipelineCreateInfo pipeline_info{};
    pipeline_info.sType = VK_STRUCTURE_TYPE_COMPUTE_PIPELINE_CREATE_INFO;
    pipeline_info.stage.sType = VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO;
    pipeline_info.stage.stage = VK_SHADER_STAGE_COMPUTE_BIT;
    pipeline_info.stage.module = module;
    pipeline_info.stage.pName = "main";
    pipeline_info.layout = layout;
    VkPipeline pipeline = VK_NULL_HANDLE;
    EXPECT_EQ(vkCreateComputePipelines(device_, VK_NULL_HANDLE, 1, &pipeline_info, nullptr, &pipeline), VK_SUCCESS);
    vkDestroyPipeline(device_, pipeline, nullptr);
    vkDestroyShaderModule(device_, module, nullptr);
    vkDestroyPipelineLayout(device_, layout, nullptr);
    vkDestroyDescriptorSetLayout(device_, layouts[0], nullptr);
    vkDestroyDescriptorSetLayout(device_, layouts[1], nullptr);
    EXPECT_NO_VALIDATION_ERRORS(counter_);
}

}  // namespace
