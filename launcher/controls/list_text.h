#pragma once
// The small helpers of the list-valued option texts: trimming C white space and comparing names
// without regard to ASCII case.
#include <cctype>
#include <string>
#include <string_view>

namespace launcher {

inline std::string_view TrimWhiteSpace(std::string_view text) {
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
    return text;
}

inline bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) {
            return false;
        }
    }
    return true;
}

// Calls `piece` for each piece of `text` between the separators, untrimmed, empty ones included.
template <typename Function>
void ForEachPiece(std::string_view text, char separator, Function piece) {
    std::size_t position = 0;
    while (true) {
        const std::size_t end = text.find(separator, position);
        piece(text.substr(position, end == std::string_view::npos ? std::string_view::npos : end - position));
        if (end == std::string_view::npos) return;
        position = end + 1;
    }
}

// At most `max_bytes` of the UTF-8 text, cut before a character that would not fit whole (the
// fixed-size buffers these texts were formatted into).
inline std::string CutUtf8(std::string text, std::size_t max_bytes) {
    if (text.size() <= max_bytes) return text;
    std::size_t end = max_bytes;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    text.resize(end);
    return text;
}

}  // namespace launcher
