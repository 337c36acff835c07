#pragma once
// Replacing a file whole, so that a reader in another thread or program sees either the old or the new
// content, never a mix.
#include <filesystem>
#include <string>
#include <string_view>

namespace platform {

// Writes `bytes` to a fresh "<name>.tmp" beside the file, flushes it to the disk, renames it over the
// file and flushes the folder, so the new name survives a power cut. A `target` that is a symlink
// stays one: the file it finally names is replaced (or, for a dangling link, created where the link
// points, when that folder exists). False, with `reason` (when given) set to a line for the log that
// names the path concerned, when:
//   - the parent folder is missing, or writing, flushing or renaming fails: the file keeps its old
//     content and the "<name>.tmp" written so far stays behind;
//   - the file exists but is not a regular file (a folder, FIFO, device or socket): it stays, and so
//     does the "<name>.tmp" written beside it, as for a failed rename;
//   - `target` is a symlink to what is not a regular file, a symlink loop or a chain of links too long
//     to follow: nothing is written;
//   - "<name>.tmp" is anything but a regular file (a FIFO, symlink, folder...): it is neither opened
//     nor written through. A regular one, left by a writer that was cut short, is replaced.
bool ReplaceFile(const std::filesystem::path& target, std::string_view bytes, std::string* reason = nullptr);

// Writes every byte to the open descriptor, going on after short and interrupted writes.
bool WriteAll(int fd, std::string_view bytes);

}  // namespace platform
