/*
 * Lays out an image in memory as pieces, each tied to a sector, and writes them all in Write. The
 * Add methods take their sectors from Reserve, while PutDirectory uses a sector the caller already
 * holds. Directories need the sectors of what they list, so content is placed before the folder
 * that names it, and the root's extent goes to SetRoot before Write. Sectors count from the
 * partition offset, which is added only when file positions are computed.
 */
#include "xdvdfs_image_builder.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>

namespace stagefire::test {
namespace {

constexpr std::int64_t kSector = 2048;
// 20 characters without the terminating null; the copies in Write take exactly those 20.
constexpr char kMagic[] = "MICROSOFT*XBOX*MEDIA";

// Low byte first, whatever the host's byte order: 0x1234 is stored as 34 12. The caller makes sure
// that out reaches past the last byte.
void Put16(std::vector<std::uint8_t>& out, std::size_t at, std::uint16_t value) {
    out[at] = std::uint8_t(value);
    out[at + 1] = std::uint8_t(value >> 8);
}

void Put32(std::vector<std::uint8_t>& out, std::size_t at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) out[at + i] = std::uint8_t(value >> (8 * i));
}

// pwrite may take fewer bytes than asked, so the loop goes on from where it stopped. Each call
// names its offset, so the descriptor's own position doesn't matter.
bool PutAt(int fd, std::int64_t offset, const std::uint8_t* data, std::size_t size) {
    while (size > 0) {
        const ssize_t wrote = ::pwrite(fd, data, size, offset);
        if (wrote <= 0) return false;
        data += wrote;
        offset += wrote;
        size -= std::size_t(wrote);
    }
    return true;
}

}  // namespace

// Each group of four bytes shares one 32-bit word, and the low bits of index pick the byte: seed 0
// starts with word 0x9E37, giving 37 9E 00 00. The multiplier is odd, so no word repeats within 16
// GiB. A byte depends on seed and index alone, so any part can be made separately.
std::uint8_t PatternByte(std::uint8_t seed, std::uint64_t index) {
    const std::uint32_t word = std::uint32_t(index >> 2) * 2654435761u + std::uint32_t(seed + 1) * 40503u;
    return std::uint8_t(word >> (8 * (index & 3)));
}

std::vector<std::uint8_t> PatternBytes(std::uint8_t seed, std::uint64_t size) {
    std::vector<std::uint8_t> out(size);
    for (std::uint64_t i = 0; i < size; ++i) out[i] = PatternByte(seed, i);
    return out;
}

// A file that can't be opened gives an empty vector, the same as an empty file.
std::vector<std::uint8_t> ReadWholeFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<std::uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::uint32_t XdvdfsImageBuilder::Reserve(std::uint64_t bytes) {
    const std::uint32_t first = next_sector_;
    // Rounds up to whole sectors and takes at least one, so empty files get distinct sectors too:
    // 5000 bytes take 3 sectors, moving 33 to 36.
    next_sector_ += std::uint32_t(std::max<std::uint64_t>(1, (bytes + kSector - 1) / kSector));
    return first;
}

std::uint32_t XdvdfsImageBuilder::AddData(std::vector<std::uint8_t> bytes) {
    // The size has to be read before bytes is moved away.
    const std::uint32_t sector = Reserve(bytes.size());
    pieces_.push_back({sector, std::move(bytes)});
    return sector;
}

std::uint32_t XdvdfsImageBuilder::AddPattern(std::uint64_t size, std::uint8_t seed) {
    const std::uint32_t sector = Reserve(size);
    // Empty bytes mark a pattern piece; its content is made in Write, so a huge file costs no
    // memory here.
    pieces_.push_back({sector, {}, size, seed});
    return sector;
}

std::vector<std::uint8_t> XdvdfsImageBuilder::EncodeDirectory(const std::vector<DirectoryRecord>& records) {
    std::vector<std::size_t> offsets;
    std::size_t at = 0;
    for (const DirectoryRecord& record : records) {
        offsets.push_back(at);
        // A record is 14 bytes plus its name, rounded up to 4: default.xex takes 28 and media 20.
        // All offsets are found first because a link may point to a later record.
        at += (14 + record.name.size() + 3) & ~std::size_t(3);
    }
    std::vector<std::uint8_t> out(at, 0xFF);
    for (std::size_t i = 0; i < records.size(); ++i) {
        const DirectoryRecord& record = records[i];
        const std::size_t o = offsets[i];
        if (record.padding) continue;  // all 0xFF
        const auto link = [&](int index, const std::optional<std::uint16_t>& raw) -> std::uint16_t {
            if (raw) return *raw;
            // Links count in units of 4 bytes, so a record at offset 28 is stored as 7. Zero means
            // no subtree, and index 0 gives zero as well.
            return index < 0 ? 0 : std::uint16_t(offsets[std::size_t(index)] / 4);
        };
        Put16(out, o, link(record.left, record.raw_left));
        Put16(out, o + 2, link(record.right, record.raw_right));
        Put32(out, o + 4, record.sector);
        Put32(out, o + 8, record.size);
        out[o + 12] = record.directory ? 0x10 : 0x80;
        out[o + 13] = std::uint8_t(record.name.size());
        std::memcpy(out.data() + o + 14, record.name.data(), record.name.size());
    }
    return out;
}

Extent XdvdfsImageBuilder::AddDirectory(const std::vector<DirectoryRecord>& records) {
    // Links are relative to the directory's start, so its size is known before it has a sector.
    return PutDirectory(Reserve(EncodeDirectory(records).size()), records);
}

Extent XdvdfsImageBuilder::PutDirectory(std::uint32_t sector, const std::vector<DirectoryRecord>& records) {
    std::vector<std::uint8_t> bytes = EncodeDirectory(records);
    const auto size = std::uint32_t(bytes.size());
    // Fills up to a whole sector after size was taken, so the extent returned covers only the
    // records.
    bytes.resize((bytes.size() + kSector - 1) / kSector * kSector, 0xFF);
    pieces_.push_back({sector, std::move(bytes)});
    return {sector, size};
}

Extent XdvdfsImageBuilder::AddTree(const std::vector<TreeNode>& nodes) {
    std::vector<DirectoryRecord> records;
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        const TreeNode& node = nodes[i];
        DirectoryRecord record{.name = node.name, .directory = node.folder};
        if (node.folder) {
            // The child folder is placed first, since this record needs its sector and size.
            const Extent child = AddTree(node.children);
            record.sector = child.sector;
            record.size = child.size;
        } else if (!node.data.empty()) {
            record.sector = AddData(node.data);
            record.size = std::uint32_t(node.data.size());
        } else {
            record.sector = AddPattern(node.size, node.seed);
            record.size = std::uint32_t(node.size);
        }
        record.right = i + 1 < nodes.size() ? int(i + 1) : -1;
        records.push_back(record);
    }
    // An empty folder takes no sector and is recorded as sector 0, size 0.
    if (records.empty()) return {};
    return AddDirectory(records);
}

std::int64_t XdvdfsImageBuilder::EndOfData() const {
    // Starts at the end of the descriptor, so an image without pieces still has room for it.
    std::int64_t end = partition_offset_ + 0x10000 + kSector;
    for (const Piece& piece : pieces_) {
        const std::int64_t size = piece.bytes.empty() ? std::int64_t(piece.pattern_size) : std::int64_t(piece.bytes.size());
        end = std::max(end, partition_offset_ + std::int64_t(piece.sector) * kSector + size);
    }
    return end;
}

bool XdvdfsImageBuilder::Write(const std::filesystem::path& path) const {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    const std::int64_t length = image_size.value_or(EndOfData());
    // Setting the length first makes unwritten ranges read as zeros.
    bool ok = ::ftruncate(fd, length) == 0;  // sparse: only written ranges take space

    std::vector<std::uint8_t> descriptor(kSector, 0);
    std::memcpy(descriptor.data(), kMagic, 20);
    Put32(descriptor, 0x14, root_.sector);
    Put32(descriptor, 0x18, root_.size);
    // 0x7EC + 20 = 2048, so the second copy ends exactly with the sector.
    std::memcpy(descriptor.data() + 0x7EC, kMagic, 20);
    if (break_trailing_magic) descriptor[0x7EC + 19] = 'X';

    const auto put = [&](std::int64_t offset, const std::uint8_t* data, std::size_t size) {
        if (offset >= length) return;
        // Cuts off what lies past the chosen length: with length 70000, a piece of 5000 bytes at
        // 67584 writes 2416. After one failure nothing more is written.
        ok = ok && PutAt(fd, offset, data, std::size_t(std::min<std::int64_t>(std::int64_t(size), length - offset)));
    };
    put(partition_offset_ + 0x10000, descriptor.data(), descriptor.size());
    std::vector<std::uint8_t> chunk;
    for (const Piece& piece : pieces_) {
        const std::int64_t start = partition_offset_ + std::int64_t(piece.sector) * kSector;
        if (!piece.bytes.empty()) {
            put(start, piece.bytes.data(), piece.bytes.size());
            continue;
        }
        for (std::uint64_t done = 0; done < piece.pattern_size; done += chunk.size()) {
            // At most 1 MiB is held at a time; done + i keeps the pattern going across chunks.
            chunk.resize(std::size_t(std::min<std::uint64_t>(piece.pattern_size - done, 1u << 20)));
            for (std::size_t i = 0; i < chunk.size(); ++i) chunk[i] = PatternByte(piece.seed, done + i);
            put(start + std::int64_t(done), chunk.data(), chunk.size());
        }
    }
    // close comes first so that the descriptor is released even when a write has failed.
    return ::close(fd) == 0 && ok;
}

}  // namespace stagefire::test
