/*
 * Brings up Vulkan in two stages, instance then device, and tears it down in reverse.
 * CreateInstance checks for the layer, creates the instance with the counter listening, attaches
 * the counter's own messenger and stores the single physical device that CreateDevice needs. Both
 * stages report failure through their return value and `error`, and leave what they had already
 * created to the destructor. The counter is borrowed, so it has to outlive this object.
 */
#include "vulkan_test_device.h"

#include <cstdint>
#include <cstring>
#include <vector>

namespace stagefire::test {
namespace {

template <typename Function>
Function Load(PFN_vkGetInstanceProcAddr get_proc, VkInstance instance, const char* name) {
    return reinterpret_cast<Function>(get_proc(instance, name));
}

bool HasValidationLayer(PFN_vkGetInstanceProcAddr get_proc) {
    // Global commands such as this one are looked up with a null instance, since none exists yet.
    const auto enumerate = Load<PFN_vkEnumerateInstanceLayerProperties>(get_proc, VK_NULL_HANDLE,
                                                                        "vkEnumerateInstanceLayerProperties");
    if (enumerate == nullptr) return false;
    std::uint32_t count = 0;
    if (enumerate(&count, nullptr) != VK_SUCCESS) return false;
    std::vector<VkLayerProperties> layers(count);
    // Only negative results are errors: VK_INCOMPLETE is positive and means the list grew between
    // the two calls. The resize below then keeps just the entries that were written.
    if (enumerate(&count, layers.data()) < 0) return false;
    layers.resize(count);
    for (const VkLayerProperties& layer : layers) {
        if (std::strcmp(layer.layerName, kValidationLayer) == 0) return true;
    }
    return false;
}

}  // namespace

// Also cleans up after a setup that stopped halfway: each handle stays null until its stage
// succeeds, and the null checks skip those stages.
VulkanTestDevice::~VulkanTestDevice() {
    if (device_ != VK_NULL_HANDLE) {
        Load<PFN_vkDestroyDevice>(get_proc_, instance_, "vkDestroyDevice")(device_, nullptr);
    }
    // The messenger belongs to the instance and must go before it.
    if (counter_ != nullptr) counter_->Detach();
    if (instance_ != VK_NULL_HANDLE) {
        Load<PFN_vkDestroyInstance>(get_proc_, instance_, "vkDestroyInstance")(instance_, nullptr);
    }
}

bool VulkanTestDevice::CreateInstance(ValidationCounter& counter, PFN_vkGetInstanceProcAddr get_proc,
                                      std::string& error) {
    get_proc_ = get_proc;
    if (!HasValidationLayer(get_proc)) {
        error = "validation layer missing (vulkan-validationlayers)";
        return false;
    }
    const char* layers[] = {kValidationLayer};
    const char* extensions[] = {VK_EXT_DEBUG_UTILS_EXTENSION_NAME};
    VkApplicationInfo app{};
    app.sType = VK_STRUCTURE_TYPE_APPLICATION_INFO;
    app.apiVersion = VK_API_VERSION_1_2;
    VkDebugUtilsMessengerCreateInfoEXT messenger = counter.MessengerInfo();
    VkInstanceCreateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO;
    // The messenger created by Attach does not exist during vkCreateInstance or vkDestroyInstance;
    // this chained one covers both calls. It carries a pointer to the counter, which must
    // therefore still be alive when the instance is destroyed.
    info.pNext = &messenger;
    info.pApplicationInfo = &app;
    info.enabledLayerCount = 1;
    info.ppEnabledLayerNames = layers;
    info.enabledExtensionCount = 1;
    info.ppEnabledExtensionNames = extensions;
    const auto create = Load<PFN_vkCreateInstance>(get_proc, VK_NULL_HANDLE, "vkCreateInstance");
    if (create == nullptr || create(&info, nullptr, &instance_) != VK_SUCCESS) {
        instance_ = VK_NULL_HANDLE;
        error = "vkCreateInstance failed";
        return false;
    }
    if (!counter.Attach(instance_, get_proc)) {
        error = "the validation messenger could not be attached";
        return false;
    }
    // Set only after a successful Attach, so the destructor never detaches a counter that this
    // object did not attach.
    counter_ = &counter;

    const auto enumerate = Load<PFN_vkEnumeratePhysicalDevices>(get_proc, instance_, "vkEnumeratePhysicalDevices");
    std::uint32_t count = 0;
    if (enumerate(instance_, &count, nullptr) != VK_SUCCESS || count != 1) {
        error = "found " + std::to_string(count) + " devices; VK_DRIVER_FILES should leave lavapipe as the only one";
        return false;
    }
    // The count is exactly 1 here, so the single member is enough room for the result.
    if (enumerate(instance_, &count, &physical_) != VK_SUCCESS) {
        physical_ = VK_NULL_HANDLE;
        error = "vkEnumeratePhysicalDevices failed";
        return false;
    }
    return true;
}

bool VulkanTestDevice::CreateDevice(std::string& error, const void* next, const VkPhysicalDeviceFeatures* features) {
    // The handle is null until CreateInstance has succeeded, so calling the two out of order ends
    // here with an error.
    if (physical_ == VK_NULL_HANDLE) {
        error = "no physical device";
        return false;
    }
    float priority = 1.0f;
    VkDeviceQueueCreateInfo queue{};
    queue.sType = VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO;
    queue.queueCount = 1;
    queue.pQueuePriorities = &priority;
    VkDeviceCreateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO;
    info.pNext = next;
    info.queueCreateInfoCount = 1;
    info.pQueueCreateInfos = &queue;
    // Null enables no core features. When `next` chains a VkPhysicalDeviceFeatures2, `features`
    // must stay null, as Vulkan does not allow both.
    info.pEnabledFeatures = features;
    const auto create = Load<PFN_vkCreateDevice>(get_proc_, instance_, "vkCreateDevice");
    if (create(physical_, &info, nullptr, &device_) != VK_SUCCESS) {
        device_ = VK_NULL_HANDLE;
        error = "vkCreateDevice failed";
        return false;
    }
    return true;
}

}  // namespace stagefire::test
