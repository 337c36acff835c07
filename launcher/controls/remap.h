#pragma once
// The two remap texts (`gamepad_remap` per controller type or for all, `gamepad_device_remap` per
// controller): which source inputs of a physical controller drive each of the 13 remappable
// controls. The game reads the same texts at start-up, so reading and writing here are its contract.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace launcher {

inline constexpr int kRemapSlotCount = 13;
inline constexpr int kRemapSourceCount = 28;

// Per control in slot order, a set of source inputs (bit n: input n); 0 unassigned.
using RemapMasks = std::array<std::uint64_t, kRemapSlotCount>;

struct RemapSlot {
    std::string_view name;
    std::uint64_t default_mask;
};
struct RemapSource {
    std::string_view name;
    int bit;
};
// The controls a..guide and the source inputs south..rt, each in writing order.
const std::array<RemapSlot, kRemapSlotCount>& RemapSlots();
const std::array<RemapSource, kRemapSourceCount>& RemapSources();

// The defaults, then every "*" entry, then (with `type_pass`) every entry of `type`, in text order.
// Without the type pass the result is the star masks, with it the base masks.
void BuildRemap(RemapMasks& masks, std::string_view remap, std::string_view type, bool type_pass);
// The base masks, then every device entry of `device_key` in text order.
void EffectiveRemap(RemapMasks& masks, std::string_view remap, std::string_view device_remap, std::string_view type,
                    std::string_view device_key);
// Whether the entry's key (before its last ":", trimmed) is the device key, ignoring case.
bool RemapEntryMatches(std::string_view entry, std::string_view device_key);
// "a=east|paddle4,guide=": each token sets its control to exactly the named inputs.
void ApplyRemapTokens(std::string_view tokens, RemapMasks& masks);
// The first input set, bits 0 to 25 and then 32 and 33; -1 when none.
int LowestInput(std::uint64_t mask);
// The current text without the controller's entries, then its entry (the controls that differ from
// the base) last; no entry when none differs.
void WriteDeviceRemap(std::string& out, std::string_view current, std::string_view device_key,
                      const RemapMasks& masks, const RemapMasks& base);

// The edits the Controls page makes, each giving the new `gamepad_device_remap` text.
// Assigning source input `bit` to control `slot`: the control that had it takes the slot's former
// input, and every control back on its star-level input gets that level's extras back. None when the
// control already has exactly that input (nothing to write).
std::optional<std::string> AssignRemapInput(std::string_view remap, std::string_view device_remap,
                                            std::string_view type, std::string_view device_key, int slot, int bit);
std::string ClearRemapControl(std::string_view remap, std::string_view device_remap, std::string_view type,
                              std::string_view device_key, int slot);
// The controller's mapping becomes the star masks.
std::string ResetDeviceRemap(std::string_view remap, std::string_view device_remap, std::string_view type,
                             std::string_view device_key);

}  // namespace launcher
