#pragma once
// Replacing a file whole, so that a reader in another thread or program sees either the old or the new
// content, never a mix.
#include <filesystem>
#include <string_view>

namespace platform {

// Writes `bytes` to "<target>.tmp", flushes it to the disk, renames it over `target` and flushes the
// folder, so the new name survives a power cut. False when writing or renaming fails; the target then
// keeps its old content and "<target>.tmp" stays behind. The parent folder must exist. A target that
// exists but is not a regular file (or a link to one) is never replaced: false, as for a failed rename.
bool ReplaceFile(const std::filesystem::path& target, std::string_view bytes);

// Writes every byte to the open descriptor, going on after short and interrupted writes.
bool WriteAll(int fd, std::string_view bytes);

}  // namespace platform
