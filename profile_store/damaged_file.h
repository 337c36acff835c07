#pragma once
// A file of the store that could not be read whole, and the copy that keeps it for the player.
#include <filesystem>
#include <optional>
#include <string>

#include "platform/bounded_read.h"

namespace launcher {

struct DamagedFile {
    std::filesystem::path path;
    // Nothing of it could be read (a folder, a FIFO, a device, a file over the limit): it is left as it
    // is and never replaced. Otherwise it was read in part, and the part that read is what the store uses.
    bool unreadable = false;
    bool copy_kept = false;  // "<path>.bad" holds the bytes as they were found
    std::string reason;      // of an unreadable one, for a log line
};

// The file's bytes, or nothing. A damaged file is one that is there but cannot be read (`damage` then
// tells so); a missing file is no damage.
std::optional<std::string> ReadStoreFile(const std::filesystem::path& path, std::optional<DamagedFile>& damage);

// "<path>.bad" beside the file.
std::filesystem::path DamagedCopyPath(const std::filesystem::path& path);

// Keeps `found` as the damaged file's copy (an earlier copy is replaced only once the new one is
// whole); sets and returns `copy_kept`.
bool KeepDamagedCopy(DamagedFile& damage, const std::string& found);

// Whether a file read with `damage` (and bytes `found`) may now be written over: what stands there
// unread never is, and a damaged file only once its copy is kept, so nothing it held is lost.
bool MayReplace(std::optional<DamagedFile>& damage, const std::string& found);

}  // namespace launcher
