#pragma once
// The store's single file copy, and how its tree walks tell files from folders. The store decides whether a copy is up to date by comparing last-write
// times, so every copy carries the source's time (Linux copies do not keep it by themselves).
#include <filesystem>
#include <system_error>

namespace launcher {

// Copies `from` over `to` (replacing it) and gives `to` the last-write time of `from`.
bool CopyFileKeepingTime(const std::filesystem::path& from, const std::filesystem::path& to,
                         std::error_code& error);

// The entry's kind as seen through links. The listing already knows the kind of everything but a link,
// so only links cost a lookup: the store's tree walks stay close to the cost of the bytes they move.
std::filesystem::file_type KindThroughLinks(const std::filesystem::directory_entry& entry, std::error_code& error);

}  // namespace launcher
