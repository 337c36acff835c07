#pragma once
// The options file parsed whole, as the game reads it: a known key whose value is not of its form or
// is outside its range is one the launcher cannot take, damage the player must hear of.
#include <string>
#include <vector>

#include <toml++/toml.h>

namespace launcher {

// Keys (a [section]'s prefixed with its name and "_", as the launcher reads them) whose values the
// launcher cannot take, in the file's order.
std::vector<std::string> MisfitOptionKeys(const toml::table& table);

}  // namespace launcher
