#include "record_bytes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

namespace devuvo_z_avezirod {
namespace {

const char* KindOf(mode_t mode) {
    if (S_ISDIR(mode)) return "a folder, not a file";
    if (S_ISFIFO(mode)) return "a FIFO, not a file";
    if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device, not a file";
    return "not a regular file";
}

}  // namespace

std::optional<std::string> ReadRecordFile(const std::filesystem::path& path, std::uint64_t size_limit,
                                          RecordFileError* error) {
    RecordFileError ignored;
    RecordFileError& failure = error ? *error : ignored;
    failure = RecordFileError();
    // Non-blocking, so that a FIFO or a device is refused by the check below instead of stopping the
    // open; a regular file reads the same either way.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        failure.missing = errno == ENOENT || errno == ENOTDIR;
        failure.text = std::strerror(errno);
        return std::nullopt;
    }
    std::optional<std::string> bytes;
    struct stat status {};
    if (::fstat(fd, &status) != 0) {
        failure.text = std::strerror(errno);
    } else if (!S_ISREG(status.st_mode)) {
        failure.text = KindOf(status.st_mode);
    } else if (static_cast<std::uint64_t>(status.st_size) > size_limit) {
        failure.text = fmt::format("{} bytes, more than such a file may hold ({} MiB)",
                                   static_cast<std::uint64_t>(status.st_size), size_limit >> 20);
    } else {
        std::string read(static_cast<std::size_t>(status.st_size), '\0');
        std::size_t done = 0;
        while (done < read.size()) {
            const ssize_t got = ::read(fd, read.data() + done, read.size() - done);
            if (got < 0 && errno == EINTR) continue;
            if (got < 0) {
                failure.text = std::strerror(errno);
                break;
            }
            if (got == 0) break;  // the file shrank since fstat: what it still holds
            done += static_cast<std::size_t>(got);
        }
        if (failure.text.empty()) {
            read.resize(done);
            bytes = std::move(read);
        }
    }
    ::close(fd);
    return bytes;
}

}  // namespace devuvo_z_avezirod
