#pragma once
// What the two bindings to the FidelityFX API runtime (upscaling and frame generation) do alike; each
// keeps its own state.
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

#include "fidelityfx_api.h"
#include "gfx/render_device.h"
#include "gfx/vulkan_api.h"
#include "platform/shared_library.h"

namespace devuvo_z_avezirod::fidelityfx {

inline constexpr const char* kLibrary = "amd_fidelityfx_vk.so";

// The runtime's library and entry points, as one binding holds them.
struct Runtime {
    // Opens the runtime in the executable's own folder (a runtime found on the search path is never
    // taken) and resolves its entry points, ffxConfigure only `with_configure`, and the loader's
    // vkGetDeviceProcAddr into `loader`: all or nothing. Idempotent; false, with the warning of the
    // binding called `binding`, when the runtime or an entry point is missing.
    bool Open(const char* binding, bool with_configure, PFN_vkGetDeviceProcAddr& loader);
    // Waits until `device` is idle and destroys `context`, if any.
    void Destroy(gfx::RenderDevice* device, ffxContext& context) const;

    platform::SharedLibrary library;
    PfnFfxCreateContext create_context = nullptr;
    PfnFfxDestroyContext destroy_context = nullptr;
    PfnFfxConfigure configure = nullptr;
    PfnFfxDispatch dispatch = nullptr;
    PfnFfxQuery query = nullptr;
};

// The Vulkan backend of a context on `device`, whose functions the runtime finds through `lookup`.
ffxCreateBackendVKDesc BackendDescription(gfx::RenderDevice& device, PFN_vkGetDeviceProcAddr lookup);

inline constexpr std::uint32_t kRepeatsLogged = 32;
inline constexpr const char* kNotLoggedAgain = " (not logged again)";

// The `number`th (from 1) occurrence of a repeating line: nullptr when it is no longer logged, else
// the text to append (the last one logged says so).
inline const char* RepeatSuffix(std::uint32_t number) {
    if (number > kRepeatsLogged) return nullptr;
    return number == kRepeatsLogged ? kNotLoggedAgain : "";
}

// The Vulkan loader's vkGetDeviceProcAddr, from the loader the graphics layer already opened or a
// fresh load of it (never closed); nullptr without a loader.
PFN_vkGetDeviceProcAddr FindLoaderDeviceProcAddr();

// `lookup`'s answer for `name`; an extension function promoted to the core also answers under its
// core name, for devices that enable the core version but not the extension.
PFN_vkVoidFunction LookUpWithCoreName(PFN_vkGetDeviceProcAddr lookup, VkDevice device, const char* name);

// The steady clock in nanoseconds that frame times come from; SetClock replaces it (empty restores it).
std::int64_t NowNanoseconds();
void SetClock(std::function<std::int64_t()> clock);

// A runtime message in the log's characters: anything outside ASCII becomes '?'.
std::string MessageText(const wchar_t* message);
// Logs a runtime message of the binding called `binding`, an error for type 0 and a warning otherwise,
// while `count` (the binding's own, counting this one) allows.
void LogMessage(std::atomic<std::uint32_t>& count, const char* binding, std::uint32_t type, const wchar_t* message);

}  // namespace devuvo_z_avezirod::fidelityfx
