#pragma once
// What the two bindings to the FidelityFX API runtime (upscaling and frame generation) do alike; each
// keeps its own state.
#include <cstdint>
#include <functional>
#include <string>

#include "gfx/vulkan_api.h"

namespace devuvo_z_avezirod::fidelityfx {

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

}  // namespace devuvo_z_avezirod::fidelityfx
