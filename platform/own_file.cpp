#include "platform/own_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace platform {
namespace {

constexpr int kOwnFileFlags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;

}  // namespace

int CreateOwnFile(const std::filesystem::path& path, mode_t mode) {
    for (int attempt = 0; attempt < 2; ++attempt) {
        const int fd = ::open(path.c_str(), kOwnFileFlags, mode);
        if (fd >= 0 || errno != EEXIST) return fd;
        struct stat there {};
        if (::lstat(path.c_str(), &there) != 0) continue;  // gone meanwhile: try again
        if (!S_ISREG(there.st_mode) || ::unlink(path.c_str()) != 0) {
            errno = EEXIST;
            return -1;
        }
    }
    errno = EEXIST;
    return -1;
}

bool CanCreateFileIn(const std::filesystem::path& folder, const char* probe_name) {
    const std::filesystem::path probe = folder / probe_name;
    const int fd = CreateOwnFile(probe, 0644);
    if (fd >= 0) {
        ::close(fd);
        ::unlink(probe.c_str());
        return true;
    }
    if (errno != EEXIST) return false;
    // Another thread's or program's probe, made between our tries: the folder took a new file, and
    // removing it (or finding it removed by its maker) shows this user may change the folder too.
    struct stat there {};
    if (::lstat(probe.c_str(), &there) != 0) return errno == ENOENT;
    return S_ISREG(there.st_mode) && (::unlink(probe.c_str()) == 0 || errno == ENOENT);
}

void SyncFolderEntries(const std::filesystem::path& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

}  // namespace platform
