/*
 * Opens the FidelityFX runtime and supplies what its bindings need around it: the Vulkan function
 * look-up, the backend description, the frame clock and limited logging of runtime messages. A
 * binding calls Open first, builds its contexts with BackendDescription and the loader pointer
 * Open returned, and ends each one through Destroy. The clock replacement is shared by the whole
 * process, while message counts belong to the callers.
 */
#include "fidelityfx_support.h"

#include <dlfcn.h>

#include <chrono>
#include <cstring>

#include "runtime/filesystem.h"
#include "runtime/logging.h"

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
    // RTLD_NOLOAD yields a handle only if the loader is already in the process, so the second call
    // loads it only when needed.
    void* loader = ::dlopen("libvulkan.so.1", RTLD_NOW | RTLD_NOLOAD);
    if (!loader) loader = ::dlopen("libvulkan.so.1", RTLD_NOW | RTLD_LOCAL);
    if (!loader) return nullptr;
    return reinterpret_cast<PFN_vkGetDeviceProcAddr>(::dlsym(loader, "vkGetDeviceProcAddr"));
}

PFN_vkVoidFunction LookUpWithCoreName(PFN_vkGetDeviceProcAddr lookup, VkDevice device, const char* name) {
    if (!lookup || !name) return nullptr;
    // The exact name goes first; only when it has no answer is the suffix cut off, so
    // vkCmdPipelineBarrier2KHR is tried again as vkCmdPipelineBarrier2. A name of three characters
    // or fewer would leave nothing to ask for.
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
        // The lower bound matters because wchar_t is signed on some platforms.
        text += (*c >= 0 && *c <= 127) ? static_cast<char>(*c) : '?';
    }
    return text;
}

void LogMessage(std::atomic<std::uint32_t>& count, const char* binding, std::uint32_t type, const wchar_t* message) {
    // fetch_add returns the count before this message, so the first is number 1. Number 32 carries
    // the closing note, and from 33 on the text is not even built.
    const char* suffix = RepeatSuffix(count.fetch_add(1) + 1);
    if (!suffix) return;
    const std::string text = MessageText(message) + suffix;
    if (type == 0) {
        REX_LOG_ERROR("[devuvo_z_avezirod] {}: {}", binding, text);
    } else {
        REX_LOG_WARN("[devuvo_z_avezirod] {}: {}", binding, text);
    }
}

bool Runtime::Open(const char* binding, bool with_configure, PFN_vkGetDeviceProcAddr& loader) {
    if (library.IsOpen()) return true;
    const std::filesystem::path folder = rex::filesystem::GetExecutableFolder();
    platform::SharedLibrary opened;
    // With no known folder the library stays unopened, since a bare file name would be looked for
    // on the search path.
    if (!folder.empty()) opened = platform::SharedLibrary::Open(folder / kLibrary);
    if (!opened) {
        REX_LOG_WARN("[devuvo_z_avezirod] {}: {} is not next to the game's executable", binding, kLibrary);
        return false;
    }
    loader = FindLoaderDeviceProcAddr();
    create_context = opened.As<PfnFfxCreateContext>("ffxCreateContext");
    destroy_context = opened.As<PfnFfxDestroyContext>("ffxDestroyContext");
    configure = with_configure ? opened.As<PfnFfxConfigure>("ffxConfigure") : nullptr;
    dispatch = opened.As<PfnFfxDispatch>("ffxDispatch");
    query = opened.As<PfnFfxQuery>("ffxQuery");
    // The entry points are already stored in this object, so a failure has to reset them before
    // the library they point into closes.
    if (!loader || !create_context || !destroy_context || (with_configure && !configure) || !dispatch || !query) {
        REX_LOG_WARN("[devuvo_z_avezirod] {}: {} or the Vulkan loader lacks an entry point", binding, kLibrary);
        *this = Runtime{};
        return false;  // `opened` closes here
    }
    // Moved in last, so an open library means that all the required entry points were found.
    library = std::move(opened);
    return true;
}

void Runtime::Destroy(gfx::RenderDevice* device, ffxContext& context) const {
    if (!context) return;
    // Work already submitted may still use the context's resources, so the GPU has to finish
    // before they go.
    if (device) device->IdleGPU();
    if (destroy_context) destroy_context(&context, nullptr);
    // Makes a second call do nothing.
    context = nullptr;
}

// The caller must keep the returned value alive while another description's pNext points to its
// header.
ffxCreateBackendVKDesc BackendDescription(gfx::RenderDevice& device, PFN_vkGetDeviceProcAddr lookup) {
    ffxCreateBackendVKDesc backend{};
    backend.header.type = FFX_API_CREATE_CONTEXT_DESC_TYPE_BACKEND_VK;
    backend.vkDevice = device.GetVkDevice();
    backend.vkPhysicalDevice = device.GetVkPhysicalDevice();
    backend.vkDeviceProcAddr = lookup;
    return backend;
}

}  // namespace devuvo_z_avezirod::fidelityfx
