#pragma once
// Which achievements a profile (or an installation) has unlocked in one game, in the file that the runtime
// keeps: "achievements/<TID>.toml".
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "profile_store/damaged_file.h"
#include "profile_store/profile.h"

namespace launcher {

// Achievement id (any 32-bit value, 0 included) → unlock time as a FILETIME count; 0 means the time is
// unknown.
using UnlockState = std::map<std::uint32_t, std::int64_t>;

std::filesystem::path UnlockStatePath(const Profile& profile, std::uint32_t title_id);

// Empty when the file is missing or cannot be read at all. Only a key that holds a table is an unlock;
// any other value under "unlocked" is not. Keys are read as a 32-bit C library would read them: blanks,
// a sign, digits up to the first other character; too large gives 4294967295. A file that is there but
// cannot be read whole (no TOML, no bytes at all, "unlocked" or a time of another kind) is a damaged
// file: its unlocks are those of its blocks that parse on their own, `damage` tells of it and `found`
// (when given) receives its bytes.
UnlockState ReadUnlockState(const std::filesystem::path& path, std::optional<DamagedFile>* damage = nullptr,
                            std::string* found = nullptr);

// The file's text: two header lines, then one block per id in ascending order.
std::string UnlockStateText(const UnlockState& state);

// Adds the installation's unlocks to the profile's: every id of either side stays unlocked, and each keeps
// the earliest known (non-zero) time of the two.
void MergeUnlockState(UnlockState& profile, const UnlockState& installation);

// How a key names an achievement id (see ReadUnlockState); none for a key without leading digits, so
// that such a key is not taken for the id 0.
std::optional<std::uint32_t> UnlockIdFromKey(std::string_view key);

}  // namespace launcher
