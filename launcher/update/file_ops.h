#pragma once
// The file operations with which an update replaces the installed files. Each returns 0 or the errno
// value of its failure. Tests can make chosen calls fail, to walk every roll-back path.
#include <sys/stat.h>

#include <filesystem>
#include <functional>

namespace launcher {

// Renames `from` to `to` only when `to` does not exist (a running program may be moved like this).
int MoveAside(const std::filesystem::path& from, const std::filesystem::path& to);
// Renames `from` over `to`; across file systems it copies, flushes and removes `from`.
int MoveIntoPlace(const std::filesystem::path& from, const std::filesystem::path& to);
// Removes a file, a link or an empty folder.
int RemoveFile(const std::filesystem::path& path);
// The entry's own status (links are not followed).
int FileStatus(const std::filesystem::path& path, struct stat& status);

enum class FileOp { MoveAside, MoveIntoPlace, Remove, Status };

// Tests only: asked before every operation; a non-zero answer is returned as that call's failure
// without touching the file. An empty function restores the real operations.
using FileOpFault = std::function<int(FileOp op, const std::filesystem::path& path)>;
void SetFileOpFaultForTests(FileOpFault fault);

}  // namespace launcher
