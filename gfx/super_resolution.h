#pragma once
// Super resolution: upscalers of an outside runtime that the device may offer. The factory lists its
// variants, recommends input sizes and makes upscalers; an upscaler runs once per frame on the
// immediate context. No such runtime exists on this platform: the device offers no factory, and tests
// install one of their own.
#include <array>
#include <cstdint>

#include "graphics_types.h"
#include "ref.h"

namespace gfx {

class DeviceContext;
class TextureView;

using SuperResolutionVariantId = std::array<std::uint8_t, 16>;

enum SUPER_RESOLUTION_TYPE : std::uint8_t {
    SUPER_RESOLUTION_TYPE_SPATIAL = 0,
    SUPER_RESOLUTION_TYPE_TEMPORAL = 1,
};

// Capability flags of a variant.
enum SUPER_RESOLUTION_CAP_FLAGS : std::uint32_t {
    SUPER_RESOLUTION_CAP_FLAG_NATIVE_RESOLUTION = 0x1,  // runs at the output size (antialiasing only)
};

enum SUPER_RESOLUTION_FLAGS : std::uint32_t {
    SUPER_RESOLUTION_FLAG_NONE = 0,
    SUPER_RESOLUTION_FLAG_AUTO_EXPOSURE = 0x1,
};

// 0 native, 1 quality, 2 balanced, 3 performance, 4 ultra performance.
using SuperResolutionQualityMode = std::uint8_t;

struct SuperResolutionInfo {
    char Name[128] = {};
    SuperResolutionVariantId VariantId{};
    SUPER_RESOLUTION_TYPE Type = SUPER_RESOLUTION_TYPE_SPATIAL;
    std::uint32_t CapFlags = 0;
};

struct SuperResolutionSourceSettingsAttribs {
    SuperResolutionVariantId VariantId{};
    std::uint32_t OutputWidth = 0;
    std::uint32_t OutputHeight = 0;
    SuperResolutionQualityMode QualityMode = 0;
};

struct SuperResolutionSourceSettings {
    std::uint32_t OptimalInputWidth = 0;  // 0 when the variant has no size for the mode
    std::uint32_t OptimalInputHeight = 0;
};

struct SuperResolutionDesc {
    const char* Name = nullptr;
    SuperResolutionVariantId VariantId{};
    std::uint32_t InputWidth = 0, InputHeight = 0;
    std::uint32_t OutputWidth = 0, OutputHeight = 0;
    TEXTURE_FORMAT OutputFormat = TEX_FORMAT_UNKNOWN;
    TEXTURE_FORMAT ColorFormat = TEX_FORMAT_UNKNOWN;
    TEXTURE_FORMAT DepthFormat = TEX_FORMAT_UNKNOWN;
    TEXTURE_FORMAT MotionFormat = TEX_FORMAT_UNKNOWN;
    TEXTURE_FORMAT ReactiveMaskFormat = TEX_FORMAT_UNKNOWN;
    TEXTURE_FORMAT ExposureFormat = TEX_FORMAT_UNKNOWN;
    std::uint32_t Flags = SUPER_RESOLUTION_FLAG_NONE;
    SuperResolutionQualityMode QualityMode = 0;
};

struct ExecuteSuperResolutionAttribs {
    DeviceContext* pContext = nullptr;
    TextureView* pColorTextureSRV = nullptr;
    TextureView* pDepthTextureSRV = nullptr;
    TextureView* pMotionVectorsSRV = nullptr;
    TextureView* pOutputTextureView = nullptr;
    TextureView* pExposureTextureSRV = nullptr;
    TextureView* pReactiveMaskTextureSRV = nullptr;
    TextureView* pIgnoreHistoryMaskTextureSRV = nullptr;
    RESOURCE_STATE_TRANSITION_MODE StateTransitionMode = RESOURCE_STATE_TRANSITION_MODE_NONE;
    float JitterX = 0, JitterY = 0;
    float PreExposure = 1;
    float MotionVectorScaleX = 1, MotionVectorScaleY = 1;
    float ExposureScale = 1;
    float Sharpness = 0;
    // Near 1 and far 0 say that depth is inverted; both 0 that it is not.
    float CameraNear = 0, CameraFar = 0;
    float CameraFovAngleVert = 0;
    float TimeDeltaInSeconds = 0;
    bool ResetHistory = false;
};

class SuperResolution : public RefCounted {
public:
    virtual const SuperResolutionDesc& GetDesc() const = 0;
    virtual void Execute(const ExecuteSuperResolutionAttribs& attribs) = 0;
};

class SuperResolutionFactory : public RefCounted {
public:
    // With `infos` null, only the count; otherwise up to `count` entries, and `count` set to those written.
    virtual void EnumerateVariants(std::uint32_t& count, SuperResolutionInfo* infos) = 0;
    virtual void GetSourceSettings(const SuperResolutionSourceSettingsAttribs& attribs,
                                   SuperResolutionSourceSettings& settings) = 0;
    // None when the upscaler cannot be made.
    virtual Ref<SuperResolution> CreateSuperResolution(const SuperResolutionDesc& desc) = 0;
};

}  // namespace gfx
