// The device query of the pipeline staleness check, through the loader opened at run time so that
// the launcher runs (and skips the preparation) on machines without one.
#include <dlfcn.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#define VK_NO_PROTOTYPES
#include <vulkan/vulkan_core.h>

#include "launcher/setup/pipelines.h"

namespace launcher {

namespace {

constexpr const char* kLayersDisable = "VK_LOADER_LAYERS_DISABLE";

// Keeps implicit layers (overlays, capture tools) out of the launcher while it exists; puts the
// variable back as it was, or removes it when it was absent.
class ImplicitLayersOff {
public:
    ImplicitLayersOff() {
        if (const char* value = std::getenv(kLayersDisable)) saved_ = value;
        ::setenv(kLayersDisable, "~implicit~", 1);
    }
    ~ImplicitLayersOff() {
        if (saved_) {
            ::setenv(kLayersDisable, saved_->c_str(), 1);
        } else {
            ::unsetenv(kLayersDisable);
        }
    }
    ImplicitLayersOff(const ImplicitLayersOff&) = delete;
    ImplicitLayersOff& operator=(const ImplicitLayersOff&) = delete;

private:
    std::optional<std::string> saved_;
};

}  // namespace

std::vector<std::string> QueryVulkanDeviceIdentities() {
    // Kept loaded for the rest of the run: unloading a loader is a known source of crashes at exit.
    static void* const library = ::dlopen("libvulkan.so.1", RTLD_NOW | RTLD_LOCAL);
    if (!library) return {};
    const auto create = reinterpret_cast<PFN_vkCreateInstance>(::dlsym(library, "vkCreateInstance"));
    const auto destroy = reinterpret_cast<PFN_vkDestroyInstance>(::dlsym(library, "vkDestroyInstance"));
    const auto enumerate =
        reinterpret_cast<PFN_vkEnumeratePhysicalDevices>(::dlsym(library, "vkEnumeratePhysicalDevices"));
    const auto properties =
        reinterpret_cast<PFN_vkGetPhysicalDeviceProperties>(::dlsym(library, "vkGetPhysicalDeviceProperties"));
    if (!create || !destroy || !enumerate || !properties) return {};

    std::vector<std::string> identities;
    const ImplicitLayersOff layers_off;
    VkApplicationInfo application{};
    application.sType = VK_STRUCTURE_TYPE_APPLICATION_INFO;
    application.pApplicationName = "launcher";
    application.applicationVersion = 1;
    application.pEngineName = "launcher";
    application.engineVersion = 1;
    application.apiVersion = VK_API_VERSION_1_0;
    VkInstanceCreateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO;
    info.pApplicationInfo = &application;
    VkInstance instance = VK_NULL_HANDLE;
    if (create(&info, nullptr, &instance) != VK_SUCCESS || instance == VK_NULL_HANDLE) return {};

    std::uint32_t count = 0;
    enumerate(instance, &count, nullptr);
    std::vector<VkPhysicalDevice> devices(count);
    if (count > 0 && enumerate(instance, &count, devices.data()) >= 0) {
        devices.resize(count);
        for (VkPhysicalDevice device : devices) {
            VkPhysicalDeviceProperties props{};
            properties(device, &props);
            std::array<std::uint8_t, 16> uuid{};
            std::copy(std::begin(props.pipelineCacheUUID), std::end(props.pipelineCacheUUID), uuid.begin());
            identities.push_back(DeviceIdentityText(props.vendorID, props.deviceID, props.driverVersion, uuid));
        }
    }
    destroy(instance, nullptr);
    return identities;
}

}  // namespace launcher
