#pragma once
// Checks a text against a shape, for tests of log lines whose numbers vary. In the shape, '9' stands
// for one decimal digit, '+' for one or more digits, '~' for one or more characters other than ']';
// any other character stands for itself. (std::regex would do, but its headers warn under the
// sanitizer builds.)
#include <cstddef>
#include <string_view>

namespace stagefire::test {

// The length of the longest start of `text` that has the shape, or npos when no start has it.
inline std::size_t ShapePrefixLength(std::string_view text, std::string_view shape) {
    const auto is_digit = [](char c) { return c >= '0' && c <= '9'; };
    std::size_t at = 0;
    for (const char s : shape) {
        if (s == '9' || s == '+' || s == '~') {
            const auto fits = [&](char c) { return s == '~' ? c != ']' : is_digit(c); };
            if (at >= text.size() || !fits(text[at])) return std::string_view::npos;
            ++at;
            if (s != '9') {
                while (at < text.size() && fits(text[at])) ++at;
            }
        } else {
            if (at >= text.size() || text[at] != s) return std::string_view::npos;
            ++at;
        }
    }
    return at;
}

inline bool StartsWithShape(std::string_view text, std::string_view shape) {
    return ShapePrefixLength(text, shape) != std::string_view::npos;
}

inline bool HasShape(std::string_view text, std::string_view shape) {
    return ShapePrefixLength(text, shape) == text.size();
}

}  // namespace stagefire::test
