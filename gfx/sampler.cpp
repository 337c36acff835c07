/*
 * Turns a SamplerDesc into a VkSampler. CreateSampler constructs the object, then Initialize
 * translates the description through the small enum mappings here and creates the handle; when
 * that fails the caller gets null. The destructor passes the handle to the device's deferred
 * destruction instead of destroying it on the spot.
 */
#include "sampler.h"

#include <algorithm>

#include "messages.h"

namespace gfx {
namespace {

// Only the two point filters map to nearest. Anisotropic maps to linear here, and Initialize turns
// anisotropy on separately.
VkFilter FilterOf(FILTER_TYPE filter) {
    return filter == FILTER_TYPE_POINT || filter == FILTER_TYPE_COMPARISON_POINT ? VK_FILTER_NEAREST
                                                                                 : VK_FILTER_LINEAR;
}

// Clamp has no case of its own: it and unlisted modes take the default, clamp to edge.
VkSamplerAddressMode AddressOf(TEXTURE_ADDRESS_MODE mode) {
    switch (mode) {
        case TEXTURE_ADDRESS_WRAP: return VK_SAMPLER_ADDRESS_MODE_REPEAT;
        case TEXTURE_ADDRESS_MIRROR: return VK_SAMPLER_ADDRESS_MODE_MIRRORED_REPEAT;
        case TEXTURE_ADDRESS_BORDER: return VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_BORDER;
        default: return VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
    }
}

}  // namespace

VkCompareOp VkCompareOpOf(COMPARISON_FUNCTION func) {
    switch (func) {
        case COMPARISON_FUNC_LESS: return VK_COMPARE_OP_LESS;
        case COMPARISON_FUNC_EQUAL: return VK_COMPARE_OP_EQUAL;
        case COMPARISON_FUNC_LESS_EQUAL: return VK_COMPARE_OP_LESS_OR_EQUAL;
        case COMPARISON_FUNC_GREATER: return VK_COMPARE_OP_GREATER;
        case COMPARISON_FUNC_NOT_EQUAL: return VK_COMPARE_OP_NOT_EQUAL;
        case COMPARISON_FUNC_GREATER_EQUAL: return VK_COMPARE_OP_GREATER_OR_EQUAL;
        case COMPARISON_FUNC_ALWAYS: return VK_COMPARE_OP_ALWAYS;
        default: return VK_COMPARE_OP_NEVER;
    }
}

Ref<Sampler> RenderDevice::CreateSampler(const SamplerDesc& desc) {
    if (TakeInjectedFailure(ObjectKind::Sampler, desc.Name)) return nullptr;
    Ref<Sampler> sampler(new Sampler(*this, desc));
    if (!sampler->Initialize()) return nullptr;
    return sampler;
}

bool Sampler::Initialize() {
    RenderDevice& dev = device();
    // Either the minifying or the magnifying filter is enough to ask for anisotropy; the mip
    // filter is not consulted.
    const bool anisotropic = desc_.MinFilter == FILTER_TYPE_ANISOTROPIC || desc_.MagFilter == FILTER_TYPE_ANISOTROPIC;
    // The minifying filter alone decides whether the sampler compares.
    const bool comparison =
        desc_.MinFilter == FILTER_TYPE_COMPARISON_POINT || desc_.MinFilter == FILTER_TYPE_COMPARISON_LINEAR;
    auto info = VkInit<VkSamplerCreateInfo>(VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO);
    info.magFilter = FilterOf(desc_.MagFilter);
    info.minFilter = FilterOf(desc_.MinFilter);
    info.mipmapMode = desc_.MipFilter == FILTER_TYPE_POINT || desc_.MipFilter == FILTER_TYPE_COMPARISON_POINT
                          ? VK_SAMPLER_MIPMAP_MODE_NEAREST
                          : VK_SAMPLER_MIPMAP_MODE_LINEAR;
    info.addressModeU = AddressOf(desc_.AddressU);
    info.addressModeV = AddressOf(desc_.AddressV);
    info.addressModeW = AddressOf(desc_.AddressW);
    info.mipLodBias = desc_.MipLODBias;
    // Anisotropy needs the device feature; without it the sampler filters linearly.
    info.anisotropyEnable = anisotropic && dev.GetDeviceInfo().Features.SamplerAnisotropy == DEVICE_FEATURE_STATE_ENABLED;
    // A request below 1 is raised to 1 and one above the adapter's limit is lowered to it: with a
    // limit of 8, 0 gives 1 and 16 gives 8.
    info.maxAnisotropy = info.anisotropyEnable
                             ? std::clamp(static_cast<float>(desc_.MaxAnisotropy), 1.0f, dev.GetAdapterInfo().MaxAnisotropy)
                             : 1.0f;
    info.compareEnable = comparison;
    info.compareOp = VkCompareOpOf(desc_.ComparisonFunc);
    info.minLod = desc_.MinLOD;
    // Vulkan requires maxLod to be no less than minLod, so a reversed range collapses to one
    // level: MinLOD 4 with MaxLOD 2 gives 4 to 4.
    info.maxLod = std::max(desc_.MinLOD, desc_.MaxLOD);
    info.borderColor = desc_.BorderColor == BORDER_COLOR_OPAQUE_WHITE ? VK_BORDER_COLOR_FLOAT_OPAQUE_WHITE
                                                                      : VK_BORDER_COLOR_FLOAT_TRANSPARENT_BLACK;
    if (dev.vk().vkCreateSampler(dev.GetVkDevice(), &info, nullptr, &sampler_) != VK_SUCCESS) {
        // The handle's value is not to be relied on after a failed create, and the destructor
        // still reads it, so it is reset to null.
        sampler_ = VK_NULL_HANDLE;
        GFX_ERROR("sampler \"{}\": vkCreateSampler failed", desc_.Name);
        return false;
    }
    dev.CountObject(1);
    dev.SetName(VK_OBJECT_TYPE_SAMPLER, reinterpret_cast<std::uint64_t>(sampler_), desc_.Name);
    return true;
}

Sampler::~Sampler() { device().DeferDestroy(sampler_, device().vk().vkDestroySampler); }

}  // namespace gfx
