#pragma once
// The name the profile creation form starts with: the user's display name from the passwd entry.
#include <string>
#include <string_view>

namespace launcher {

// The gecos field up to its first ',', else the login name; trimmed and cut to 15 characters.
std::string ProfileNameFromPasswd(std::string_view gecos, std::string_view login);
// The same for the process's user; empty when it has no entry.
std::string DefaultProfileName();

}  // namespace launcher
