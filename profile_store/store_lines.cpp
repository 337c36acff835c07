#include "profile_store/store_lines.h"

#include <toml++/toml.h>

#include "profile_store/store_text.h"
#include "profile_store/toml_read.h"

namespace launcher {
namespace {

bool IsBareKey(std::string_view key) {
    if (key.empty()) return false;
    for (const char c : key) {
        const bool bare = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
        if (!bare) return false;
    }
    return true;
}

// The one value of a `key = value` line, parsed alone; nothing when the line is no such setting.
std::optional<toml::table> ParseSetting(std::string_view line) {
    const std::size_t equals = line.find('=');
    if (equals == std::string_view::npos || !IsBareKey(Trim(line.substr(0, equals)))) return std::nullopt;
    toml::table table;
    try {
        table = toml::parse(line);
    } catch (const toml::parse_error&) {
        return std::nullopt;
    }
    if (table.size() != 1) return std::nullopt;
    const toml::node& value = table.begin()->second;
    if (!value.is_string() && !value.is_integer() && !value.is_floating_point() && !value.is_boolean()) {
        return std::nullopt;
    }
    return table;
}

}  // namespace

StoreFileLines ReadStoreLines(std::string_view text) {
    StoreFileLines lines;
    if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        if (line.ends_with('\r')) line.remove_suffix(1);
        const std::string trimmed = Trim(line);
        if (trimmed.empty()) continue;
        if (trimmed.front() == '#') {
            // Control bytes in a comment are no words anyone wrote: bytes of something else.
            for (const char c : trimmed) {
                const auto byte = static_cast<unsigned char>(c);
                if ((byte < 0x20 && byte != '\t') || byte == 0x7F) {
                    ++lines.unreadable;
                    break;
                }
            }
            continue;
        }
        const std::optional<toml::table> setting = ParseSetting(trimmed);
        if (!setting) {
            ++lines.unreadable;
            continue;
        }
        if (const std::optional<std::int64_t> schema = IntegerValue((*setting)["schema"])) lines.schema = schema;
        if (const auto* current = (*setting)["current"].as_string()) lines.current = current->get();
        if (const auto* writer = (*setting)["writer"].as_string()) lines.writer = writer->get();
    }
    return lines;
}

}  // namespace launcher
