/*
 * Converts setting texts to values and back without consulting the process locale: from_chars and
 * fmt's plain formats ignore it, and strtod_l is handed a "C" locale. The rex::cvar number parsers
 * report failure as an empty optional. ParseIntegerText has no such channel: its 0 stands for
 * failure as well as for a real zero.
 */
#include "runtime/cvar_text.h"

#include <locale.h>
#include <stdlib.h>

#include <charconv>

#include <fmt/format.h>

namespace rex::cvar {
namespace {

// Created on the first call and kept for the life of the process; the static's initialisation is
// thread-safe.
locale_t CLocale() {
    static const locale_t locale = newlocale(LC_ALL_MASK, "C", locale_t{});
    return locale;
}

}  // namespace

bool ParseBoolText(std::string_view text) { return text == "1" || text == "yes" || text == "true"; }

// from_chars accepts neither leading blanks nor a "+", so " 5" and "+5" give nothing. `end` is
// left unread, which is what lets trailing text pass.
std::optional<std::int32_t> ParseInt32Text(std::string_view text) {
    std::int32_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc()) return std::nullopt;
    return value;
}

// For an unsigned type from_chars treats "-" as no digit, so "-1" gives nothing instead of
// wrapping; "4294967296" is out of range and gives nothing too.
std::optional<std::uint32_t> ParseUint32Text(std::string_view text) {
    std::uint32_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc()) return std::nullopt;
    return value;
}

std::optional<double> ParseDoubleText(std::string_view text) {
    if (text.empty()) return std::nullopt;
    const std::string terminated(text);  // strtod_l needs the terminator; texts with a NUL inside fail below
    char* end = nullptr;
    const double value = strtod_l(terminated.c_str(), &end, CLocale());
    // The first test catches a text without a number, the second a leftover: "1.5x" stops at the
    // "x", and an embedded NUL stops short of the full size.
    if (end == terminated.c_str() || end != terminated.c_str() + terminated.size()) return std::nullopt;
    return value;
}

std::string PrintBool(bool value) { return value ? "true" : "false"; }
std::string PrintInt(std::int64_t value) { return fmt::format("{}", value); }
std::string PrintDouble(double value) { return fmt::format("{:f}", value); }

}  // namespace rex::cvar

namespace rex {

std::int32_t ParseIntegerText(std::string_view text, bool force_hex) {
    bool negative = false;
    if (text.starts_with('-')) {
        negative = true;
        text.remove_prefix(1);
    }
    bool hex = force_hex;
    if (text.starts_with("0x")) {
        hex = true;
        text.remove_prefix(2);
    }
    // The suffix is taken off before the digits are read, so "10h" is already hexadecimal at its
    // first digit and gives 16.
    if (text.ends_with('h')) {
        hex = true;
        text.remove_suffix(1);
    }
    bool inner_negative = false;
    if (text.starts_with('-')) {
        inner_negative = true;
        text.remove_prefix(1);
    }
    const std::int64_t limit = inner_negative ? 2147483648LL : 2147483647LL;
    std::int64_t magnitude = 0;
    std::size_t digits = 0;
    for (const char c : text) {
        int digit = -1;
        if (c >= '0' && c <= '9') digit = c - '0';
        else if (hex && c >= 'a' && c <= 'f') digit = c - 'a' + 10;
        else if (hex && c >= 'A' && c <= 'F') digit = c - 'A' + 10;
        if (digit < 0) break;
        magnitude = magnitude * (hex ? 16 : 10) + digit;
        // Tested after each digit, so the 64-bit magnitude cannot overflow however long the text
        // is.
        if (magnitude > limit) return 0;
        ++digits;
    }
    // Reached with no digits by "", "-", "0x" or "h".
    if (digits == 0) return 0;
    std::int64_t value = inner_negative ? -magnitude : magnitude;
    if (negative) value = -value;
    // "-0x-80000000" would negate the smallest value once more; it does not fit either.
    if (value > INT32_MAX || value < INT32_MIN) return 0;
    return static_cast<std::int32_t>(value);
}

}  // namespace rex
