#pragma once
// The freedesktop.org Trash: files and folders are moved there, never deleted, so the user can bring
// them back with the desktop's file manager.
#include <filesystem>
#include <string>
#include <string_view>

namespace platform {

// Moves `path` (a file or a folder with everything in it) into the Trash of its file system: the home
// Trash ($XDG_DATA_HOME/Trash) when `path` lies on the same file system, else "<top>/.Trash-<uid>" at the
// top of its mount. Both are created (mode 0700) when missing. The entry gets a free name ("<name>",
// "<name>.2", ...) and an info file telling where it came from and when. False when nothing was moved;
// a path on another file system is never copied.
bool MoveToTrash(const std::filesystem::path& path);

// The Trash folder that `MoveToTrash` would use for `path`, or empty when there is none.
std::filesystem::path TrashFolderFor(const std::filesystem::path& path);

// The "Path=" value of an info file: `path` with every byte outside the URI's unreserved set and "/"
// written as "%XX".
std::string TrashInfoPathText(std::string_view path);

}  // namespace platform
