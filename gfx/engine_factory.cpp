/*
 * Creates a Vulkan instance, picks a physical device, settles which features to switch on and
 * builds the render device with its immediate context. Two VulkanFeatures structs carry the
 * negotiation: the driver fills one with what it has, the other collects what is granted and goes
 * to vkCreateDevice, and FlagOf finds a named feature in either. The order matters for cleanup:
 * until RenderDevice::Initialize is called, a failure must destroy the instance here, and from
 * then on the device owns it. The output references are set only when everything has succeeded.
 */
#include "engine_factory.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "device_context.h"
#include "render_device.h"

namespace gfx {
namespace {

std::mutex g_loader_mutex;  // volk's global entry points are loaded once per instance made

// Passes a Vulkan message on to ReportMessage under the layer's own severity. Error is tested
// before warning, and anything else counts as info. A missing message text becomes an empty
// string.
VKAPI_ATTR VkBool32 VKAPI_CALL OnVulkanMessage(VkDebugUtilsMessageSeverityFlagBitsEXT severity,
                                              VkDebugUtilsMessageTypeFlagsEXT,
                                              const VkDebugUtilsMessengerCallbackDataEXT* data, void*) {
    DEBUG_MESSAGE_SEVERITY level = DEBUG_MESSAGE_SEVERITY_INFO;
    if (severity & VK_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT) {
        level = DEBUG_MESSAGE_SEVERITY_ERROR;
    } else if (severity & VK_DEBUG_UTILS_MESSAGE_SEVERITY_WARNING_BIT_EXT) {
        level = DEBUG_MESSAGE_SEVERITY_WARNING;
    }
    ReportMessage(level, data && data->pMessage ? data->pMessage : "", "Vulkan", "", 0);
    // VK_FALSE lets the Vulkan call that caused the message carry on; VK_TRUE would make it fail.
    return VK_FALSE;
}

// Used twice by CreateInstance: chained to the instance creation, and again for the lasting
// messenger. Only errors and warnings are subscribed to, so info and verbose messages do not
// arrive.
VkDebugUtilsMessengerCreateInfoEXT MessengerInfo() {
    auto info = VkInit<VkDebugUtilsMessengerCreateInfoEXT>(VK_STRUCTURE_TYPE_DEBUG_UTILS_MESSENGER_CREATE_INFO_EXT);
    info.messageSeverity =
        VK_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT | VK_DEBUG_UTILS_MESSAGE_SEVERITY_WARNING_BIT_EXT;
    info.messageType = VK_DEBUG_UTILS_MESSAGE_TYPE_GENERAL_BIT_EXT | VK_DEBUG_UTILS_MESSAGE_TYPE_VALIDATION_BIT_EXT |
                       VK_DEBUG_UTILS_MESSAGE_TYPE_PERFORMANCE_BIT_EXT;
    info.pfnUserCallback = &OnVulkanMessage;
    return info;
}

bool HasExtension(const std::vector<VkExtensionProperties>& list, const char* name) {
    return std::any_of(list.begin(), list.end(),
                       [name](const VkExtensionProperties& e) { return std::strcmp(e.extensionName, name) == 0; });
}

// Lets the capability mask make a feature count as absent. Names are compared exactly and with
// case, so a misspelt one hides nothing.
bool IsHidden(const CapabilityMask& mask, const char* name) {
    return std::any_of(mask.HiddenFeatures.begin(), mask.HiddenFeatures.end(),
                       [name](const char* hidden) { return std::strcmp(hidden, name) == 0; });
}

// The core feature struct with those of Vulkan 1.1 to 1.3, linked so that one pointer to `core`
// reaches them all.
struct VulkanFeatures {
    VkPhysicalDeviceFeatures2 core = VkInit<VkPhysicalDeviceFeatures2>(VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2);
    VkPhysicalDeviceVulkan11Features v11 = VkInit<VkPhysicalDeviceVulkan11Features>(VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_1_FEATURES);
    VkPhysicalDeviceVulkan12Features v12 = VkInit<VkPhysicalDeviceVulkan12Features>(VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_2_FEATURES);
    VkPhysicalDeviceVulkan13Features v13 = VkInit<VkPhysicalDeviceVulkan13Features>(VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_3_FEATURES);
    // The links point into this very object, so a copy made after Chain would still refer to the
    // original's members. Call it on the object that is handed to Vulkan.
    void Chain() {
        core.pNext = &v11;
        v11.pNext = &v12;
        v12.pNext = &v13;
        v13.pNext = nullptr;
    }
};

// The Vulkan feature flag behind each of the layer's features, in ForEachFeature's order; null
// where the layer supplies the feature itself.
VkBool32* FlagOf(VulkanFeatures& f, const char* name) {
    // The table is rebuilt on each call because its pointers lead into the struct passed in. The
    // same name thus gives the flag to read in `available` and the flag to write in `enabled`.
    struct Entry {
        const char* name;
        VkBool32* flag;
    };
    const Entry entries[] = {
        {"WireframeFill", &f.core.features.fillModeNonSolid},
        {"OcclusionQueries", &f.core.features.occlusionQueryPrecise},
        {"DepthBiasClamp", &f.core.features.depthBiasClamp},
        {"DepthClamp", &f.core.features.depthClamp},
        {"TextureCompressionBC", &f.core.features.textureCompressionBC},
        {"IndependentBlend", &f.core.features.independentBlend},
        {"ShaderFloat16", &f.v12.shaderFloat16},
        {"ScalarBlockLayout", &f.v12.scalarBlockLayout},
        {"RobustBufferAccess", &f.core.features.robustBufferAccess},
        {"SamplerAnisotropy", &f.core.features.samplerAnisotropy},
        {"VertexPipelineStoresAndAtomics", &f.core.features.vertexPipelineStoresAndAtomics},
        {"FragmentStoresAndAtomics", &f.core.features.fragmentStoresAndAtomics},
        {"SampleRateShading", &f.core.features.sampleRateShading},
        {"ShaderClipDistance", &f.core.features.shaderClipDistance},
        {"ShaderCullDistance", &f.core.features.shaderCullDistance},
        {"ShaderDemoteToHelperInvocation", &f.v13.shaderDemoteToHelperInvocation},
        {"ShaderInt64", &f.core.features.shaderInt64},
    };
    for (const Entry& e : entries) {
        if (std::strcmp(e.name, name) == 0) return e.flag;
    }
    return nullptr;
}

// A null instance means creation failed. The messenger stays null when validation is off or not
// installed.
struct InstanceResult {
    VkInstance instance = VK_NULL_HANDLE;
    VkDebugUtilsMessengerEXT messenger = VK_NULL_HANDLE;
};

// Makes the instance and, if validation is asked for and installed, a debug messenger. Missing
// validation is only a warning and creation goes on without it, whereas a failing vkCreateInstance
// yields an empty result.
InstanceResult CreateInstance(bool validation) {
    std::uint32_t count = 0;
    // The usual Vulkan pair of calls: the first gets the count, the second fills the array sized
    // by it.
    vkEnumerateInstanceExtensionProperties(nullptr, &count, nullptr);
    std::vector<VkExtensionProperties> available(count);
    vkEnumerateInstanceExtensionProperties(nullptr, &count, available.data());

    std::vector<const char*> extensions;
    // The surface extensions are harmless without a display; the swap chain needs them.
    if (HasExtension(available, VK_KHR_SURFACE_EXTENSION_NAME) && HasExtension(available, "VK_KHR_xlib_surface")) {
        extensions.push_back(VK_KHR_SURFACE_EXTENSION_NAME);
        extensions.push_back("VK_KHR_xlib_surface");
    }
    std::vector<const char*> layers;
    // These structs are declared outside the validation branch because the chain built there
    // points to them and is read later by vkCreateInstance.
    VkDebugUtilsMessengerCreateInfoEXT messenger_info = MessengerInfo();
    const VkValidationFeatureEnableEXT enables[] = {VK_VALIDATION_FEATURE_ENABLE_SYNCHRONIZATION_VALIDATION_EXT};
    auto validation_features = VkInit<VkValidationFeaturesEXT>(VK_STRUCTURE_TYPE_VALIDATION_FEATURES_EXT);
    validation_features.enabledValidationFeatureCount = 1;
    validation_features.pEnabledValidationFeatures = enables;
    const void* next = nullptr;
    if (validation) {
        std::uint32_t layer_count = 0;
        vkEnumerateInstanceLayerProperties(&layer_count, nullptr);
        std::vector<VkLayerProperties> available_layers(layer_count);
        vkEnumerateInstanceLayerProperties(&layer_count, available_layers.data());
        const bool has_layer = std::any_of(available_layers.begin(), available_layers.end(), [](const auto& l) {
            return std::strcmp(l.layerName, "VK_LAYER_KHRONOS_validation") == 0;
        });
        if (has_layer && HasExtension(available, VK_EXT_DEBUG_UTILS_EXTENSION_NAME)) {
            layers.push_back("VK_LAYER_KHRONOS_validation");
            extensions.push_back(VK_EXT_DEBUG_UTILS_EXTENSION_NAME);
            extensions.push_back(VK_EXT_VALIDATION_FEATURES_EXTENSION_NAME);
            // Chained so that messages of instance creation itself reach the callback too.
            messenger_info.pNext = &validation_features;
            next = &messenger_info;
        } else {
            GFX_WARNING("validation asked for, but the validation layer is not installed");
            // Also prevents the messenger call further down, whose extension has not been enabled
            // in this case.
            validation = false;
        }
    }
    auto app = VkInit<VkApplicationInfo>(VK_STRUCTURE_TYPE_APPLICATION_INFO);
    app.pApplicationName = "Stagefire";
    app.pEngineName = "gfx";
    app.apiVersion = VK_API_VERSION_1_3;
    auto info = VkInit<VkInstanceCreateInfo>(VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO);
    info.pNext = next;
    info.pApplicationInfo = &app;
    info.enabledLayerCount = static_cast<std::uint32_t>(layers.size());
    info.ppEnabledLayerNames = layers.data();
    info.enabledExtensionCount = static_cast<std::uint32_t>(extensions.size());
    info.ppEnabledExtensionNames = extensions.data();
    InstanceResult result;
    if (vkCreateInstance(&info, nullptr, &result.instance) != VK_SUCCESS) {
        GFX_ERROR("could not create a Vulkan 1.3 instance");
        return {};
    }
    // Loads the instance-level entry points, which the messenger call below and the device search
    // need. Device-level functions are left out of the globals.
    volkLoadInstanceOnly(result.instance);
    if (validation) {
        // The validation features were chained for instance creation and do not belong in the
        // chain of a messenger.
        messenger_info.pNext = nullptr;
        vkCreateDebugUtilsMessengerEXT(result.instance, &messenger_info, nullptr, &result.messenger);
    }
    return result;
}

}  // namespace

// The factory is made on the first call and lives until the program ends; callers must not delete
// the pointer.
EngineFactoryVk* GetEngineFactoryVk() {
    static EngineFactoryVk factory;
    return &factory;
}

bool EngineFactoryVk::CreateDeviceAndContextsVk(const EngineVkCreateInfo& create, Ref<RenderDevice>* device_out,
                                                Ref<DeviceContext>* context_out) {
    *device_out = nullptr;
    *context_out = nullptr;
    // Held from loading volk to the end of CreateInstance, because both write volk's global
    // function pointers. The early returns release it through the destructor.
    std::unique_lock loader_lock(g_loader_mutex);
    if (volkInitialize() != VK_SUCCESS) {
        GFX_ERROR("no Vulkan loader");
        return false;
    }
    InstanceResult instance = CreateInstance(create.EnableValidation);
    if (!instance.instance) return false;
    loader_lock.unlock();
    // Reports, cleans up and returns false, so that a step can end with `return fail(...)`. The
    // messenger goes before the instance it was made from. Not to be used once the device has
    // taken over the instance.
    const auto fail = [&](const std::string& message) {
        GFX_ERROR("{}", message);
        if (instance.messenger) vkDestroyDebugUtilsMessengerEXT(instance.instance, instance.messenger, nullptr);
        vkDestroyInstance(instance.instance, nullptr);
        return false;
    };

    // Chooses the best-ranked device of version 1.3 or later that has a queue family with both
    // graphics and compute. Only a strictly higher rank replaces the choice, so equals keep the
    // driver's order: with an integrated GPU followed by two discrete ones, the first discrete one
    // wins.
    std::uint32_t count = 0;
    vkEnumeratePhysicalDevices(instance.instance, &count, nullptr);
    std::vector<VkPhysicalDevice> physicals(count);
    vkEnumeratePhysicalDevices(instance.instance, &count, physicals.data());
    VkPhysicalDevice physical = VK_NULL_HANDLE;
    std::uint32_t family = 0;
    int best_rank = -1;
    for (VkPhysicalDevice candidate : physicals) {
        VkPhysicalDeviceProperties properties{};
        vkGetPhysicalDeviceProperties(candidate, &properties);
        if (properties.apiVersion < VK_API_VERSION_1_3) continue;
        std::uint32_t family_count = 0;
        vkGetPhysicalDeviceQueueFamilyProperties(candidate, &family_count, nullptr);
        std::vector<VkQueueFamilyProperties> families(family_count);
        vkGetPhysicalDeviceQueueFamilyProperties(candidate, &family_count, families.data());
        for (std::uint32_t i = 0; i < family_count; ++i) {
            const VkQueueFlags needed = VK_QUEUE_GRAPHICS_BIT | VK_QUEUE_COMPUTE_BIT;
            if ((families[i].queueFlags & needed) != needed) continue;
            const int rank = properties.deviceType == VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU     ? 3
                             : properties.deviceType == VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU ? 2
                                                                                               : 1;
            if (rank > best_rank) {
                best_rank = rank;
                physical = candidate;
                family = i;
            }
            // The first suitable family of a device is enough; later ones could not raise its
            // rank.
            break;
        }
    }
    if (!physical) return fail("no Vulkan 1.3 device with a graphics and compute queue");

    VulkanFeatures available;
    // Must come before the query, as the driver fills only the structs it can reach from `core`.
    available.Chain();
    vkGetPhysicalDeviceFeatures2(physical, &available.core);
    VkPhysicalDeviceProperties properties{};
    vkGetPhysicalDeviceProperties(physical, &properties);
    // Asked again for the chosen device, because the lists in the loop were local to each
    // candidate. The timestamp check below needs it.
    std::uint32_t family_count = 0;
    vkGetPhysicalDeviceQueueFamilyProperties(physical, &family_count, nullptr);
    std::vector<VkQueueFamilyProperties> families(family_count);
    vkGetPhysicalDeviceQueueFamilyProperties(physical, &family_count, families.data());
    // These two are not negotiable: fences are timeline semaphores, and both features are switched
    // on below regardless of what the caller requested.
    if (!available.v12.timelineSemaphore || !available.v13.synchronization2) {
        return fail("the Vulkan device lacks timeline semaphores or synchronization2");
    }

    // Negotiate every feature: a required one that the device lacks fails creation by name.
    VulkanFeatures enabled;
    enabled.Chain();
    enabled.v12.timelineSemaphore = VK_TRUE;
    enabled.v13.synchronization2 = VK_TRUE;
    // SPIR-V 1.6 modules declare their workgroup size by id, which needs maintenance4.
    enabled.v13.maintenance4 = available.v13.maintenance4;
    RenderDeviceInfo info;
    // The record starts with the caller's requests, and the loop below overwrites each with its
    // outcome, so the device is given settled states.
    info.APIVersion = properties.apiVersion;
    info.Features = create.Features;
    std::string missing;
    // Settles each feature to enabled or disabled. One that is requested as enabled but lacking
    // goes on the list, and the loop continues so that a single message can name them all, such as
    // "DepthClamp, ShaderInt64". A state that is neither enabled nor disabled follows what the
    // device has.
    ForEachFeature(info.Features, [&](const char* name, DEVICE_FEATURE_STATE& state) {
        bool has = false;
        // Null for a feature without a Vulkan flag, in which case there is nothing to switch on at
        // device creation.
        VkBool32* wanted = FlagOf(enabled, name);
        if (VkBool32* flag = FlagOf(available, name)) {
            has = *flag == VK_TRUE;
        } else if (std::strcmp(name, "DurationQueries") == 0) {
            // Zero valid bits means that this queue family cannot write timestamps.
            has = families[family].timestampValidBits > 0;
        } else if (std::strcmp(name, "AsyncShaderCompilation") == 0) {
            has = true;  // the layer's own thread pool
        }
        // Applied after the real lookup, so a hidden feature takes the same path as one the device
        // lacks.
        has = has && !IsHidden(create.Mask, name);
        if (state == DEVICE_FEATURE_STATE_ENABLED && !has) {
            missing += missing.empty() ? name : std::string(", ") + name;
        }
        // `&&` binds tighter than `?:`, so a feature is enabled only if it was not turned off and
        // is also present.
        state = state != DEVICE_FEATURE_STATE_DISABLED && has ? DEVICE_FEATURE_STATE_ENABLED
                                                              : DEVICE_FEATURE_STATE_DISABLED;
        if (wanted && state == DEVICE_FEATURE_STATE_ENABLED) *wanted = VK_TRUE;
    });
    if (!missing.empty()) return fail("the Vulkan device lacks required features: " + missing);

    DeviceFeaturesVk features_vk;
    // Negotiated by hand by the same rules, since its state is in the Vulkan-specific record that
    // ForEachFeature is not given here.
    const bool has_dynamic_rendering = available.v13.dynamicRendering && !IsHidden(create.Mask, "DynamicRendering");
    if (create.FeaturesVk.DynamicRendering == DEVICE_FEATURE_STATE_ENABLED && !has_dynamic_rendering) {
        return fail("the Vulkan device lacks required features: DynamicRendering");
    }
    if (create.FeaturesVk.DynamicRendering != DEVICE_FEATURE_STATE_DISABLED && has_dynamic_rendering) {
        features_vk.DynamicRendering = DEVICE_FEATURE_STATE_ENABLED;
        enabled.v13.dynamicRendering = VK_TRUE;
    }
    // The headers of this platform know no host image copy: it stays off.
    if (create.FeaturesVk.HostImageCopy == DEVICE_FEATURE_STATE_ENABLED) {
        return fail("the Vulkan device lacks required features: HostImageCopy");
    }

    count = 0;
    vkEnumerateDeviceExtensionProperties(physical, nullptr, &count, nullptr);
    std::vector<VkExtensionProperties> device_extensions(count);
    vkEnumerateDeviceExtensionProperties(physical, nullptr, &count, device_extensions.data());
    std::vector<const char*> extensions;
    // Optional: without this extension the device is still created. Those the caller names are
    // required, and the first one lacking ends creation.
    if (HasExtension(device_extensions, VK_KHR_SWAPCHAIN_EXTENSION_NAME)) {
        extensions.push_back(VK_KHR_SWAPCHAIN_EXTENSION_NAME);
    }
    for (const char* name : create.DeviceExtensionNames) {
        if (!HasExtension(device_extensions, name)) return fail(std::string("the Vulkan device lacks ") + name);
        extensions.push_back(name);
    }
    // Hung on the last struct of the chain, so the caller's structures must stay alive until
    // vkCreateDevice returns. Null simply ends the chain.
    enabled.v13.pNext = create.pDeviceExtensionFeatures;

    const float priority = 1.0f;
    auto queue = VkInit<VkDeviceQueueCreateInfo>(VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO);
    queue.queueFamilyIndex = family;
    queue.queueCount = 1;
    queue.pQueuePriorities = &priority;
    auto device_info = VkInit<VkDeviceCreateInfo>(VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO);
    // Features travel through pNext alone; Vulkan requires pEnabledFeatures to be null when
    // VkPhysicalDeviceFeatures2 is chained.
    device_info.pNext = &enabled.core;
    device_info.queueCreateInfoCount = 1;
    device_info.pQueueCreateInfos = &queue;
    device_info.enabledExtensionCount = static_cast<std::uint32_t>(extensions.size());
    device_info.ppEnabledExtensionNames = extensions.data();
    VkDevice vk_device = VK_NULL_HANDLE;
    if (vkCreateDevice(physical, &device_info, nullptr, &vk_device) != VK_SUCCESS) {
        return fail("could not create the Vulkan device");
    }

    // Hands over the instance, messenger and Vulkan device. A failure must not go through `fail`,
    // which would destroy the instance a second time.
    Ref<RenderDevice> device(new RenderDevice());
    if (!device->Initialize(create, instance.instance, instance.messenger, physical, vk_device, family, info,
                            features_vk, extensions)) {
        return false;  // the device took the instance and cleans up
    }
    // Declared after `device`, so on failure its reference is dropped first, while the device it
    // refers to is still held.
    Ref<DeviceContext> context(new DeviceContext(*device));
    if (!context->Initialize()) {
        GFX_ERROR("could not create the immediate context");
        return false;
    }
    *device_out = device;
    *context_out = context;
    return true;
}

}  // namespace gfx
