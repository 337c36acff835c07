#pragma once
// A store file read line by line, as a damaged one must be: what each line that can be read says,
// and how many cannot. Each line is judged by the TOML line reader (platform/toml_line.h) that the
// launcher's options reading shares; it reads when it is blank, a comment, or a key = one value of
// the kinds the store writes (a string, a number, true or false, and in files with tables a list).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <toml++/toml.h>

namespace launcher {

struct ReadableLines {
    toml::table table;  // the settings of the lines that read; a later line replaces an earlier one
    int unreadable = 0;
};

// With `tables`, a "[name]" line puts the settings after it into the table of that name (as the
// play-time file's "[days]"), keys may be quoted and values may be lists; without, only bare keys
// and plain values read. A byte-order mark before the first line and CR LF line ends read as the
// file's parser reads them.
ReadableLines ReadLinesThatRead(std::string_view text, bool tables);

struct StoreFileLines {
    std::optional<std::int64_t> schema;  // an integer value (or an integral float, or a boolean as 0 or 1)
    std::optional<std::string> current;  // string values only
    std::optional<std::string> writer;
    int unreadable = 0;
};

// The store file's lines, without tables.
StoreFileLines ReadStoreLines(std::string_view text);

}  // namespace launcher
