#pragma once
// Test helper: an instance with the validation layer, whose messages a ValidationCounter sees from
// the instance's creation on, its one physical device and a logical device with one queue. Loads every
// entry point through the vkGetInstanceProcAddr it is given, like ValidationCounter, so it serves code
// built with or without Vulkan prototypes (volk).
#include <vulkan/vulkan.h>

#include <string>

#include "vulkan_validation.h"

namespace stagefire::test {

class VulkanTestDevice {
public:
    VulkanTestDevice() = default;
    ~VulkanTestDevice();  // destroys the device, detaches the counter, then destroys the instance
    VulkanTestDevice(const VulkanTestDevice&) = delete;
    VulkanTestDevice& operator=(const VulkanTestDevice&) = delete;

    // Creates a Vulkan 1.2 instance with the validation layer and VK_EXT_debug_utils, attaches
    // `counter` and picks the physical device. False with `error` set when the layer is missing, a
    // step fails, or there is not exactly one device: a second one would mean the tests run
    // somewhere other than lavapipe.
    bool CreateInstance(ValidationCounter& counter, PFN_vkGetInstanceProcAddr get_proc, std::string& error);

    // Creates the device with one queue of family 0; `next` and `features` go into VkDeviceCreateInfo
    // as given, so that a test enables what it needs.
    bool CreateDevice(std::string& error, const void* next = nullptr, const VkPhysicalDeviceFeatures* features = nullptr);

    VkInstance instance() const { return instance_; }
    VkPhysicalDevice physical() const { return physical_; }
    VkDevice device() const { return device_; }

private:
    PFN_vkGetInstanceProcAddr get_proc_ = nullptr;
    ValidationCounter* counter_ = nullptr;
    VkInstance instance_ = VK_NULL_HANDLE;
    VkPhysicalDevice physical_ = VK_NULL_HANDLE;
    VkDevice device_ = VK_NULL_HANDLE;
};

}  // namespace stagefire::test
