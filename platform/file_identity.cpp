#include "file_identity.h"

#include <sys/stat.h>

namespace platform {
namespace {

// 100 ns units from 1601-01-01 to the Unix epoch.
constexpr std::int64_t kUnixEpochIn1601Units = 116444736000000000;

}  // namespace

std::optional<SizeAndWriteTime> FileIdentity(const std::filesystem::path& path) {
    // Not std::filesystem::last_write_time: libstdc++'s clock counts from another epoch.
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) return std::nullopt;
    SizeAndWriteTime identity;
    identity.size = static_cast<std::uint64_t>(status.st_size);
    identity.write_time = static_cast<std::int64_t>(status.st_mtim.tv_sec) * 10'000'000 +
                          status.st_mtim.tv_nsec / 100 + kUnixEpochIn1601Units;
    return identity;
}

}  // namespace platform
