/*
 * Filters and searches argument vectors by case-sensitive prefix or whole element, keeping what
 * passes in its old order. The functions that take a vector hold no state and can run on any list;
 * LaunchArguments, CommandLineValue and FolderArguments feed them this process's own arguments.
 * The environment check at the end stands apart from both.
 */
#include "launcher/shell/command_line.h"

#include <cstdlib>
#include <cstring>

#include "platform/process_info.h"

namespace launcher {

std::vector<std::string> LaunchArgumentsOf(const std::vector<std::string>& arguments,
                                           const std::vector<std::string_view>& prefixes) {
    std::vector<std::string> kept;
    for (const std::string& argument : arguments) {
        bool dropped = false;
        for (std::string_view prefix : prefixes) dropped = dropped || std::string_view(argument).starts_with(prefix);
        if (!dropped) kept.push_back(argument);
    }
    return kept;
}

std::string CommandLineValueOf(const std::vector<std::string>& arguments, std::string_view prefix) {
    for (const std::string& argument : arguments) {
        // The first match wins: with "--a=1" and "--a=2", the prefix "--a=" gives "1". A flag with
        // nothing after its prefix gives the same empty string as a missing one.
        if (std::string_view(argument).starts_with(prefix)) return argument.substr(prefix.size());
    }
    return {};
}

bool HasFlag(const std::vector<std::string>& arguments, std::string_view flag) {
    for (const std::string& argument : arguments) {
        if (argument == flag) return true;
    }
    return false;
}

std::vector<std::string> FolderArgumentsOf(const std::vector<std::string>& arguments) {
    static constexpr std::string_view kFolderKeys[] = {"--game_data_root=", "--user_data_root=",
                                                        "--update_data_root=", "--cache_root=",
                                                        "--metadata_root=", "--profile_root=", "--profile_name="};
    std::vector<std::string> kept;
    for (const std::string& argument : arguments) {
        for (std::string_view key : kFolderKeys) {
            if (std::string_view(argument).starts_with(key)) {
                kept.push_back(argument);
                // One match is enough; going on could add the same element twice.
                break;
            }
        }
    }
    return kept;
}

std::vector<std::string> RestartArguments(const std::vector<std::string>& arguments, std::string_view version) {
    // The old update flag has to go before the new one is appended: CommandLineValueOf returns the
    // first match, so a leftover would hide the new version. Without "=", these prefixes drop the
    // flags with or without a value.
    std::vector<std::string> restart = LaunchArgumentsOf(arguments, {"--launcher_updated_from", "--launcher_first_run"});
    restart.push_back("--launcher_updated_from=" + std::string(version));
    return restart;
}

std::vector<std::string> LaunchArguments(const std::vector<std::string_view>& prefixes) {
    return LaunchArgumentsOf(platform::ProcessArguments(), prefixes);
}

std::string CommandLineValue(std::string_view prefix) {
    return CommandLineValueOf(platform::ProcessArguments(), prefix);
}

std::vector<std::string> FolderArguments() { return FolderArgumentsOf(platform::ProcessArguments()); }

bool EnvironmentIsOne(const char* name) {
    const char* value = std::getenv(name);
    // An unset variable gives null, which is tested before the string is read. "true" and "01"
    // both count as no.
    return value && std::strlen(value) < 64 && std::strcmp(value, "1") == 0;
}

}  // namespace launcher
