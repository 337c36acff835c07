#pragma once
// The two ways the launcher reads a file of key = value settings into its key map: a file that
// parses whole is read as the parser (and the game) reads it; only a file that does not is read
// line by line, each line judged by the one TOML line reader (platform/toml_line.h).
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include <toml++/toml.h>

#include "launcher/options/key_value_reader.h"

namespace launcher {

using KeySet = std::set<std::string, std::less<>>;

// The whole text as TOML; nothing when it does not parse, with `error` (when given) saying what and where.
std::optional<toml::table> ParseOptionsTable(std::string_view text, std::string* error = nullptr);

// Adds the settings of a parsed file to the map, a key already there replaced: a key of the top level
// as it stands, a key of a table at the top (a [section], a dotted key, an inline table) as
// "<table>_<key>". Values of forms the launcher does not take (lists, deeper tables, dates) add nothing.
void ReadOptionsTable(const toml::table& table, KeyMap& map);

// Adds the settings of the lines that read to the map and returns the number of lines that hold text
// but no setting the launcher takes; `counted_keys` (when given) receives the keys of those lines.
int ReadKeyValueLines(std::string_view text, KeyMap& map, KeySet* counted_keys = nullptr);

}  // namespace launcher
