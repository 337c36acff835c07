/*
 * Draws a triangle or an indexed strip with a translated shader in one stage and a ready-made
 * SPIR-V shader in the other, and returns what the draw wrote. TranslateAndDraw translates and
 * validates microcode, then picks the vertex or pixel wrapper; both end in Draw. Draw builds its
 * Vulkan objects afresh, submits once, waits, and copies the results into the run. Failure is a
 * false return with text in the error string, which must be empty on entry because Draw also uses
 * it as a flag. Locals are destroyed in reverse order of declaration, and Vulkan's lifetime rules
 * depend on that order.
 */
#include "tests/xenos/support/graphics_harness.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>

#include "tests/xenos/support/harness_bindings.h"
#include "tests/xenos/support/interlock_strip.h"
#include "tests/xenos/support/shader_fixtures.h"
#include "tests/xenos/support/spirv_translate.h"

namespace xenos_test {

namespace {

// Both the images and the render pass take their format from here, as Vulkan needs the two to
// match. The reading of the copied texels in Draw depends on the same option.
VkFormat ColorFormat(const DrawOptions& options) {
    return options.rgba8 ? VK_FORMAT_R8G8B8A8_UNORM : VK_FORMAT_R32G32B32A32_SFLOAT;
}
constexpr VkFormat kDepthFormat = VK_FORMAT_D32_SFLOAT;
constexpr std::uint32_t kColorTargets = 4;

// A file that can't be opened yields an empty vector and no error here, so it shows up only when
// the shader module is made.
std::vector<std::uint32_t> ReadSpirv(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    // The extra parentheses keep this from being parsed as a function declaration.
    const std::vector<char> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    // SPIR-V is a stream of 32-bit words; bytes beyond a multiple of four are dropped.
    std::vector<std::uint32_t> words(bytes.size() / 4);
    std::memcpy(words.data(), bytes.data(), words.size() * 4);
    return words;
}

// An image with its memory and view, destroyed with the owner.
struct Target {
    VkDevice device = VK_NULL_HANDLE;
    VkImage image = VK_NULL_HANDLE;
    VkDeviceMemory memory = VK_NULL_HANDLE;
    VkImageView view = VK_NULL_HANDLE;

    ~Target() {
        // The device doubles as the mark that Create ran. Draw declares room for the resolve
        // targets even when it makes none, and those are skipped here.
        if (device == VK_NULL_HANDLE) {
            return;  // never created
        }
        // Vulkan ignores null handles, so a Create that stopped halfway is cleaned up too. The
        // view goes before its image, and the image before the memory bound to it.
        vkDestroyImageView(device, view, nullptr);
        vkDestroyImage(device, image, nullptr);
        vkFreeMemory(device, memory, nullptr);
    }

    bool Create(VkDevice d, VkPhysicalDevice physical, VkFormat format, std::uint32_t size, VkImageUsageFlags usage,
                VkImageAspectFlags aspect, std::uint32_t samples = 1) {
        // Stored before the first call that can fail, so the destructor frees whatever was made up
        // to then.
        device = d;
        VkImageCreateInfo info{};
        info.sType = VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO;
        info.imageType = VK_IMAGE_TYPE_2D;
        info.format = format;
        info.extent = {size, size, 1};
        info.mipLevels = 1;
        info.arrayLayers = 1;
        // The flag values of VkSampleCountFlagBits equal the counts themselves, so 4 can be cast
        // directly.
        info.samples = static_cast<VkSampleCountFlagBits>(samples);
        info.tiling = VK_IMAGE_TILING_OPTIMAL;
        // Transfer-source usage is added for every target, as Draw copies from the images into
        // buffers.
        info.usage = usage | VK_IMAGE_USAGE_TRANSFER_SRC_BIT;
        if (vkCreateImage(device, &info, nullptr, &image) != VK_SUCCESS) {
            return false;
        }
        VkMemoryRequirements requirements;
        vkGetImageMemoryRequirements(device, image, &requirements);
        VkMemoryAllocateInfo allocate{};
        allocate.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO;
        allocate.allocationSize = requirements.size;
        // Takes the lowest memory type the image allows: bits 0b1100 give index 2. It need not be
        // host-visible, because the host reads the pixels through separate buffers and never maps
        // the image.
        allocate.memoryTypeIndex = static_cast<std::uint32_t>(std::countr_zero(requirements.memoryTypeBits));
        (void)physical;
        if (vkAllocateMemory(device, &allocate, nullptr, &memory) != VK_SUCCESS ||
            vkBindImageMemory(device, image, memory, 0) != VK_SUCCESS) {
            return false;
        }
        VkImageViewCreateInfo view_info{};
        view_info.sType = VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO;
        view_info.image = image;
        view_info.viewType = VK_IMAGE_VIEW_TYPE_2D;
        view_info.format = format;
        view_info.subresourceRange = {aspect, 0, 1, 0, 1};
        return vkCreateImageView(device, &view_info, nullptr, &view) == VK_SUCCESS;
    }
};

// The render pass, framebuffer and pipeline of one draw.
struct DrawObjects {
    // Must stay the first member, since Draw initializes the struct with the device alone. It has
    // to be set before the destructor runs.
    VkDevice device;
    VkRenderPass render_pass = VK_NULL_HANDLE;
    VkFramebuffer framebuffer = VK_NULL_HANDLE;
    std::array<VkShaderModule, 2> modules{};
    VkPipeline pipeline = VK_NULL_HANDLE;

    // Runs on every return path of Draw, including those where some handles are still null. Draw's
    // wait for the submission must have ended, as Vulkan forbids destroying objects that are in
    // use.
    ~DrawObjects() {
        vkDestroyPipeline(device, pipeline, nullptr);
        for (VkShaderModule module : modules) {
            vkDestroyShaderModule(device, module, nullptr);
        }
        vkDestroyFramebuffer(device, framebuffer, nullptr);
        vkDestroyRenderPass(device, render_pass, nullptr);
    }
};

// Attachments: the colour targets, the depth target, and with `samples` above 1 the colour targets'
// single-sample resolves.
bool MakeRenderPass(DrawObjects& objects, const DrawOptions& options) {
    const std::uint32_t samples = options.samples;
    const bool resolved = samples > 1;
    // Indices 0-3 are the colours, 4 the depth and 5-8 the resolves. Draw fills its targets, views
    // and clear values in this order, so the three must change together.
    std::array<VkAttachmentDescription, 2 * kColorTargets + 1> attachments{};
    std::array<VkAttachmentReference, kColorTargets> colors{};
    std::array<VkAttachmentReference, kColorTargets> resolves{};
    for (std::uint32_t i = 0; i < attachments.size(); ++i) {
        VkAttachmentDescription& a = attachments[i];
        a.format = i == kColorTargets ? kDepthFormat : ColorFormat(options);
        a.samples = static_cast<VkSampleCountFlagBits>(i <= kColorTargets ? samples : 1);
        a.loadOp = VK_ATTACHMENT_LOAD_OP_CLEAR;
        a.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
        a.stencilLoadOp = VK_ATTACHMENT_LOAD_OP_DONT_CARE;
        a.stencilStoreOp = VK_ATTACHMENT_STORE_OP_DONT_CARE;
        a.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
        // The pass itself moves each image to the layout named by the copy command, so Draw
        // records no layout change of its own.
        a.finalLayout = VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL;
        if (i < kColorTargets) {
            colors[i] = {i, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL};
        } else if (i > kColorTargets) {
            // Attachment 5 resolves colour 0, 6 resolves colour 1, and so on.
            resolves[i - kColorTargets - 1] = {i, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL};
            // The resolve overwrites the whole image, so clearing it first would be wasted work.
            a.loadOp = VK_ATTACHMENT_LOAD_OP_DONT_CARE;
        }
    }
    const VkAttachmentReference depth{kColorTargets, VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL};
    VkSubpassDescription subpass{};
    subpass.pipelineBindPoint = VK_PIPELINE_BIND_POINT_GRAPHICS;
    subpass.colorAttachmentCount = kColorTargets;
    subpass.pColorAttachments = colors.data();
    subpass.pDepthStencilAttachment = &depth;
    // With one sample there must be no resolve, as Vulkan requires the source of a resolve to be
    // multisampled.
    subpass.pResolveAttachments = resolved ? resolves.data() : nullptr;
    VkRenderPassCreateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_RENDER_PASS_CREATE_INFO;
    // Without multisampling the resolve descriptions are still filled in above but lie past this
    // count and are ignored.
    info.attachmentCount = resolved ? static_cast<std::uint32_t>(attachments.size()) : kColorTargets + 1;
    info.pAttachments = attachments.data();
    info.subpassCount = 1;
    info.pSubpasses = &subpass;
    return vkCreateRenderPass(objects.device, &info, nullptr, &objects.render_pass) == VK_SUCCESS;
}

// Needs the shader modules and the render pass already in `objects`. The state structures point at
// locals and at `options`, which is fine because Vulkan reads them only during the create call.
bool MakePipeline(DrawObjects& objects, VkPipelineLayout layout, std::uint32_t size, const DrawOptions& options) {
    const bool back_facing = options.back_facing;
    const bool strip = !options.strip_indices.empty();
    VkPipelineShaderStageCreateInfo stages[2] = {};
    for (std::uint32_t i = 0; i < 2; ++i) {
        stages[i].sType = VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO;
        stages[i].stage = i == 0 ? VK_SHADER_STAGE_VERTEX_BIT : VK_SHADER_STAGE_FRAGMENT_BIT;
        stages[i].module = objects.modules[i];
        stages[i].pName = "main";
    }
    // Left empty: no vertex buffers are bound, so a vertex shader has only the vertex index and
    // the bound descriptors to work from.
    VkPipelineVertexInputStateCreateInfo vertex_input{};
    vertex_input.sType = VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO;
    VkPipelineInputAssemblyStateCreateInfo assembly{};
    assembly.sType = VK_STRUCTURE_TYPE_PIPELINE_INPUT_ASSEMBLY_STATE_CREATE_INFO;
    assembly.topology = strip ? VK_PRIMITIVE_TOPOLOGY_TRIANGLE_STRIP : VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST;
    // With 32-bit indices, the value 0xFFFFFFFF ends one strip and starts the next.
    assembly.primitiveRestartEnable = strip ? VK_TRUE : VK_FALSE;
    const VkViewport viewport{0.0f, 0.0f, static_cast<float>(size), static_cast<float>(size), 0.0f, 1.0f};
    const VkRect2D scissor{{0, 0}, {size, size}};
    VkPipelineViewportStateCreateInfo viewport_state{};
    viewport_state.sType = VK_STRUCTURE_TYPE_PIPELINE_VIEWPORT_STATE_CREATE_INFO;
    viewport_state.viewportCount = 1;
    viewport_state.pViewports = &viewport;
    viewport_state.scissorCount = 1;
    viewport_state.pScissors = &scissor;
    VkPipelineRasterizationStateCreateInfo raster{};
    raster.sType = VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_STATE_CREATE_INFO;
    raster.polygonMode = VK_POLYGON_MODE_FILL;
    // Nothing is culled, so a draw made back-facing through the front-face setting still produces
    // pixels.
    raster.cullMode = VK_CULL_MODE_NONE;
    // The triangle winds clockwise on the screen.
    raster.frontFace = back_facing ? VK_FRONT_FACE_COUNTER_CLOCKWISE : VK_FRONT_FACE_CLOCKWISE;
    raster.lineWidth = 1.0f;
    VkPipelineMultisampleStateCreateInfo multisample{};
    multisample.sType = VK_STRUCTURE_TYPE_PIPELINE_MULTISAMPLE_STATE_CREATE_INFO;
    multisample.rasterizationSamples = static_cast<VkSampleCountFlagBits>(options.samples);
    // One mask word covers up to 32 samples, so a single value is enough here.
    multisample.pSampleMask = &options.sample_mask;
    VkPipelineDepthStencilStateCreateInfo depth{};
    depth.sType = VK_STRUCTURE_TYPE_PIPELINE_DEPTH_STENCIL_STATE_CREATE_INFO;
    // Vulkan writes depth only while the depth test is enabled. The test therefore stays on with a
    // comparison that always passes, and the depth target records what the last fragment gave.
    depth.depthTestEnable = VK_TRUE;
    depth.depthWriteEnable = VK_TRUE;
    depth.depthCompareOp = VK_COMPARE_OP_ALWAYS;
    // An EDRAM draw's shader writes no host target.
    const bool edram = options.edram != nullptr;
    depth.depthWriteEnable = edram ? VK_FALSE : VK_TRUE;
    std::array<VkPipelineColorBlendAttachmentState, kColorTargets> blend{};
    for (auto& attachment : blend) {
        // A zero mask leaves the colour targets at their cleared value; the results of such a draw
        // come back through ReadEdram.
        attachment.colorWriteMask = edram ? 0
                                          : VK_COLOR_COMPONENT_R_BIT | VK_COLOR_COMPONENT_G_BIT |
                                                VK_COLOR_COMPONENT_B_BIT | VK_COLOR_COMPONENT_A_BIT;
    }
    VkPipelineColorBlendStateCreateInfo blend_state{};
    blend_state.sType = VK_STRUCTURE_TYPE_PIPELINE_COLOR_BLEND_STATE_CREATE_INFO;
    blend_state.attachmentCount = kColorTargets;
    blend_state.pAttachments = blend.data();
    VkGraphicsPipelineCreateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_CREATE_INFO;
    info.stageCount = 2;
    info.pStages = stages;
    info.pVertexInputState = &vertex_input;
    info.pInputAssemblyState = &assembly;
    info.pViewportState = &viewport_state;
    info.pRasterizationState = &raster;
    info.pMultisampleState = &multisample;
    info.pDepthStencilState = &depth;
    info.pColorBlendState = &blend_state;
    info.layout = layout;
    info.renderPass = objects.render_pass;
    // No pipeline cache is used. On failure the handle stays null and the destructor copes with
    // that.
    return vkCreateGraphicsPipelines(objects.device, VK_NULL_HANDLE, 1, &info, nullptr, &objects.pipeline) ==
           VK_SUCCESS;
}

bool Draw(XenosVulkanDevice& xenos, const std::vector<std::uint32_t>& vertex_spirv,
          const std::vector<std::uint32_t>& pixel_spirv, const rex::graphics::SharedMemoryForm& form,
          const GuestState& state, const rex::graphics::UcodeAnalysis& analysis, const DrawOptions& options,
          PixelRun& run, std::string& error) {
    const VkDevice device = xenos.device();
    const VkPhysicalDevice physical = xenos.physical();
    // The counter runs on over the device's life, so only its growth during this draw counts as a
    // failure of this draw.
    const int errors_before = xenos.counter().errors();
    const std::uint32_t size = options.size;
    // Declared first and so destroyed last, after the pipeline that was made with its layout.
    GuestBindings bindings(xenos, VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_FRAGMENT_BIT);
    // The EDRAM is handed over before Create. A null pointer marks a draw without it, which is
    // also how MakePipeline tells the two apart.
    bindings.SetEdram(options.edram);
    if (!bindings.Create(form, state, analysis, 1, error, options.textures)) {
        return false;
    }

    // Colour targets, depth, and the colours' resolves when multisampled.
    const bool resolved = options.samples > 1;
    const std::uint32_t attachment_count = resolved ? 2 * kColorTargets + 1 : kColorTargets + 1;
    // Declared before the DrawObjects, so the framebuffer is destroyed before the image views it
    // refers to. A fixed array also avoids copying a Target, whose destructor would then free the
    // same handles twice.
    std::array<Target, 2 * kColorTargets + 1> targets;
    for (std::uint32_t i = 0; i < attachment_count; ++i) {
        const bool color = i != kColorTargets;
        if (!targets[i].Create(
                device, physical, color ? ColorFormat(options) : kDepthFormat, size,
                color ? VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT : VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT,
                color ? VK_IMAGE_ASPECT_COLOR_BIT : VK_IMAGE_ASPECT_DEPTH_BIT,
                i <= kColorTargets ? options.samples : 1)) {
            error = "a render target could not be made";
            return false;
        }
    }
    DrawObjects objects{device};
    objects.modules[0] = MakeShaderModule(device, vertex_spirv, error);
    objects.modules[1] = MakeShaderModule(device, pixel_spirv, error);
    if (objects.modules[0] == VK_NULL_HANDLE || objects.modules[1] == VK_NULL_HANDLE ||
        !MakeRenderPass(objects, options)) {
        // Puts the context in front of any text the module creation left. If only the render pass
        // failed, nothing follows the colon.
        error = "the companion or the translated shader, or the render pass, could not be made: " + error;
        return false;
    }
    std::array<VkImageView, 2 * kColorTargets + 1> views{};
    for (std::uint32_t i = 0; i < attachment_count; ++i) {
        views[i] = targets[i].view;
    }
    VkFramebufferCreateInfo framebuffer_info{};
    framebuffer_info.sType = VK_STRUCTURE_TYPE_FRAMEBUFFER_CREATE_INFO;
    framebuffer_info.renderPass = objects.render_pass;
    // Must equal the attachment count of the render pass: 5 without multisampling and 9 with it.
    framebuffer_info.attachmentCount = attachment_count;
    framebuffer_info.pAttachments = views.data();
    framebuffer_info.width = size;
    framebuffer_info.height = size;
    framebuffer_info.layers = 1;
    if (vkCreateFramebuffer(device, &framebuffer_info, nullptr, &objects.framebuffer) != VK_SUCCESS ||
        !MakePipeline(objects, bindings.layout(), size, options)) {
        error = "the framebuffer or the pipeline could not be made";
        return false;
    }

    std::vector<std::unique_ptr<HostBuffer>> readback;
    for (std::uint32_t i = 0; i <= kColorTargets; ++i) {
        // Sixteen bytes a pixel fit the largest texel, four 32-bit floats. The 8-bit colours and
        // the depth take 4 bytes and fill only the front of the buffer.
        readback.push_back(std::make_unique<HostBuffer>(device, physical, VkDeviceSize{size} * size * 16,
                                                        VK_BUFFER_USAGE_TRANSFER_DST_BIT, error));
    }
    const std::vector<std::uint32_t>& indices = options.strip_indices;
    // Vulkan does not allow a buffer of size zero, so a draw without indices still gets four
    // bytes, which are not used.
    HostBuffer index_buffer(device, physical, std::max<VkDeviceSize>(4, indices.size() * 4),
                            VK_BUFFER_USAGE_INDEX_BUFFER_BIT, error);
    // The buffers report failure only through the string, so this one check covers the readback
    // buffers and the index buffer. Text left from an earlier call would stop the draw here as
    // well.
    if (!error.empty()) {
        return false;
    }
    index_buffer.Write(indices.data(), indices.size() * 4);
    const bool drawn = SubmitAndWait(
        device,
        [&](VkCommandBuffer commands) {
            // Value initialization clears the colours to zero, and depth is set to 0 explicitly.
            // Pixels the draw misses therefore read back as zeros.
            std::array<VkClearValue, 2 * kColorTargets + 1> clears{};
            clears[kColorTargets].depthStencil = {0.0f, 0};
            VkRenderPassBeginInfo begin{};
            begin.sType = VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO;
            begin.renderPass = objects.render_pass;
            begin.framebuffer = objects.framebuffer;
            begin.renderArea = {{0, 0}, {size, size}};
            begin.clearValueCount = attachment_count;
            begin.pClearValues = clears.data();
            vkCmdBeginRenderPass(commands, &begin, VK_SUBPASS_CONTENTS_INLINE);
            vkCmdBindPipeline(commands, VK_PIPELINE_BIND_POINT_GRAPHICS, objects.pipeline);
            bindings.Bind(commands, VK_PIPELINE_BIND_POINT_GRAPHICS);
            if (indices.empty()) {
                // Three vertices make the single triangle. The first vertex shifts the index the
                // shader sees, with no buffer involved.
                vkCmdDraw(commands, 3, 1, options.first_vertex, 0);
            } else {
                vkCmdBindIndexBuffer(commands, index_buffer.buffer(), 0, VK_INDEX_TYPE_UINT32);
                vkCmdDrawIndexed(commands, static_cast<std::uint32_t>(indices.size()), 1, 0, 0, 0);
            }
            vkCmdEndRenderPass(commands);
            for (std::uint32_t i = 0; i <= kColorTargets; ++i) {
                if (resolved && i == kColorTargets) {
                    continue;  // a multisampled depth has no copy to a buffer
                }
                // Row length and image height stay 0, which Vulkan takes as tightly packed. The
                // reading loops below rely on rows without padding.
                VkBufferImageCopy copy{};
                copy.imageSubresource = {i < kColorTargets ? VkImageAspectFlags{VK_IMAGE_ASPECT_COLOR_BIT}
                                                           : VkImageAspectFlags{VK_IMAGE_ASPECT_DEPTH_BIT},
                                         0, 0, 1};
                copy.imageExtent = {size, size, 1};
                // With multisampling the resolve at index 5 + i is read in place of colour i,
                // because a copy to a buffer needs a single-sampled source.
                const VkImage source =
                    resolved && i < kColorTargets ? targets[kColorTargets + 1 + i].image : targets[i].image;
                vkCmdCopyImageToBuffer(commands, source, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, readback[i]->buffer(), 1,
                                       &copy);
            }
            // The targets' copies and the shaders' guest-memory stores, both for the host.
            VkMemoryBarrier barrier{};
            barrier.sType = VK_STRUCTURE_TYPE_MEMORY_BARRIER;
            // Waiting for the submission alone does not make device writes visible to the host;
            // this barrier does, and it must follow the last copy.
            barrier.srcAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT | VK_ACCESS_SHADER_WRITE_BIT;
            barrier.dstAccessMask = VK_ACCESS_HOST_READ_BIT;
            vkCmdPipelineBarrier(commands, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, VK_PIPELINE_STAGE_HOST_BIT, 0, 1,
                                 &barrier, 0, nullptr, 0, nullptr);
        },
        error);
    if (!drawn) {
        return false;
    }
    run.size = size;
    const std::size_t pixels = std::size_t{size} * size;
    for (std::uint32_t i = 0; i < kColorTargets; ++i) {
        if (options.rgba8) {
            const auto* bytes = static_cast<const std::uint8_t*>(readback[i]->data());
            run.colors[i].resize(pixels);
            for (std::size_t p = 0; p < pixels * 4; ++p) {
                // Byte p belongs to pixel p / 4 and channel p % 4, so byte 6 is the blue of pixel
                // 1. Dividing by 255 gives floats, and callers see one type for both formats.
                run.colors[i][p / 4][p % 4] = static_cast<float>(bytes[p]) / 255.0f;
            }
            continue;
        }
        const auto* texels = static_cast<const std::array<float, 4>*>(readback[i]->data());
        run.colors[i].assign(texels, texels + pixels);
    }
    const auto* depth = static_cast<const float*>(readback[kColorTargets]->data());
    // Empty with multisampling, since nothing was copied into this buffer then. Callers have to
    // check the size before they index it.
    run.depth.assign(depth, depth + (resolved ? 0 : pixels));
    bindings.ReadBack(0, run.memory);
    bindings.ReadEdram(run.edram);
    // Checked last, so messages from building, recording and running are all caught. The run is
    // already filled at this point, but the draw still counts as failed.
    if (xenos.counter().errors() != errors_before) {
        error = "the validation layer reported:\n" + xenos.Messages();
        return false;
    }
    return true;
}

}  // namespace

// The translated code is the vertex stage here. The companion named in the options supplies the
// fragment stage, so it decides what the colour targets show.
bool DrawVertexShader(XenosVulkanDevice& device, const std::vector<std::uint32_t>& vertex_spirv,
                      const rex::graphics::SharedMemoryForm& form, const GuestState& state,
                      const rex::graphics::UcodeAnalysis& analysis, const DrawOptions& options, PixelRun& run,
                      std::string& error) {
    return Draw(device, vertex_spirv, ReadSpirv(std::string(XENOS_SHADER_DIR) + "/" + options.companion + ".spv"), form,
                state, analysis, options, run, error);
}

bool DrawPixelShader(XenosVulkanDevice& device, const std::vector<std::uint32_t>& pixel_spirv,
                     const rex::graphics::SharedMemoryForm& form, const GuestState& state,
                     const rex::graphics::UcodeAnalysis& analysis, const DrawOptions& options, PixelRun& run,
                     std::string& error) {
    // Works on a copy because the caller's options are const and the set number has to change.
    DrawOptions pixel_options = options;
    pixel_options.textures.set = 3;  // the pixel stage's texture set
    return Draw(device, ReadSpirv(std::string(XENOS_SHADER_DIR) + "/full_screen.vert.spv"), pixel_spirv, form, state,
                analysis, pixel_options, run, error);
}

TranslatedDraw TranslateAndDraw(XenosVulkanDevice& device, rex::graphics::ShaderType type,
                                const std::vector<std::uint32_t>& microcode, std::uint64_t modification,
                                const GuestState& state,
                                const rex::graphics::SpirvShaderTranslator::HostFeatures& features,
                                const rex::graphics::SpirvShaderTranslator::Parameters& parameters,
                                const DrawOptions& options) {
    // The shader object must outlive the draw, which still reads its analysis after the
    // translation is done.
    const auto shader = AnalyzedShader(type, microcode);
    rex::graphics::SpirvShaderTranslator translator(features, parameters);
    const Translated translated = Translate(translator, *shader, modification);
    TranslatedDraw draw;
    // Keeps the full translation, before any stripping and even when it is invalid, so a failing
    // test can still look at the words.
    draw.words = translated.words;
    draw.error = translated.valid ? ValidateSpirv(translated.words) : "the translation is not valid";
    // With the interlock path on, the draw uses a version run through StripInterlock. The result
    // is then not the code that was validated above, which is why it gets a validation of its own.
    const std::vector<std::uint32_t> drawn =
        parameters.edram_interlock_path != 0 ? StripInterlock(translated.words) : translated.words;
    if (draw.error.empty() && parameters.edram_interlock_path != 0) {
        draw.error = ValidateSpirv(drawn);
    }
    if (draw.error.empty()) {
        // Both wrappers share one signature, so a single call serves either stage. Every type
        // other than a pixel shader is drawn as a vertex shader.
        auto* draw_shader = type == rex::graphics::ShaderType::kPixel ? DrawPixelShader : DrawVertexShader;
        // Reached only with an empty error string, as Draw requires. The form is read from the
        // translator after Translate has run.
        draw.ok = draw_shader(device, drawn, translator.declared_shared_memory_form(), state, shader->analysis(),
                              options, draw.run, draw.error);
    }
    return draw;
}

}  // namespace xenos_test
