#pragma once
// The options file read whole as TOML, as the game reads it: a file the game cannot parse reads as
// nothing there, and a known key whose value is not of its form or is outside its range is one the
// launcher cannot take. Both are damage the player must hear of.
#include <string>
#include <string_view>
#include <vector>

namespace launcher {

struct OptionsTextCheck {
    bool parsed = true;
    std::string parse_error;  // when not parsed: what and where, for the log
    // Keys (a [section]'s prefixed with its name and "_", as the line reader names them) whose values
    // the launcher cannot take, in the file's order.
    std::vector<std::string> misfit_keys;
};

OptionsTextCheck CheckOptionsText(std::string_view text);

}  // namespace launcher
