#include "runtime/test_seams.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <string>

namespace rex::seams {
namespace {

constexpr const char* kJournalVariable = "REXTEST_JOURNAL";
constexpr const char* kFaultsVariable = "REXTEST_FAULTS";

// The descriptor of the journal file named last; reopened when the variable names another file.
struct JournalFile {
    std::mutex mutex;
    std::string path;
    int fd = -1;
};

JournalFile& TheJournalFile() {
    static JournalFile file;
    return file;
}

// True when `fd` is still the file at `path` (a test may remove the journal between runs).
bool SameFile(int fd, const char* path) {
    struct stat open_file {};
    struct stat named_file {};
    return fstat(fd, &open_file) == 0 && stat(path, &named_file) == 0 && open_file.st_dev == named_file.st_dev &&
           open_file.st_ino == named_file.st_ino;
}

int JournalDescriptor(const char* path) {
    JournalFile& file = TheJournalFile();
    std::lock_guard lock(file.mutex);
    if (file.fd < 0 || file.path != path || !SameFile(file.fd, path)) {
        if (file.fd >= 0) close(file.fd);
        file.path = path;
        file.fd = open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    }
    return file.fd;
}

}  // namespace

bool JournalEnabled() {
    const char* path = std::getenv(kJournalVariable);
    return path != nullptr && *path != '\0';
}

void Journal(std::string_view name, std::string_view details) {
    const char* path = std::getenv(kJournalVariable);
    if (path == nullptr || *path == '\0') return;
    const int fd = JournalDescriptor(path);
    if (fd < 0) return;
    std::string line;
    line.reserve(name.size() + details.size() + 2);
    line.append(name);
    if (!details.empty()) {
        line.push_back(' ');
        line.append(details);
    }
    line.push_back('\n');
    // One write keeps the line whole; O_APPEND places it atomically after every other writer's.
    while (write(fd, line.data(), line.size()) < 0 && errno == EINTR) {
    }
}

bool FaultInjected(std::string_view point) {
    const char* list = std::getenv(kFaultsVariable);
    if (list == nullptr) return false;
    std::string_view rest = list;
    while (!rest.empty()) {
        const std::size_t comma = rest.find(',');
        if (rest.substr(0, comma) == point) {
            Journal("fault", point);
            return true;
        }
        if (comma == std::string_view::npos) break;
        rest.remove_prefix(comma + 1);
    }
    return false;
}

}  // namespace rex::seams
