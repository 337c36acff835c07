#pragma once
// Where the template's missing keys go in a configuration file the player may have written in any TOML
// form: quoted or dotted keys, tables, a byte-order mark, CR LF line ends.
#include <string>
#include <string_view>
#include <variant>

#include "runtime/config_file_plan.h"

namespace stagefire {

using CompletionNotNeeded = rex::ConfigEditNotNeeded;
// The keys at the file's end: no table header stands before the end, so keys added there stay top-level.
using CompletionAppend = rex::ConfigEditAppend;
// The whole new file: the keys went before the first table header, where they stay top-level.
using CompletionRewrite = rex::ConfigEditRewrite;
using CompletionRefused = rex::ConfigEditRefused;
using Completion = rex::ConfigEdit;

// What completing `content` against `config_template` takes. Every original byte is kept; a key the
// file defines in any form (top-level, quoted, dotted, as a table) counts as present.
Completion PlanCompletion(std::string_view content, std::string_view config_template);

}  // namespace stagefire
