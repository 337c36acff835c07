#pragma once
// Reading a file whose path anyone may have put something else at: only a regular file (or a link to
// one) is read, the open never waits (a FIFO or a terminal would stop it), and nothing above the
// caller's size limit is read, so a huge or endless file can neither take the memory nor the time.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>

namespace platform {

// The most a TOML settings file (the configuration file, the launcher's options file, the profile
// store's files) is read up to. Real ones hold a few KiB; a larger file is refused whole instead of
// taking the memory.
inline constexpr std::uint64_t kSettingsFileLimit = std::uint64_t{4} << 20;

enum class ReadRefusal {
    kNone,
    kMissing,      // nothing at the path (or a part of it is not a folder)
    kFolder,
    kFifo,
    kDevice,
    kOther,        // a socket or another kind that is not a regular file
    kTooLarge,
    kSystemError,  // the open, fstat or a read failed for another reason
};

struct ReadFailure {
    ReadRefusal refusal = ReadRefusal::kNone;
    std::uint64_t size = 0;   // the size of a file refused as too large
    std::uint64_t limit = 0;  // the limit it was refused against
    std::uint32_t mode = 0;   // the file type bits of what was refused as not a regular file
    std::string system_text;  // the system's reason for kMissing and kSystemError
};

// What the path is instead of a readable file, for a log line: "a folder", "a FIFO, not a regular
// file", "larger than 4 MiB (21474836480 bytes)", or the system's reason.
std::string DescribeReadFailure(const ReadFailure& failure);

// The whole regular file at `path`, at most `size_limit` bytes; nothing, with `failure` filled, when it
// is missing, not a regular file, larger than the limit or cannot be read.
std::optional<std::string> ReadBoundedFile(const std::filesystem::path& path, std::uint64_t size_limit,
                                           ReadFailure* failure = nullptr);

// Hands the regular file's bytes to `consume` in blocks of at most 1 MiB, so that a large file is
// never held whole; false with `failure` filled as for ReadBoundedFile. A file that grows while it is
// read stops at the limit.
bool StreamBoundedFile(const std::filesystem::path& path, std::uint64_t size_limit,
                       const std::function<void(std::span<const unsigned char>)>& consume,
                       ReadFailure* failure = nullptr);

// The open regular file, for a reader that maps it instead of reading it: a descriptor that the
// caller owns and closes, with the file's size; -1 with `failure` filled as for ReadBoundedFile.
int OpenBoundedFile(const std::filesystem::path& path, std::uint64_t size_limit, std::uint64_t& size,
                    ReadFailure& failure);

}  // namespace platform
