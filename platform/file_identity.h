#pragma once
// A file's size and last-write time as the preparation stamp records them and the launcher compares
// them: the time in the file system's raw form of the programs' home platform, 100 ns units since
// 1 January 1601 UTC.
#include <cstdint>
#include <filesystem>
#include <optional>

namespace platform {

struct SizeAndWriteTime {
    std::uint64_t size = 0;
    std::int64_t write_time = 0;  // 100 ns since 1601-01-01T00:00:00Z
};

// Follows links; none when the file cannot be read.
std::optional<SizeAndWriteTime> FileIdentity(const std::filesystem::path& path);

}  // namespace platform
