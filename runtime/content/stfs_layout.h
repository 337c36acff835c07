#pragma once
// Where the blocks of an STFS package lie. Data blocks are 4 KiB; every 170 of them are preceded by a
// level-0 hash table, every 170 level-0 tables by a level-1 table, and so on. Packages keep either one
// copy of each table or two (the active one named by the table above). Shared by the reader and the
// test's package writer, so both lay blocks out by one rule.
#include <cstdint>

namespace rex::system::stfs {

constexpr std::uint32_t kBlockSize = 0x1000;
constexpr std::uint32_t kHashesPerTable = 170;
constexpr std::uint32_t kHashEntrySize = 24;  // 20 bytes of hash, status, 24-bit next block (big-endian)
constexpr std::uint32_t kBlocksPerLevel1 = kHashesPerTable * kHashesPerTable;
constexpr std::uint32_t kEndOfChain = 0xFFFFFF;
constexpr std::uint8_t kStatusSecondTableActive = 0x40;  // in a hash entry of the table above

// Volume descriptor and header fields.
constexpr std::uint32_t kHeaderSizeOffset = 0x340;
constexpr std::uint32_t kContentTypeOffset = 0x344;
constexpr std::uint32_t kTitleIdOffset = 0x360;
constexpr std::uint32_t kDescriptorFlagsOffset = 0x37B;  // bit 0: one table per level; bit 1: root copy 1
constexpr std::uint32_t kFileTableBlockCountOffset = 0x37C;  // 16-bit little-endian
constexpr std::uint32_t kFileTableBlockOffset = 0x37E;       // 24-bit little-endian
constexpr std::uint32_t kAllocatedBlocksOffset = 0x395;      // 32-bit big-endian
constexpr std::uint32_t kDisplayNamesOffset = 0x411;
constexpr std::uint32_t kDisplayNameBytes = 128;
constexpr std::uint32_t kDisplayNameSlots = 18;

constexpr std::uint32_t kFileEntrySize = 0x40;
constexpr std::uint32_t kFileNameBytes = 0x28;
constexpr std::uint8_t kEntryConsecutive = 0x40;
constexpr std::uint8_t kEntryFolder = 0x80;
constexpr std::uint16_t kRootParent = 0xFFFF;

struct Layout {
    bool one_table_per_level = false;

    std::uint32_t shift() const { return one_table_per_level ? 0 : 1; }
    std::uint32_t step0() const { return one_table_per_level ? 0xAB : 0xAC; }
    std::uint32_t step1() const { return one_table_per_level ? 0x718F : 0x723A; }

    // Position (in 4 KiB blocks from the first block) of data block `block`.
    std::uint64_t DataBlock(std::uint32_t block) const {
        std::uint64_t tables = std::uint64_t((block + kHashesPerTable) / kHashesPerTable) << shift();
        if (block >= kHashesPerTable) tables += std::uint64_t((block + kBlocksPerLevel1) / kBlocksPerLevel1) << shift();
        if (block >= kBlocksPerLevel1) tables += std::uint64_t(1) << shift();
        return tables + block;
    }
    // Position of the first copy of the level-0, 1 and 2 tables that hold `block`'s entries.
    std::uint64_t Level0Table(std::uint32_t block) const {
        if (block < kHashesPerTable) return 0;
        std::uint64_t position = std::uint64_t(block / kHashesPerTable) * step0();
        position += std::uint64_t(block / kBlocksPerLevel1 + 1) << shift();
        if (block / kBlocksPerLevel1 == 0) return position;
        return position + (std::uint64_t(1) << shift());
    }
    std::uint64_t Level1Table(std::uint32_t block) const {
        if (block < kBlocksPerLevel1) return step0();
        return (std::uint64_t(1) << shift()) + std::uint64_t(block / kBlocksPerLevel1) * step1();
    }
    std::uint64_t Level2Table() const { return step1(); }
};

// The highest table level a package of `allocated_blocks` needs.
constexpr int TopLevel(std::uint32_t allocated_blocks) {
    return allocated_blocks <= kHashesPerTable ? 0 : allocated_blocks <= kBlocksPerLevel1 ? 1 : 2;
}

}  // namespace rex::system::stfs
