#pragma once
// A game that one of the launchers registered in the profile root, shared by all profiles.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "profile_store/damaged_file.h"

namespace launcher {

struct GameRecord {
    std::uint32_t title_id = 0;      // from the folder's name; 0 is not a valid id
    std::string name;
    std::uint32_t accent = 0;        // 0xRRGGBB; 0 means none
    std::string icon;                // SVG element text
    std::filesystem::path icon_file; // "icon.png" when it is a regular file (not a link); not stored
    std::filesystem::path launcher;  // the game's launcher program
    std::string version;
    std::int64_t seen = 0;           // seconds since 1970-01-01 UTC of the latest registration
    std::filesystem::path folder;    // root/"games"/<TID>; not stored
};

// The seven lines of "game.toml".
std::string GameFileText(const GameRecord& record);

// The record of the game in `folder` ("games/<TID>"), from its "game.toml"; nothing when the folder's
// name is no title id or the file is missing or cannot be read at all. A file that is there but cannot
// be read whole (no TOML, no bytes at all, a value of another kind than the launchers write) is a
// damaged file: what its lines that read say is the record, `damage` tells of it and `found` (when
// given) receives its bytes. `damage` also tells of a file that cannot be read at all.
std::optional<GameRecord> ReadGame(const std::filesystem::path& folder, std::optional<DamagedFile>* damage = nullptr,
                                   std::string* found = nullptr);

}  // namespace launcher
