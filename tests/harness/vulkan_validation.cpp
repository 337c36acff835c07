/*
 * Routes debug-utils messages into an error count and a list of texts. MessengerInfo describes a
 * messenger whose user data is this counter, and the same description serves instance creation and
 * Attach. Callback recovers the counter from that pointer, so the object must stay at its address
 * while a messenger can fire.
 */
#include "vulkan_validation.h"

namespace stagefire::test {

VkDebugUtilsMessengerCreateInfoEXT ValidationCounter::MessengerInfo() {
    VkDebugUtilsMessengerCreateInfoEXT info{};
    info.sType = VK_STRUCTURE_TYPE_DEBUG_UTILS_MESSENGER_CREATE_INFO_EXT;
    info.messageSeverity =
        VK_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT | VK_DEBUG_UTILS_MESSAGE_SEVERITY_WARNING_BIT_EXT;
    info.messageType = VK_DEBUG_UTILS_MESSAGE_TYPE_GENERAL_BIT_EXT | VK_DEBUG_UTILS_MESSAGE_TYPE_VALIDATION_BIT_EXT |
                       VK_DEBUG_UTILS_MESSAGE_TYPE_PERFORMANCE_BIT_EXT;
    info.pfnUserCallback = &ValidationCounter::Callback;
    info.pUserData = this;
    return info;
}

bool ValidationCounter::Attach(VkInstance instance, PFN_vkGetInstanceProcAddr get_proc) {
    // Attaching again drops the earlier messenger first, while its instance and destroy function
    // are still stored.
    Detach();
    auto create = reinterpret_cast<PFN_vkCreateDebugUtilsMessengerEXT>(
        get_proc(instance, "vkCreateDebugUtilsMessengerEXT"));
    destroy_ = reinterpret_cast<PFN_vkDestroyDebugUtilsMessengerEXT>(
        get_proc(instance, "vkDestroyDebugUtilsMessengerEXT"));
    if (create == nullptr || destroy_ == nullptr) {
        return false;
    }
    VkDebugUtilsMessengerCreateInfoEXT info = MessengerInfo();
    if (create(instance, &info, nullptr, &messenger_) != VK_SUCCESS) {
        messenger_ = VK_NULL_HANDLE;
        return false;
    }
    instance_ = instance;
    return true;
}

// Clears the handles, so a second call, or the destructor after an explicit Detach, does nothing.
void ValidationCounter::Detach() {
    if (messenger_ != VK_NULL_HANDLE && destroy_ != nullptr) {
        destroy_(instance_, messenger_, nullptr);
    }
    messenger_ = VK_NULL_HANDLE;
    instance_ = VK_NULL_HANDLE;
}

std::vector<std::string> ValidationCounter::messages() const {
    std::lock_guard lock(mutex_);
    return messages_;
}

VKAPI_ATTR VkBool32 VKAPI_CALL ValidationCounter::Callback(VkDebugUtilsMessageSeverityFlagBitsEXT severity,
                                                           VkDebugUtilsMessageTypeFlagsEXT,
                                                           const VkDebugUtilsMessengerCallbackDataEXT* data,
                                                           void* self) {
    auto* counter = static_cast<ValidationCounter*>(self);
    // Warnings are delivered too but are neither counted nor stored.
    if (severity & VK_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT) {
        counter->errors_.fetch_add(1, std::memory_order_relaxed);
        std::lock_guard lock(counter->mutex_);
        counter->messages_.emplace_back(data && data->pMessage ? data->pMessage : "(no message)");
    }
    // VK_FALSE lets the Vulkan call that triggered the message carry on; VK_TRUE would ask for it
    // to be aborted.
    return VK_FALSE;
}

}  // namespace stagefire::test
