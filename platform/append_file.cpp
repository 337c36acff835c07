#include "platform/append_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "platform/file_kind.h"
#include "platform/replace_file.h"

namespace platform {
namespace {

void SetReason(std::string* reason, std::string text) {
    if (reason) *reason = std::move(text);
}

}  // namespace

bool AppendToFile(const std::filesystem::path& path, std::string_view bytes, std::string* reason) {
    // Non-blocking, so that a FIFO in the file's place fails here or at the check below instead of
    // stopping the writer.
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, 0666);
    if (fd < 0) {
        SetReason(reason, fmt::format("cannot open {}: {}", path.string(), std::strerror(errno)));
        return false;
    }
    struct stat status {};
    if (::fstat(fd, &status) != 0) {
        SetReason(reason, fmt::format("cannot look at {}: {}", path.string(), std::strerror(errno)));
        ::close(fd);
        return false;
    }
    if (!S_ISREG(status.st_mode)) {
        SetReason(reason, fmt::format("{} is {}, not a file: left as it is", path.string(),
                                      KindOfNonFile(status.st_mode)));
        ::close(fd);
        return false;
    }
    // Every append through here holds the file while it writes, so that the cut-back below never takes
    // another writer's lines with it; the length is the one found under the lock.
    int locked;
    while ((locked = ::flock(fd, LOCK_EX)) != 0 && errno == EINTR) {
    }
    if (locked != 0 || ::fstat(fd, &status) != 0) {
        SetReason(reason, fmt::format("cannot hold {} for the append: {}", path.string(), std::strerror(errno)));
        ::close(fd);
        return false;
    }
    const off_t original_length = status.st_size;
    const bool written = WriteAll(fd, bytes);
    if (!written) {
        const int write_error = errno;
        // What went in before the failure is taken back: half a line would spoil the line after it.
        const bool restored = ::ftruncate(fd, original_length) == 0;
        SetReason(reason, restored ? fmt::format("cannot append to {}: {}; left as it was", path.string(),
                                                 std::strerror(write_error))
                                   : fmt::format("cannot append to {}: {}; and it could not be cut back to its {} "
                                                 "bytes ({}): its end is incomplete",
                                                 path.string(), std::strerror(write_error),
                                                 static_cast<long long>(original_length), std::strerror(errno)));
        ::close(fd);
        return false;
    }
    if (::close(fd) != 0) {
        SetReason(reason, fmt::format("cannot append to {}: {}", path.string(), std::strerror(errno)));
        return false;
    }
    return true;
}

}  // namespace platform
