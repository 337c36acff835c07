#pragma once
// Files a program makes for itself beside others' files (a probe, a part being written): never a link
// followed, a FIFO waited on or a file of someone else's truncated.
#include <sys/types.h>

#include <filesystem>

namespace platform {

// A new regular file at `path`, open for writing; the descriptor is the caller's to close. A regular
// file already there (left by a run that was cut short) is removed and the create tried once more;
// anything else at the name (a link, a FIFO, a folder) is left as it is and refused with EEXIST. -1
// with errno set when it cannot be made.
int CreateOwnFile(const std::filesystem::path& path, mode_t mode);

// Whether a new file can be made in `folder`: `probe_name` made as CreateOwnFile makes it and removed
// again. What stands at that name and is not a regular file makes the probe fail, untouched; probes of
// other threads or programs at the same name at the same time all succeed.
bool CanCreateFileIn(const std::filesystem::path& folder, const char* probe_name);

// Flushes the folder's own entries to the disk, so that a rename into it survives a power cut.
void SyncFolderEntries(const std::filesystem::path& folder);

}  // namespace platform
