/*
 * Parses a zip archive held wholly in memory and unpacks single entries from it. Open finds the
 * end record, follows it to the central directory and turns each directory header into an entry;
 * ReadEntry then uses an entry's offset and sizes to locate, unpack and check its data. Entries
 * refer to positions in data_, so they are meaningful only until the next Open. Offsets and
 * lengths from the archive are tested against the buffer before they are used to read from it.
 */
#include "launcher/update/zip_archive.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <optional>

#include "launcher/setup/crc32.h"
#include "platform/bounded_read.h"
#include "platform/inflate_raw.h"

namespace launcher {
namespace {

// The signatures as Get32 yields them: the end record's bytes 50 4B 05 06 read as 0x06054b50.
constexpr std::uint32_t kEndSignature = 0x06054b50;
constexpr std::uint32_t kDirectorySignature = 0x02014b50;
constexpr std::uint32_t kLocalSignature = 0x04034b50;
// The header sizes cover the fixed parts; names, extra fields and comments come on top.
constexpr std::size_t kEndSize = 22;
constexpr std::size_t kMaxComment = 65535;
constexpr std::size_t kDirectoryHeader = 46;
constexpr std::size_t kLocalHeader = 30;
constexpr std::uint64_t kSizeLimit = 1ull << 31;

// Little-endian: bytes 34 12 give 0x1234. There is no range check, so callers must first make sure
// that the bytes exist.
std::uint16_t Get16(std::string_view d, std::size_t at) {
    return std::uint16_t(std::uint8_t(d[at]) | std::uint8_t(d[at + 1]) << 8);
}
std::uint32_t Get32(std::string_view d, std::size_t at) {
    // Each byte goes through uint8_t, as a negative char would set the upper bits, and is widened
    // before the shift so that 24 places fit.
    return std::uint32_t(std::uint8_t(d[at])) | std::uint32_t(std::uint8_t(d[at + 1])) << 8 |
           std::uint32_t(std::uint8_t(d[at + 2])) << 16 | std::uint32_t(std::uint8_t(d[at + 3])) << 24;
}

}  // namespace

bool ZipArchive::Open(const std::filesystem::path& path, std::string& error) {
    entries_.clear();
    data_.clear();
    // Through the bounded reader: a FIFO there would stop the open, and a device or a huge (sparse) file
    // would take the memory. No entry can be as large as the limit, so neither can a whole archive.
    platform::ReadFailure failure;
    std::optional<std::string> bytes = platform::ReadBoundedFile(path, kSizeLimit, &failure);
    if (!bytes) {
        error = "cannot open the archive";
        if (failure.refusal != platform::ReadRefusal::kMissing) error += ": it is " + platform::DescribeReadFailure(failure);
        return false;
    }
    data_ = std::move(*bytes);
    const std::size_t size = data_.size();
    if (size < kEndSize) {
        error = "not a zip archive";
        return false;
    }
    // The end record is the last thing in the file but for a comment of at most 65,535 bytes.
    std::size_t end = size;
    // For 100,000 bytes the search goes down to 100,000 - 22 - 65,535 = 34,443; a small file is
    // searched to its start.
    const std::size_t lowest = size >= kEndSize + kMaxComment ? size - kEndSize - kMaxComment : 0;
    // Counts down with the decrement inside the test, so the first position is size - 22 and the
    // last is `lowest`, even when that is 0 and the index is unsigned.
    for (std::size_t at = size - kEndSize + 1; at-- > lowest;) {
        if (Get32(data_, at) == kEndSignature) {
            end = at;
            break;
        }
    }
    // No record can begin at `size`, so that value means none was found.
    if (end == size) {
        error = "not a zip archive";
        return false;
    }
    const std::uint16_t count = Get16(data_, end + 10);
    const std::uint32_t directory_size = Get32(data_, end + 12);
    const std::uint32_t directory_offset = Get32(data_, end + 16);
    // All-ones fields are the marks ZIP64 leaves in the old record. The sum is taken in 64 bits,
    // as two 32-bit values could wrap, and the directory must end before the end record.
    if (count == 0xFFFF || directory_offset == 0xFFFFFFFF || std::uint64_t(directory_offset) + directory_size > end) {
        error = "unsupported zip archive (ZIP64)";
        return false;
    }
    std::uint64_t at = directory_offset;
    for (std::uint32_t i = 0; i < count; ++i) {
        // The range test stands first so that the signature is read only where a full header fits.
        if (at + kDirectoryHeader > end || Get32(data_, at) != kDirectorySignature) {
            error = "damaged zip archive";
            return false;
        }
        const std::uint16_t name_length = Get16(data_, at + 28);
        if (at + kDirectoryHeader + name_length > end) {
            error = "damaged zip archive";
            return false;
        }
        ZipEntry entry;
        entry.name.assign(reinterpret_cast<const char*>(data_.data() + at + kDirectoryHeader), name_length);
        const std::uint16_t flags = Get16(data_, at + 8);
        entry.method = Get16(data_, at + 10);
        entry.crc32 = Get32(data_, at + 16);
        entry.compressed_size = Get32(data_, at + 20);
        entry.uncompressed_size = Get32(data_, at + 24);
        entry.local_header_offset = Get32(data_, at + 42);
        // Bit 0 of the flags marks an encrypted entry.
        if ((flags & 1) || entry.compressed_size == 0xFFFFFFFF || entry.uncompressed_size == 0xFFFFFFFF ||
            entry.local_header_offset == 0xFFFFFFFF) {
            error = "unsupported zip entry (encrypted or ZIP64): " + entry.name;
            return false;
        }
        // Steps over the fixed part, name, extra field and comment: with lengths 10, 4 and 0 the
        // next header is 60 bytes on. The next pass checks the new position.
        at += kDirectoryHeader + name_length + Get16(data_, at + 30) + Get16(data_, at + 32);
        entries_.push_back(std::move(entry));
    }
    return true;
}

// On false `out` may already hold bytes, for example after a CRC mismatch, so callers must use it
// only on true.
bool ZipArchive::ReadEntry(const ZipEntry& entry, std::vector<std::uint8_t>& out, std::string& error) const {
    const std::string damaged = "damaged zip archive: " + entry.name;
    const std::uint64_t local = entry.local_header_offset;
    if (local + kLocalHeader > data_.size() || Get32(data_, local) != kLocalSignature) {
        error = damaged;
        return false;
    }
    // The lengths come from the local header, whose extra field may differ from the directory's.
    // With offset 0, a name of 17 and an extra field of 28, the data starts at 75.
    const std::uint64_t start = local + kLocalHeader + Get16(data_, local + 26) + Get16(data_, local + 28);
    if (start + entry.compressed_size > data_.size() || entry.compressed_size >= kSizeLimit ||
        entry.uncompressed_size >= kSizeLimit) {
        error = damaged;
        return false;
    }
    const char* compressed = reinterpret_cast<const char*>(data_.data() + start);
    if (entry.method == 8) {
        // Deflate cannot expand data by more than about 1032 times; a larger claim is a forged size, and
        // refusing it before allocating keeps a few crafted bytes from asking for gigabytes.
        if (entry.uncompressed_size > 1032 * entry.compressed_size + 1024) {
            error = damaged;
            return false;
        }
        try {
            out.resize(entry.uncompressed_size);
        } catch (const std::bad_alloc&) {
            error = damaged;
            return false;
        }
        if (!platform::InflateRawInto(
                {reinterpret_cast<const std::uint8_t*>(compressed), std::size_t(entry.compressed_size)}, out)) {
            error = damaged;
            return false;
        }
    } else if (entry.method == 0) {
        // Stored data is copied as it is, so two different sizes contradict each other.
        if (entry.compressed_size != entry.uncompressed_size) {
            error = damaged;
            return false;
        }
        try {
            out.assign(compressed, compressed + entry.compressed_size);
        } catch (const std::bad_alloc&) {
            error = damaged;
            return false;
        }
    } else {
        error = "unsupported compression in " + entry.name;
        return false;
    }
    // The checksum covers the unpacked bytes, so it also catches data that inflated without an
    // error but came out wrong.
    if (Crc32(out.data(), out.size(), 0) != entry.crc32) {
        error = "damaged zip archive (CRC): " + entry.name;
        return false;
    }
    return true;
}

}  // namespace launcher
