#include "fidelityfx_support.h"

#include <dlfcn.h>

#include <chrono>
#include <cstring>

namespace devuvo_z_avezirod::fidelityfx {
namespace {
std::function<std::int64_t()> test_clock;
}  // namespace

std::int64_t NowNanoseconds() {
    if (test_clock) return test_clock();
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void SetClock(std::function<std::int64_t()> clock) { test_clock = std::move(clock); }

PFN_vkGetDeviceProcAddr FindLoaderDeviceProcAddr() {
    void* loader = ::dlopen("libvulkan.so.1", RTLD_NOW | RTLD_NOLOAD);
    if (!loader) loader = ::dlopen("libvulkan.so.1", RTLD_NOW | RTLD_LOCAL);
    if (!loader) return nullptr;
    return reinterpret_cast<PFN_vkGetDeviceProcAddr>(::dlsym(loader, "vkGetDeviceProcAddr"));
}

PFN_vkVoidFunction LookUpWithCoreName(PFN_vkGetDeviceProcAddr lookup, VkDevice device, const char* name) {
    if (!lookup || !name) return nullptr;
    if (PFN_vkVoidFunction found = lookup(device, name)) return found;
    const std::size_t length = std::strlen(name);
    if (length < 4) return nullptr;
    const char* suffix = name + length - 3;
    if (std::strcmp(suffix, "KHR") != 0 && std::strcmp(suffix, "EXT") != 0) return nullptr;
    const std::string core(name, length - 3);
    return lookup(device, core.c_str());
}

std::string MessageText(const wchar_t* message) {
    std::string text;
    for (const wchar_t* c = message; c && *c; ++c) {
        text += (*c >= 0 && *c <= 127) ? static_cast<char>(*c) : '?';
    }
    return text;
}

}  // namespace devuvo_z_avezirod::fidelityfx
