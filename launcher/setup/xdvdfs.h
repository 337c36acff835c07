#pragma once
// The XDVDFS volume of an Xbox 360 disc image: its listing and the reading of one file.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace launcher {

struct XdvdfsFile {
    std::string path;          // UTF-8, relative to the volume root, "/" between names
    std::int64_t offset = 0;   // absolute byte offset of the data in the image file
    std::uint64_t size = 0;
};

struct XdvdfsVolume {
    std::int64_t partition_offset = 0;
    std::vector<std::string> folders;  // in walk order
    std::vector<XdvdfsFile> files;     // in walk order
    std::uint64_t total = 0;           // sum of the file sizes
};

// Status values of ReadXdvdfsVolume.
enum : int {
    kVolumeRead = 0,
    kVolumeCannotOpen = 1,
    kVolumeNoDescriptor = 2,
    kVolumeBadTree = 3,  // the walk failed (a damaged, overlapping, too deep or too large tree), or found no file
};

// Fills `volume` (emptied first); the partial listing stays after a failed walk.
int ReadXdvdfsVolume(const std::filesystem::path& image, XdvdfsVolume& volume);

// The game's executable in a listing, the one entry that the check reads and the extraction installs
// as default.xex: the root file named "default.xex" in any case. Ambiguous when the root holds a second
// entry (file or folder) of that name in another case, since which one a file system then keeps
// depends on the file system.
struct GameExecutableEntry {
    const XdvdfsFile* file = nullptr;  // null when missing or ambiguous
    bool ambiguous = false;
};
GameExecutableEntry FindGameExecutable(const XdvdfsVolume& volume);

// Reads one listed file whole (at most 256 MiB); false unless every byte was read.
bool ReadXdvdfsFile(const std::filesystem::path& image, const XdvdfsFile& file, std::vector<std::uint8_t>& data);

}  // namespace launcher
