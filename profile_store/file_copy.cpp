/*
 * Copies a file together with its time, and looks up an entry's kind, following links only where
 * there are any.
 */
#include "profile_store/file_copy.h"

namespace launcher {

bool CopyFileKeepingTime(const std::filesystem::path& from, const std::filesystem::path& to,
                         std::error_code& error) {
    namespace fs = std::filesystem;
    error.clear();
    // Taken before the copy: if the source changes meanwhile, the copy carries the older time and
    // still compares as out of date.
    const fs::file_time_type time = fs::last_write_time(from, error);
    if (error) return false;
    fs::copy_file(from, to, fs::copy_options::overwrite_existing, error);
    if (error) return false;
    fs::last_write_time(to, time, error);
    return !error;
}

std::filesystem::file_type KindThroughLinks(const std::filesystem::directory_entry& entry, std::error_code& error) {
    error.clear();
    const std::filesystem::file_status own = entry.symlink_status(error);
    if (error || !std::filesystem::is_symlink(own)) return own.type();
    return entry.status(error).type();
}

}  // namespace launcher
