/*
 * Wraps the system's rename, remove and lstat calls so that failures come back as errno values.
 * Every operation asks Injected first, and a non-zero answer ends it there. MoveIntoPlace has a
 * second route, CopyFlushRemove, for a rename refused because the paths are on different file
 * systems.
 */
#include "launcher/update/file_ops.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <system_error>

namespace launcher {
namespace {

std::mutex fault_mutex;  // guards `fault`: tests set it on their thread, the update's worker reads it
FileOpFault fault;

int Injected(FileOp op, const std::filesystem::path& path) {
    // The lock is held while the function runs, so it must not call these operations or the
    // setter: the mutex is not recursive.
    const std::lock_guard lock(fault_mutex);
    return fault ? fault(op, path) : 0;
}

int CopyFlushRemove(const std::filesystem::path& from, const std::filesystem::path& to) {
    std::error_code error;
    std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing, error);
    if (error) return error.value();
    const int fd = ::open(to.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return errno;
    // errno is saved before close can overwrite it. The source goes only after a successful flush,
    // so a crash in between leaves it in place.
    const int synced = ::fsync(fd) == 0 ? 0 : errno;
    ::close(fd);
    if (synced != 0) return synced;
    return ::unlink(from.c_str()) == 0 ? 0 : errno;
}

}  // namespace

int MoveAside(const std::filesystem::path& from, const std::filesystem::path& to) {
    if (const int injected = Injected(FileOp::MoveAside, from)) return injected;
    // The kernel checks and renames in one step; an existing `to` gives EEXIST and is left alone.
    return ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0 ? 0 : errno;
}

int MoveIntoPlace(const std::filesystem::path& from, const std::filesystem::path& to) {
    if (const int injected = Injected(FileOp::MoveIntoPlace, from)) return injected;
    if (::rename(from.c_str(), to.c_str()) == 0) return 0;
    return errno == EXDEV ? CopyFlushRemove(from, to) : errno;
}

int RemoveFile(const std::filesystem::path& path) {
    if (const int injected = Injected(FileOp::Remove, path)) return injected;
    return ::remove(path.c_str()) == 0 ? 0 : errno;
}

int FileStatus(const std::filesystem::path& path, struct stat& status) {
    if (const int injected = Injected(FileOp::Status, path)) return injected;
    return ::lstat(path.c_str(), &status) == 0 ? 0 : errno;
}

void SetFileOpFaultForTests(FileOpFault next) {
    const std::lock_guard lock(fault_mutex);
    fault = std::move(next);
}

}  // namespace launcher
