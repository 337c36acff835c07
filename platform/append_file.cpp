#include "platform/append_file.h"

#include <fcntl.h>
#include <unistd.h>

#include "platform/replace_file.h"

namespace platform {

bool AppendToFile(const std::filesystem::path& path, std::string_view bytes) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) return false;
    const bool written = WriteAll(fd, bytes);
    const bool closed = ::close(fd) == 0;
    return written && closed;
}

}  // namespace platform
