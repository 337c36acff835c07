#pragma once
// One line of a TOML file read on its own, by the parser that reads the whole file: what a file
// whose whole cannot be parsed still says, line by line. Every reader of such a file judges its
// lines here, so what one reader takes as a setting another does not refuse as damage.
#include <string>
#include <string_view>
#include <vector>

#include <toml++/toml.h>

namespace platform {

enum class TomlLineKind {
    kBlank,
    kComment,
    kTable,       // a "[name]" header
    kSetting,     // a key = one value
    kUnreadable,  // what the parser refuses on a line of its own, and a "[[name]]" header, which none of ours holds
};

struct TomlLine {
    TomlLineKind kind = TomlLineKind::kUnreadable;
    // Of a header or a setting: its name as the parser reads it (quotes undone), one part a dot.
    std::vector<std::string> key;
    // The name is one key written bare: no quotes, no dots.
    bool bare_key = false;
    // Of a setting: its value as the line writes it (without blanks and the comment after it).
    std::string_view value_text;
    // The line as the parser reads it alone; Value() finds the setting's value in it.
    toml::table parsed;

    // Of a setting: its one value (a list or an inline table included); nullptr for any other line.
    const toml::node* Value() const;
};

// The lines of a file's text, without their ends (a line feed, and a carriage return before it or
// before the text's end) and without a byte-order mark before the first.
std::vector<std::string_view> SplitTomlLines(std::string_view text);

// What one line, without its end, is. `line` must outlive the result (`value_text` points into it).
TomlLine ReadTomlLine(std::string_view line);

}  // namespace platform
