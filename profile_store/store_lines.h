#pragma once
// The store file read line by line, as a damaged one must be: what each line that can be read says,
// and how many cannot. A line reads when it is blank, a comment, or a bare key = one TOML value of
// the kinds the store writes (a string, a number, true or false) that parses on its own.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace launcher {

struct StoreFileLines {
    std::optional<std::int64_t> schema;  // an integer value (or an integral float, or a boolean as 0 or 1)
    std::optional<std::string> current;  // string values only
    std::optional<std::string> writer;
    int unreadable = 0;
};

// A byte-order mark before the first line and CR LF line ends read as the file's parser reads them.
StoreFileLines ReadStoreLines(std::string_view text);

}  // namespace launcher
