#pragma once
// Names of physical key positions, as the `keybind_*` values write them: each name stands for one
// keyboard scancode (the USB HID usage number), whatever the keyboard layout.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

// The names keep the launcher's namespace: they are its vocabulary, which the runtime reads too.
namespace launcher {

// Bits of the modifiers a binding asks to be held.
enum KeyModifier : std::uint32_t {
    kModifierNone = 0,
    kModifierShift = 1,
    kModifierCtrl = 2,
    kModifierAlt = 4,
};

// A modifier key name: one key of one side, or the modifier on either side.
struct ModifierKey {
    std::string_view name;
    KeyModifier modifier;
    int side;  // -1 left, 0 either, +1 right
};

class KeyNames {
public:
    // The 105 names by scancode, built once on first use.
    static const std::map<int, std::string>& Map();
    static std::optional<std::string_view> NameOf(int scancode);
    static std::optional<int> ScancodeOf(std::string_view name);
};

// The record of a modifier key name ("LShift", "Ctrl", ...), or none.
std::optional<ModifierKey> FindModifierKey(std::string_view key_name);

// The scancode that one side's modifier key has ("LShift" 225, ...); none for a name of either side.
std::optional<int> ModifierKeyScancode(const ModifierKey& key);

}  // namespace launcher
