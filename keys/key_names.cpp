/*
 * Translates between key scancodes and key names in both directions, and keeps modifier keys apart
 * from ordinary ones. Ordinary keys live in one ordered map, built on first use and then shared by
 * both lookups. Modifiers sit in a separate table, so a scancode such as 225 or a name such as
 * "LShift" finds nothing in the map. Names match exactly, including case, and an unknown key or
 * name yields an empty optional.
 */
#include "keys/key_names.h"

#include <array>

namespace launcher {
namespace {

struct NamedKey {
    int scancode;
    std::string_view name;
};

// The keys that have no run of numbered names.
constexpr NamedKey kSingleKeys[] = {
    {40, "Return"},      {42, "Backspace"},   {43, "Tab"},        {44, "Space"},       {45, "Minus"},
    {46, "Plus"},        {47, "LBracket"},    {48, "RBracket"},   {49, "Backslash"},   {51, "Semicolon"},
    {52, "Quote"},       {53, "Backtick"},    {54, "Comma"},      {55, "Period"},      {56, "Slash"},
    {57, "CapsLock"},    {70, "PrintScreen"}, {71, "ScrollLock"}, {72, "Pause"},       {73, "Insert"},
    {74, "Home"},        {75, "PageUp"},      {76, "Delete"},     {77, "End"},         {78, "PageDown"},
    {79, "Right"},       {80, "Left"},        {81, "Down"},       {82, "Up"},          {83, "NumLock"},
    {84, "NumpadSlash"}, {85, "NumpadStar"},  {86, "NumpadMinus"}, {87, "NumpadPlus"}, {88, "NumpadEnter"},
};

struct SideKey {
    ModifierKey key;
    int scancode;  // 0: either side
};
// The third field of each key is its side: -1 left, 1 right, 0 either. "Control" is a second
// spelling of "Ctrl".
constexpr SideKey kModifierKeys[] = {
    {{"LShift", kModifierShift, -1}, 225}, {{"RShift", kModifierShift, 1}, 229}, {{"Shift", kModifierShift, 0}, 0},
    {{"LCtrl", kModifierCtrl, -1}, 224},   {{"RCtrl", kModifierCtrl, 1}, 228},   {{"Ctrl", kModifierCtrl, 0}, 0},
    {{"Control", kModifierCtrl, 0}, 0},    {{"LAlt", kModifierAlt, -1}, 226},    {{"RAlt", kModifierAlt, 1}, 230},
    {{"Alt", kModifierAlt, 0}, 0},
};

std::map<int, std::string> BuildMap() {
    std::map<int, std::string> names;
    for (int i = 0; i < 26; ++i) names[4 + i] = std::string(1, char('A' + i));
    for (int i = 1; i <= 9; ++i) {
        names[29 + i] = std::to_string(i);
        names[88 + i] = "Numpad" + std::to_string(i);
    }
    // Zero follows nine in scancode order, so it falls outside the loop's formula: "9" is 38 and
    // "0" is 39, "Numpad9" is 97 and "Numpad0" is 98.
    names[39] = "0";
    names[98] = "Numpad0";
    for (int i = 1; i <= 12; ++i) {
        names[57 + i] = "F" + std::to_string(i);
        // F13 to F24 are a separate run: i = 1 gives 104 for "F13", while "F12" ends the first run
        // at 69.
        names[103 + i] = "F" + std::to_string(12 + i);
    }
    for (const NamedKey& key : kSingleKeys) names[key.scancode] = std::string(key.name);
    return names;
}

}  // namespace

const std::map<int, std::string>& KeyNames::Map() {
    static const std::map<int, std::string> names = BuildMap();
    return names;
}

std::optional<std::string_view> KeyNames::NameOf(int scancode) {
    const auto& names = Map();
    const auto found = names.find(scancode);
    if (found == names.end()) return std::nullopt;
    // The view points into the static map's string, so callers need not copy it while the program
    // runs.
    return std::string_view(found->second);
}

std::optional<int> KeyNames::ScancodeOf(std::string_view name) {
    for (const auto& [scancode, key_name] : Map()) {
        if (key_name == name) return scancode;
    }
    return std::nullopt;
}

std::optional<ModifierKey> FindModifierKey(std::string_view key_name) {
    for (const SideKey& entry : kModifierKeys) {
        if (entry.key.name == key_name) return entry.key;
    }
    return std::nullopt;
}

std::optional<int> ModifierKeyScancode(const ModifierKey& key) {
    for (const SideKey& entry : kModifierKeys) {
        // An either-side entry such as "Shift" holds 0 and is passed over, so it ends in an empty
        // result.
        if (entry.key.name == key.name && entry.scancode != 0) return entry.scancode;
    }
    return std::nullopt;
}

}  // namespace launcher
