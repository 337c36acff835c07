#pragma once
// One player of the PC as the launchers know them.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "profile_store/damaged_file.h"

namespace launcher {

struct Profile {
    std::string id;        // the folder's name; new ids are 16 upper-case hexadecimal digits
    std::string name;      // at most 15 characters when created
    std::string motto;
    std::string avatar = "fox";  // a built-in picture's name, or "photo" for "avatar.png" in the folder
    std::int32_t color = 0;      // index into the launcher's palette
    std::int64_t created = 0;    // seconds since 1970-01-01 UTC
    std::int64_t last_used = 0;
    std::vector<std::string> showcase;  // "<title id>:<achievement id>", at most 3
    std::filesystem::path folder;       // root/"profiles"/id; not stored in the file
};

inline constexpr std::size_t kShowcaseSize = 3;

// The record of the profile in `folder`, from its "profile.toml"; nothing when there is none or nothing
// of it could be read. A file that is there but cannot be read whole (no TOML, no bytes at all, a value
// of another kind than the launcher writes) is a damaged file: what its lines that read say is the
// record, `damage` tells of it and `found` (when given) receives its bytes.
std::optional<Profile> ReadProfile(const std::filesystem::path& folder, std::optional<DamagedFile>* damage = nullptr,
                                   std::string* found = nullptr);

// The seven lines of "profile.toml".
std::string ProfileFileText(const Profile& profile);

}  // namespace launcher
