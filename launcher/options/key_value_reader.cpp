#include "launcher/options/key_value_reader.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <optional>
#include <vector>

#include "launcher/options/option_values.h"
#include "launcher/options/options_table.h"
#include "platform/toml_line.h"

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

bool IsBareKey(std::string_view key) {
    if (key.empty()) return false;
    for (char c : key) {
        if (!IsBareKeyCharacter(c)) return false;
    }
    return true;
}

// A value as the map holds it (see ReadKeyValueFile); nothing for a value of another kind.
std::optional<std::string> MapText(const toml::node& node) {
    if (const auto* text = node.as_string()) return EscapeOptionString(text->get());
    if (const auto* integer = node.as_integer()) return std::to_string(integer->get());
    if (const auto* boolean = node.as_boolean()) return boolean->get() ? "true" : "false";
    if (const auto* floating = node.as_floating_point()) {
        // The shortest text that reads back as the same double, as the game's reader turns it into text.
        char buffer[32];
        const auto result = std::to_chars(buffer, buffer + sizeof buffer, floating->get());
        return std::string(buffer, result.ptr);
    }
    return std::nullopt;
}

struct LineSetting {
    std::vector<std::string> key;  // its parts: a section's name, then the key's own parts
    std::string value;             // as the map holds it, or as written when not readable
    bool readable = false;
};

// A line the TOML line reader took as a setting: the launcher takes it unless its value is of a kind
// the launcher has no use for or a number in a form it never writes.
LineSetting FromTomlLine(const platform::TomlLine& read) {
    LineSetting setting{read.key, std::string(read.value_text), false};
    const toml::node& value = *read.Value();
    if (value.is_number() && !IsNumber(read.value_text)) return setting;
    if (std::optional<std::string> text = MapText(value)) {
        setting.value = std::move(*text);
        setting.readable = true;
    }
    return setting;
}

// A line the TOML line reader refuses, read by the launcher's older rules so that what it meant can
// still be stored: its comment cut at the first "#" outside double quotes, split at its first "=".
// It reads only as a bare key with a decimal number, true or false: a form TOML spells otherwise
// (.5, 01) but no string, whose escapes and quotes are TOML's to judge.
std::optional<LineSetting> FromRefusedLine(std::string_view line, std::vector<std::string>& section, int& unreadable) {
    const std::string text = TrimSpaces(WithoutComment(line));
    if (text.empty()) return std::nullopt;
    if (text.front() == '[' && text.back() == ']') {
        // A header TOML refuses ("[ ]", "[my section]"); an empty one ends the section.
        const std::string name = TrimSpaces(std::string_view(text).substr(1, text.size() - 2));
        section = name.empty() ? std::vector<std::string>{} : std::vector<std::string>{name};
        return std::nullopt;
    }
    const std::size_t equals = text.find('=');
    const std::string key = equals == std::string::npos ? std::string() : TrimSpaces(std::string_view(text).substr(0, equals));
    if (key.empty()) {
        ++unreadable;
        return std::nullopt;
    }
    LineSetting setting{{key}, TrimSpaces(std::string_view(text).substr(equals + 1)), false};
    const std::string& value = setting.value;
    setting.readable = IsBareKey(key) && (value == "true" || value == "false" || IsNumber(value));
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') setting.value = value.substr(1, value.size() - 2);
    return setting;
}

std::string JoinKey(const std::vector<std::string>& parts) {
    std::string key;
    for (const std::string& part : parts) key += (key.empty() ? "" : "_") + part;
    return key;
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

int ReadKeyValueText(std::string_view text, KeyMap& map) {
    if (const std::optional<toml::table> table = ParseOptionsTable(text)) {
        ReadOptionsTable(*table, map);
        return 0;
    }
    return ReadKeyValueLines(text, map);
}

std::optional<toml::table> ParseOptionsTable(std::string_view text, std::string* error) {
    try {
        return toml::parse(text);
    } catch (const toml::parse_error& failure) {
        if (error) {
            const auto& where = failure.source().begin;
            *error = std::string(failure.description()) + " (line " + std::to_string(where.line) + ", column " +
                     std::to_string(where.column) + ")";
        }
        return std::nullopt;
    }
}

void ReadOptionsTable(const toml::table& table, KeyMap& map) {
    for (const auto& [key, node] : table) {
        const std::string name(key.str());
        if (const toml::table* section = node.as_table()) {
            for (const auto& [inner_key, inner] : *section) {
                if (std::optional<std::string> text = MapText(inner)) map[name + "_" + std::string(inner_key.str())] = *text;
            }
        } else if (std::optional<std::string> text = MapText(node)) {
            map[name] = std::move(*text);
        }
    }
}

int ReadKeyValueLines(std::string_view text, KeyMap& map, KeySet* counted_keys) {
    int unreadable = 0;
    std::vector<std::string> section;  // the parts of the last header's name
    KeySet seen;                       // the keys this file gave
    for (const std::string_view line : platform::SplitTomlLines(text)) {
        const platform::TomlLine read = platform::ReadTomlLine(line);
        std::optional<LineSetting> setting;
        switch (read.kind) {
            case platform::TomlLineKind::kBlank:
            case platform::TomlLineKind::kComment: continue;
            case platform::TomlLineKind::kTable: section = read.key; continue;
            case platform::TomlLineKind::kSetting: setting = FromTomlLine(read); break;
            case platform::TomlLineKind::kUnreadable: setting = FromRefusedLine(line, section, unreadable); break;
        }
        if (!setting) continue;
        std::vector<std::string> parts = section;
        parts.insert(parts.end(), setting->key.begin(), setting->key.end());
        // Deeper than a section's key: the parsed file offers no such key either.
        if (parts.size() > 2) continue;
        std::string key = JoinKey(parts);
        if (key.empty()) {  // a quoted empty key: no setting has one
            ++unreadable;
            continue;
        }
        if (!setting->readable) {
            ++unreadable;
            if (counted_keys) counted_keys->insert(key);
        }
        // A key given twice is damage, as the game's reader finds it, which then reads nothing of the
        // file: neither value is taken, so the key is its default in both programs until the next save.
        if (!seen.insert(key).second) {
            if (setting->readable) ++unreadable;  // one count a line
            if (counted_keys) counted_keys->insert(key);
            map.erase(key);
            continue;
        }
        map[std::move(key)] = std::move(setting->value);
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
