#pragma once
// Inside the runtime: the one place that applies a text to a key, shared by the command line, the
// environment, the files and SetFlagByName.
#include <optional>
#include <string>
#include <string_view>

#include "runtime/cvar.h"

namespace rex::cvar::detail {

// The value of a key declared with the templates of cvar_define.h, when T is its type; nothing for any
// other entry. Spares a read by name the print and the parse.
template <typename T>
std::optional<T> ReadNumberDirectly(const FlagEntry& entry);

enum class Origin { kFile, kEnvironment, kCommandLine, kSet };

enum class SetResult { kApplied, kUnknown, kRejected, kSkipped };

// kSkipped: a file's value for a key the command line or the environment set.
SetResult ApplyText(std::string_view name, std::string_view text, Origin origin);

// Logs in the registry's category; before logging exists, warnings are kept for TakeEarlyWarnings.
void Report(int spdlog_level, std::string text);

}  // namespace rex::cvar::detail
