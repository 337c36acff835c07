#pragma once
// Writing the settings dialog's keys into the configuration file the way a person edits it: the key's
// own lines are replaced, a key the file lacks goes where it stays top-level, and every other line,
// comments included, stays as it was.
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "runtime/cvar.h"

namespace rex::ui {

// The value text of a key as TOML writes it: texts quoted and escaped, other types as printed.
std::string TomlValueText(cvar::FlagType type, std::string_view text);

// Sets each key (key, TOML value) in the file, planned as the start-up completion plans (rex::
// PlanConfigEdit), and writes it through "<name>.tmp" or an append. A missing file is created. False,
// with `reason` (when given) set to a line for the log, when the file cannot be read (a FIFO, a device,
// a folder, a file too large), is not TOML, defines a key as a table, is read-only for its owner, or
// cannot be written; it then keeps its old content.
bool SaveConfigValues(const std::filesystem::path& file, const std::vector<std::pair<std::string, std::string>>& values,
                      std::string* reason = nullptr);

}  // namespace rex::ui
