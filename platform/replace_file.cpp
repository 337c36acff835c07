#include "platform/replace_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>

#include <fmt/format.h>

#include "platform/file_kind.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

// As many links as the kernel follows in one path before it gives up with ELOOP.
constexpr int kMaxLinkHops = 40;

// Without this the rename itself may be lost in a crash even though the data was flushed.
void SyncFolder(const fs::path& folder) {
    const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

void SetReason(std::string* reason, std::string text) {
    if (reason) *reason = std::move(text);
}

// The path the chain of links starting at `target` ends at (`target` itself when it is no link), and
// whether something stands there; nothing, with the reason, for a loop or a path that cannot be looked at.
struct FinalPath {
    fs::path path;
    bool exists = false;
    mode_t mode = 0;
};
std::optional<FinalPath> FollowLinks(const fs::path& target, std::string* reason) {
    fs::path path = target;
    for (int hop = 0; hop <= kMaxLinkHops; ++hop) {
        struct stat status {};
        if (::lstat(path.c_str(), &status) != 0) {
            if (errno == ENOENT) return FinalPath{path, false, 0};
            if (errno == ELOOP) break;  // a loop among the folders of the path
            SetReason(reason, fmt::format("cannot look at {}: {}", path.string(), std::strerror(errno)));
            return std::nullopt;
        }
        if (!S_ISLNK(status.st_mode)) return FinalPath{path, true, status.st_mode};
        std::string link(static_cast<std::size_t>(status.st_size > 0 ? status.st_size : 255) + 1, '\0');
        const ssize_t length = ::readlink(path.c_str(), link.data(), link.size());
        if (length < 0 || static_cast<std::size_t>(length) >= link.size()) {
            SetReason(reason, fmt::format("cannot read the link {}: {}", path.string(),
                                          length < 0 ? std::strerror(errno) : "it changed while read"));
            return std::nullopt;
        }
        link.resize(static_cast<std::size_t>(length));
        // A relative link counts from the folder that holds it, as the kernel reads it.
        path = fs::path(link).is_absolute() ? fs::path(link) : path.parent_path() / link;
    }
    SetReason(reason, fmt::format("{} is a symlink loop (or a chain of more than {} links): nothing written",
                                  target.string(), kMaxLinkHops));
    return std::nullopt;
}

// A new "<name>.tmp" of our own: never a link followed, a FIFO waited on or someone else's file
// written into. A regular file there is a leftover of a writer that did not finish and is replaced.
int CreateTemporary(const fs::path& temporary, std::string* reason) {
    constexpr int kFlags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;
    for (int attempt = 0; attempt < 2; ++attempt) {
        const int fd = ::open(temporary.c_str(), kFlags, 0666);
        if (fd >= 0) return fd;
        if (errno != EEXIST) break;
        struct stat status {};
        if (::lstat(temporary.c_str(), &status) != 0) continue;  // gone meanwhile: try again
        if (!S_ISREG(status.st_mode)) {
            SetReason(reason, fmt::format("{} is {}, not a file: left as it is, nothing written", temporary.string(),
                                          KindOfNonFile(status.st_mode)));
            return -1;
        }
        if (::unlink(temporary.c_str()) != 0 && errno != ENOENT) break;
    }
    SetReason(reason, fmt::format("cannot create {}: {}", temporary.string(), std::strerror(errno)));
    return -1;
}

}  // namespace

bool WriteAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

bool ReplaceFile(const fs::path& target, std::string_view bytes, std::string* reason) {
    const std::optional<FinalPath> final_path = FollowLinks(target, reason);
    if (!final_path) return false;
    const fs::path& file = final_path->path;
    // A link to what is not a file (a folder, /dev/zero) is refused before anything is written in the
    // folder it leads to.
    if (file != target && final_path->exists && !S_ISREG(final_path->mode)) {
        SetReason(reason, fmt::format("{} links to {}, which is {}, not a file: left as it is", target.string(),
                                      file.string(), KindOfNonFile(final_path->mode)));
        return false;
    }
    if (file != target && !final_path->exists) {
        struct stat folder {};
        const fs::path parent = file.parent_path();
        if (::stat(parent.empty() ? "." : parent.c_str(), &folder) != 0 || !S_ISDIR(folder.st_mode)) {
            SetReason(reason, fmt::format("{} links to {}, whose folder does not exist: nothing written",
                                          target.string(), file.string()));
            return false;
        }
    }

    fs::path temporary = file;
    temporary += ".tmp";
    const int fd = CreateTemporary(temporary, reason);
    if (fd < 0) return false;
    const bool written = WriteAll(fd, bytes);
    const int write_error = errno;
    const bool flushed = written && ::fsync(fd) == 0;
    const int flush_error = errno;
    const bool closed = ::close(fd) == 0;
    if (!written || !flushed || !closed) {
        const int error = !written ? write_error : !flushed ? flush_error : errno;
        SetReason(reason, fmt::format("cannot write {}: {}", temporary.string(), std::strerror(error)));
        return false;
    }
    // The rename would put the file in place of a folder, a FIFO or a device: whatever stands there
    // that is not a file stays, as when the rename fails, and so does the temporary file.
    struct stat status {};
    if (::lstat(file.c_str(), &status) == 0 && !S_ISREG(status.st_mode)) {
        SetReason(reason, fmt::format("{} is {}, not a file: left as it is", file.string(), KindOfNonFile(status.st_mode)));
        return false;
    }
    if (std::rename(temporary.c_str(), file.c_str()) != 0) {
        SetReason(reason, fmt::format("cannot rename {} to {}: {}", temporary.string(), file.string(), std::strerror(errno)));
        return false;
    }
    SyncFolder(file.parent_path());
    return true;
}

}  // namespace platform
