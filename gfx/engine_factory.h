#pragma once
// Entry to the layer: the Vulkan engine factory, which makes a render device and its immediate
// context from one creation record.
#include <cstdint>
#include <vector>

#include "device_features.h"
#include "graphics_types.h"
#include "messages.h"
#include "ref.h"

namespace gfx {

class RenderDevice;
class DeviceContext;

// Test seam: what the device is made to lack although it has it.
struct CapabilityMask {
    std::vector<const char*> HiddenFeatures;  // names as ForEachFeature gives them, or "DynamicRendering"
    std::vector<TEXTURE_FORMAT> HiddenFormats;
    std::uint32_t HiddenSampleCounts = 0;     // VkSampleCountFlags
    std::vector<std::int32_t> HiddenPresentModes;  // VkPresentModeKHR values
};

struct EngineVkCreateInfo {
    DeviceFeatures Features;
    DeviceFeaturesVk FeaturesVk;
    std::uint32_t NumAsyncShaderCompilationThreads = 0;
    std::uint32_t QueryPoolSizes[QUERY_TYPE_NUM_TYPES] = {0, 128, 128};
    std::uint32_t DynamicHeapSize = 8u << 20;
    std::uint32_t DynamicHeapPageSize = 256u << 10;
    // Extra device extensions, and feature structures chained behind the layer's own.
    std::vector<const char*> DeviceExtensionNames;
    void* pDeviceExtensionFeatures = nullptr;
    // The validation layer with synchronization validation, its messages through the callback.
    bool EnableValidation = false;
    CapabilityMask Mask;
};

class EngineFactoryVk {
public:
    void SetMessageCallback(DebugMessageCallbackType callback) { SetDebugMessageCallback(callback); }
    // A device and its immediate context, or false with a message through the callback.
    bool CreateDeviceAndContextsVk(const EngineVkCreateInfo& info, Ref<RenderDevice>* device,
                                   Ref<DeviceContext>* context);
};

EngineFactoryVk* GetEngineFactoryVk();

}  // namespace gfx
