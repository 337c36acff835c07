#include "launcher/options/key_value_reader.h"

#include <cmath>
#include <cstdlib>
#include <optional>
#include <set>
#include <sstream>
#include <limits>

namespace launcher {
namespace {

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The line up to its first "#" outside double quotes (a backslash does not protect a quote).
std::string_view WithoutComment(std::string_view line) {
    bool quoted = false;
    for (std::size_t i = 0; i < line.size(); ++i) {
        if (line[i] == '"') quoted = !quoted;
        if (line[i] == '#' && !quoted) return line.substr(0, i);
    }
    return line;
}

bool IsBareKeyCharacter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Digits from `i` on; how many.
std::size_t SkipDigits(std::string_view text, std::size_t& i) {
    const std::size_t first = i;
    while (i < text.size() && IsDigit(text[i])) ++i;
    return i - first;
}

// A decimal number as the launcher writes them and a hand edit would: a sign, digits with an
// optional fraction, an optional exponent.
bool IsNumber(std::string_view text) {
    std::size_t i = 0;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    std::size_t digits = SkipDigits(text, i);
    if (i < text.size() && text[i] == '.') digits += SkipDigits(text, ++i);
    if (digits == 0) return false;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
        if (SkipDigits(text, i) == 0) return false;
    }
    return i == text.size();
}

// Whether a key = value line says something the file can mean: a bare key and a value in one of
// the forms the launcher writes (a string in double quotes, a number, true or false). Anything
// else is damage or a mistyped edit, and its setting takes its default: the player must hear of it.
bool IsReadableSetting(std::string_view key, std::string_view value) {
    if (key.empty()) return false;
    for (char c : key) {
        if (!IsBareKeyCharacter(c)) return false;
    }
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') return true;
    return value == "true" || value == "false" || IsNumber(value);
}

const std::string* Find(const KeyMap& map, std::string_view key) {
    const auto it = map.find(key);
    return it == map.end() ? nullptr : &it->second;
}

// Leading blanks, a sign and the digits that follow; nullopt without a digit or outside the range.
template <typename Integer>
bool ParseLeadingInteger(std::string_view text, Integer& result) {
    std::size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n' || text[i] == '\r' ||
                               text[i] == '\v' || text[i] == '\f')) {
        ++i;
    }
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    const std::size_t first_digit = i;
    // Accumulate as a negative number, whose range is one larger, and flip at the end.
    Integer value = 0;
    constexpr Integer kMin = std::numeric_limits<Integer>::min();
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        const Integer digit = text[i] - '0';
        if (value < (kMin + digit) / 10) return false;
        value = value * 10 - digit;
    }
    if (i == first_digit) return false;
    if (!negative && value == kMin) return false;
    result = negative ? value : -value;
    return true;
}

}  // namespace

std::string TrimSpaces(std::string_view text) {
    while (!text.empty() && IsSpace(text.front())) text.remove_prefix(1);
    while (!text.empty() && IsSpace(text.back())) text.remove_suffix(1);
    return std::string(text);
}

int ReadKeyValueFile(const std::filesystem::path& path, KeyMap& map, platform::ReadFailure* failure) {
    const std::optional<std::string> bytes = platform::ReadBoundedFile(path, platform::kSettingsFileLimit, failure);
    return bytes ? ReadKeyValueText(*bytes, map) : 0;
}

int ReadKeyValueText(std::string_view text_read, KeyMap& map, std::set<std::string, std::less<>>* counted_keys) {
    std::istringstream in{std::string(text_read)};
    int unreadable = 0;
    std::string section;
    std::set<std::string, std::less<>> seen;  // the keys this file gave
    std::string raw;
    bool first = true;
    while (std::getline(in, raw)) {
        std::string_view line = raw;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (first && line.size() >= 3 && line.starts_with("\xEF\xBB\xBF")) line.remove_prefix(3);
        first = false;
        const std::string text = TrimSpaces(WithoutComment(line));
        if (text.empty()) continue;
        if (text.front() == '[' && text.back() == ']') {
            section = TrimSpaces(std::string_view(text).substr(1, text.size() - 2));
            continue;
        }
        const std::size_t equals = text.find('=');
        std::string key = equals == std::string::npos ? std::string() : TrimSpaces(std::string_view(text).substr(0, equals));
        if (key.empty()) {
            ++unreadable;
            continue;
        }
        std::string value = TrimSpaces(std::string_view(text).substr(equals + 1));
        // Still stored as read: a value that is not of the forms falls back by its key's own rule.
        const bool readable = IsReadableSetting(key, value);
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
        if (!section.empty()) key = section + "_" + key;
        if (!readable) {
            ++unreadable;
            if (counted_keys) counted_keys->insert(key);
        }
        // A key given twice is damage, as the game's reader finds it, which then reads nothing of the
        // file: neither value is taken, so the key is its default in both programs until the next save.
        if (!seen.insert(key).second) {
            if (readable) ++unreadable;  // one count a line
            if (counted_keys) counted_keys->insert(key);
            map.erase(key);
            continue;
        }
        map[std::move(key)] = std::move(value);
    }
    return unreadable;
}

int GetIntOption(const KeyMap& map, std::string_view key, int fallback) {
    const std::string* value = Find(map, key);
    int result = 0;
    return value && ParseLeadingInteger(*value, result) ? result : fallback;
}

std::int64_t GetInt64Option(const KeyMap& map, std::string_view key, std::int64_t fallback) {
    const std::string* value = Find(map, key);
    std::int64_t result = 0;
    return value && ParseLeadingInteger(*value, result) ? result : fallback;
}

bool GetBoolOption(const KeyMap& map, std::string_view key, bool fallback) {
    const std::string* value = Find(map, key);
    if (!value) return fallback;
    if (*value == "true") return true;
    if (*value == "false") return false;
    return fallback;
}

double GetDoubleOption(const KeyMap& map, std::string_view key, double fallback) {
    const std::string* value = Find(map, key);
    if (!value) return fallback;
    char* end = nullptr;
    const double result = std::strtod(value->c_str(), &end);
    if (end == value->c_str() || !std::isfinite(result)) return fallback;
    return result;
}

std::string GetEscapedOption(const KeyMap& map, std::string_view key) {
    const std::string* value = Find(map, key);
    if (!value) return {};
    std::string text;
    text.reserve(value->size());
    for (std::size_t i = 0; i < value->size(); ++i) {
        if ((*value)[i] == '\\' && i + 1 < value->size()) ++i;
        text.push_back((*value)[i]);
    }
    return text;
}

std::string_view GetOptionText(const KeyMap& map, std::string_view key) {
    const std::string* value = Find(map, key);
    return value ? std::string_view(*value) : std::string_view();
}

}  // namespace launcher
