#pragma once
// Textures and their views. A TYPELESS texture is a mutable-format image of its UNORM and SNORM
// forms; a depth texture's shader view reads depth, its stencil-format views read stencil.
#include <cstdint>
#include <string>
#include <vector>

#include "device_memory.h"
#include "graphics_types.h"
#include "render_device.h"

namespace gfx {

struct TextureDesc {
    std::string Name;
    RESOURCE_DIMENSION Type = RESOURCE_DIM_TEX_2D;
    std::uint32_t Width = 1;
    std::uint32_t Height = 1;
    std::uint32_t ArraySizeOrDepth = 1;  // slices, or the depth of a 3D texture
    TEXTURE_FORMAT Format = TEX_FORMAT_UNKNOWN;
    std::uint32_t MipLevels = 1;
    std::uint32_t SampleCount = 1;
    BIND_FLAGS BindFlags = BIND_NONE;
    USAGE Usage = USAGE_DEFAULT;
    std::uint64_t ImmediateContextMask = 1;

    std::uint32_t ArraySize() const { return Type == RESOURCE_DIM_TEX_3D ? 1 : ArraySizeOrDepth; }
    std::uint32_t Depth() const { return Type == RESOURCE_DIM_TEX_3D ? ArraySizeOrDepth : 1; }
};

struct TextureSubResData {
    const void* pData = nullptr;
    class Buffer* pSrcBuffer = nullptr;  // UpdateTexture only: read from this buffer instead
    std::uint64_t SrcOffset = 0;
    std::uint64_t Stride = 0;       // bytes between rows of blocks
    std::uint64_t DepthStride = 0;  // bytes between depth slices
};

// One entry per subresource, slice-major: slice 0 mips 0..n-1, slice 1 ...
struct TextureData {
    const TextureSubResData* pSubResources = nullptr;
    std::uint32_t NumSubresources = 0;
};

struct TextureViewDesc {
    std::string Name;
    TEXTURE_VIEW_TYPE ViewType = TEXTURE_VIEW_UNDEFINED;
    RESOURCE_DIMENSION TextureDim = RESOURCE_DIM_UNDEFINED;  // undefined: the texture's own
    TEXTURE_FORMAT Format = TEX_FORMAT_UNKNOWN;               // unknown: the texture's (UNORM form)
    std::uint32_t MostDetailedMip = 0;
    std::uint32_t NumMipLevels = 0;  // 0: all the rest
    std::uint32_t FirstArraySlice = 0;
    std::uint32_t NumArraySlices = 0;  // 0: all the rest
};

class Texture;

class TextureView : public DeviceObject {
public:
    const TextureViewDesc& GetDesc() const { return desc_; }
    Texture* GetTexture() const { return texture_; }
    VkImageView GetVkImageView() const { return view_; }
    VkImageAspectFlags aspect() const { return aspect_; }

private:
    friend class Texture;
    TextureView(Texture& texture, const TextureViewDesc& desc, PartOf);
    TextureView(Texture& texture, const TextureViewDesc& desc);
    ~TextureView() override;
    bool Initialize();

    Texture* texture_;
    Ref<Texture> owner_;  // null for a default view, which is a part of its texture
    TextureViewDesc desc_;
    VkImageView view_ = VK_NULL_HANDLE;
    VkImageAspectFlags aspect_ = 0;
};

class Texture : public DeviceObject {
public:
    const TextureDesc& GetDesc() const { return desc_; }
    TextureView* GetDefaultView(TEXTURE_VIEW_TYPE type) const;
    Ref<TextureView> CreateView(const TextureViewDesc& desc);

    RESOURCE_STATE GetState() const { return state_; }
    void SetState(RESOURCE_STATE state) { state_ = state; }
    bool IsInKnownState() const { return state_ != RESOURCE_STATE_UNKNOWN; }

    VkImage GetVkImage() const { return image_; }
    VkFormat vk_format() const { return format_; }
    VkImageAspectFlags full_aspect() const { return aspect_; }
    // Set when rendering wrote the texture since its last barrier, so the next rendering waits.
    bool attachment_written = false;

    // A swap-chain image as a texture with a render-target view; the image stays the swap chain's.
    static Ref<Texture> Wrap(RenderDevice& device, const TextureDesc& desc, VkImage image, VkFormat format);

private:
    friend class RenderDevice;
    friend class TextureView;
    Texture(RenderDevice& device, const TextureDesc& desc);
    ~Texture() override;
    bool Initialize(const TextureData* data);

    // What a transition reads and writes, next to attachment_written, so that it touches one
    // cache line of the texture.
    VkImage image_ = VK_NULL_HANDLE;
    RESOURCE_STATE state_ = RESOURCE_STATE_UNDEFINED;  // the context's thread only
    VkImageAspectFlags aspect_ = 0;  // every aspect of the format
    TextureDesc desc_;
    VkFormat format_ = VK_FORMAT_UNDEFINED;
    Allocation allocation_;
    bool owns_image_ = true;
    TextureView* default_views_[TEXTURE_VIEW_NUM_VIEWS] = {};  // parts of this texture, deleted with it
};

}  // namespace gfx
