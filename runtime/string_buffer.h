#pragma once
// A growable text buffer for building long texts (disassembly listings) piece by piece.

#include <cstddef>
#include <iterator>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

namespace rex::string {

class StringBuffer {
public:
    explicit StringBuffer(std::size_t initial_capacity = 0);

    // Empties the text; the capacity is kept for the next use.
    void Reset();

    void Append(char c);
    void Append(std::string_view text);

    // Appends the "{}"-formatted text.
    template <typename... Args>
    void AppendFormat(fmt::format_string<Args...> format, Args&&... args) {
        fmt::format_to(std::back_inserter(text_), format, std::forward<Args>(args)...);
    }

    std::size_t length() const { return text_.size(); }
    std::string_view view() const { return text_; }
    std::string to_string() const { return text_; }

private:
    std::string text_;
};

}  // namespace rex::string
