#pragma once
// The launcher's command line: its own "--launcher_" flags and the arguments it passes on to the
// game. Here the command line is the argument vector (the shell has already split and unquoted it),
// so flags are matched against whole elements, never found inside another argument.
#include <string>
#include <string_view>
#include <vector>

namespace launcher {

// `arguments` without the program name, minus every element that begins with one of `prefixes` (an
// empty prefix drops everything).
std::vector<std::string> LaunchArgumentsOf(const std::vector<std::string>& arguments,
                                           const std::vector<std::string_view>& prefixes);
// The rest of the first element that begins with `prefix` (the flag with its "="); empty when none.
std::string CommandLineValueOf(const std::vector<std::string>& arguments, std::string_view prefix);
// Whether an element equals `flag`.
bool HasFlag(const std::vector<std::string>& arguments, std::string_view flag);
// The arguments of the new launcher after an update: the old ones without the update and first-run
// flags, then the version the update came from.
std::vector<std::string> RestartArguments(const std::vector<std::string>& arguments, std::string_view version);

// The elements of `arguments` that set the game's folders or its profile ("--game_data_root=",
// "--user_data_root=", "--update_data_root=", "--cache_root=", "--metadata_root=", "--profile_root=",
// "--profile_name="), in their order. The launcher's runs of the game that are not Play (the
// achievement list, content installation) take these and nothing else of its command line, so they
// look where Play looks without taking the player's other settings into a run that does not play.
std::vector<std::string> FolderArgumentsOf(const std::vector<std::string>& arguments);

// The same over this process's own arguments (argv[1..]).
std::vector<std::string> LaunchArguments(const std::vector<std::string_view>& prefixes);
std::string CommandLineValue(std::string_view prefix);
std::vector<std::string> FolderArguments();

// Whether the environment variable exists with exactly the value "1" (a value of 64 characters or
// more counts as absent).
bool EnvironmentIsOne(const char* name);

}  // namespace launcher
