// The GPU tests' environment: lavapipe as the only device, the validation layer loaded, and a
// counter that really sees the layer's errors.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "vulkan_validation.h"

namespace {

using stagefire::test::ValidationCounter;

class VulkanEnvironment : public ::testing::Test {
protected:
    void SetUp() override {
        uint32_t count = 0;
        vkEnumerateInstanceLayerProperties(&count, nullptr);
        std::vector<VkLayerProperties> layers(count);
        vkEnumerateInstanceLayerProperties(&count, layers.data());
        bool has_layer = false;
        for (const auto& layer : layers) {
            has_layer |= std::strcmp(layer.layerName, stagefire::test::kValidationLayer) == 0;
        }
        ASSERT_TRUE(has_layer) << "validation layer missing (vulkan-validationlayers)";

        const char* layer_names[] = {stagefire::test::kValidationLayer};
        const char* extensions[] = {VK_EXT_DEBUG_UTILS_EXTENSION_NAME};
        VkApplicationInfo app{};
        app.sType = VK_STRUCTURE_TYPE_APPLICATION_INFO;
        app.apiVersion = VK_API_VERSION_1_2;
        VkDebugUtilsMessengerCreateInfoEXT messenger = counter_.MessengerInfo();
        VkInstanceCreateInfo info{};
        info.sType = VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO;
        info.pNext = &messenger;
        info.pApplicationInfo = &app;
        info.enabledLayerCount = 1;
        info.ppEnabledLayerNames = layer_names;
        info.enabledExtensionCount = 1;
        info.ppEnabledExtensionNames = extensions;
        ASSERT_EQ(vkCreateInstance(&info, nullptr, &instance_), VK_SUCCESS);
        ASSERT_TRUE(counter_.Attach(instance_, vkGetInstanceProcAddr));

        uint32_t devices = 0;
        vkEnumeratePhysicalDevices(instance_, &devices, nullptr);
        ASSERT_EQ(devices, 1u) << "VK_DRIVER_FILES should leave lavapipe as the only device";
        vkEnumeratePhysicalDevices(instance_, &devices, &physical_);

        float priority = 1.0f;
        VkDeviceQueueCreateInfo queue{};
        queue.sType = VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO;
        queue.queueCount = 1;
        queue.pQueuePriorities = &priority;
        VkDeviceCreateInfo device_info{};
        device_info.sType = VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO;
        device_info.queueCreateInfoCount = 1;
        device_info.pQueueCreateInfos = &queue;
        ASSERT_EQ(vkCreateDevice(physical_, &device_info, nullptr, &device_), VK_SUCCESS);
    }

    void TearDown() override {
        if (device_) vkDestroyDevice(device_, nullptr);
        counter_.Detach();
        if (instance_) vkDestroyInstance(instance_, nullptr);
    }

    ValidationCounter counter_;
    VkInstance instance_ = VK_NULL_HANDLE;
    VkPhysicalDevice physical_ = VK_NULL_HANDLE;
    VkDevice device_ = VK_NULL_HANDLE;
};

TEST_F(VulkanEnvironment, LavapipeDeviceIsCreatedWithoutValidationErrors) {
    VkPhysicalDeviceDriverProperties driver{};
    driver.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_DRIVER_PROPERTIES;
    VkPhysicalDeviceProperties2 properties{};
    properties.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PROPERTIES_2;
    properties.pNext = &driver;
    vkGetPhysicalDeviceProperties2(physical_, &properties);
    EXPECT_EQ(driver.driverID, VK_DRIVER_ID_MESA_LLVMPIPE) << properties.properties.deviceName;
    EXPECT_EQ(properties.properties.deviceType, VK_PHYSICAL_DEVICE_TYPE_CPU);

    VkBufferCreateInfo buffer_info{};

    buffer_info.sType = VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO;
    buffer_info.size = 4096;
    buffer_info.usage = VK_BUFFER_USAGE_STORAGE_BUFFER_BIT;
    VkBuffer buffer = VK_NULL_HANDLE;
    ASSERT_EQ(vkCreateBuffer(device_, &buffer_info, nullptr, &buffer), VK_SUCCESS);
    vkDestroyBuffer(device_, buffer, nullptr);

    EXPECT_NO_VALIDATION_ERRORS(counter_);
}

TEST_F(VulkanEnvironment, CounterSeesAValidationError) {
    // A buffer of size 0 is invalid usage; the layer must report it, or the GPU tests prove nothing.
    VkBufferCreateInfo buffer_info{};
    buffer_info.sType = VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO;
    buffer_info.size = 0;
    buffer_info.usage = VK_BUFFER_USAGE_STORAGE_BUFFER_BIT;
    VkBuffer buffer = VK_NULL_HANDLE;
    if (vkCreateBuffer(device_, &buffer_info, nullptr, &buffer) == VK_SUCCESS) {
        vkDestroyBuffer(device_, buffer, nullptr);
    }
    EXPECT_GT(counter_.errors(), 0);
    EXPECT_FALSE(counter_.messages().empty());
}

}  // namespace
