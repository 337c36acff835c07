/*
 * Creates GPU images and the views through which they are bound, and retires both once the GPU no
 * longer needs them. CreateTexture checks a description against the format tables and device
 * limits first; Texture::Initialize then makes the image, binds memory, builds a default view per
 * bind flag and records the upload of initial data. Wrap instead adopts an image made elsewhere
 * and gives it only a render-target view. Both kinds of view go through TextureView::Initialize,
 * which fills in defaults before it validates. Default views are deleted by their texture, while
 * those from CreateView are handed to the caller. Failures return null or false, and destructors
 * clean up what was already made.
 */
#include "texture.h"

#include <algorithm>
#include <cstring>

#include "format_info.h"
#include "messages.h"
#include "render_pass_cache.h"
#include "staging_buffer.h"
#include "vk_formats.h"

namespace gfx {
namespace {

// The transfer uses are added whatever the bind flags, so initial uploads and copies work on any
// texture. SHADER_RESOURCE with RENDER_TARGET thus gives transfer source, transfer destination,
// sampled and colour attachment. CreateTexture queries limits with this same result, so the check
// and the creation agree.
VkImageUsageFlags UsageOf(BIND_FLAGS bind) {
    VkImageUsageFlags usage = VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT;
    if (bind & BIND_SHADER_RESOURCE) usage |= VK_IMAGE_USAGE_SAMPLED_BIT;
    if (bind & BIND_RENDER_TARGET) usage |= VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT;
    if (bind & BIND_DEPTH_STENCIL) usage |= VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT;
    if (bind & BIND_UNORDERED_ACCESS) usage |= VK_IMAGE_USAGE_STORAGE_BIT;
    return usage;
}

// D32_FLOAT is the one depth format treated as having no stencil; the others get both bits. Upload
// regions, barriers and view aspects derive from this.
VkImageAspectFlags AspectOfFormat(TEXTURE_FORMAT format) {
    if (format == TEX_FORMAT_D32_FLOAT) return VK_IMAGE_ASPECT_DEPTH_BIT;
    if (IsDepthFormat(format)) return VK_IMAGE_ASPECT_DEPTH_BIT | VK_IMAGE_ASPECT_STENCIL_BIT;
    return VK_IMAGE_ASPECT_COLOR_BIT;
}

}  // namespace

// The checks form one chain in which the first failure supplies the message. The device query
// comes last, so it sees only descriptions that passed the cheaper checks. Null is returned for a
// refusal as well as for a later Vulkan failure.
Ref<Texture> RenderDevice::CreateTexture(const TextureDesc& desc, const TextureData* data) {
    if (TakeInjectedFailure(ObjectKind::Texture, desc.Name)) return nullptr;
    const TextureFormatInfoExt& format_info = GetTextureFormatInfoExt(desc.Format);
    const VkFormat format = ToVkFormat(desc.Format);
    std::string refusal;
    // The bits asked for that the format lacks: a request for SHADER_RESOURCE and UNORDERED_ACCESS
    // on a format that allows only the first leaves UNORDERED_ACCESS.
    const BIND_FLAGS missing_bind = static_cast<BIND_FLAGS>(desc.BindFlags & ~format_info.BindFlags);
    if (format == VK_FORMAT_UNDEFINED || !format_info.Supported) {
        refusal = "the device does not support its format";
    } else if (desc.Width == 0 || desc.Height == 0 || desc.ArraySizeOrDepth == 0 || desc.MipLevels == 0) {
        refusal = "a size, slice or mip count is 0";
    } else if (missing_bind != BIND_NONE) {
        refusal = fmt::format("the format does not allow the bind flags 0x{:x}", static_cast<unsigned>(missing_bind));
    } else if (!(format_info.SampleCounts & desc.SampleCount) || VkSampleCountOf(desc.SampleCount) == 0) {
        refusal = fmt::format("the format has no {}-sample form", desc.SampleCount);
    } else if (desc.Usage == USAGE_IMMUTABLE && (!data || data->NumSubresources == 0)) {
        // Its contents are supposed to come from creation, so empty data are refused as well as a
        // null pointer.
        refusal = "an immutable texture needs initial data";
    } else if (desc.Usage == USAGE_DYNAMIC) {
        refusal = "textures cannot be dynamic";
    } else if (desc.Type == RESOURCE_DIM_TEX_CUBE && (desc.ArraySizeOrDepth % 6 != 0 || desc.Width != desc.Height)) {
        // The slice count includes the faces: 10 slices leave a remainder of 4 and are refused.
        refusal = "a cube needs square faces and six slices per cube";
    } else if (desc.SampleCount > 1 && (desc.MipLevels > 1 || desc.Type == RESOURCE_DIM_TEX_3D)) {
        refusal = "a multisampled texture has one mip and is not 3D";
    } else if (data && data->NumSubresources != 0 && data->NumSubresources != desc.MipLevels * desc.ArraySize()) {
        // Subresources are counted as mips times slices: 3 mips and 4 slices need exactly 12
        // entries. A count of 0 is treated as no data at all.
        refusal = "its initial data do not cover every subresource";
    } else if (desc.Type != RESOURCE_DIM_TEX_2D && desc.Type != RESOURCE_DIM_TEX_2D_ARRAY &&
               desc.Type != RESOURCE_DIM_TEX_3D && desc.Type != RESOURCE_DIM_TEX_CUBE) {
        refusal = "its type is not a texture type";
    } else {
        // Vulkan has no cube image type; a cube is a 2D image with the cube-compatible flag.
        const VkImageType type = desc.Type == RESOURCE_DIM_TEX_3D ? VK_IMAGE_TYPE_3D : VK_IMAGE_TYPE_2D;
        VkImageCreateFlags flags = desc.Type == RESOURCE_DIM_TEX_CUBE ? VK_IMAGE_CREATE_CUBE_COMPATIBLE_BIT : 0;
        // These flags must match those Initialize passes to vkCreateImage, because the limits
        // returned hold only for the queried combination of format, type, usage and flags.
        if (GetTextureFormatAttribs(desc.Format).IsTypeless) flags |= VK_IMAGE_CREATE_MUTABLE_FORMAT_BIT;
        VkImageFormatProperties limits{};
        if (vkGetPhysicalDeviceImageFormatProperties(physical_, format, type, VK_IMAGE_TILING_OPTIMAL,
                                                     UsageOf(desc.BindFlags), flags, &limits) != VK_SUCCESS) {
            refusal = "the device does not support the format for this use";
        } else if (desc.Width > limits.maxExtent.width || desc.Height > limits.maxExtent.height ||
                   desc.Depth() > limits.maxExtent.depth || desc.ArraySize() > limits.maxArrayLayers ||
                   desc.MipLevels > limits.maxMipLevels) {
            refusal = fmt::format("{}x{}x{}, {} slices, {} mips exceed the device's limits", desc.Width, desc.Height,
                                  desc.Depth(), desc.ArraySize(), desc.MipLevels);
        } else if (!(limits.sampleCounts & desc.SampleCount)) {
            // The earlier sample check used the format's general table; this one is narrower, as
            // the supported counts can depend on usage and flags.
            refusal = fmt::format("the format has no {}-sample form for this use", desc.SampleCount);
        }
    }
    if (!refusal.empty()) {
        GFX_ERROR("texture \"{}\" ({}, {}x{}) refused: {}", desc.Name, GetTextureFormatAttribs(desc.Format).Name,
                  desc.Width, desc.Height, refusal);
        return nullptr;
    }
    Ref<Texture> texture(new Texture(*this, desc));
    // On failure the reference is dropped, and the destructor releases an image that had already
    // been created.
    if (!texture->Initialize(data)) return nullptr;
    return texture;
}

Texture::Texture(RenderDevice& device, const TextureDesc& desc)
    : DeviceObject(device, desc.Name),
      aspect_(AspectOfFormat(desc.Format)),
      desc_(desc),
      format_(device.ToVkFormat(desc.Format)) {}

// The order matters: memory must be bound before views are created, and the upload comes last so
// that no copy is recorded for a texture whose views failed. Returning false at any step leaves
// members in a state the destructor can handle.
bool Texture::Initialize(const TextureData* data) {
    RenderDevice& dev = device();
    const bool typeless = GetTextureFormatAttribs(desc_.Format).IsTypeless;
    // The two formats in which a typeless texture may be viewed. TextureView::Initialize accepts
    // these same forms, so the lists must stay in agreement. For other textures the list is filled
    // but not chained.
    const VkFormat forms[2] = {VkFormatOf(TypelessUnormForm(desc_.Format)), VkFormatOf(TypelessSnormForm(desc_.Format))};
    auto list = VkInit<VkImageFormatListCreateInfo>(VK_STRUCTURE_TYPE_IMAGE_FORMAT_LIST_CREATE_INFO);
    list.viewFormatCount = 2;
    list.pViewFormats = forms;

    auto info = VkInit<VkImageCreateInfo>(VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO);
    info.pNext = typeless ? &list : nullptr;
    info.flags = (desc_.Type == RESOURCE_DIM_TEX_CUBE ? VK_IMAGE_CREATE_CUBE_COMPATIBLE_BIT : 0) |
                 (typeless ? VK_IMAGE_CREATE_MUTABLE_FORMAT_BIT : 0);
    info.imageType = desc_.Type == RESOURCE_DIM_TEX_3D ? VK_IMAGE_TYPE_3D : VK_IMAGE_TYPE_2D;
    info.format = format_;
    info.extent = {desc_.Width, desc_.Height, desc_.Depth()};
    info.mipLevels = desc_.MipLevels;
    info.arrayLayers = desc_.ArraySize();
    info.samples = VkSampleCountOf(desc_.SampleCount);
    info.tiling = VK_IMAGE_TILING_OPTIMAL;
    info.usage = UsageOf(desc_.BindFlags);
    info.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
    info.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
    if (dev.vk().vkCreateImage(dev.GetVkDevice(), &info, nullptr, &image_) != VK_SUCCESS) {
        // The destructor tests this handle, so it must be null when nothing was created.
        image_ = VK_NULL_HANDLE;
        GFX_ERROR("texture \"{}\": vkCreateImage failed", desc_.Name);
        return false;
    }
    // Counted as soon as the image exists, because the destructor's release subtracts one for any
    // owned image, even if a later step here fails.
    dev.CountObject(1);
    dev.SetName(VK_OBJECT_TYPE_IMAGE, reinterpret_cast<std::uint64_t>(image_), desc_.Name);
    VkMemoryRequirements requirements{};
    dev.vk().vkGetImageMemoryRequirements(dev.GetVkDevice(), image_, &requirements);
    // Device-local memory is not written directly here, which is why initial data go through a
    // staging buffer.
    allocation_ = dev.memory().Allocate(requirements, VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT,
                                        MemoryCategory::DeviceLocal, false);
    if (!allocation_ ||
        dev.vk().vkBindImageMemory(dev.GetVkDevice(), image_, allocation_.Memory, allocation_.Offset) != VK_SUCCESS) {
        GFX_ERROR("texture \"{}\": no memory for {} bytes", desc_.Name, requirements.size);
        return false;
    }

    struct DefaultView {
        TEXTURE_VIEW_TYPE type;
        BIND_FLAGS bind;
        const char* suffix;
    };
    constexpr DefaultView kDefaults[] = {{TEXTURE_VIEW_SHADER_RESOURCE, BIND_SHADER_RESOURCE, " SRV"},
                                         {TEXTURE_VIEW_RENDER_TARGET, BIND_RENDER_TARGET, " RTV"},
                                         {TEXTURE_VIEW_DEPTH_STENCIL, BIND_DEPTH_STENCIL, " DSV"},
                                         {TEXTURE_VIEW_UNORDERED_ACCESS, BIND_UNORDERED_ACCESS, " UAV"}};
    for (const DefaultView& d : kDefaults) {
        // A view whose bind flag is missing is left null, and GetDefaultView returns that null.
        if (!(desc_.BindFlags & d.bind)) continue;
        TextureViewDesc view;
        view.Name = desc_.Name + d.suffix;
        view.ViewType = d.type;
        // Storage access addresses the faces as array layers, so a cube gets an array view here
        // rather than a cube view.
        if (d.type == TEXTURE_VIEW_UNORDERED_ACCESS && desc_.Type == RESOURCE_DIM_TEX_CUBE) {
            view.TextureDim = RESOURCE_DIM_TEX_2D_ARRAY;
        }
        // An attachment view may cover only one mip, so these views take the most detailed one. A
        // texture with several slices gets an array view over them: a cube's six faces become six
        // layers.
        if ((d.type == TEXTURE_VIEW_RENDER_TARGET || d.type == TEXTURE_VIEW_DEPTH_STENCIL)) {
            view.TextureDim = desc_.ArraySize() > 1 ? RESOURCE_DIM_TEX_2D_ARRAY
                              : desc_.Type == RESOURCE_DIM_TEX_3D ? RESOURCE_DIM_TEX_3D
                                                                  : RESOURCE_DIM_TEX_2D;
            view.NumMipLevels = 1;
        }
        auto* part = new TextureView(*this, view, PartOf{});
        // Stored before Initialize runs, so that the destructor deletes the view even if it fails.
        default_views_[d.type] = part;
        if (!part->Initialize()) return false;
    }

    if (data && data->NumSubresources != 0) {
        const TextureFormatAttribs& attribs = GetTextureFormatAttribs(desc_.Format);
        VkDeviceSize total = 0;
        // If three mips take 64, 16 and 4 bytes, one slice needs 84 bytes and two slices need 168.
        for (std::uint32_t mip = 0; mip < desc_.MipLevels; ++mip) total += GetMipLevelProperties(desc_, mip).MipSize;
        total *= desc_.ArraySize();
        StagingBuffer staging = CreateStagingBuffer(dev, total);
        if (!staging) {
            GFX_ERROR("texture \"{}\": no staging memory for its initial data", desc_.Name);
            return false;
        }
        std::vector<VkBufferImageCopy> regions;
        VkDeviceSize offset = 0;
        // The staging layout follows the order of the source entries: the mips of slice 0, then
        // those of slice 1. With mips of 64, 16 and 4 bytes the offsets are 0, 64, 80, then 84,
        // 148, 164.
        for (std::uint32_t slice = 0; slice < desc_.ArraySize(); ++slice) {
            for (std::uint32_t mip = 0; mip < desc_.MipLevels; ++mip) {
                // With 3 mips, slice 1 and mip 2 give entry 5.
                const TextureSubResData& sub = data->pSubResources[slice * desc_.MipLevels + mip];
                const MipLevelProperties level = GetMipLevelProperties(desc_, mip);
                // A stride of 0 means tightly packed rows, and a depth stride of 0 means tightly
                // packed depth layers. The second default builds on the chosen stride, so row
                // padding is included in it.
                const std::uint64_t stride = sub.Stride ? sub.Stride : level.RowSize;
                const std::uint64_t depth_stride = sub.DepthStride ? sub.DepthStride : stride * level.RowCount;
                for (std::uint32_t z = 0; z < level.Depth; ++z) {
                    for (std::uint32_t row = 0; row < level.RowCount; ++row) {
                        // Copied row by row because the source may have padding that the staging
                        // buffer leaves out. With a row size of 16 and a stride of 20, row 2 is
                        // read from byte 40 and written to byte 32.
                        std::memcpy(staging.Memory.Mapped + offset + (z * level.RowCount + row) * level.RowSize,
                                    static_cast<const std::uint8_t*>(sub.pData) + z * depth_stride + row * stride,
                                    level.RowSize);
                    }
                }
                VkBufferImageCopy region{};
                // The buffer row length and image height stay 0, which tells Vulkan that the data
                // are tightly packed. The rows above are written without padding to match.
                region.bufferOffset = offset;
                // A copy region may name only one of depth and stencil, so the stencil bit is
                // removed and initial data for a depth-stencil texture fill depth alone.
                region.imageSubresource = {full_aspect() & ~VK_IMAGE_ASPECT_STENCIL_BIT, mip, slice, 1};
                region.imageExtent = {level.LogicalWidth, level.LogicalHeight, level.Depth};
                regions.push_back(region);
                offset += level.MipSize;
            }
        }
        (void)attribs;
        VkImage image = image_;
        const VkImageAspectFlags aspect = full_aspect();
        const std::uint32_t mips = desc_.MipLevels;
        const std::uint32_t slices = desc_.ArraySize();
        // The staging buffer must outlive the copy on the GPU, so its release is handed over with
        // the commands instead of being run here.
        dev.RecordInitialUpload(
            [&](VkCommandBuffer commands) {
                auto barrier = VkInit<VkImageMemoryBarrier2>(VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER_2);
                barrier.dstStageMask = VK_PIPELINE_STAGE_2_COPY_BIT;
                barrier.dstAccessMask = VK_ACCESS_2_TRANSFER_WRITE_BIT;
                // An undefined old layout discards the contents, which is fine for a new image,
                // and no source stage is needed because nothing has used it before.
                barrier.oldLayout = VK_IMAGE_LAYOUT_UNDEFINED;
                barrier.newLayout = VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL;
                barrier.srcQueueFamilyIndex = barrier.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
                barrier.image = image;
                // The barrier covers the full aspect, stencil included, although the copy writes
                // only depth: the whole image changes layout together.
                barrier.subresourceRange = {aspect, 0, mips, 0, slices};
                auto dependency = VkInit<VkDependencyInfo>(VK_STRUCTURE_TYPE_DEPENDENCY_INFO);
                dependency.imageMemoryBarrierCount = 1;
                dependency.pImageMemoryBarriers = &barrier;
                dev.vk().vkCmdPipelineBarrier2(commands, &dependency);
                dev.vk().vkCmdCopyBufferToImage(commands, staging.Buffer, image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
                                                static_cast<std::uint32_t>(regions.size()), regions.data());
            },
            StagingRelease(dev, staging));
        // Matches the layout in which the commands leave the image. There is no transition to a
        // shader layout here; the next use has to start from this state.
        state_ = RESOURCE_STATE_COPY_DEST;
    }
    return true;
}

// For images whose lifetime is managed elsewhere, such as swap-chain back buffers. No memory is
// allocated, and on failure the image stays with the caller.
Ref<Texture> Texture::Wrap(RenderDevice& device, const TextureDesc& desc, VkImage image, VkFormat format) {
    Ref<Texture> texture(new Texture(device, desc));
    // The image and format must be set before the view is initialised, since it reads them from
    // the texture. The given format replaces the one the constructor derived from the description.
    texture->image_ = image;
    texture->format_ = format;
    texture->owns_image_ = false;
    TextureViewDesc view;
    view.Name = desc.Name + " RTV";
    view.ViewType = TEXTURE_VIEW_RENDER_TARGET;
    view.TextureDim = RESOURCE_DIM_TEX_2D;
    view.NumMipLevels = 1;
    auto* part = new TextureView(*texture, view, PartOf{});
    texture->default_views_[TEXTURE_VIEW_RENDER_TARGET] = part;
    if (!part->Initialize()) return nullptr;
    return texture;
}

// The views are deleted first, so their handles are queued for destruction ahead of the image they
// refer to. For a wrapped image nothing further happens.
Texture::~Texture() {
    for (TextureView*& view : default_views_) delete view;
    if (image_ && owns_image_) {
        RenderDevice* dev = &device();
        // The release runs after this object is gone, so it captures copies of the handles and not
        // the members. The memory is freed only after the image bound to it is destroyed.
        VkImage image = image_;
        Allocation allocation = allocation_;
        dev->DeferRelease([dev, image, allocation] {
            dev->vk().vkDestroyImage(dev->GetVkDevice(), image, nullptr);
            dev->memory().Free(allocation);
            dev->CountObject(-1);
        });
    }
}

TextureView* Texture::GetDefaultView(TEXTURE_VIEW_TYPE type) const {
    return type < TEXTURE_VIEW_NUM_VIEWS ? default_views_[type] : nullptr;
}

// Makes a view with its own lifetime beside the default ones. Null means an injected failure or a
// refusal by Initialize.
Ref<TextureView> Texture::CreateView(const TextureViewDesc& desc) {
    if (device().TakeInjectedFailure(ObjectKind::View, desc.Name)) return nullptr;
    Ref<TextureView> view(new TextureView(*this, desc));
    if (!view->Initialize()) return nullptr;
    return view;
}

// For default views: owner_ is left unset because the texture owns the view. A reference back to
// it would form a cycle that kept both alive.
TextureView::TextureView(Texture& texture, const TextureViewDesc& desc, PartOf)
    : DeviceObject(static_cast<const DeviceObject&>(texture), desc.Name), texture_(&texture), desc_(desc) {}

// For views held by callers: owner_ is set to the texture as well, tying the view to the image it
// needs.
TextureView::TextureView(Texture& texture, const TextureViewDesc& desc)
    : DeviceObject(texture.device(), desc.Name), texture_(&texture), owner_(&texture), desc_(desc) {}

bool TextureView::Initialize() {
    RenderDevice& dev = device();
    const TextureDesc& tex = texture_->GetDesc();
    // The dimension is settled first because the default slice count below depends on it.
    if (desc_.TextureDim == RESOURCE_DIM_UNDEFINED) desc_.TextureDim = tex.Type;
    if (desc_.Format == TEX_FORMAT_UNKNOWN) {
        // A typeless format cannot be read as it stands, so its UNORM form is the default; a typed
        // texture passes its own format on.
        const TEXTURE_FORMAT unorm = TypelessUnormForm(tex.Format);
        desc_.Format = unorm != TEX_FORMAT_UNKNOWN ? unorm : tex.Format;
    }
    // From mip 2 of 5 the default is 3 levels. A start at or beyond the mip count would make the
    // subtraction wrap, so the count stays 0 and is refused below.
    if (desc_.NumMipLevels == 0 && desc_.MostDetailedMip < tex.MipLevels) {
        desc_.NumMipLevels = tex.MipLevels - desc_.MostDetailedMip;
    }
    if (desc_.NumArraySlices == 0 && desc_.FirstArraySlice < tex.ArraySize()) {
        // A plain 2D view covers one slice even of an array. Other dimensions take the rest:
        // starting at slice 3 of 8 gives 5.
        desc_.NumArraySlices = desc_.TextureDim == RESOURCE_DIM_TEX_2D ? 1 : tex.ArraySize() - desc_.FirstArraySlice;
    }

    const bool stencil_view = IsStencilViewFormat(desc_.Format);
    const bool same_format = desc_.Format == tex.Format;
    const bool typeless_form =
        desc_.Format == TypelessUnormForm(tex.Format) || desc_.Format == TypelessSnormForm(tex.Format);
    // A stencil view format maps to the same Vulkan format as its depth-stencil texture; the
    // aspect chosen later is what sets the two views apart.
    const bool stencil_of_depth = stencil_view && VkFormatOf(desc_.Format) == texture_->vk_format();
    VkImageViewType type = VK_IMAGE_VIEW_TYPE_2D;
    bool dim_fits = true;
    switch (desc_.TextureDim) {
        case RESOURCE_DIM_TEX_2D:
            type = VK_IMAGE_VIEW_TYPE_2D;
            // One slice of an array or one face of a cube qualifies, but a 3D texture does not.
            dim_fits = tex.Type != RESOURCE_DIM_TEX_3D && desc_.NumArraySlices == 1;
            break;
        case RESOURCE_DIM_TEX_2D_ARRAY:
            type = VK_IMAGE_VIEW_TYPE_2D_ARRAY;
            dim_fits = tex.Type != RESOURCE_DIM_TEX_3D;
            break;
        case RESOURCE_DIM_TEX_3D:
            type = VK_IMAGE_VIEW_TYPE_3D;
            dim_fits = tex.Type == RESOURCE_DIM_TEX_3D;
            break;
        case RESOURCE_DIM_TEX_CUBE:
            type = VK_IMAGE_VIEW_TYPE_CUBE;
            // Needs a cube texture and exactly six slices, one per face.
            dim_fits = tex.Type == RESOURCE_DIM_TEX_CUBE && desc_.NumArraySlices == 6;
            break;
        default: dim_fits = false;
    }
    struct ViewUse {
        TEXTURE_VIEW_TYPE type;
        BIND_FLAGS bind;
        VkImageUsageFlags usage;
    };
    constexpr ViewUse kUses[] = {{TEXTURE_VIEW_SHADER_RESOURCE, BIND_SHADER_RESOURCE, VK_IMAGE_USAGE_SAMPLED_BIT},
                                 {TEXTURE_VIEW_RENDER_TARGET, BIND_RENDER_TARGET, VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT},
                                 {TEXTURE_VIEW_DEPTH_STENCIL, BIND_DEPTH_STENCIL,
                                  VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT},
                                 {TEXTURE_VIEW_UNORDERED_ACCESS, BIND_UNORDERED_ACCESS, VK_IMAGE_USAGE_STORAGE_BIT}};
    // Stays null for a view type outside the table. The checks below test that before reading the
    // bind flag through it.
    const ViewUse* use = nullptr;
    for (const ViewUse& u : kUses) {
        if (u.type == desc_.ViewType) use = &u;
    }
    const char* refusal = nullptr;
    if (!use) {
        refusal = "its view type is undefined";
    } else if (!(tex.BindFlags & use->bind)) {
        refusal = "the texture lacks the bind flag of the view's type";
    } else if (!same_format && !typeless_form && !stencil_of_depth) {
        refusal = "its format does not fit the texture's";
    } else if (stencil_view && desc_.ViewType != TEXTURE_VIEW_SHADER_RESOURCE) {
        refusal = "a stencil view is a shader-resource view";
    } else if (!dim_fits || desc_.NumMipLevels == 0 || desc_.NumArraySlices == 0 ||
               desc_.MostDetailedMip + desc_.NumMipLevels > tex.MipLevels ||
               desc_.FirstArraySlice + desc_.NumArraySlices > tex.ArraySize()) {
        refusal = "its dimension, mips or slices do not fit the texture";
    }
    if (refusal) {
        GFX_ERROR("view \"{}\" of texture \"{}\" refused: {}", desc_.Name, tex.Name, refusal);
        return false;
    }

    // A depth-stencil view keeps both aspects, but a shader can read only one through a view. A
    // depth-stencil texture therefore gives depth and stencil to its attachment view, depth to an
    // ordinary shader view, and stencil to a view with a stencil format.
    aspect_ = texture_->full_aspect();
    if (stencil_view) {
        aspect_ = VK_IMAGE_ASPECT_STENCIL_BIT;
    } else if (desc_.ViewType != TEXTURE_VIEW_DEPTH_STENCIL && (aspect_ & VK_IMAGE_ASPECT_DEPTH_BIT)) {
        aspect_ = VK_IMAGE_ASPECT_DEPTH_BIT;
    }
    // Without this structure the view would inherit the image's full usage, including uses that
    // the view's format may not support.
    auto usage = VkInit<VkImageViewUsageCreateInfo>(VK_STRUCTURE_TYPE_IMAGE_VIEW_USAGE_CREATE_INFO);
    usage.usage = use->usage;
    auto info = VkInit<VkImageViewCreateInfo>(VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO);
    info.pNext = &usage;
    info.image = texture_->GetVkImage();
    info.viewType = type;
    info.format = VkFormatOf(desc_.Format);
    info.subresourceRange = {aspect_, desc_.MostDetailedMip, desc_.NumMipLevels, desc_.FirstArraySlice,
                             desc_.NumArraySlices};
    if (dev.vk().vkCreateImageView(dev.GetVkDevice(), &info, nullptr, &view_) != VK_SUCCESS) {
        // The destructor returns early on a null handle, so a failed creation queues nothing.
        view_ = VK_NULL_HANDLE;
        GFX_ERROR("view \"{}\": vkCreateImageView failed", desc_.Name);
        return false;
    }
    dev.CountObject(1);
    dev.SetName(VK_OBJECT_TYPE_IMAGE_VIEW, reinterpret_cast<std::uint64_t>(view_), desc_.Name);
    return true;
}

TextureView::~TextureView() {
    if (!view_) return;
    RenderDevice* dev = &device();
    // The cache is told to drop the view before the handle is queued for destruction, so that it
    // does not keep entries for a handle about to become invalid. The device may have no cache.
    if (RenderPassCache* cache = dev->render_pass_cache()) cache->DropView(view_);
    dev->DeferDestroy(view_, dev->vk().vkDestroyImageView);
}

}  // namespace gfx
