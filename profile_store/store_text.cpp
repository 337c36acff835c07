/*
 * Turns raw bytes into text that the store can write to its files, and measures or cuts such text.
 * PathToUtf8 walks a path with NextSequence, which takes one character or one ill-formed piece at
 * a time, so its result is well-formed and can go through TomlQuote. Utf8Prefix and Utf8Length do
 * not validate but share IsContinuation, so they agree on where a character starts. No function
 * keeps state between calls.
 */
#include "profile_store/store_text.h"

#include <fmt/format.h>

namespace launcher {
namespace {

constexpr bool IsContinuation(unsigned char byte) { return byte >= 0x80 && byte <= 0xBF; }

struct Sequence {
    std::size_t length = 1;  // bytes taken: the whole character, or the ill-formed part that one U+FFFD replaces
    bool well_formed = true;
};

// The sequence at the start of `text` (not empty). An ill-formed one covers its lead byte and the bytes
// that could still have continued it (the "maximal subpart"), so each mistake costs one replacement. The
// ranges of the second byte exclude overlong forms, surrogates and code points above U+10FFFF.
Sequence NextSequence(std::string_view text) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(0);
    if (lead < 0x80) return {1, true};
    std::size_t expected = 0;
    unsigned char low = 0x80, high = 0xBF;
    // C0 and C1 could only start overlong forms, so they fall to the last branch together with
    // stray continuation bytes and F5 to FF.
    if (lead >= 0xC2 && lead <= 0xDF) {
        expected = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        expected = 3;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        expected = 4;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return {1, false};
    }
    // A bad second byte is not consumed, since it may start a character of its own. ED A0 80 (a
    // surrogate) fails here because A0 is above 9F; A0 and 80 are then refused one by one, which
    // makes three replacements.
    if (text.size() < 2 || byte(1) < low || byte(1) > high) return {1, false};
    // E2 82 AC ends with 3 taken of 3 and is well formed; E2 82 at the end of the text gives
    // length 2 and false.
    std::size_t taken = 2;
    while (taken < expected && taken < text.size() && IsContinuation(byte(taken))) ++taken;
    return {taken, taken == expected};
}

}  // namespace

std::string TomlQuote(std::string_view text) {
    std::string quoted;
    quoted.reserve(text.size() + 2);
    quoted += '"';
    for (const char c : text) {
        // Without the cast, bytes from 0x80 would be negative where char is signed, pass the test
        // for below 0x20 and be escaped.
        const auto byte = static_cast<unsigned char>(c);
        switch (byte) {
            case '\t': quoted += "\\t"; break;
            case '\n': quoted += "\\n"; break;
            case '\r': quoted += "\\r"; break;
            case '"': quoted += "\\\""; break;
            case '\\': quoted += "\\\\"; break;
            default:
                if (byte < 0x20 || byte == 0x7F) {
                    quoted += fmt::format("\\u{:04X}", byte);
                } else {
                    quoted += c;
                }
        }
    }
    quoted += '"';
    return quoted;
}

std::string PathToUtf8(const std::filesystem::path& path) {
    std::string_view bytes = path.native();
    std::string text;
    text.reserve(bytes.size());
    while (!bytes.empty()) {
        const Sequence sequence = NextSequence(bytes);
        if (sequence.well_formed) {
            text.append(bytes.substr(0, sequence.length));
        } else {
            text += "\xEF\xBF\xBD";
        }
        // The length is at least 1 for every sequence, so the loop always ends.
        bytes.remove_prefix(sequence.length);
    }
    return text;
}

std::filesystem::path Utf8ToPath(std::string_view text) { return std::filesystem::path(std::string(text)); }

std::string Trim(std::string_view text) {
    constexpr std::string_view kBlanks = " \t\r\n";
    const std::size_t first = text.find_first_not_of(kBlanks);
    if (first == std::string_view::npos) return {};
    const std::size_t last = text.find_last_not_of(kBlanks);
    return std::string(text.substr(first, last - first + 1));
}

std::string Utf8Prefix(std::string_view text, std::size_t count) {
    std::size_t counted = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (IsContinuation(static_cast<unsigned char>(text[i]))) continue;
        // Tested before counting, so the cut falls at the lead byte of the first character left
        // out, behind all bytes of the last one kept: "aéb" with count 2 returns 3 bytes.
        if (counted == count) return std::string(text.substr(0, i));
        ++counted;
    }
    return std::string(text);
}

std::size_t Utf8Length(std::string_view text) {
    std::size_t count = 0;
    for (const char c : text) count += IsContinuation(static_cast<unsigned char>(c)) ? 0 : 1;
    return count;
}

bool IsTitleIdName(const std::filesystem::path& name) {
    const std::string& text = name.native();
    if (text.size() != 8) return false;
    for (const char c : text) {
        const bool digit = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        if (!digit) return false;
    }
    return true;
}

std::string TitleIdText(std::uint32_t title_id) { return fmt::format("{:08X}", title_id); }

}  // namespace launcher
