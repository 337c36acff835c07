#pragma once
// A game that one of the launchers registered in the profile root, shared by all profiles.
#include <cstdint>
#include <filesystem>
#include <string>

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

}  // namespace launcher
