/*
 * Opens a file read-only and serves exact reads at given offsets from one descriptor, which the
 * object owns from Open until its destructor closes it. Reads go through pread, which uses no
 * shared file position, so ReadAt can stay const.
 */
#include "launcher/setup/image_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace launcher {
namespace {

constexpr std::size_t kMaxPiece = 64u << 20;

}  // namespace

std::unique_ptr<ImageFile> ImageFile::Open(const std::filesystem::path& path, Access access, int* error) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (error) *error = errno;
        return nullptr;
    }
    ::posix_fadvise(fd, 0, 0, access == Access::Random ? POSIX_FADV_RANDOM : POSIX_FADV_SEQUENTIAL);
    // The constructor is private, so make_unique could not reach it.
    return std::unique_ptr<ImageFile>(new ImageFile(fd));
}

ImageFile::~ImageFile() { ::close(fd_); }

std::int64_t ImageFile::Size() const {
    struct stat info {};
    if (::fstat(fd_, &info) != 0) return -1;
    return std::int64_t(info.st_size);
}

bool ImageFile::ReadAt(std::int64_t offset, void* data, std::size_t length, int* error) const {
    auto* out = static_cast<unsigned char*>(data);
    while (length > 0) {
        if (offset < 0) {
            if (error) *error = EINVAL;
            return false;
        }
        // A short read just moves the loop on: 150 MiB takes at least three calls, of 64, 64 and
        // 22 MiB when each is filled.
        const ssize_t got = ::pread(fd_, out, std::min(length, kMaxPiece), off_t(offset));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) {
            if (error) *error = got < 0 ? errno : 0;
            return false;
        }
        out += got;
        offset += got;
        length -= std::size_t(got);
    }
    return true;
}

}  // namespace launcher
