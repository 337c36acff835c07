/*
 * Describes a texture sampler and the device object that owns the Vulkan handle made from it. The
 * description is copied at construction, so later changes to the caller's copy have no effect.
 */
#pragma once
#include <string>

#include "graphics_types.h"
#include "render_device.h"

namespace gfx {

struct SamplerDesc {
    std::string Name;
    FILTER_TYPE MinFilter = FILTER_TYPE_LINEAR;
    FILTER_TYPE MagFilter = FILTER_TYPE_LINEAR;
    FILTER_TYPE MipFilter = FILTER_TYPE_LINEAR;
    TEXTURE_ADDRESS_MODE AddressU = TEXTURE_ADDRESS_CLAMP;
    TEXTURE_ADDRESS_MODE AddressV = TEXTURE_ADDRESS_CLAMP;
    TEXTURE_ADDRESS_MODE AddressW = TEXTURE_ADDRESS_CLAMP;
    float MipLODBias = 0.0f;
    std::uint32_t MaxAnisotropy = 0;  // clamped to the device's
    COMPARISON_FUNCTION ComparisonFunc = COMPARISON_FUNC_NEVER;
    BORDER_COLOR BorderColor = BORDER_COLOR_TRANSPARENT_BLACK;
    float MinLOD = 0.0f;
    // Initialize raises this to MinLOD when it is lower.
    float MaxLOD = 1000.0f;
};

class Sampler : public DeviceObject {
public:
    const SamplerDesc& GetDesc() const { return desc_; }
    VkSampler GetVkSampler() const { return sampler_; }

private:
    friend class RenderDevice;
    // Creates no Vulkan handle: sampler_ stays null until Initialize succeeds, which is why
    // construction is left to RenderDevice.
    Sampler(RenderDevice& device, const SamplerDesc& desc) : DeviceObject(device, desc.Name), desc_(desc) {}
    ~Sampler() override;
    bool Initialize();

    SamplerDesc desc_;
    VkSampler sampler_ = VK_NULL_HANDLE;
};

}  // namespace gfx

namespace gfx {
VkCompareOp VkCompareOpOf(COMPARISON_FUNCTION func);
}  // namespace gfx
