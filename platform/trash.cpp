/*
 * Moves a file or folder into a freedesktop.org Trash with a rename, never a copy, so the Trash
 * has to be on the same file system. MoveToTrash picks the folder through TrashFolderFor, creates
 * what is missing, claims a free name by creating the info file, and only then moves the entry. A
 * failure after the claim removes the info file again, so no record stays behind for an entry that
 * was not moved.
 */
#include "platform/trash.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <system_error>

#include <fmt/format.h>

#include "platform/known_folders.h"
#include "platform/replace_file.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

// The device of the nearest folder on the way up from `path` that exists, so a Trash that is not yet
// made can still be placed on its file system.
bool DeviceOfNearestExisting(fs::path path, dev_t& device) {
    struct stat info {};
    while (!path.empty()) {
        if (::lstat(path.c_str(), &info) == 0) {
            device = info.st_dev;
            return true;
        }
        // The root is its own parent, so the walk has to stop there.
        if (path == path.parent_path()) break;
        path = path.parent_path();
    }
    return false;
}

// The highest folder above `path` that is still on `device`: the top of its mount.
fs::path MountTop(const fs::path& path, dev_t device) {
    // For /mnt/usb/a with a device mounted at /mnt/usb, the walk steps up to /mnt/usb and stops,
    // because /mnt is on another device.
    fs::path top = path;
    struct stat info {};
    while (top.has_relative_path()) {
        const fs::path parent = top.parent_path();
        if (::stat(parent.c_str(), &info) != 0 || info.st_dev != device) break;
        top = parent;
    }
    return top;
}

bool CreatePrivateFolders(const fs::path& trash) {
    std::error_code error;
    for (const fs::path& folder : {trash, trash / "files", trash / "info"}) {
        fs::create_directories(folder.parent_path(), error);
        // mkdir sets the private mode on each of the three folders, while create_directories makes
        // only the parents. An existing name is accepted here, and the next check refuses it if it
        // is no folder.
        if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return false;
        if (!fs::is_directory(folder, error)) return false;
    }
    return true;
}

std::string TrashInfoText(const fs::path& absolute_path, std::time_t when) {
    std::tm local {};
    char date[32] = "";
    if (::localtime_r(&when, &local)) std::strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%S", &local);
    return fmt::format("[Trash Info]\nPath={}\nDeletionDate={}\n", TrashInfoPathText(absolute_path.native()), date);
}

}  // namespace

std::string TrashInfoPathText(std::string_view path) {
    std::string text;
    text.reserve(path.size());
    for (const char c : path) {
        // Unsigned, so that bytes from 0x80 up format as two hex digits: a space becomes "%20",
        // and the two bytes of "é" become "%C3%A9".
        const auto byte = static_cast<unsigned char>(c);
        const bool plain = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') || (byte >= '0' && byte <= '9') ||
                           byte == '-' || byte == '_' || byte == '.' || byte == '~' || byte == '/';
        if (plain) {
            text += c;
        } else {
            text += fmt::format("%{:02X}", byte);
        }
    }
    return text;
}

fs::path TrashFolderFor(const fs::path& path) {
    std::error_code error;
    const fs::path absolute = fs::absolute(path, error);
    struct stat info {};
    // lstat looks at a symbolic link itself, since the link is what gets moved, not its target.
    if (error || ::lstat(absolute.c_str(), &info) != 0) return {};

    const fs::path data_home = DataHomeFolder();
    dev_t home_device = 0;
    if (!data_home.empty() && DeviceOfNearestExisting(data_home / "Trash", home_device) &&
        home_device == info.st_dev) {
        return data_home / "Trash";
    }
    const fs::path top = MountTop(absolute.parent_path(), info.st_dev);
    return top / fmt::format(".Trash-{}", ::getuid());
}

bool MoveToTrash(const fs::path& path) {
    if (path.empty()) return false;  // would otherwise name the working folder
    std::error_code error;
    const fs::path absolute = fs::absolute(path, error).lexically_normal();
    if (error) return false;
    fs::path source = absolute;
    if (!source.has_filename()) source = source.parent_path();  // "folder/" names the folder itself
    const fs::path trash = TrashFolderFor(source);
    if (trash.empty() || !CreatePrivateFolders(trash)) return false;

    const std::string base = source.filename().native();
    for (unsigned number = 1;; ++number) {
        // A taken name gets a number from 2 up: "notes.txt", then "notes.txt.2", then
        // "notes.txt.3".
        const std::string name = number == 1 ? base : fmt::format("{}.{}", base, number);
        const fs::path info_file = trash / "info" / (name + ".trashinfo");
        const fs::path target = trash / "files" / name;
        // The info file claims the name; O_EXCL makes the claim safe against another program doing the same.
        const int fd = ::open(info_file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            return false;
        }
        struct stat existing {};
        // A rename would silently replace an existing file, so a name already used in "files" is
        // given up, its claim removed and the next number tried.
        if (::lstat(target.c_str(), &existing) == 0) {  // an entry left without its info file
            ::close(fd);
            ::unlink(info_file.c_str());
            continue;
        }
        const bool written = WriteAll(fd, TrashInfoText(source, std::time(nullptr)));
        const bool closed = ::close(fd) == 0;
        // The info file must be completely written before the entry moves, and close can still
        // report a write error.
        if (!written || !closed || std::rename(source.c_str(), target.c_str()) != 0) {
            ::unlink(info_file.c_str());
            return false;
        }
        return true;
    }
}

}  // namespace platform
