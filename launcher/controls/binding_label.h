#pragma once
// How one alternative of a `keybind_*` value is shown: the modifiers' words, then the key's name in
// the player's language and keyboard layout, or an arrow icon for the arrow keys.
#include <string>
#include <string_view>

#include "launcher/shell/texts.h"

namespace launcher {

struct BindingLabel {
    std::string text;
    int icon = 0;  // 0 none, else a ui::Icon (10 to 13 the arrows)
};

BindingLabel FormatBindingLabel(std::string_view binding, const TextTable& texts);

// The word of a modifier bit (text 177, 178 or 179).
const char* ModifierWord(std::uint32_t modifier, const TextTable& texts);

}  // namespace launcher
