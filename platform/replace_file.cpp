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
#include "platform/own_file.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

// As many links as the kernel follows in one path before it gives up with ELOOP.
constexpr int kMaxLinkHops = 40;

void Fail(ReplaceFailure& failure, int error, std::string text) {
    failure.error = error;
    failure.reason = std::move(text);
}

// The path the chain of links starting at `target` ends at (`target` itself when it is no link), and
// whether something stands there; nothing, with the reason, for a loop or a path that cannot be looked at.
struct FinalPath {
    fs::path path;
    bool exists = false;
    struct stat status {};
};
std::optional<FinalPath> FollowLinks(const fs::path& target, ReplaceFailure& failure) {
    fs::path path = target;
    for (int hop = 0; hop <= kMaxLinkHops; ++hop) {
        struct stat status {};
        if (::lstat(path.c_str(), &status) != 0) {
            if (errno == ENOENT) return FinalPath{path, false, {}};
            if (errno == ELOOP) break;  // a loop among the folders of the path
            const int error = errno;
            Fail(failure, error, fmt::format("cannot look at {}: {}", path.string(), std::strerror(error)));
            return std::nullopt;
        }
        if (!S_ISLNK(status.st_mode)) return FinalPath{path, true, status};
        std::string link(static_cast<std::size_t>(status.st_size > 0 ? status.st_size : 255) + 1, '\0');
        const ssize_t length = ::readlink(path.c_str(), link.data(), link.size());
        if (length < 0 || static_cast<std::size_t>(length) >= link.size()) {
            const int error = length < 0 ? errno : EAGAIN;
            Fail(failure, error,
                 fmt::format("cannot read the link {}: {}", path.string(),
                             length < 0 ? std::strerror(error) : "it changed while read"));
            return std::nullopt;
        }
        link.resize(static_cast<std::size_t>(length));
        // A relative link counts from the folder that holds it, as the kernel reads it.
        path = fs::path(link).is_absolute() ? fs::path(link) : path.parent_path() / link;
    }
    Fail(failure, ELOOP,
         fmt::format("{} is a symlink loop (or a chain of more than {} links): nothing written", target.string(),
                     kMaxLinkHops));
    return std::nullopt;
}

// The error number that names what stands where a file should be.
int ErrorForNonFile(mode_t mode) { return S_ISDIR(mode) ? EISDIR : EEXIST; }

// A new "<name>.tmp" of our own: never a link followed, a FIFO waited on or someone else's file
// written into. A regular file there is a leftover of a writer that did not finish and is replaced.
// It is made readable by its owner only; its final bits are set once it is open.
int CreateTemporary(const fs::path& temporary, mode_t create_mode, ReplaceFailure& failure) {
    constexpr int kFlags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;
    for (int attempt = 0; attempt < 2; ++attempt) {
        const int fd = ::open(temporary.c_str(), kFlags, create_mode);
        if (fd >= 0) return fd;
        if (errno != EEXIST) break;
        struct stat status {};
        if (::lstat(temporary.c_str(), &status) != 0) continue;  // gone meanwhile: try again
        if (!S_ISREG(status.st_mode)) {
            Fail(failure, ErrorForNonFile(status.st_mode),
                 fmt::format("{} is {}, not a file: left as it is, nothing written", temporary.string(),
                             KindOfNonFile(status.st_mode)));
            return -1;
        }
        if (::unlink(temporary.c_str()) != 0 && errno != ENOENT) break;
    }
    const int error = errno;
    Fail(failure, error, fmt::format("cannot create {}: {}", temporary.string(), std::strerror(error)));
    return -1;
}

// Gives the temporary file the owner and permission bits of the file it replaces. The owner can only
// be changed by a privileged writer, and is kept where it can be; the bits always are.
bool TakeOver(int fd, const struct stat& old, const fs::path& temporary, ReplaceFailure& failure) {
    struct stat made {};
    if (::fstat(fd, &made) == 0 && (made.st_uid != old.st_uid || made.st_gid != old.st_gid)) {
        [[maybe_unused]] const int ignored = ::fchown(fd, old.st_uid, old.st_gid);
    }
    if (::fchmod(fd, old.st_mode & 07777) != 0) {
        const int error = errno;
        Fail(failure, error,
             fmt::format("cannot give {} the mode {:04o}: {}", temporary.string(), old.st_mode & 07777,
                         std::strerror(error)));
        return false;
    }
    return true;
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

bool ReplaceFile(const fs::path& target, std::string_view bytes, ReplaceFailure& failure) {
    const std::optional<FinalPath> final_path = FollowLinks(target, failure);
    if (!final_path) return false;
    const fs::path& file = final_path->path;
    const mode_t mode = final_path->status.st_mode;
    // What is not a file (a folder, a FIFO, /dev/zero), here or at the end of a link, is refused
    // before anything is made beside it.
    if (final_path->exists && !S_ISREG(mode)) {
        if (file != target) {
            Fail(failure, ErrorForNonFile(mode),
                 fmt::format("{} links to {}, which is {}, not a file: left as it is", target.string(), file.string(),
                             KindOfNonFile(mode)));
        } else {
            Fail(failure, ErrorForNonFile(mode),
                 fmt::format("{} is {}, not a file: left as it is", file.string(), KindOfNonFile(mode)));
        }
        return false;
    }
    if (file != target && !final_path->exists) {
        struct stat folder {};
        const fs::path parent = file.parent_path();
        if (::stat(parent.empty() ? "." : parent.c_str(), &folder) != 0 || !S_ISDIR(folder.st_mode)) {
            Fail(failure, ENOENT,
                 fmt::format("{} links to {}, whose folder does not exist: nothing written", target.string(),
                             file.string()));
            return false;
        }
    }

    fs::path temporary = file;
    temporary += ".tmp";
    // A file that exists lends its bits once the temporary is open; until then only its owner may read
    // what is written, so a private file's content is never readable by others, even for a moment.
    const int fd = CreateTemporary(temporary, final_path->exists ? 0600 : 0666, failure);
    if (fd < 0) return false;
    const auto give_up = [&](int error, std::string text) {
        ::unlink(temporary.c_str());
        Fail(failure, error, std::move(text));
        return false;
    };
    if (final_path->exists && !TakeOver(fd, final_path->status, temporary, failure)) {
        ::close(fd);
        return give_up(failure.error, failure.reason);
    }
    const bool written = WriteAll(fd, bytes);
    const int write_error = errno;
    const bool flushed = written && ::fsync(fd) == 0;
    const int flush_error = errno;
    const bool closed = ::close(fd) == 0;
    if (!written || !flushed || !closed) {
        const int error = !written ? write_error : !flushed ? flush_error : errno;
        return give_up(error, fmt::format("cannot write {}: {}", temporary.string(), std::strerror(error)));
    }
    // Something that is not a file may have been put in the file's place meanwhile: the rename would
    // put the file in place of a FIFO or a device (or fail on a folder). It stays.
    struct stat status {};
    if (::lstat(file.c_str(), &status) == 0 && !S_ISREG(status.st_mode)) {
        return give_up(ErrorForNonFile(status.st_mode), fmt::format("{} is {}, not a file: left as it is",
                                                                    file.string(), KindOfNonFile(status.st_mode)));
    }
    if (std::rename(temporary.c_str(), file.c_str()) != 0) {
        const int error = errno;
        return give_up(error, fmt::format("cannot rename {} to {}: {}", temporary.string(), file.string(),
                                          std::strerror(error)));
    }
    // Without this the rename itself may be lost in a crash even though the data was flushed.
    SyncFolderEntries(file.parent_path().empty() ? fs::path(".") : file.parent_path());
    return true;
}

bool ReplaceFile(const fs::path& target, std::string_view bytes, std::string* reason) {
    ReplaceFailure failure;
    const bool replaced = ReplaceFile(target, bytes, failure);
    if (!replaced && reason) *reason = std::move(failure.reason);
    return replaced;
}

bool IsReadOnlyForItsOwner(const fs::path& path) {
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode) && (status.st_mode & S_IWUSR) == 0;
}

}  // namespace platform
