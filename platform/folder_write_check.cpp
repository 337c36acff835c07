#include "platform/folder_write_check.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "platform/own_file.h"
#include "platform/replace_file.h"

namespace platform {

std::string FolderWriteRefusal(const std::filesystem::path& folder) {
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error) return error.message();
    // A name of this process's own, never followed if it is a link: nothing of the player's is touched.
    const std::filesystem::path probe = folder / (".write-check-" + std::to_string(getpid()) + ".tmp");
    const int fd = CreateOwnFile(probe, 0600);
    if (fd < 0) return std::strerror(errno);
    const bool written = WriteAll(fd, "x");
    const int write_error = errno;
    close(fd);
    unlink(probe.c_str());
    return written ? std::string() : std::strerror(write_error);
}

}  // namespace platform
