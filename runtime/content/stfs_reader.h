#pragma once
// The least reader of STFS content packages ("CON ", "LIVE", "PIRS") that extracts their files: the
// volume descriptor, the file table and the block chains through the level-0 hash entries. Hashes are
// not checked. The package is outside input: names, parents, block numbers, chains and sizes are all
// checked before a byte is written.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace rex::system::stfs {

struct PackageEntry {
    std::filesystem::path relative_path;  // below the package's folder, checked
    bool folder = false;
    std::vector<std::uint64_t> byte_offsets;  // one per block, in order, into the package file
    std::uint32_t size = 0;
};

struct Package {
    std::uint32_t content_type = 0;
    std::uint32_t title_id = 0;
    std::u16string display_name;  // the first one that is not empty
    std::vector<std::uint8_t> display_name_bytes;  // its slot as stored (UTF-16 big-endian, 128 bytes)
    std::vector<PackageEntry> entries;  // folders before what they hold
};

// The package's listing, or none with the reason in `why`.
std::optional<Package> ReadPackage(std::span<const std::uint8_t> file, std::string* why);

}  // namespace rex::system::stfs
