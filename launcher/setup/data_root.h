#pragma once
// The folders that the launcher shares with the main program, all found from the launcher's folder.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace launcher {

inline constexpr std::uint32_t kGameTitleId = 0x51A70C3E;

// `<folder>/userdata` when a file can be created in it (it is made with its parents), else
// `<Documents>/stagefire`, else the candidate again. The main program probes the same folder alike.
// A "--user_data_root=<folder>" argument, which the launcher passes on to every run of the game, names
// the data root instead. The first form reads this process's own arguments.
std::filesystem::path ResolveDataRoot(const std::filesystem::path& launcher_folder);
std::filesystem::path ResolveDataRoot(const std::filesystem::path& launcher_folder, const std::vector<std::string>& arguments);

// `<data root>/0000000000000000/51A70C3E/00000002`, where installed content lies. Creates nothing.
std::filesystem::path DlcContentFolder(const std::filesystem::path& launcher_folder);

// `<folder>/assets` while it holds `default.xex`, else empty.
std::filesystem::path FindGameDataRoot(const std::filesystem::path& launcher_folder);

// True when the game's files are found, or when an argument names the game data folder itself
// ("--game_data_root" anywhere in it). The first form reads this process's own arguments.
bool GameFilesReady(const std::filesystem::path& launcher_folder);
bool GameFilesReady(const std::filesystem::path& launcher_folder, const std::vector<std::string>& arguments);

}  // namespace launcher
