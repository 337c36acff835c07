#pragma once
// Builds a whole STFS package: the header block of WriteStfsHeader, the volume descriptor, the file
// table and the data blocks with their hash tables, so that installation can extract it. Entries can
// be broken on purpose (names, parents, block numbers, chains, sizes) for tests of the reader.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/stfs_package_writer.h"

namespace stagefire::test {

struct StfsEntry {
    std::string name;  // stored as given, up to 40 bytes (may hold "/", "..", NUL for tests)
    bool folder = false;
    std::uint16_t parent = 0xFFFF;  // index of an earlier folder entry; 0xFFFF: the root
    std::vector<std::uint8_t> data;
    // The blocks are laid out last first and flagged not consecutive, so only the hash chain finds them.
    bool fragmented = false;
    // Faults: a start block past the package, a chain that returns to the first block before the
    // last one (two blocks at least), a size beyond the blocks allocated.
    std::optional<std::uint32_t> start_block{};
    bool looping_chain = false;
    std::optional<std::uint32_t> size{};
};

// An entry of the file table: a file with its bytes, or a folder; in the root unless `parent` names
// an earlier folder entry.
inline StfsEntry StfsFile(std::string name, std::vector<std::uint8_t> data, std::uint16_t parent = 0xFFFF) {
    StfsEntry entry;
    entry.name = std::move(name);
    entry.data = std::move(data);
    entry.parent = parent;
    return entry;
}
inline StfsEntry StfsFolder(std::string name, std::uint16_t parent = 0xFFFF) {
    StfsEntry entry;
    entry.name = std::move(name);
    entry.folder = true;
    entry.parent = parent;
    return entry;
}

struct StfsContent {
    std::vector<StfsEntry> entries;
    bool one_table_per_level = false;  // else two copies of each hash table, the second one active
};

std::vector<std::uint8_t> WriteStfsPackage(const StfsPackage& header, const StfsContent& content);

// `size` bytes of a pattern that differs in every block, so a block read from the wrong place shows.
std::vector<std::uint8_t> PatternBytes(std::size_t size, std::uint8_t seed);

}  // namespace stagefire::test
