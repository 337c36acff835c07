/*
 * Every read starts in OpenRegular, which opens the path once and judges the descriptor with
 * fstat, so that what was checked is what is read even when the path changes meanwhile.
 * ReadBoundedFile and StreamBoundedFile keep the descriptor in a Descriptor, which closes it when
 * they return, while OpenBoundedFile hands it bare to its caller. The public readers clear the
 * ReadFailure first, the step that fails fills it, and DescribeReadFailure later turns it into
 * words.
 */
#include "platform/bounded_read.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include <fmt/format.h>

#include "platform/file_kind.h"

namespace platform {
namespace {

// Owns one descriptor and closes it on every way out, also when an allocation or `consume` throws.
// It may hold the -1 of a failed open, which is not closed. A copy would close the same number
// twice, so copying is deleted.
class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

// Called once S_ISREG has said no, so whatever is left after the named kinds, such as a socket, is
// kOther.
ReadRefusal RefusalOf(mode_t mode) {
    if (S_ISDIR(mode)) return ReadRefusal::kFolder;
    if (S_ISFIFO(mode)) return ReadRefusal::kFifo;
    if (S_ISCHR(mode) || S_ISBLK(mode)) return ReadRefusal::kDevice;
    return ReadRefusal::kOther;
}

// ENOTDIR counts as missing too: for "a/b" where "a" is a plain file, nothing can be at the path.
void FailWithErrno(ReadFailure& failure, int error) {
    failure.refusal = error == ENOENT || error == ENOTDIR ? ReadRefusal::kMissing : ReadRefusal::kSystemError;
    failure.system_text = std::strerror(error);
}

// The open file and its size, or -1 with `failure` filled. Non-blocking, so that a FIFO or a device
// is refused by the check after the open instead of stopping it; a regular file reads the same either
// way. No controlling terminal is taken from a terminal at the path.
int OpenRegular(const std::filesystem::path& path, std::uint64_t size_limit, std::uint64_t& size,
                ReadFailure& failure) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        FailWithErrno(failure, errno);
        return -1;
    }
    struct stat status {};
    if (::fstat(fd, &status) != 0) {
        FailWithErrno(failure, errno);
    } else if (!S_ISREG(status.st_mode)) {
        failure.refusal = RefusalOf(status.st_mode);
        // Kept for DescribeReadFailure, which names the kind from these bits and not from
        // `refusal`.
        failure.mode = status.st_mode;
    } else if (static_cast<std::uint64_t>(status.st_size) > size_limit) {
        // A file of exactly the limit passes: with 4 MiB, 4194304 bytes are read and 4194305 are
        // refused.
        failure.refusal = ReadRefusal::kTooLarge;
        failure.size = static_cast<std::uint64_t>(status.st_size);
        failure.limit = size_limit;
    } else {
        size = static_cast<std::uint64_t>(status.st_size);
        return fd;
    }
    ::close(fd);
    return -1;
}

// Reads up to `size` bytes; the count read (less at the end of the file), or -1 after a failure.
ssize_t ReadSome(int fd, unsigned char* data, std::size_t size, ReadFailure& failure) {
    for (;;) {
        const ssize_t got = ::read(fd, data, size);
        if (got >= 0) return got;
        // The signal came before any byte was read, so the same read can simply be repeated.
        if (errno == EINTR) continue;
        FailWithErrno(failure, errno);
        // The file is already open, so an error here is never reported as a missing file; the
        // system's text stays.
        failure.refusal = ReadRefusal::kSystemError;
        return -1;
    }
}

// Uses a unit only when it divides the number exactly, so no size is rounded: 4194304 gives "4
// MiB", 1610612736 gives "1536 MiB" and 4194305 gives "4194305 bytes". The lower bounds keep 0
// from becoming "0 GiB".
std::string SizeText(std::uint64_t bytes) {
    if (bytes >= (std::uint64_t{1} << 30) && bytes % (std::uint64_t{1} << 30) == 0) {
        return fmt::format("{} GiB", bytes >> 30);
    }
    if (bytes >= (std::uint64_t{1} << 20) && bytes % (std::uint64_t{1} << 20) == 0) {
        return fmt::format("{} MiB", bytes >> 20);
    }
    return fmt::format("{} bytes", bytes);
}

}  // namespace

std::string DescribeReadFailure(const ReadFailure& failure) {
    switch (failure.refusal) {
        case ReadRefusal::kNone:
            return "read";
        case ReadRefusal::kMissing:
            return "not there (" + failure.system_text + ")";
        case ReadRefusal::kFolder:
        case ReadRefusal::kFifo:
        case ReadRefusal::kDevice:
        case ReadRefusal::kOther: {
            // A folder needs no more words; another kind is said not to be a regular file as well.
            const std::string kind(KindOfNonFile(static_cast<mode_t>(failure.mode)));
            return S_ISDIR(failure.mode) || kind == kNotARegularFile ? kind : kind + ", " + std::string(kNotARegularFile);
        }
        case ReadRefusal::kTooLarge:
            return fmt::format("larger than {} ({} bytes)", SizeText(failure.limit), failure.size);
        case ReadRefusal::kSystemError:
            return "unreadable (" + failure.system_text + ")";
    }
    return "unreadable";
}

int OpenBoundedFile(const std::filesystem::path& path, std::uint64_t size_limit, std::uint64_t& size,
                    ReadFailure& failure) {
    failure = ReadFailure();
    return OpenRegular(path, size_limit, size, failure);
}

std::optional<std::string> ReadBoundedFile(const std::filesystem::path& path, std::uint64_t size_limit,
                                           ReadFailure* failure) {
    ReadFailure ignored;
    ReadFailure& result = failure ? *failure : ignored;
    result = ReadFailure();
    std::uint64_t size = 0;
    const Descriptor fd(OpenRegular(path, size_limit, size, result));
    if (fd.get() < 0) return std::nullopt;
    // OpenRegular has held `size` to the limit, which bounds this allocation. A file that grows
    // afterwards is read only up to this size, and an empty one gives an empty string, not
    // nullopt.
    std::string bytes(static_cast<std::size_t>(size), '\0');
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t got =
            ReadSome(fd.get(), reinterpret_cast<unsigned char*>(bytes.data()) + done, bytes.size() - done, result);
        if (got < 0) return std::nullopt;
        if (got == 0) break;  // the file shrank since fstat: what it still holds
        done += static_cast<std::size_t>(got);
    }
    // Drops the zero filling that a shrunken file left unread.
    bytes.resize(done);
    return bytes;
}

// Reads on to the end of the file or to the limit, not to the size fstat gave. When a read fails
// part of the way, `consume` has already had the earlier blocks, so false does not mean that it
// saw nothing.
bool StreamBoundedFile(const std::filesystem::path& path, std::uint64_t size_limit,
                       const std::function<void(std::span<const unsigned char>)>& consume, ReadFailure* failure) {
    ReadFailure ignored;
    ReadFailure& result = failure ? *failure : ignored;
    result = ReadFailure();
    std::uint64_t size = 0;
    const Descriptor fd(OpenRegular(path, size_limit, size, result));
    if (fd.get() < 0) return false;
    std::vector<unsigned char> block(std::size_t{1} << 20);
    std::uint64_t left = size_limit;
    while (left > 0) {
        const std::size_t wanted = left < block.size() ? static_cast<std::size_t>(left) : block.size();
        const ssize_t got = ReadSome(fd.get(), block.data(), wanted, result);
        if (got < 0) return false;
        if (got == 0) return true;
        consume(std::span<const unsigned char>(block.data(), static_cast<std::size_t>(got)));
        left -= static_cast<std::uint64_t>(got);
    }
    // The limit is used up, as with a file of exactly that size; no further read looks for the
    // end.
    return true;
}

}  // namespace platform
