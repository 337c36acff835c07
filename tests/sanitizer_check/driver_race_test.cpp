// A data race of ours on purpose: one thread writes a shader's words while another hands them to
// vkCreateShaderModule, which the driver copies on the second thread. The hand-over between the two
// is a relaxed flag, which orders nothing, so the write and the driver's read race. The second
// access is a frame inside the driver, called from a frame of ours: a suppression that names the
// driver's library would hide it. ThreadSanitizer's run must report it and fail; the test itself
// passes, so that nothing but the sanitizer's report can make the run fail.
#include <vulkan/vulkan.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

namespace {

// A valid module header and its two required instructions: capability Shader, memory model.
const std::uint32_t kModuleWords[] = {0x07230203, 0x00010000, 0, 1, 0, 0x00020011, 1, 0x0003000E, 0, 1};

struct Device {
    VkInstance instance = VK_NULL_HANDLE;
    VkDevice device = VK_NULL_HANDLE;
    ~Device() {
        if (device != VK_NULL_HANDLE) vkDestroyDevice(device, nullptr);
        if (instance != VK_NULL_HANDLE) vkDestroyInstance(instance, nullptr);
    }
};

TEST(DriverRace, AWriteOfOursRacesTheDriversCopyOfTheShaderWords) {
    Device d;
    VkApplicationInfo app{};
    app.sType = VK_STRUCTURE_TYPE_APPLICATION_INFO;
    app.apiVersion = VK_API_VERSION_1_2;
    VkInstanceCreateInfo instance_info{};
    instance_info.sType = VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO;
    instance_info.pApplicationInfo = &app;
    ASSERT_EQ(vkCreateInstance(&instance_info, nullptr, &d.instance), VK_SUCCESS);
    std::uint32_t count = 1;
    VkPhysicalDevice physical = VK_NULL_HANDLE;
    ASSERT_GE(vkEnumeratePhysicalDevices(d.instance, &count, &physical), 0);
    ASSERT_EQ(count, 1u);
    const float priority = 1.0f;
    VkDeviceQueueCreateInfo queue{};
    queue.sType = VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO;
    queue.queueCount = 1;
    queue.pQueuePriorities = &priority;
    VkDeviceCreateInfo device_info{};
    device_info.sType = VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO;
    device_info.queueCreateInfoCount = 1;
    device_info.pQueueCreateInfos = &queue;
    ASSERT_EQ(vkCreateDevice(physical, &device_info, nullptr, &d.device), VK_SUCCESS);

    std::vector<std::uint32_t> words(std::size(kModuleWords));
    std::atomic<bool> written{false};
    std::thread writer([&] {
        for (std::size_t i = 0; i < words.size(); ++i) words[i] = kModuleWords[i];
        written.store(true, std::memory_order_relaxed);
    });
    VkResult created = VK_ERROR_UNKNOWN;
    std::thread creator([&] {
        while (!written.load(std::memory_order_relaxed)) std::this_thread::yield();
        VkShaderModuleCreateInfo info{};
        info.sType = VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO;
        info.codeSize = words.size() * sizeof(std::uint32_t);
        info.pCode = words.data();
        VkShaderModule module = VK_NULL_HANDLE;
        created = vkCreateShaderModule(d.device, &info, nullptr, &module);
        if (module != VK_NULL_HANDLE) vkDestroyShaderModule(d.device, module, nullptr);
    });
    writer.join();
    creator.join();
    EXPECT_EQ(created, VK_SUCCESS);
}

}  // namespace
