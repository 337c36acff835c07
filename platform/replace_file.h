#pragma once
// Replacing a file whole, so that a reader in another thread or program sees either the old or the new
// content, never a mix.
#include <filesystem>
#include <string>
#include <string_view>

namespace platform {

// Why a ReplaceFile call failed: the system's error number, or for a refusal of its own the one that
// names it best (EISDIR for a folder in the file's place, EEXIST for a FIFO, device or socket there,
// ELOOP for a loop of links, ENOENT for a link into a missing folder), and a line for the log that
// names the path concerned. Callers take the reason from here, never from errno afterwards.
struct ReplaceFailure {
    int error = 0;
    std::string reason;
};

// Writes `bytes` to a fresh "<name>.tmp" beside the file, flushes it to the disk, renames it over the
// file and flushes the folder, so the new name survives a power cut. The new file gets the permission
// bits (and, where the system lets it, the owner) of the one it replaces; a new file gets the usual
// 0666 less the umask. A `target` that is a symlink stays one: the file it finally names is replaced
// (or, for a dangling link, created where the link points, when that folder exists). Nothing is made
// until the target has been looked at. False, with `failure` filled, when:
//   - the target is not a regular file (a folder, FIFO, device or socket), is a symlink to one, a
//     symlink loop or a chain of links too long to follow, or links into a folder that does not
//     exist: it stays as it is and nothing is written;
//   - "<name>.tmp" is anything but a regular file (a FIFO, symlink, folder...): it is neither opened
//     nor written through. A regular one, left by a writer that was cut short, is replaced;
//   - writing, flushing or renaming fails: the file keeps its old content and the "<name>.tmp" this
//     call made is removed.
bool ReplaceFile(const std::filesystem::path& target, std::string_view bytes, ReplaceFailure& failure);
// The same, with only the log line of a failure (when `reason` is given).
bool ReplaceFile(const std::filesystem::path& target, std::string_view bytes, std::string* reason = nullptr);

// True when `path` is, or links to, a regular file whose owner may not write it: the player made it
// read-only, and the game leaves it so. The owner's write bit decides, even for a user (root) whom
// the system would let write anyway.
bool IsReadOnlyForItsOwner(const std::filesystem::path& path);

// Writes every byte to the open descriptor, going on after short and interrupted writes.
bool WriteAll(int fd, std::string_view bytes);

}  // namespace platform
