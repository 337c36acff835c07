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

#include "tests/xenos/support/compute_harness.h"
#include "tests/xenos/support/harness_bindings.h"
#include "tests/xenos/support/shader_fixtures.h"
#include "tests/xenos/support/spirv_check.h"
#include "tests/xenos/support/translator_matrix.h"

namespace {

using namespace rex::graphics;
using namespace xenos_test;

// Hands translated SPIR-V to a Vulkan driver and lets the validation layer judge it. Each test
// gets a fresh device through xenos_, whose error counter both the first test and the teardown
// read. One test takes a matrix of feature and parameter combinations as far as module creation;
// the other builds the set layouts for a single compute shader by hand and goes on to a pipeline.
// A layer message need not make the Vulkan call itself fail, so the teardown check is what turns
// it into a test failure.
class XenosSpirvVulkan : public testing::Test {
protected:
    // A fatal failure here makes googletest skip the test body, so the bodies use xenos_ without a
    // null check.
    void SetUp() override {
        std::string error;
        xenos_ = XenosVulkanDevice::Create(error);
        ASSERT_NE(xenos_, nullptr) << error;
    }
    // This runs even when SetUp failed, hence the null check.
    void TearDown() override {
        if (xenos_) {
            EXPECT_EQ(xenos_->counter().errors(), 0) << xenos_->Messages();
        }
    }

    std::unique_ptr<XenosVulkanDevice> xenos_;
};

TEST_F(XenosSpirvVulkan, MatrixModulesBecomeShaderModules) {
    const std::vector<TranslatorFixture> fixtures = TranslatorFixtures();
    // Parallel to fixtures: shader i is analyzed once from fixture i and reused by each matrix
    // entry that points at that fixture.
    std::vector<std::unique_ptr<SpirvShader>> shaders;
    for (const TranslatorFixture& fixture : fixtures) {
        shaders.push_back(AnalyzedShader(fixture.type, fixture.words));
    }
    std::size_t created = 0;
    for (const MatrixEntry& entry : ConformanceMatrix(fixtures)) {
        SpirvShaderTranslator translator(entry.features, entry.parameters);
        // entry.fixture points into the fixtures vector, so subtracting data() gives the index of
        // the matching shader. This holds only while fixtures is neither copied for the matrix nor
        // resized.
        const Translated translated = Translate(translator, *shaders[entry.fixture - fixtures.data()], entry.modification);
        if (!xenos_->Supports(SpirvModule(translated.words))) {
            continue;
        }
        VkShaderModuleCreateInfo info{};
        info.sType = VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO;
        // Vulkan takes the size in bytes, while the translator returns 32-bit words.
        info.codeSize = translated.words.size() * 4;
        info.pCode = translated.words.data();
        VkShaderModule module = VK_NULL_HANDLE;
        EXPECT_EQ(vkCreateShaderModule(xenos_->device(), &info, nullptr, &module), VK_SUCCESS) << entry.description;
        // Destroying VK_NULL_HANDLE is allowed, so a failed creation, which is only an EXPECT,
        // needs no branch here.
        vkDestroyShaderModule(xenos_->device(), module, nullptr);
        ++created;
        // The loop never resets the counter, so after one message each later entry would be blamed
        // as well. Stopping here names the entry that caused it.
        if (xenos_->counter().errors() != 0) {
            ADD_FAILURE() << entry.description;
            break;
        }
    }
    // Unsupported modules are skipped silently, so without this floor the test would pass even if
    // the device check rejected nearly the whole matrix.
    EXPECT_GT(created, 1000u);
}

TEST_F(XenosSpirvVulkan, ComputeFormBindsGuestMemoryAsTheDeviceAllows) {
    // The same range goes into the expected form here and into the translator's features below, so
    // the two can be compared.
    const std::uint32_t range = xenos_->limits().maxStorageBufferRange;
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
    // Follows the variable to the type it points at. In an OpTypeArray, word 3 is the id of the
    // length constant, and the last word of that constant is its value; the low 16 bits of word 0
    // are the opcode. A type that is not an array counts as one binding.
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
    // An array of buffers is one binding with several descriptors, so the count must match the
    // array length the module declares.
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
    // The position in this array is the set number: guest memory is set 0 and the uniform buffers
    // are set 1. set_info can be reused because Vulkan reads it during the call.
    VkDescriptorSetLayout layouts[2] = {};
    VkDescriptorSetLayoutCreateInfo set_info{};
    set_info.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO;
    set_info.bindingCount = 1;
    set_info.pBindings = &memory;
    ASSERT_EQ(vkCreateDescriptorSetLayout(xenos_->device(), &set_info, nullptr, &layouts[0]), VK_SUCCESS);
    set_info.bindingCount = static_cast<std::uint32_t>(uniforms.size());
    set_info.pBindings = uniforms.data();
    ASSERT_EQ(vkCreateDescriptorSetLayout(xenos_->device(), &set_info, nullptr, &layouts[1]), VK_SUCCESS);
    VkPipelineLayoutCreateInfo layout_info{};
    layout_info.sType = VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO;
    layout_info.setLayoutCount = 2;
    layout_info.pSetLayouts = layouts;
    VkPipelineLayout layout = VK_NULL_HANDLE;
    ASSERT_EQ(vkCreatePipelineLayout(xenos_->device(), &layout_info, nullptr, &layout), VK_SUCCESS);

    std::string error;
    const VkShaderModule module = MakeShaderModule(xenos_->device(), translated.words, error);
    ASSERT_NE(module, VK_NULL_HANDLE) << error;
    // Here the module's resources are matched against the layout, so a wrong set, binding or
    // descriptor count can show up as a validation message that TearDown reports.
    const VkPipeline pipeline = MakeComputePipeline(xenos_->device(), module, layout);
    EXPECT_NE(pipeline, VK_NULL_HANDLE);
    // These objects belong to the device, so they must go before the fixture releases xenos_.
    vkDestroyPipeline(xenos_->device(), pipeline, nullptr);
    vkDestroyShaderModule(xenos_->device(), module, nullptr);
    vkDestroyPipelineLayout(xenos_->device(), layout, nullptr);
    vkDestroyDescriptorSetLayout(xenos_->device(), layouts[0], nullptr);
    vkDestroyDescriptorSetLayout(xenos_->device(), layouts[1], nullptr);
}

}  // namespace
