#pragma once
// Changing a configuration file the player may have written in any TOML form (quoted or dotted keys,
// tables, a byte-order mark, CR LF line ends) the way a person edits it: the keys it defines come from
// a TOML parser, not from a look at its lines, a changed key's own lines are replaced, added keys go
// where they stay top-level, and every other byte stays. The start-up completion and the settings
// dialog's save both plan through here, so the file has one editor.
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace rex {

// One top-level key of the plan.
struct ConfigKeyEdit {
    std::string key;
    // The lines added when the file lacks the key at its top level, each ending in a line feed: its
    // comments, then "key = value".
    std::string block;
    // The value text (TOML) that takes the place of the key's own when the file has it; none: a key the
    // file has stays as it is.
    std::optional<std::string> value;
};

struct ConfigEditNotNeeded {};
// `bytes` at the file's end: no table header stands before the end, so keys added there stay top-level.
struct ConfigEditAppend {
    std::string bytes;
};
// The whole new file: a key's lines were replaced, or the added keys went before the first table header.
struct ConfigEditRewrite {
    std::string bytes;
};
// The file is left as it is; `reason` says why (for the log).
struct ConfigEditRefused {
    std::string reason;
};
using ConfigEdit = std::variant<ConfigEditNotNeeded, ConfigEditAppend, ConfigEditRewrite, ConfigEditRefused>;

// What making `content` hold `edits` takes. A key the file defines in any form (top-level, quoted,
// dotted, as a table) counts as present; a present key with a value to set must be a plain
// `key = value` at the top level, or the file is refused. The result is checked with the parser: every
// key the file had keeps its value (but those set), and each edited key is defined at the top level.
ConfigEdit PlanConfigEdit(std::string_view content, const std::vector<ConfigKeyEdit>& edits);

}  // namespace rex
