#include "profile_store/store_lines.h"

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
std::optional<toml::table> ParseSetting(std::string_view line, bool tables) {
    const std::size_t equals = line.find('=');
    if (equals == std::string_view::npos || (!tables && !IsBareKey(Trim(line.substr(0, equals))))) return std::nullopt;
    toml::table table;
    try {
        table = toml::parse(line);
    } catch (const toml::parse_error&) {
        return std::nullopt;
    }
    if (table.size() != 1) return std::nullopt;
    const toml::node& value = table.begin()->second;
    const bool plain = value.is_string() || value.is_integer() || value.is_floating_point() || value.is_boolean();
    if (!plain && !(tables && value.is_array())) return std::nullopt;
    return table;
}

// Control bytes in a comment are no words anyone wrote: bytes of something else.
bool IsDamagedComment(std::string_view comment) {
    for (const char c : comment) {
        const auto byte = static_cast<unsigned char>(c);
        if ((byte < 0x20 && byte != '\t') || byte == 0x7F) return true;
    }
    return false;
}

}  // namespace

ReadableLines ReadLinesThatRead(std::string_view text, bool tables) {
    ReadableLines lines;
    toml::table* into = &lines.table;
    if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        if (line.ends_with('\r')) line.remove_suffix(1);
        const std::string trimmed = Trim(line);
        if (trimmed.empty()) continue;
        if (trimmed.front() == '#') {
            if (IsDamagedComment(trimmed)) ++lines.unreadable;
            continue;
        }
        if (tables && trimmed.front() == '[' && trimmed.back() == ']' &&
            IsBareKey(Trim(std::string_view(trimmed).substr(1, trimmed.size() - 2)))) {
            const std::string name = Trim(std::string_view(trimmed).substr(1, trimmed.size() - 2));
            if (!lines.table.contains(name)) lines.table.insert(name, toml::table{});
            into = lines.table[name].as_table();
            if (!into) {
                // A table named as a setting that read before: its lines go nowhere.
                ++lines.unreadable;
                into = nullptr;
            }
            continue;
        }
        std::optional<toml::table> setting = ParseSetting(trimmed, tables);
        if (!setting || !into) {
            ++lines.unreadable;
            continue;
        }
        for (auto&& [key, value] : *setting) into->insert_or_assign(key, std::move(value));
    }
    return lines;
}

StoreFileLines ReadStoreLines(std::string_view text) {
    const ReadableLines read = ReadLinesThatRead(text, false);
    StoreFileLines lines;
    lines.unreadable = read.unreadable;
    lines.schema = IntegerValue(read.table["schema"]);
    if (const auto* current = read.table["current"].as_string()) lines.current = current->get();
    if (const auto* writer = read.table["writer"].as_string()) lines.writer = writer->get();
    return lines;
}

}  // namespace launcher
