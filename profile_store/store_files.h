#pragma once
// File helpers shared by every file of the profile store. None of them logs; failures are results.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <toml++/toml.h>

namespace launcher {

// The bytes parsed as TOML; nothing when they are not TOML.
std::optional<toml::table> ParseToml(std::string_view bytes);

// The file parsed as TOML; nothing when it cannot be read (a folder included) or is not TOML. An empty
// file is an empty table.
std::optional<toml::table> ParseTomlFile(const std::filesystem::path& path);

// The whole file, or nothing when it cannot be read: only a regular file of at most
// platform::kSettingsFileLimit is read, and the open never waits on a FIFO.
std::optional<std::string> ReadWholeFile(const std::filesystem::path& path);

// Puts `bytes` in place of the file's content through "<path>.tmp" and a rename, creating the missing
// parent folders first. False when the new content is not in place; the target then keeps its old bytes.
bool WriteFileAtomically(const std::filesystem::path& path, std::string_view bytes);

// Copies the tree under `source` into `destination`, overwriting files that exist there and keeping the
// sources' last-write times. Links inside are not followed into; a link to a file copies the file.
// Adds 1 to `copied` per file. On failure `error` names the failing path and the system's reason, and
// the files copied before stay copied and counted.
bool CopyFolder(const std::filesystem::path& source, const std::filesystem::path& destination,
                std::int32_t& copied, std::string& error);

}  // namespace launcher
