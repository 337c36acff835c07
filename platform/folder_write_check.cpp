#include "platform/folder_write_check.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

namespace platform {

std::string FolderWriteRefusal(const std::filesystem::path& folder) {
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error) return error.message();
    // A name of this process's own, made only if it is not there: nothing of the player's is touched.
    const std::filesystem::path probe = folder / (".write-check-" + std::to_string(getpid()) + ".tmp");
    const int fd = open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return std::strerror(errno);
    const bool written = write(fd, "x", 1) == 1;
    const int write_error = errno;
    close(fd);
    unlink(probe.c_str());
    return written ? std::string() : std::strerror(write_error);
}

}  // namespace platform
