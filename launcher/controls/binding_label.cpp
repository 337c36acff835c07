/*
 * Builds the label of one binding in two stages: first the modifier words with " + " after each,
 * then the key. The key goes through a chain of cases that ends at the first match, from fixed
 * words and modifier keys to arrows, keypad and function keys. What is left is looked up by
 * scancode, so that the player's keyboard layout decides the name.
 */
#include "launcher/controls/binding_label.h"

#include <array>
#include <utility>

#include "launcher/controls/list_text.h"
#include "keys/key_names.h"
#include "keys/keybind_value.h"
#include "platform/sdl3/window.h"

namespace launcher {
namespace {

// The number is the index of the word in the text table.
constexpr std::array<std::pair<std::string_view, int>, 17> kWordKeys{{
    {"Space", 162}, {"Return", 163}, {"Backspace", 164}, {"Delete", 165}, {"Insert", 166}, {"Home", 167},
    {"End", 168}, {"PageUp", 169}, {"PageDown", 170}, {"CapsLock", 171}, {"NumLock", 172}, {"ScrollLock", 173},
    {"PrintScreen", 174}, {"Pause", 175}, {"LMB", 182}, {"RMB", 183}, {"MMB", 184},
}};

constexpr std::array<std::pair<std::string_view, int>, 4> kArrowKeys{{
    {"Up", 12}, {"Down", 13}, {"Left", 11}, {"Right", 10},
}};

// Takes the name without its "Numpad" prefix; digits and unlisted names come back unchanged.
std::string KeypadKey(std::string_view key, const TextTable& texts) {
    if (key == "Enter") return texts[163];
    if (key == "Minus") return "-";
    if (key == "Slash") return "/";
    if (key == "Plus") return "+";
    if (key == "Star") return "*";
    return std::string(key);
}

}  // namespace

// Expects a single bit: any value other than Shift or Ctrl gives the Alt word, even a combination.
const char* ModifierWord(std::uint32_t modifier, const TextTable& texts) {
    if (modifier == kModifierShift) return texts[177];
    if (modifier == kModifierCtrl) return texts[178];
    return texts[179];
}

BindingLabel FormatBindingLabel(std::string_view binding, const TextTable& texts) {
    BindingLabel label;
    // The prefixes in the binding's own order: the parse gives only their bits.
    const ParsedBinding parsed = ParseKeyModifiers(binding);
    // The key name is the tail of the binding, so this keeps the prefixes with their last plus:
    // "Ctrl+Shift+A" leaves "Ctrl+Shift+". Each round below therefore finds a plus.
    std::string_view rest = binding.substr(0, binding.size() - parsed.key_name.size());
    while (!rest.empty()) {
        const std::size_t plus = rest.find('+');
        const std::string_view word = rest.substr(0, plus);
        // The parse accepted these words already, so the fallback stands for "Ctrl" and "Control"
        // alike.
        const std::uint32_t bit = word == "Shift" ? kModifierShift : word == "Alt" ? kModifierAlt : kModifierCtrl;
        label.text.append(ModifierWord(bit, texts)).append(" + ");
        rest.remove_prefix(plus + 1);
    }
    const std::string_view key = parsed.key_name;
    for (const auto& [name, text] : kWordKeys) {
        if (key == name) return label.text += texts[text], label;
    }
    if (const std::optional<ModifierKey> modifier = FindModifierKey(key)) {
        const std::string word = ModifierWord(modifier->modifier, texts);
        // "LShift" has side -1 and fills text 180 with the Shift word; "Ctrl" has side 0 and shows
        // the bare word.
        std::string text = modifier->side < 0   ? FillText(texts[180], {word})
                           : modifier->side > 0 ? FillText(texts[181], {word})
                                                : word;
        label.text += CutUtf8(text, 63);
        return label;
    }
    for (const auto& [name, icon] : kArrowKeys) {
        if (key == name) return label.icon = icon, label;
    }
    if (key == "Tab") return label.text += "Tab", label;
    if (key == "Escape") return label.text += "Esc", label;
    if (key.starts_with("Numpad")) {
        label.text.append(texts[176]).append(" ").append(KeypadKey(key.substr(6), texts));
        return label;
    }
    // The digit test keeps the letter key "F" out, which needs its layout name.
    if (key.size() >= 2 && key[0] == 'F' && key[1] >= '0' && key[1] <= '9') return label.text += key, label;
    const std::optional<int> scancode = KeyNames::ScancodeOf(key);
    // An unknown name is shown as written rather than dropped.
    if (!scancode) return label.text += key, label;
    const std::string layout_name = sdl3::KeyNameForScancode(*scancode);
    label.text += layout_name.empty() ? std::string(key) : layout_name;
    return label;
}

}  // namespace launcher
