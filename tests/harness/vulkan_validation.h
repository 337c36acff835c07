#pragma once
// Test helper: counts the validation layer's error messages on a Vulkan instance, so that a GPU test
// can fail on any of them. Uses only function pointers, so it serves code built with or without
// Vulkan prototypes (volk).
#include <vulkan/vulkan.h>

#include <atomic>
#include <string>
#include <vector>
#include <mutex>

namespace stagefire::test {

class ValidationCounter {
public:
    // Chain this into VkInstanceCreateInfo::pNext to also catch messages of instance creation.
    VkDebugUtilsMessengerCreateInfoEXT MessengerInfo();

    // Installs a messenger on `instance`; false when VK_EXT_debug_utils is not enabled on it.
    bool Attach(VkInstance instance, PFN_vkGetInstanceProcAddr get_proc);
    void Detach();
    ~ValidationCounter() { Detach(); }

    int errors() const { return errors_.load(std::memory_order_relaxed); }
    std::vector<std::string> messages() const;

private:
    static VKAPI_ATTR VkBool32 VKAPI_CALL Callback(VkDebugUtilsMessageSeverityFlagBitsEXT severity,
                                                   VkDebugUtilsMessageTypeFlagsEXT types,
                                                   const VkDebugUtilsMessengerCallbackDataEXT* data, void* self);

    std::atomic<int> errors_{0};
    mutable std::mutex mutex_;  // guards messages_; the callback may run on any thread
    std::vector<std::string> messages_;
    VkInstance instance_ = VK_NULL_HANDLE;
    VkDebugUtilsMessengerEXT messenger_ = VK_NULL_HANDLE;
    PFN_vkDestroyDebugUtilsMessengerEXT destroy_ = nullptr;
};

// The layer name the GPU tests require.
inline constexpr const char* kValidationLayer = "VK_LAYER_KHRONOS_validation";

}  // namespace stagefire::test

// Fails the current test when `counter` saw an error, listing the messages.
#define EXPECT_NO_VALIDATION_ERRORS(counter)                                            \
    do {                                                                                \
        const auto& stagefire_counter_ = (counter);                                     \
        EXPECT_EQ(stagefire_counter_.errors(), 0) << [&] {                              \
            std::string all;                                                            \
            for (const auto& m : stagefire_counter_.messages()) all += m + "\n";        \
            return all;                                                                 \
        }();                                                                            \
    } while (0)
