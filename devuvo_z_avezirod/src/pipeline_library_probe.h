#pragma once
// Whether the renderer asks the device for graphics pipeline libraries: a probe of the GPUs through
// the Vulkan loader, on an instance of its own, before the graphics layer makes its device. The probe
// chooses no GPU; it only decides whether the request is worth making.
#include <vulkan/vulkan.h>

#include <string>
#include <string_view>

namespace devuvo_z_avezirod {

// The loader functions the probe calls, apart from the graphics layer's tables; a missing one is null.
struct ProbeLoaderFunctions {
    PFN_vkCreateInstance vkCreateInstance = nullptr;
    PFN_vkDestroyInstance vkDestroyInstance = nullptr;
    PFN_vkEnumeratePhysicalDevices vkEnumeratePhysicalDevices = nullptr;
    PFN_vkGetPhysicalDeviceProperties vkGetPhysicalDeviceProperties = nullptr;
    PFN_vkGetPhysicalDeviceProperties2 vkGetPhysicalDeviceProperties2 = nullptr;
    PFN_vkGetPhysicalDeviceFeatures2 vkGetPhysicalDeviceFeatures2 = nullptr;
    PFN_vkEnumerateDeviceExtensionProperties vkEnumerateDeviceExtensionProperties = nullptr;
};

// Where the probe finds the loader functions. Open is called once, and only when the probe needs
// the loader; whatever it opened stays open until the object is destroyed.
class ProbeLoader {
public:
    virtual ~ProbeLoader() = default;
    // Null when there is no Vulkan loader.
    virtual const ProbeLoaderFunctions* Open() = 0;
};

// The system's Vulkan loader library, with function pointers of the probe's own.
class SystemVulkanLoader final : public ProbeLoader {
public:
    SystemVulkanLoader() = default;
    ~SystemVulkanLoader() override;
    SystemVulkanLoader(const SystemVulkanLoader&) = delete;
    SystemVulkanLoader& operator=(const SystemVulkanLoader&) = delete;
    const ProbeLoaderFunctions* Open() override;

private:
    void* library_ = nullptr;
    ProbeLoaderFunctions functions_;
};

struct PipelineLibraryDecision {
    bool request = false;  // ask for VK_KHR_pipeline_library and VK_EXT_graphics_pipeline_library
    std::string reason;    // why not, when `request` is false
};

// `key` is the text of devuvo_z_avezirod_pipeline_library, `dynamic_rendering` the value of
// devuvo_z_avezirod_dynamic_rendering. The reason that survives is the last rejected GPU's.
PipelineLibraryDecision DecidePipelineLibraries(std::string_view key, bool dynamic_rendering, ProbeLoader& loader);

}  // namespace devuvo_z_avezirod
