#include "platform/toml_line.h"

#include <cstdint>

namespace platform {
namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// The byte at which the parser's column (counted from 1, one a code point) starts.
std::size_t ByteOfColumn(std::string_view line, std::uint32_t column) {
    std::uint32_t at = 1;
    for (std::size_t i = 0; i < line.size(); ++i) {
        if ((static_cast<unsigned char>(line[i]) & 0xC0) == 0x80) continue;
        if (at == column) return i;
        ++at;
    }
    return line.size();
}

std::string_view TextOf(std::string_view line, const toml::source_region& where) {
    const std::size_t begin = ByteOfColumn(line, where.begin.column);
    const std::size_t end = ByteOfColumn(line, where.end.column);
    return begin < end ? line.substr(begin, end - begin) : std::string_view();
}

}  // namespace

const toml::node* TomlLine::Value() const {
    if (kind != TomlLineKind::kSetting) return nullptr;
    const toml::node* node = &parsed;
    for (const std::string& part : key) {
        const toml::table* table = node->as_table();
        node = table ? table->get(part) : nullptr;
        if (!node) return nullptr;
    }
    return node;
}

std::vector<std::string_view> SplitTomlLines(std::string_view text) {
    if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        if (line.ends_with('\r')) line.remove_suffix(1);
        lines.push_back(line);
    }
    return lines;
}

TomlLine ReadTomlLine(std::string_view line) {
    TomlLine read;
    // The parser passes over a byte-order mark at the start of what it is given, but inside a file
    // (where every line but the first starts) one is no TOML: bytes of another file.
    if (line.starts_with("\xEF\xBB\xBF")) return read;
    std::size_t first = 0;
    while (first < line.size() && IsBlank(line[first])) ++first;
    // What the parser would refuse anyway is refused without it, which is far slower at refusing (a
    // damaged file may hold millions of such lines): a control byte, which TOML allows nowhere on a
    // line but a tab, and a line that is no comment or header and has no "=" to be a setting.
    for (const char c : line) {
        const auto byte = static_cast<unsigned char>(c);
        if ((byte < 0x20 && byte != '\t') || byte == 0x7F) return read;
    }
    if (first == line.size()) {
        read.kind = TomlLineKind::kBlank;
        return read;
    }
    const bool header = line[first] == '[';
    if (line[first] != '#' && !header && line.find('=') == std::string_view::npos) return read;
    try {
        read.parsed = toml::parse(line);
    } catch (const toml::parse_error&) {
        return read;
    }
    if (read.parsed.empty()) {
        read.kind = TomlLineKind::kComment;
        return read;
    }
    // A line holds one name: a dotted one is a chain of tables, each with one entry, down to the value
    // (a setting) or to the empty table a header opens. An inline table is a value, not a part of the name.
    const toml::table* table = &read.parsed;
    std::string_view first_key_text;
    while (true) {
        // The iterator lends its entry out of itself: it must outlive the references.
        const auto entry = table->begin();
        const toml::key& key = entry->first;
        const toml::node& node = entry->second;
        if (read.key.empty()) first_key_text = TextOf(line, key.source());
        read.key.emplace_back(key.str());
        const toml::table* inner = node.as_table();
        if (inner && !inner->is_inline() && !inner->empty()) {
            table = inner;
            continue;
        }
        if (header) {
            if (!inner || inner->is_inline()) return TomlLine{};  // "[[name]]": an array of tables
            read.kind = TomlLineKind::kTable;
        } else {
            read.kind = TomlLineKind::kSetting;
            read.value_text = TextOf(line, node.source());
        }
        break;
    }
    read.bare_key = read.key.size() == 1 && first_key_text == read.key.front();
    return read;
}

}  // namespace platform
