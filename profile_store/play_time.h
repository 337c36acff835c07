#pragma once
// How long a profile has played a game: one file per profile and game, "games/<TID>.toml" in the
// profile's folder, rewritten whole by each addition.
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "profile_store/damaged_file.h"

namespace launcher {

struct PlayTime {
    std::int64_t seconds = 0;   // total
    std::int64_t first = 0;     // start of the first span ever added, seconds since 1970-01-01 UTC; 0 when none
    std::int64_t last = 0;      // end of the latest span; 0 when none
    std::int32_t sessions = 0;
    std::map<std::string, std::int64_t> days;  // "%Y-%m-%d" local days; byte order is date order
};

std::filesystem::path PlayTimePath(const std::filesystem::path& profile_folder, std::uint32_t title_id);

// The file's text: five numbers, then one quoted "%Y-%m-%d" key per day in key order under "[days]".
std::string PlayTimeText(const PlayTime& time);

// All zeros when the file is missing or nothing of it could be read. A file that is there but cannot be
// read whole (no TOML, no bytes at all, a number that is none) is damaged: what its lines that read say
// is the time, `damage` tells of it and `found` (when given) receives its bytes.
PlayTime ReadPlayTime(const std::filesystem::path& path, std::optional<DamagedFile>* damage = nullptr,
                      std::string* found = nullptr);

// Adds the span [start, end) to the file, split at local midnights so that every second lands in the day
// it was played. False when the span is empty, the folder is empty or the write failed (the caller then
// offers the time again with its next addition). A damaged file is first kept as "<file>.bad" (and left
// as it is when that fails); what stands there and cannot be read at all is never replaced.
bool AddPlayTime(const std::filesystem::path& profile_folder, std::uint32_t title_id, std::int64_t start,
                 std::int64_t end, bool new_session);

}  // namespace launcher
