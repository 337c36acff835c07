#pragma once
// The reader of the flat key = value files the launcher loads its options from (stagefire.toml,
// then stagefire_options.toml): "#" comments, optional [section] headers that prefix their keys,
// values in double quotes.
#include <cstdint>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <string_view>

#include "platform/bounded_read.h"

namespace launcher {

using KeyMap = std::map<std::string, std::string, std::less<>>;

// Adds the file's lines to the map; a later key replaces an earlier one. A file that cannot be read
// adds nothing, and `failure` (when given) says why: only a regular file of at most
// platform::kSettingsFileLimit is read, and the open never waits on a FIFO. Returns the number of lines that hold text but no setting, which a damaged or mistyped
// file has: every line that is neither blank, a comment, a [section] nor a bare key = a value in
// double quotes, a decimal number, true or false (a quote left open, bytes of another file), and every
// line that gives a key the file gave before (neither of its values is taken).
int ReadKeyValueFile(const std::filesystem::path& path, KeyMap& map, platform::ReadFailure* failure = nullptr);
// The same over text already read; `counted_keys` (when given) receives the keys of the lines counted.
int ReadKeyValueText(std::string_view text, KeyMap& map, std::set<std::string, std::less<>>* counted_keys = nullptr);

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
