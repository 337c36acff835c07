/*
 * Gives the FidelityFX bindings the C types they share with the runtime library. A caller zeroes a
 * description, sets the type in its header, fills the fields and passes the header's address to
 * one of the entry point types at the end. The runtime sees only that header pointer, so the type
 * value must match the structure around it. Creating a context yields an opaque pointer that the
 * configure, query, dispatch and destroy calls then take. Order, width and padding of the fields
 * are part of the binary interface, so a field cannot be moved, dropped or resized on its own.
 */
#pragma once
// Our own declarations of what the renderer passes to the FidelityFX API runtime: chained
// descriptions opened by a {type, next} header, resource descriptions and the entry points. Only the
// structures, fields and values the renderer uses are declared; their layouts follow the published C
// interface and cannot be checked against a runtime on this platform, which has none.
#include <cstdint>

#include "gfx/vulkan_api.h"

extern "C" {

using ffxStructType_t = std::uint64_t;
using ffxReturnCode_t = std::int32_t;
using ffxContext = void*;

// Must stay the first member of every description, because its address stands for the address of
// the whole structure.
struct ffxApiHeader {
    ffxStructType_t type;
    // Links a further description, such as the Vulkan backend behind a context description; null
    // ends the chain.
    ffxApiHeader* pNext;
};

struct FfxApiDimensions2D {
    std::uint32_t width;
    std::uint32_t height;
};
struct FfxApiFloatCoords2D {
    float x;
    float y;
};
// Holds a corner and a size, not two corners.
struct FfxApiRect2D {
    std::int32_t left;
    std::int32_t top;
    std::int32_t width;
    std::int32_t height;
};

struct FfxApiResourceDescription {
    std::uint32_t type;
    std::uint32_t format;
    std::uint32_t width;
    std::uint32_t height;
    std::uint32_t depth;
    std::uint32_t mipCount;
    std::uint32_t flags;
    std::uint32_t usage;
};
// On a 64-bit platform this takes 48 bytes: 8 for the pointer, 32 for the description, 4 for the
// state and 4 of padding. A zeroed one has a null resource and so names no texture.
struct FfxApiResource {
    void* resource;
    FfxApiResourceDescription description;
    std::uint32_t state;
};

// Message types passed to the message callback; 0 is an error, anything else a warning.
using ffxApiMessage = void (*)(std::uint32_t type, const wchar_t* message);

// Each value belongs to exactly one structure below; a wrong pairing makes the runtime read the
// fields of another layout.
constexpr ffxStructType_t FFX_API_CONFIGURE_DESC_TYPE_GLOBALDEBUG1 = 0x1;
constexpr ffxStructType_t FFX_API_CREATE_CONTEXT_DESC_TYPE_BACKEND_VK = 0x3;
constexpr ffxStructType_t FFX_API_QUERY_DESC_TYPE_GET_PROVIDER_VERSION = 0x6;
constexpr ffxStructType_t FFX_API_CREATE_CONTEXT_DESC_TYPE_UPSCALE = 0x10000;
constexpr ffxStructType_t FFX_API_DISPATCH_DESC_TYPE_UPSCALE = 0x10001;
constexpr ffxStructType_t FFX_API_CREATE_CONTEXT_DESC_TYPE_FRAMEGENERATION = 0x20001;
constexpr ffxStructType_t FFX_API_CONFIGURE_DESC_TYPE_FRAMEGENERATION = 0x20002;
constexpr ffxStructType_t FFX_API_DISPATCH_DESC_TYPE_FRAMEGENERATION = 0x20003;
constexpr ffxStructType_t FFX_API_DISPATCH_DESC_TYPE_FRAMEGENERATION_PREPARE = 0x20004;

// Upscale context creation flags.
constexpr std::uint32_t FFX_UPSCALE_ENABLE_HIGH_DYNAMIC_RANGE = 0x1;
// Creation flags are single bits joined with OR: 0x8 and 0x20 together give 0x28.
constexpr std::uint32_t FFX_UPSCALE_ENABLE_DEPTH_INVERTED = 0x8;
constexpr std::uint32_t FFX_UPSCALE_ENABLE_AUTO_EXPOSURE = 0x20;
constexpr std::uint32_t FFX_UPSCALE_ENABLE_NON_LINEAR_COLORSPACE = 0x100;
// Upscale dispatch flags.
constexpr std::uint32_t FFX_UPSCALE_FLAG_NON_LINEAR_COLOR_SRGB = 0x2;
// Frame generation configuration flags.
constexpr std::uint32_t FFX_FRAMEGENERATION_FLAG_NO_SWAPCHAIN_CONTEXT_NOTIFY = 0x8;

constexpr std::uint32_t FFX_API_RESOURCE_TYPE_TEXTURE2D = 2;
constexpr std::uint32_t FFX_API_RESOURCE_USAGE_READ_ONLY = 0;
constexpr std::uint32_t FFX_API_RESOURCE_USAGE_UAV = 2;
// Equal in value to the UAV usage above but meant for another field: this one goes into the
// resource's state, that one into its description.
constexpr std::uint32_t FFX_API_RESOURCE_STATE_UNORDERED_ACCESS = 2;
constexpr std::uint32_t FFX_API_RESOURCE_STATE_COMPUTE_READ = 4;

// Chained behind a context description at creation; the runtime looks up its device functions
// through vkDeviceProcAddr.
struct ffxCreateBackendVKDesc {
    ffxApiHeader header;
    VkDevice vkDevice;
    VkPhysicalDevice vkPhysicalDevice;
    PFN_vkGetDeviceProcAddr vkDeviceProcAddr;
};

// The sizes here are upper limits fixed for the life of the context; each dispatch gives its
// actual sizes.
struct ffxCreateContextDescUpscale {
    ffxApiHeader header;
    std::uint32_t flags;
    FfxApiDimensions2D maxRenderSize;
    FfxApiDimensions2D maxUpscaleSize;
    ffxApiMessage fpMessage;
};

struct ffxDispatchDescUpscale {
    ffxApiHeader header;
    // Carries a VkCommandBuffer as an untyped pointer.
    void* commandList;
    FfxApiResource color;
    FfxApiResource depth;
    FfxApiResource motionVectors;
    FfxApiResource exposure;
    FfxApiResource reactive;
    FfxApiResource transparencyAndComposition;
    FfxApiResource output;
    FfxApiFloatCoords2D jitterOffset;
    FfxApiFloatCoords2D motionVectorScale;
    FfxApiDimensions2D renderSize;
    FfxApiDimensions2D upscaleSize;
    // One byte followed by three of padding, since the float after it is aligned to four.
    bool enableSharpening;
    float sharpness;
    float frameTimeDelta;  // milliseconds
    float preExposure;
    bool reset;
    float cameraNear;
    float cameraFar;
    float cameraFovAngleVertical;
    float viewSpaceToMetersFactor;
    std::uint32_t flags;
};

// An output structure: the runtime writes the version fields, which is why the query entry point
// takes a header that is not const.
struct ffxQueryGetProviderVersion {
    ffxApiHeader header;
    std::uint64_t versionId;
    const char* versionName;
};

struct ffxConfigureDescGlobalDebug1 {
    ffxApiHeader header;
    ffxApiMessage fpMessage;
    std::uint32_t debugLevel;
};

struct ffxCreateContextDescFrameGeneration {
    ffxApiHeader header;
    std::uint32_t flags;
    FfxApiDimensions2D displaySize;
    FfxApiDimensions2D maxRenderSize;
    std::uint32_t backBufferFormat;
};

struct ffxConfigureDescFrameGeneration {
    ffxApiHeader header;
    void* swapChain;
    void* presentCallback;
    void* presentCallbackUserContext;
    void* frameGenerationCallback;
    void* frameGenerationCallbackUserContext;
    bool frameGenerationEnabled;
    bool allowAsyncWorkloads;
    // Optional; left zeroed when there is no picture without the interface.
    FfxApiResource HUDLessColor;
    std::uint32_t flags;
    bool onlyPresentGenerated;
    FfxApiRect2D generationRect;
    // Must equal the frameID of the prepare and generation dispatches of the same frame.
    std::uint64_t frameID;
};

struct ffxDispatchDescFrameGeneration {
    ffxApiHeader header;
    void* commandList;
    FfxApiResource presentColor;
    // Room for four pictures; numGeneratedFrames says how many entries are filled in.
    FfxApiResource outputs[4];
    std::uint32_t numGeneratedFrames;
    bool reset;
    std::uint32_t backbufferTransferFunction;
    float minMaxLuminance[2];
    FfxApiRect2D generationRect;
    std::uint64_t frameID;
};

struct ffxDispatchDescFrameGenerationPrepare {
    ffxApiHeader header;
    std::uint64_t frameID;
    std::uint32_t flags;
    void* commandList;
    FfxApiDimensions2D renderSize;
    FfxApiFloatCoords2D jitterOffset;
    FfxApiFloatCoords2D motionVectorScale;
    float frameTimeDelta;
    // Keeps its place although nothing reads a meaning from it here: without it cameraNear and the
    // fields up to the next alignment gap would move four bytes forward.
    bool unused_reset;
    float cameraNear;
    float cameraFar;
    float cameraFovAngleVertical;
    float viewSpaceToMetersFactor;
    FfxApiResource depth;
    FfxApiResource motionVectors;
};

// Declared but not defined, so callers can only hand on a pointer; null selects the runtime's
// default allocation.
struct ffxAllocationCallbacks;

using PfnFfxCreateContext = ffxReturnCode_t (*)(ffxContext* context, ffxApiHeader* desc,
                                                const ffxAllocationCallbacks* memory_callbacks);
using PfnFfxDestroyContext = ffxReturnCode_t (*)(ffxContext* context, const ffxAllocationCallbacks* memory_callbacks);
using PfnFfxConfigure = ffxReturnCode_t (*)(ffxContext* context, const ffxApiHeader* desc);
using PfnFfxQuery = ffxReturnCode_t (*)(ffxContext* context, ffxApiHeader* desc);
using PfnFfxDispatch = ffxReturnCode_t (*)(ffxContext* context, const ffxApiHeader* desc);

}  // extern "C"
