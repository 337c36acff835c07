#pragma once
// How the store reads values out of its TOML files. Every key falls back to a default when it is
// missing or of another type, so a file edited by hand or by a newer launcher never stops a read.
#include <cstdint>
#include <optional>
#include <string>

#include <toml++/toml.h>

namespace launcher {

// An integer, an integral float within range, or a boolean as 0 or 1; nothing for anything else.
std::optional<std::int64_t> IntegerValue(toml::node_view<const toml::node> node);

// `IntegerValue`, or `fallback`.
std::int64_t ReadInteger(toml::node_view<const toml::node> node, std::int64_t fallback);

// A TOML string only; anything else is `fallback`.
std::string ReadString(toml::node_view<const toml::node> node, std::string fallback = {});

}  // namespace launcher
