#pragma once
// The reader of the key = value files the launcher loads its options from (stagefire.toml, then
// stagefire_options.toml), and the readers of the values it keeps.
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>

#include "platform/bounded_read.h"

namespace launcher {

using KeyMap = std::map<std::string, std::string, std::less<>>;

// Adds the file's settings to the map; a later key replaces an earlier one. A file that cannot be read
// adds nothing, and `failure` (when given) says why: only a regular file of at most
// platform::kSettingsFileLimit is read, and the open never waits on a FIFO.
// A file that parses whole as TOML is read as the game reads it, and 0 is returned: a string as its
// text with a backslash before each backslash and double quote (as the file writes it, undone by
// GetEscapedOption), a number or a switch as its text, the keys of a [section] as "<section>_<key>".
// Only a file that does not parse is read line by line, and the function returns the number of lines
// that hold text but no setting: a line the TOML line reader refuses (a quote left open, an escape TOML
// has not, bytes of another file) unless it is a bare key = a decimal number, true or false; a number
// written in another than the decimal forms (0x10, 1_000, inf); a value of another kind (a list, a
// table, a date); and every line that gives a key the file gave before (neither of its values is
// taken). Such a line's value is still stored as written, and its key's own rule reads it.
int ReadKeyValueFile(const std::filesystem::path& path, KeyMap& map, platform::ReadFailure* failure = nullptr);
// The same over text already read.
int ReadKeyValueText(std::string_view text, KeyMap& map);

// Without leading and trailing spaces, tabs, carriage returns and line feeds.
std::string TrimSpaces(std::string_view text);

// A decimal integer from the value's start (blanks and a sign allowed, stops at the first other
// character); the fallback when absent, without digits, or outside 32 bits.
int GetIntOption(const KeyMap& map, std::string_view key, int fallback);
// The same in 64 bits.
std::int64_t GetInt64Option(const KeyMap& map, std::string_view key, std::int64_t fallback);
// Exactly "true" or "false"; anything else gives the fallback.
bool GetBoolOption(const KeyMap& map, std::string_view key, bool fallback);
// A decimal number from the value's start; the fallback when absent, without a number, or not a
// finite number (an infinity or NaN would defeat every range check after it).
double GetDoubleOption(const KeyMap& map, std::string_view key, double fallback);
// The value with its backslash escapes undone; empty when absent.
std::string GetEscapedOption(const KeyMap& map, std::string_view key);
// The value as stored; empty when absent.
std::string_view GetOptionText(const KeyMap& map, std::string_view key);

}  // namespace launcher
