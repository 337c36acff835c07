/*
 * Derives a starting profile name from the user's passwd entry.
 */
#include "launcher/profiles/default_name.h"

#include <pwd.h>
#include <unistd.h>

#include <vector>

#include "profile_store/store_text.h"

namespace launcher {

std::string ProfileNameFromPasswd(std::string_view gecos, std::string_view login) {
    // Without a comma, find gives npos and substr keeps the whole field.
    std::string name = Trim(gecos.substr(0, gecos.find(',')));
    if (name.empty()) name = Trim(login);
    return Utf8Prefix(name, 15);
}

std::string DefaultProfileName() {
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    // A missing entry returns 0 with found null, so both are tested. The entry's strings lie in
    // buffer, which must outlive their use.
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found) return "";
    return ProfileNameFromPasswd(found->pw_gecos ? found->pw_gecos : "", found->pw_name ? found->pw_name : "");
}

}  // namespace launcher
