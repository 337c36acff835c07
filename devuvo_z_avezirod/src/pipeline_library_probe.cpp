/*
 * Decides whether to ask for graphics pipeline libraries by questioning the machine's GPUs through
 * the Vulkan loader. DecidePipelineLibraries goes from cheap checks to dear ones: the two
 * settings, the loader, its function pointers, then a temporary instance whose GPUs are examined
 * until one passes RejectionOf. Each failed step leaves its reason in the decision, and a GPU that
 * passes clears it. No Vulkan device is created. The function pointers belong to the loader
 * object, which must outlive their use.
 */
#include "pipeline_library_probe.h"

#include <dlfcn.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <vector>

namespace devuvo_z_avezirod {
namespace {

constexpr std::uint32_t kNvidiaVendorId = 0x10DE;

bool Lists(const std::vector<VkExtensionProperties>& extensions, const char* name) {
    return std::any_of(extensions.begin(), extensions.end(),
                       [name](const VkExtensionProperties& e) { return std::strcmp(e.extensionName, name) == 0; });
}

// A zeroed Vulkan structure of `type`, chained in front of `next`.
template <typename T>
T Chained(VkStructureType type, void* next = nullptr) {
    // The zero fill matters for structures the driver writes to: one it leaves untouched reads as
    // having no support.
    T value{};
    value.sType = type;
    value.pNext = next;
    return value;
}

bool Complete(const ProbeLoaderFunctions& f) {
    // Later calls do not test the pointers, so a single missing one is enough to refuse. The two
    // functions ending in 2 became core in Vulkan 1.1, so a 1.0 loader fails here.
    return f.vkCreateInstance && f.vkDestroyInstance && f.vkEnumeratePhysicalDevices &&
           f.vkGetPhysicalDeviceProperties && f.vkGetPhysicalDeviceProperties2 && f.vkGetPhysicalDeviceFeatures2 &&
           f.vkEnumerateDeviceExtensionProperties;
}

// Empty when `gpu` offers fast-linked graphics pipeline libraries, else why not.
const char* RejectionOf(const ProbeLoaderFunctions& vk, VkPhysicalDevice gpu,
                        const VkPhysicalDeviceProperties& properties) {
    // A 1.3 instance does not promise a 1.3 device: each GPU reports its own version, and one at
    // 1.2 is turned away here.
    if (properties.apiVersion < VK_API_VERSION_1_3) return "Vulkan 1.3 missing";
    std::uint32_t count = 0;
    vk.vkEnumerateDeviceExtensionProperties(gpu, nullptr, &count, nullptr);
    std::vector<VkExtensionProperties> extensions(count);
    vk.vkEnumerateDeviceExtensionProperties(gpu, nullptr, &count, extensions.data());
    // The second call writes back how many entries it filled, so this drops unused ones. If the
    // count stayed 0, the list is empty and the GPU is rejected just below.
    extensions.resize(count);
    // This comes before the chained queries because the structures they use belong to the first
    // extension.
    if (!Lists(extensions, "VK_EXT_graphics_pipeline_library") || !Lists(extensions, "VK_KHR_pipeline_library")) {
        return "the driver has no graphics pipeline libraries";
    }
    auto library = Chained<VkPhysicalDeviceGraphicsPipelineLibraryFeaturesEXT>(
        VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_GRAPHICS_PIPELINE_LIBRARY_FEATURES_EXT);
    // The driver writes through the chain into `library`, which therefore has to stay in place
    // until the call returns; `linking` below works the same way.
    auto features = Chained<VkPhysicalDeviceFeatures2>(VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2, &library);
    vk.vkGetPhysicalDeviceFeatures2(gpu, &features);
    auto linking = Chained<VkPhysicalDeviceGraphicsPipelineLibraryPropertiesEXT>(
        VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_GRAPHICS_PIPELINE_LIBRARY_PROPERTIES_EXT);
    auto properties2 = Chained<VkPhysicalDeviceProperties2>(VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PROPERTIES_2, &linking);
    vk.vkGetPhysicalDeviceProperties2(gpu, &properties2);
    // The feature allows libraries at all; the property says that linking them without link-time
    // optimisation is quick. A driver with only the first is refused too.
    if (!library.graphicsPipelineLibrary || !linking.graphicsPipelineLibraryFastLinking) {
        return "the driver's graphics pipeline libraries have no fast linking";
    }
    return "";
}

}  // namespace

const ProbeLoaderFunctions* SystemVulkanLoader::Open() {
    // RTLD_NOW makes unresolved symbols fail here instead of at a later call, and RTLD_LOCAL keeps
    // the library's symbols out of global lookup. A repeated call reuses the handle.
    if (!library_) library_ = dlopen("libvulkan.so.1", RTLD_NOW | RTLD_LOCAL);
    if (!library_) return nullptr;
    const auto resolve = [this](auto& pointer, const char* name) {
        // The cast takes its type from the field passed in, so one lambda serves every signature.
        // A name the library lacks stores null, which Complete catches.
        pointer = reinterpret_cast<std::remove_reference_t<decltype(pointer)>>(dlsym(library_, name));
    };
    resolve(functions_.vkCreateInstance, "vkCreateInstance");
    resolve(functions_.vkDestroyInstance, "vkDestroyInstance");
    resolve(functions_.vkEnumeratePhysicalDevices, "vkEnumeratePhysicalDevices");
    resolve(functions_.vkGetPhysicalDeviceProperties, "vkGetPhysicalDeviceProperties");
    resolve(functions_.vkGetPhysicalDeviceProperties2, "vkGetPhysicalDeviceProperties2");
    resolve(functions_.vkGetPhysicalDeviceFeatures2, "vkGetPhysicalDeviceFeatures2");
    resolve(functions_.vkEnumerateDeviceExtensionProperties, "vkEnumerateDeviceExtensionProperties");
    return &functions_;
}

SystemVulkanLoader::~SystemVulkanLoader() {
    // The pointers handed out by Open may not be used after this.
    if (library_) dlclose(library_);
}

PipelineLibraryDecision DecidePipelineLibraries(std::string_view key, bool dynamic_rendering, ProbeLoader& loader) {
    PipelineLibraryDecision decision{false, "devuvo_z_avezirod_pipeline_library off"};
    // The text is matched exactly: anything other than "off" and "auto" considers GPUs of every
    // vendor.
    if (key == "off") return decision;
    if (!dynamic_rendering) {
        decision.reason = "dynamic rendering off (D130)";
        return decision;
    }
    // An AMD driver lost its device with pipeline libraries: "auto" trusts only NVIDIA's.
    const bool nvidia_only = key == "auto";
    const ProbeLoaderFunctions* vk = loader.Open();
    if (!vk) {
        decision.reason = "no Vulkan loader";
        return decision;
    }
    if (!Complete(*vk)) {
        decision.reason = "an old Vulkan loader";
        return decision;
    }
    VkApplicationInfo app{};
    app.sType = VK_STRUCTURE_TYPE_APPLICATION_INFO;
    app.apiVersion = VK_API_VERSION_1_3;
    VkInstanceCreateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO;
    info.pApplicationInfo = &app;
    VkInstance instance = VK_NULL_HANDLE;
    if (vk->vkCreateInstance(&info, nullptr, &instance) != VK_SUCCESS || !instance) {
        decision.reason = "no Vulkan 1.3 instance";
        return decision;
    }
    // This stands when there are no GPUs or the filters below skip them all. From here to
    // vkDestroyInstance, leave the loop by break and not by return, or the instance leaks.
    decision.reason = nvidia_only ? "no NVIDIA GPU" : "no GPU";
    std::uint32_t count = 0;
    vk->vkEnumeratePhysicalDevices(instance, &count, nullptr);
    std::vector<VkPhysicalDevice> gpus(count);
    vk->vkEnumeratePhysicalDevices(instance, &count, gpus.data());
    gpus.resize(count);
    for (VkPhysicalDevice gpu : gpus) {
        VkPhysicalDeviceProperties properties{};
        vk->vkGetPhysicalDeviceProperties(gpu, &properties);
        // Beside a discrete GPU, an integrated one is not where the game will draw.
        if (gpus.size() > 1 && properties.deviceType != VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU) continue;
        // A skipped GPU leaves the reason alone: under "auto", a rejected NVIDIA card followed by
        // a discrete AMD one still reports the NVIDIA card's rejection.
        if (nvidia_only && properties.vendorID != kNvidiaVendorId) continue;
        const char* rejection = RejectionOf(*vk, gpu, properties);
        // An empty text means accepted, and one such GPU settles the request.
        if (*rejection == '\0') {
            decision.request = true;
            break;
        }
        decision.reason = rejection;
    }
    vk->vkDestroyInstance(instance, nullptr);
    // The reason may still hold the starting text or an earlier GPU's rejection.
    if (decision.request) decision.reason.clear();
    return decision;
}

}  // namespace devuvo_z_avezirod
