/*
 * Splits a binding value at its commas, joins such pieces again, and peels the modifier words off
 * a single piece. Split and join hand out owned strings, while the parse only moves a view forward
 * over its argument, so that text must outlive the result. The parse trims nothing, so it expects
 * a piece that SplitKeybind has already trimmed.
 */
#include "keys/keybind_value.h"

#include "keys/key_names.h"

namespace launcher {
namespace {

std::string_view TrimSpaces(std::string_view piece) {
    const std::size_t first = piece.find_first_not_of(' ');
    if (first == std::string_view::npos) return {};
    return piece.substr(first, piece.find_last_not_of(' ') - first + 1);
}

std::uint32_t PrefixBit(std::string_view word) {
    if (word == "Alt") return kModifierAlt;
    if (word == "Ctrl" || word == "Control") return kModifierCtrl;
    if (word == "Shift") return kModifierShift;
    return kModifierNone;
}

}  // namespace

std::vector<std::string> SplitKeybind(std::string_view value) {
    std::vector<std::string> alternatives;
    std::size_t position = 0;
    // What follows the last comma is a piece too: "A," gives "A" and an empty alternative.
    while (true) {
        const std::size_t comma = value.find(',', position);
        const std::string_view piece = value.substr(position, comma == std::string_view::npos ? value.npos : comma - position);
        alternatives.emplace_back(TrimSpaces(piece));
        if (comma == std::string_view::npos) return alternatives;
        position = comma + 1;
    }
}

std::string JoinKeybind(const std::vector<std::string>& alternatives) {
    std::string value;
    for (const std::string& alternative : alternatives) {
        if (alternative.empty()) continue;
        if (!value.empty()) value += ',';
        value += alternative;
    }
    return value;
}

ParsedBinding ParseKeyModifiers(std::string_view binding) {
    ParsedBinding parsed;
    std::string_view rest = binding;
    while (true) {
        const std::size_t plus = rest.find('+');
        // "Ctrl+Shift+F5" gives 2 | 1 = 3 and the key "F5". A plus in first place is the key
        // itself, so "Shift++" leaves "+".
        if (plus == std::string_view::npos || plus == 0) break;
        const std::uint32_t bit = PrefixBit(rest.substr(0, plus));
        if (bit == kModifierNone) break;
        parsed.modifiers |= bit;
        rest.remove_prefix(plus + 1);
    }
    parsed.key_name = rest;
    return parsed;
}

}  // namespace launcher
