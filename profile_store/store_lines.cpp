#include "profile_store/store_lines.h"

#include "platform/toml_line.h"
#include "profile_store/toml_read.h"

namespace launcher {
namespace {

// The one value of a setting line as the store takes it; nullptr when the line is no such setting:
// a single key (bare unless `tables`) and a value of the kinds the store writes.
const toml::node* StoreValue(const platform::TomlLine& read, bool tables) {
    if (read.kind != platform::TomlLineKind::kSetting || read.key.size() != 1 || (!tables && !read.bare_key)) return nullptr;
    const toml::node* value = read.Value();
    const bool plain = value->is_string() || value->is_integer() || value->is_floating_point() || value->is_boolean();
    return plain || (tables && value->is_array()) ? value : nullptr;
}

}  // namespace

ReadableLines ReadLinesThatRead(std::string_view text, bool tables) {
    ReadableLines lines;
    toml::table* into = &lines.table;
    for (const std::string_view line : platform::SplitTomlLines(text)) {
        const platform::TomlLine read = platform::ReadTomlLine(line);
        // A comment with control bytes or bytes that are no UTF-8 is refused by the line reader: no
        // words anyone wrote, but bytes of something else.
        if (read.kind == platform::TomlLineKind::kBlank || read.kind == platform::TomlLineKind::kComment) continue;
        if (tables && read.kind == platform::TomlLineKind::kTable && read.key.size() == 1 && read.bare_key) {
            const std::string& name = read.key.front();
            if (!lines.table.contains(name)) lines.table.insert(name, toml::table{});
            into = lines.table[name].as_table();
            // A table named as a setting that read before: its lines go nowhere.
            if (!into) ++lines.unreadable;
            continue;
        }
        const toml::node* value = StoreValue(read, tables);
        if (!value || !into) {
            ++lines.unreadable;
            continue;
        }
        into->insert_or_assign(read.key.front(), *value);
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
