#pragma once
// The store's single file copy. The store decides whether a copy is up to date by comparing last-write
// times, so every copy carries the source's time (Linux copies do not keep it by themselves).
#include <filesystem>
#include <system_error>

namespace launcher {

// Copies `from` over `to` (replacing it) and gives `to` the last-write time of `from`.
bool CopyFileKeepingTime(const std::filesystem::path& from, const std::filesystem::path& to,
                         std::error_code& error);

}  // namespace launcher
