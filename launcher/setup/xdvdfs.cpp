#include "launcher/setup/xdvdfs.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <iterator>
#include <map>
#include <new>
#include <utility>

#include "launcher/setup/game_file_names.h"
#include "launcher/setup/image_file.h"

namespace launcher {
namespace {

constexpr std::int64_t kPartitionOffsets[] = {0x0, 0xFD90000, 0x2080000, 0x18300000};
constexpr std::int64_t kSectorSize = 2048;
constexpr std::int64_t kDescriptorOffset = 0x10000;
constexpr char kMagic[] = "MICROSOFT*XBOX*MEDIA";
constexpr std::size_t kMagicLength = 20;
constexpr std::uint32_t kMaxDirectorySize = 0x4000000;
constexpr int kMaxDepth = 33;
constexpr std::size_t kMaxEntries = 100001;
constexpr std::size_t kEntryHead = 14;
// The furthest byte an entry can reach: the last addressable offset, its head and a 255-byte name.
constexpr std::uint32_t kAddressableBytes = 0xFFFF * 4 + kEntryHead + 255;
// Limits of one walk, far above a disc's own (a few MiB of each), so that what a crafted image can
// make the walk hold stays bounded: directory bytes read, and the text of the listing's paths.
constexpr std::uint64_t kMaxDirectoryBytes = 0x4000000;
constexpr std::uint64_t kMaxPathBytes = 0x4000000;
constexpr std::uint64_t kMaxFileRead = 0x10000000;

std::uint16_t Little16(const std::uint8_t* p) { return std::uint16_t(p[0] | p[1] << 8); }
std::uint32_t Little32(const std::uint8_t* p) {
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}

// Each byte is one Latin-1 character.
std::string Latin1ToUtf8(const std::uint8_t* name, std::size_t length) {
    std::string out;
    out.reserve(length);
    for (std::size_t i = 0; i < length; ++i) {
        const std::uint8_t byte = name[i];
        if (byte < 0x80) {
            out.push_back(char(byte));
        } else {
            out.push_back(char((byte >> 6) | 0xC0));
            out.push_back(char(byte & 0xBF));
        }
    }
    return out;
}

class Walker {
public:
    Walker(const ImageFile& image, std::int64_t image_size, XdvdfsVolume& volume)
        : image_(image), image_size_(image_size), volume_(volume) {}

    // False once any directory was damaged; the listing so far stays.
    bool Walk(std::uint32_t sector, std::uint32_t size) {
        WalkDirectory(sector, size, "", 0);
        return !error_;
    }

private:
    void WalkDirectory(std::uint32_t sector, std::uint32_t size, const std::string& prefix, int depth) {
        if (size == 0) return;
        if (depth >= kMaxDepth || size > kMaxDirectorySize) return Fail();
        const std::int64_t start = std::int64_t(sector) * kSectorSize + volume_.partition_offset;
        if (start + std::int64_t(size) > image_size_) return Fail();
        // Directories of a mastered disc never share a byte. One that overlaps a directory read before
        // (itself, an enclosing one, or any other) is a crafted loop, refused before it is read.
        if (!ClaimExtent(start, start + std::int64_t(size))) return Fail();
        // Subtree fields address at most 0xFFFF * 4 bytes, so a larger directory's tail is never read.
        const std::uint32_t readable = std::min<std::uint32_t>(size, kAddressableBytes);
        directory_bytes_ += readable;
        if (directory_bytes_ > kMaxDirectoryBytes) return Fail();
        // Each depth keeps its buffers for the whole walk, so siblings reuse them and the walk never
        // holds more than one readable directory per level.
        Level& level = levels_[std::size_t(depth)];
        std::vector<std::uint8_t>& directory = level.bytes;
        std::vector<bool>& visited = level.visited;  // by offset / 4, which a 16-bit field gives
        try {
            directory.resize(readable);
            visited.assign(0x10000, false);
        } catch (const std::bad_alloc&) {
            return Fail();
        }
        if (!image_.ReadAt(start, directory.data(), readable)) return Fail();

        std::vector<std::uint32_t> stack{0};
        while (!stack.empty() && !error_) {
            const std::uint32_t offset = stack.back();
            stack.pop_back();
            if (visited[offset / 4]) continue;
            visited[offset / 4] = true;
            if (std::uint64_t(offset) + kEntryHead > size) {
                Fail();
                break;
            }
            const std::uint8_t* entry = directory.data() + offset;
            const std::uint16_t left = Little16(entry);
            const std::uint16_t right = Little16(entry + 2);
            if (left == 0xFFFF && right == 0xFFFF) continue;
            const std::uint8_t name_length = entry[13];
            if (std::uint64_t(offset) + kEntryHead + name_length > size) {
                Fail();
                break;
            }
            const std::string name = Latin1ToUtf8(entry + kEntryHead, name_length);
            if (!IsAllowedImageName(name) || volume_.folders.size() + volume_.files.size() >= kMaxEntries) {
                Fail();
                break;
            }
            if (left != 0) stack.push_back(std::uint32_t(left) * 4);
            if (right != 0) stack.push_back(std::uint32_t(right) * 4);

            const std::uint32_t entry_sector = Little32(entry + 4);
            const std::uint32_t entry_size = Little32(entry + 8);
            std::string path = prefix + name;
            path_bytes_ += path.size();
            if (path_bytes_ > kMaxPathBytes) {
                Fail();
                break;
            }
            if (entry[12] & 0x10) {
                volume_.folders.push_back(path);
                WalkDirectory(entry_sector, entry_size, path + "/", depth + 1);
            } else {
                const std::int64_t data = std::int64_t(entry_sector) * kSectorSize + volume_.partition_offset;
                if (data + std::int64_t(entry_size) > image_size_) {
                    Fail();
                    break;
                }
                volume_.files.push_back({std::move(path), data, entry_size});
                volume_.total += entry_size;
            }
        }
    }

    // Records [begin, end) as read; false when it meets a directory read before.
    bool ClaimExtent(std::int64_t begin, std::int64_t end) {
        const auto next = extents_.upper_bound(begin);
        if (next != extents_.end() && next->first < end) return false;
        if (next != extents_.begin() && std::prev(next)->second > begin) return false;
        extents_.emplace_hint(next, begin, end);
        return true;
    }

    void Fail() { error_ = true; }

    struct Level {
        std::vector<std::uint8_t> bytes;
        std::vector<bool> visited;
    };

    const ImageFile& image_;
    const std::int64_t image_size_;
    XdvdfsVolume& volume_;
    std::array<Level, kMaxDepth> levels_;
    std::map<std::int64_t, std::int64_t> extents_;  // directories read: first byte → one past the last
    std::uint64_t directory_bytes_ = 0;            // directory bytes read in this walk
    std::uint64_t path_bytes_ = 0;                 // bytes of every listed path
    bool error_ = false;
};

}  // namespace

int ReadXdvdfsVolume(const std::filesystem::path& image_path, XdvdfsVolume& volume) {
    volume = XdvdfsVolume{};
    const auto image = ImageFile::Open(image_path, ImageFile::Access::Random);
    if (!image) return kVolumeCannotOpen;
    const std::int64_t image_size = std::max<std::int64_t>(image->Size(), 0);

    std::uint8_t descriptor[kSectorSize];
    bool found = false;
    for (const std::int64_t partition : kPartitionOffsets) {
        if (image_size < partition + kDescriptorOffset + kSectorSize) continue;
        if (!image->ReadAt(partition + kDescriptorOffset, descriptor, sizeof descriptor)) continue;
        if (std::memcmp(descriptor, kMagic, kMagicLength) == 0 &&
            std::memcmp(descriptor + 0x7EC, kMagic, kMagicLength) == 0) {
            volume.partition_offset = partition;
            found = true;
            break;
        }
    }
    if (!found) return kVolumeNoDescriptor;

    Walker walker(*image, image_size, volume);
    const bool walked = walker.Walk(Little32(descriptor + 0x14), Little32(descriptor + 0x18));
    return walked && !volume.files.empty() ? kVolumeRead : kVolumeBadTree;
}

GameExecutableEntry FindGameExecutable(const XdvdfsVolume& volume) {
    GameExecutableEntry found;
    int named = 0;
    for (const std::string& folder : volume.folders) named += IsGameExecutablePath(folder) ? 1 : 0;
    for (const XdvdfsFile& file : volume.files) {
        if (!IsGameExecutablePath(file.path)) continue;
        ++named;
        if (!found.file) found.file = &file;
    }
    if (named > 1) found = {nullptr, true};
    return found;
}

bool ReadXdvdfsFile(const std::filesystem::path& image_path, const XdvdfsFile& file, std::vector<std::uint8_t>& data) {
    const auto image = ImageFile::Open(image_path, ImageFile::Access::Random);
    if (!image || file.size > kMaxFileRead || file.offset < 0) return false;
    const std::int64_t image_size = image->Size();
    if (image_size < 0 || file.offset + std::int64_t(file.size) > image_size) return false;
    try {
        data.resize(file.size);
    } catch (const std::bad_alloc&) {
        return false;
    }
    return file.size == 0 || image->ReadAt(file.offset, data.data(), file.size);
}

}  // namespace launcher
