/*
 * Makes the textures and samplers a shader asks for and puts them in one descriptor set. Create
 * walks the shader's binding words: for a texture word it finds or makes an image through
 * MakeImage and picks one of its two views, and for a sampler word it combines the word with the
 * fetch constants. MakeImage generates texels on the CPU and uploads them with a HostBuffer and
 * SubmitAndWait, so the images are ready to sample when Create returns. The layout and the set
 * come last, built from the lists gathered on the way.
 */
#include "tests/xenos/support/harness_textures.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <map>

#include "rex/graphics/texture_fetch.h"
#include "tests/xenos/support/harness_bindings.h"

namespace xenos_test {

namespace {

using Kind = TestTexture::Kind;

// Dimensions 0 and 1 both become a 2D array, so a one-dimensional and a two-dimensional use share
// an image.
Kind KindOfDimension(std::uint32_t dimension) {
    return dimension == 2 ? Kind::k3D : dimension == 3 ? Kind::kCube : Kind::k2DArray;
}

// Halves per level and stops at 1: a size of 5 gives 5, 2, 1, 1 for levels 0 to 3.
std::uint32_t LevelSize(std::uint32_t size, std::uint32_t level) { return std::max(size >> level, 1u); }

// Values other than 1 fall back to nearest.
VkFilter FilterOf(std::uint32_t filter) { return filter == 1 ? VK_FILTER_LINEAR : VK_FILTER_NEAREST; }

}  // namespace

// Views go before their image, and the image before its memory. The GPU must have finished with
// the set by then. It also cleans up after a Create that failed partway, as null handles are
// ignored.
HarnessTextures::~HarnessTextures() {
    const VkDevice device = device_.device();
    vkDestroyDescriptorPool(device, pool_, nullptr);
    vkDestroyDescriptorSetLayout(device, layout_, nullptr);
    for (VkSampler sampler : samplers_) {
        vkDestroySampler(device, sampler, nullptr);
    }
    for (const Image& image : images_) {
        for (VkImageView view : image.views) {
            vkDestroyImageView(device, view, nullptr);
        }
        vkDestroyImage(device, image.image, nullptr);
        vkFreeMemory(device, image.memory, nullptr);
    }
}

// Creates the image, fills each level through a staging buffer and makes the two views. On failure
// it returns at once without cleaning up; the handles made so far sit in image, which Create has
// already placed in images_, so the destructor releases them.
bool HarnessTextures::MakeImage(const TestTexture& texture, Image& image, std::string& error) {
    const VkDevice device = device_.device();
    const bool bytes = texture.bytes.has_value();
    const bool volume = texture.kind == Kind::k3D;
    // What layers means depends on the kind: array layers for a 2D array, depth for a volume, and
    // nothing for a cube, which has 6 faces.
    const std::uint32_t layers = volume ? 1 : texture.kind == Kind::kCube ? 6 : texture.layers;
    VkImageCreateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO;
    // Byte textures are viewed in two formats, which Vulkan allows only on an image made with the
    // mutable flag. Cube views need the cube flag in the same way.
    info.flags = (bytes ? VK_IMAGE_CREATE_MUTABLE_FORMAT_BIT : 0) |
                 (texture.kind == Kind::kCube ? VK_IMAGE_CREATE_CUBE_COMPATIBLE_BIT : 0);
    info.imageType = volume ? VK_IMAGE_TYPE_3D : VK_IMAGE_TYPE_2D;
    info.format = bytes ? VK_FORMAT_R8G8B8A8_UNORM : VK_FORMAT_R32G32B32A32_SFLOAT;
    info.extent = {texture.width, texture.kind == Kind::kCube ? texture.width : texture.height,
                   volume ? texture.layers : 1};
    info.mipLevels = texture.levels;
    info.arrayLayers = layers;
    info.samples = VK_SAMPLE_COUNT_1_BIT;
    info.tiling = VK_IMAGE_TILING_OPTIMAL;
    info.usage = VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT;
    info.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
    if (vkCreateImage(device, &info, nullptr, &image.image) != VK_SUCCESS) {
        error = "vkCreateImage failed";
        return false;
    }
    VkMemoryRequirements requirements;
    vkGetImageMemoryRequirements(device, image.image, &requirements);
    VkMemoryAllocateInfo allocate{};
    allocate.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO;
    allocate.allocationSize = requirements.size;
    // Takes the lowest memory type the image allows, so bits 0b1100 give type 2. It needn't be
    // host-visible, because the texels arrive by a GPU copy.
    allocate.memoryTypeIndex = static_cast<std::uint32_t>(std::countr_zero(requirements.memoryTypeBits));
    if (vkAllocateMemory(device, &allocate, nullptr, &image.memory) != VK_SUCCESS ||
        vkBindImageMemory(device, image.image, image.memory, 0) != VK_SUCCESS) {
        error = "no memory for a texture";
        return false;
    }

    // Every level, layer (or slice) outermost, then rows.
    const std::uint32_t texel_bytes = bytes ? 4 : 16;
    std::vector<std::uint8_t> data;
    std::vector<VkBufferImageCopy> regions;
    // Levels are packed back to back with no row padding, matching the zero row length and image
    // height in each region. A 4x2 float texture with one layer uses 128 bytes for level 0, so
    // level 1 starts at offset 128 with size 2x1. Depth shrinks per level for a volume, while the
    // layer count stays fixed.
    for (std::uint32_t level = 0; level < texture.levels; ++level) {
        const std::uint32_t w = LevelSize(info.extent.width, level);
        const std::uint32_t h = LevelSize(info.extent.height, level);
        const std::uint32_t d = volume ? LevelSize(info.extent.depth, level) : layers;
        VkBufferImageCopy region{};
        region.bufferOffset = data.size();
        region.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, level, 0, volume ? 1 : layers};
        region.imageExtent = {w, h, volume ? d : 1};
        regions.push_back(region);
        for (std::uint32_t z = 0; z < d; ++z) {
            for (std::uint32_t y = 0; y < h; ++y) {
                for (std::uint32_t x = 0; x < w; ++x) {
                    const std::size_t at = data.size();
                    data.resize(at + texel_bytes);
                    if (bytes) {
                        std::memcpy(data.data() + at, texture.bytes->data(), 4);
                    } else {
                        const std::array<float, 4> texel =
                            texture.floats ? *texture.floats : TestTexture::TexelAt(x, y, z, level);
                        std::memcpy(data.data() + at, texel.data(), 16);
                    }
                }
            }
        }
    }
    // The buffer must outlive the copy, and it does, because SubmitAndWait returns true only after
    // the fence has signalled.
    HostBuffer staging(device, device_.physical(), data.size(), VK_BUFFER_USAGE_TRANSFER_SRC_BIT, error);
    if (!error.empty()) {
        return false;
    }
    staging.Write(data.data(), data.size());
    const VkImageSubresourceRange range{VK_IMAGE_ASPECT_COLOR_BIT, 0, texture.levels, 0, layers};
    auto barrier = [&](VkCommandBuffer commands, VkImageLayout from, VkImageLayout to, VkAccessFlags source,
                       VkAccessFlags destination) {
        VkImageMemoryBarrier b{};
        b.sType = VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER;
        b.srcAccessMask = source;
        b.dstAccessMask = destination;
        b.oldLayout = from;
        b.newLayout = to;
        b.srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
        b.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
        b.image = image.image;
        b.subresourceRange = range;
        vkCmdPipelineBarrier(commands, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, 0, 0,
                             nullptr, 0, nullptr, 1, &b);
    };
    if (!SubmitAndWait(
            device,
            [&](VkCommandBuffer commands) {
                // An old layout of UNDEFINED lets the driver discard what was there, which is fine
                // because the copy writes every level and layer.
                barrier(commands, VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 0,
                        VK_ACCESS_TRANSFER_WRITE_BIT);
                vkCmdCopyBufferToImage(commands, staging.buffer(), image.image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
                                       static_cast<std::uint32_t>(regions.size()), regions.data());
                barrier(commands, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL,
                        VK_ACCESS_TRANSFER_WRITE_BIT, VK_ACCESS_SHADER_READ_BIT);
            },
            error)) {
        return false;
    }

    // For byte textures view 0 reads unsigned and view 1 signed: a byte of 0xFF gives 1.0 in the
    // first and about -0.008 in the second. For float textures the two views are alike.
    for (std::uint32_t s = 0; s < 2; ++s) {
        VkImageViewCreateInfo view{};
        view.sType = VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO;
        view.image = image.image;
        view.viewType = volume                        ? VK_IMAGE_VIEW_TYPE_3D
                        : texture.kind == Kind::kCube ? VK_IMAGE_VIEW_TYPE_CUBE
                                                      : VK_IMAGE_VIEW_TYPE_2D_ARRAY;
        view.format = !bytes ? info.format : s == 0 ? VK_FORMAT_R8G8B8A8_UNORM : VK_FORMAT_R8G8B8A8_SNORM;
        view.subresourceRange = range;
        if (vkCreateImageView(device, &view, nullptr, &image.views[s]) != VK_SUCCESS) {
            error = "vkCreateImageView failed";
            return false;
        }
    }
    return true;
}

bool HarnessTextures::Create(const GuestState& state, const ShaderTextureBindings& bindings, VkShaderStageFlags stages,
                             std::string& error) {
    namespace field = rex::graphics::texture_fetch_field;
    const VkDevice device = device_.device();
    // One image per fetch constant and kind, its two views serving the two signs.
    std::map<std::pair<std::uint32_t, Kind>, std::size_t> image_of;
    std::vector<VkDescriptorImageInfo> image_infos;
    // Bits 0 to 4 hold the fetch constant, bits 5 and 6 the dimension and bit 7 the view. The word
    // 0xE3 means fetch constant 3, dimension 3 (a cube) and view 1.
    for (std::uint32_t word : bindings.textures) {
        const std::uint32_t fetch_constant = word & 31;
        const Kind kind = KindOfDimension((word >> 5) & 3);
        // The map stores the index the new image is about to get, so emplace must run before
        // images_ grows. A repeated pair finds the first entry and makes no second image.
        auto [it, added] = image_of.emplace(std::make_pair(fetch_constant, kind), images_.size());
        if (added) {
            TestTexture texture;  // the stand-in: one texel, one level
            texture.fetch_constant = fetch_constant;
            texture.kind = kind;
            for (const TestTexture& t : state.textures) {
                if (t.fetch_constant == fetch_constant && t.kind == kind) {
                    texture = t;
                }
            }
            images_.emplace_back();
            if (!MakeImage(texture, images_.back(), error)) {
                return false;
            }
        }
        image_infos.push_back(
            {VK_NULL_HANDLE, images_[it->second].views[(word >> 7) & 1], VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL});
    }
    std::vector<VkDescriptorImageInfo> sampler_infos;
    for (std::uint32_t word : bindings.samplers) {
        // A filter of 3 takes the fetch constant's own.
        rex::graphics::TextureFetchConstant constant;
        // A fetch constant takes 6 words: number 3 starts at word 18, and number 31 ends at word
        // 192, the length GuestBindings uploads.
        std::copy_n(state.fetch_constants.begin() + 6 * (word & 31), 6, constant.words.begin());
        // Each filter is a two-bit field: magnification at bit 5, minification at 7, mip at 9. The
        // word 0x220 gives 1, 0 and 1, so linear, nearest and linear mips, for fetch constant 0.
        auto filter = [&](std::uint32_t shift, const rex::graphics::TextureFetchField& own) {
            const std::uint32_t value = (word >> shift) & 3;
            return value == 3 ? constant.Get(own) : value;
        };
        const std::uint32_t mip = filter(9, field::kMipFilter);
        VkSamplerCreateInfo info{};
        info.sType = VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO;
        info.magFilter = FilterOf(filter(5, field::kMagFilter));
        info.minFilter = FilterOf(filter(7, field::kMinFilter));
        info.mipmapMode = mip == 1 ? VK_SAMPLER_MIPMAP_MODE_LINEAR : VK_SAMPLER_MIPMAP_MODE_NEAREST;
        info.addressModeU = info.addressModeV = info.addressModeW = VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
        info.maxLod = mip == 2 ? 0.0f : VK_LOD_CLAMP_NONE;  // basemap: the base level only
        samplers_.emplace_back();
        if (vkCreateSampler(device, &info, nullptr, &samplers_.back()) != VK_SUCCESS) {
            error = "vkCreateSampler failed";
            return false;
        }
        sampler_infos.push_back({samplers_.back(), VK_NULL_HANDLE, VK_IMAGE_LAYOUT_UNDEFINED});
    }

    // Textures at their list index, samplers after them.
    std::vector<VkDescriptorSetLayoutBinding> layout_bindings;
    const auto texture_count = static_cast<std::uint32_t>(image_infos.size());
    // With two textures and one sampler, bindings 0 and 1 are the textures and 2 is the sampler.
    // The shader must number its bindings the same way.
    for (std::uint32_t i = 0; i < texture_count + sampler_infos.size(); ++i) {
        VkDescriptorSetLayoutBinding binding{};
        binding.binding = i;
        binding.descriptorType = i < texture_count ? VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE : VK_DESCRIPTOR_TYPE_SAMPLER;
        binding.descriptorCount = 1;
        binding.stageFlags = stages;
        layout_bindings.push_back(binding);
    }
    VkDescriptorSetLayoutCreateInfo layout_info{};
    layout_info.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO;
    layout_info.bindingCount = static_cast<std::uint32_t>(layout_bindings.size());
    layout_info.pBindings = layout_bindings.data();
    if (vkCreateDescriptorSetLayout(device, &layout_info, nullptr, &layout_) != VK_SUCCESS) {
        error = "vkCreateDescriptorSetLayout failed";
        return false;
    }
    std::vector<VkDescriptorPoolSize> sizes;
    // Vulkan requires a pool size to count at least one descriptor, so a kind with no entries is
    // left out.
    if (texture_count != 0) {
        sizes.push_back({VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE, texture_count});
    }
    if (!sampler_infos.empty()) {
        sizes.push_back({VK_DESCRIPTOR_TYPE_SAMPLER, static_cast<std::uint32_t>(sampler_infos.size())});
    }
    VkDescriptorPoolCreateInfo pool_info{};
    pool_info.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO;
    pool_info.maxSets = 1;
    pool_info.poolSizeCount = static_cast<std::uint32_t>(sizes.size());
    pool_info.pPoolSizes = sizes.data();
    VkDescriptorSetAllocateInfo allocate{};
    allocate.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO;
    allocate.descriptorSetCount = 1;
    allocate.pSetLayouts = &layout_;
    // The comma expression hands the new pool to allocate before the set is taken from it.
    if (vkCreateDescriptorPool(device, &pool_info, nullptr, &pool_) != VK_SUCCESS ||
        (allocate.descriptorPool = pool_, vkAllocateDescriptorSets(device, &allocate, &set_)) != VK_SUCCESS) {
        error = "the texture set could not be allocated";
        return false;
    }
    std::vector<VkWriteDescriptorSet> writes;
    for (std::uint32_t i = 0; i < layout_bindings.size(); ++i) {
        VkWriteDescriptorSet write{};
        write.sType = VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET;
        write.dstSet = set_;
        write.dstBinding = i;
        write.descriptorCount = 1;
        write.descriptorType = layout_bindings[i].descriptorType;
        // Sampler bindings start at texture_count, so it is subtracted to get the list index. Both
        // info lists are complete by now, which keeps these pointers valid until the update.
        write.pImageInfo = i < texture_count ? &image_infos[i] : &sampler_infos[i - texture_count];
        writes.push_back(write);
    }
    vkUpdateDescriptorSets(device, static_cast<std::uint32_t>(writes.size()), writes.data(), 0, nullptr);
    return true;
}

}  // namespace xenos_test
