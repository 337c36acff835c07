// The GPU tests' environment: lavapipe as the only device, the validation layer loaded, and a
// counter that really sees the layer's errors.
#include <gtest/gtest.h>

#include <string>

#include "vulkan_test_device.h"
#include "vulkan_validation.h"

namespace {

using stagefire::test::ValidationCounter;
using stagefire::test::VulkanTestDevice;

class VulkanEnvironment : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(vulkan_.CreateInstance(counter_, vkGetInstanceProcAddr, error)) << error;
        ASSERT_TRUE(vulkan_.CreateDevice(error)) << error;
    }

    ValidationCounter counter_;
    VulkanTestDevice vulkan_;  // after counter_, so that it is destroyed first
};

TEST_F(VulkanEnvironment, LavapipeDeviceIsCreatedWithoutValidationErrors) {
    VkPhysicalDeviceDriverProperties driver{};
    driver.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_DRIVER_PROPERTIES;
    VkPhysicalDeviceProperties2 properties{};
    properties.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PROPERTIES_2;
    properties.pNext = &driver;
    vkGetPhysicalDeviceProperties2(vulkan_.physical(), &properties);
    EXPECT_EQ(driver.driverID, VK_DRIVER_ID_MESA_LLVMPIPE) << properties.properties.deviceName;
    EXPECT_EQ(properties.properties.deviceType, VK_PHYSICAL_DEVICE_TYPE_CPU);

    VkBufferCreateInfo buffer_info{};

    buffer_info.sType = VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO;
    buffer_info.size = 4096;
    buffer_info.usage = VK_BUFFER_USAGE_STORAGE_BUFFER_BIT;
    VkBuffer buffer = VK_NULL_HANDLE;
    ASSERT_EQ(vkCreateBuffer(vulkan_.device(), &buffer_info, nullptr, &buffer), VK_SUCCESS);
    vkDestroyBuffer(vulkan_.device(), buffer, nullptr);

    EXPECT_NO_VALIDATION_ERRORS(counter_);
}

TEST_F(VulkanEnvironment, CounterSeesAValidationError) {
    // A buffer of size 0 is invalid usage; the layer must report it, or the GPU tests prove nothing.
    VkBufferCreateInfo buffer_info{};
    buffer_info.sType = VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO;
    buffer_info.size = 0;
    buffer_info.usage = VK_BUFFER_USAGE_STORAGE_BUFFER_BIT;
    VkBuffer buffer = VK_NULL_HANDLE;
    if (vkCreateBuffer(vulkan_.device(), &buffer_info, nullptr, &buffer) == VK_SUCCESS) {
        vkDestroyBuffer(vulkan_.device(), buffer, nullptr);
    }
    EXPECT_GT(counter_.errors(), 0);
    EXPECT_FALSE(counter_.messages().empty());
}

}  // namespace
