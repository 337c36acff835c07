#pragma once
// Writing a key's value into the configuration file the way a person edits it: the key's own line is
// replaced and every other line, comments included, stays as it was.
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "runtime/cvar.h"

namespace rex::ui {

// `file_text` with the first uncommented line that sets `key` replaced by "key = value" (its indentation
// kept), or that line appended when none sets it.
std::string SetConfigLine(std::string_view file_text, std::string_view key, std::string_view toml_value);

// The value text of a key as TOML writes it: texts quoted and escaped, other types as printed.
std::string TomlValueText(cvar::FlagType type, std::string_view text);

// Sets each key's line (key, TOML value) and replaces the file through "<name>.tmp". A missing file is
// created. False when the file cannot be read or replaced; it then keeps its old content.
bool SaveConfigValues(const std::filesystem::path& file,
                      const std::vector<std::pair<std::string, std::string>>& values);

}  // namespace rex::ui
