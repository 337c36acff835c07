#pragma once
// The grammar of a `keybind_*` value: alternatives separated by commas, each of modifier prefixes
// ("Shift+", "Ctrl+" or "Control+", "Alt+") and one key name.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace launcher {

// The alternatives in order, each trimmed of spaces, empty ones included ("" gives one empty one).
std::vector<std::string> SplitKeybind(std::string_view value);
// The non-empty alternatives joined with ",".
std::string JoinKeybind(const std::vector<std::string>& alternatives);

struct ParsedBinding {
    std::uint32_t modifiers = 0;  // KeyModifier bits
    std::string_view key_name;    // a view into the parsed binding
};
// The leading prefixes' bits and the key name after them; a word that is no modifier ends the prefixes.
ParsedBinding ParseKeyModifiers(std::string_view binding);

}  // namespace launcher
