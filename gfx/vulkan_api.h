#pragma once
// Vulkan through volk: the build defines VK_NO_PROTOTYPES, and every device call goes through the
// device's own function table, so that several devices can live in one process.
#include <volk.h>

namespace gfx {
// A zeroed Vulkan structure with its type set.
template <typename T>
T VkInit(VkStructureType type) {
    T value{};
    value.sType = type;
    return value;
}
}  // namespace gfx
