/*
 * Builds an STFS package in memory: a header, then the hash tables, the file table and the file
 * data. Block numbers are handed out first, because the package's size, the hash chains and the
 * file entries all depend on them. The buffer then grows to its full size, zero-filled, and the
 * later steps write into it by offset. An entry can ask for a reversed block order, a looping
 * chain or a false start block or size, which yields packages that contradict themselves.
 */
#include "support/stfs_content_writer.h"

#include <algorithm>
#include <cstring>

#include "runtime/content/stfs_layout.h"

namespace stagefire::test {
namespace {

namespace stfs = rex::system::stfs;

// Stores the low `bytes` bytes, highest first: 0x1234 in 3 bytes becomes 00 12 34. The caller must
// have sized `out`.
void PutBig(std::vector<std::uint8_t>& out, std::size_t at, std::uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out[at + i] = std::uint8_t(value >> (8 * (bytes - 1 - i)));
}

void PutLittle(std::vector<std::uint8_t>& out, std::size_t at, std::uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out[at + i] = std::uint8_t(value >> (8 * i));
}

}  // namespace

// i * 7 repeats every 256 bytes, so the extra 13 per block is what tells apart neighbouring blocks
// whose size is a multiple of 256.
std::vector<std::uint8_t> PatternBytes(std::size_t size, std::uint8_t seed) {
    std::vector<std::uint8_t> bytes(size);
    for (std::size_t i = 0; i < size; ++i) bytes[i] = std::uint8_t(seed + i * 7 + (i / stfs::kBlockSize) * 13);
    return bytes;
}

std::vector<std::uint8_t> WriteStfsPackage(const StfsPackage& header, const StfsContent& content) {
    std::vector<std::uint8_t> out = WriteStfsHeader(header);
    const std::uint32_t header_size = std::uint32_t(out.size());
    // Rounds up to a block boundary; the mask needs a block size that is a power of two.
    const std::uint64_t first_block = (header_size + stfs::kBlockSize - 1) & ~std::uint64_t(stfs::kBlockSize - 1);
    const stfs::Layout layout{content.one_table_per_level};

    // Block numbers: the file table first, then each file's blocks.
    const std::uint32_t table_blocks =
        std::max<std::uint32_t>(1, std::uint32_t((content.entries.size() + 1 + 63) / 64));
    // The table has room for one entry more than given, so a zeroed entry follows the last: 63
    // entries take one block, 64 take two.
    std::uint32_t next_block = table_blocks;
    struct Placed {
        std::vector<std::uint32_t> blocks;  // in file order
    };
    std::vector<Placed> placed(content.entries.size());
    for (std::size_t i = 0; i < content.entries.size(); ++i) {
        const StfsEntry& entry = content.entries[i];
        if (entry.folder) continue;
        const std::uint32_t count = std::uint32_t((entry.data.size() + stfs::kBlockSize - 1) / stfs::kBlockSize);
        for (std::uint32_t b = 0; b < count; ++b) placed[i].blocks.push_back(next_block + b);
        // Blocks 5, 6, 7 become 7, 6, 5, so the file can be read only by following its chain.
        if (entry.fragmented) std::reverse(placed[i].blocks.begin(), placed[i].blocks.end());
        next_block += count;
    }
    const std::uint32_t allocated = next_block;
    const int top = stfs::TopLevel(allocated);
    // With two copies of each table, the second is the one filled in; the first stays zero.
    const int active = content.one_table_per_level ? 0 : 1;

    auto data_offset = [&](std::uint32_t block) { return first_block + layout.DataBlock(block) * stfs::kBlockSize; };
    auto table_offset = [&](std::uint64_t position) { return first_block + (position + active) * stfs::kBlockSize; };
    // The package must reach the furthest of the last data block and the tables that cover it.
    std::uint64_t end = data_offset(allocated - 1) + stfs::kBlockSize;
    end = std::max(end, table_offset(layout.Level0Table(allocated - 1)) + stfs::kBlockSize);
    if (top >= 1) end = std::max(end, table_offset(layout.Level1Table(allocated - 1)) + stfs::kBlockSize);
    out.resize(end, 0);

    // Hash entries: next block of each chain; the table above marks the second copy active.
    std::vector<std::uint32_t> next(allocated, stfs::kEndOfChain);
    for (std::uint32_t b = 0; b + 1 < table_blocks; ++b) next[b] = b + 1;
    for (std::size_t i = 0; i < content.entries.size(); ++i) {
        const auto& blocks = placed[i].blocks;
        for (std::size_t k = 0; k + 1 < blocks.size(); ++k) next[blocks[k]] = blocks[k + 1];
        // Replaces a link set just above: blocks 1, 2, 3 chain as 1, 2, 1, and the last is never
        // reached.
        if (content.entries[i].looping_chain && blocks.size() >= 2) next[blocks[blocks.size() - 2]] = blocks.front();
    }
    for (std::uint32_t block = 0; block < allocated; ++block) {
        const std::uint64_t at = table_offset(layout.Level0Table(block)) + (block % stfs::kHashesPerTable) * stfs::kHashEntrySize;
        // The 20 bytes before this one stay zero, as no block hash is computed.
        out[at + 20] = 0x80;  // in use
        PutBig(out, at + 21, next[block], 3);
        if (top >= 1) {
            const std::uint64_t above = table_offset(layout.Level1Table(block)) +
                                        ((block / stfs::kHashesPerTable) % stfs::kHashesPerTable) * stfs::kHashEntrySize;
            out[above + 20] = active ? stfs::kStatusSecondTableActive : 0;
        }
    }

    // The file table.
    for (std::size_t i = 0; i < content.entries.size(); ++i) {
        const StfsEntry& entry = content.entries[i];
        const std::uint64_t at = data_offset(std::uint32_t(i / 64)) + (i % 64) * stfs::kFileEntrySize;
        std::memcpy(out.data() + at, entry.name.data(), std::min<std::size_t>(entry.name.size(), stfs::kFileNameBytes));
        // The length shares its byte with the flags, so it is held to the low six bits.
        std::uint8_t flags = std::uint8_t(std::min<std::size_t>(entry.name.size(), 0x3F));
        if (entry.folder) flags |= stfs::kEntryFolder;
        const auto& blocks = placed[i].blocks;
        if (!entry.folder && !entry.fragmented) flags |= stfs::kEntryConsecutive;
        out[at + stfs::kFileNameBytes] = flags;
        PutLittle(out, at + 0x29, blocks.size(), 3);
        PutLittle(out, at + 0x2C, blocks.size(), 3);
        // An overridden start block or size changes only this entry; the data and chain stay where
        // they were placed. An empty file starts at 0.
        PutLittle(out, at + 0x2F, entry.start_block.value_or(blocks.empty() ? 0 : blocks.front()), 3);
        PutBig(out, at + 0x32, entry.parent, 2);
        PutBig(out, at + 0x34, entry.size.value_or(std::uint32_t(entry.data.size())), 4);
        for (std::size_t k = 0; k < blocks.size(); ++k) {
            const std::size_t from = k * stfs::kBlockSize;
            // The last block may be partly filled; its remainder stays zero.
            const std::size_t take = std::min<std::size_t>(stfs::kBlockSize, entry.data.size() - from);
            std::memcpy(out.data() + data_offset(blocks[k]), entry.data.data() + from, take);
        }
    }

    // This is the unrounded header length, though the first block starts at the rounded one.
    PutBig(out, stfs::kHeaderSizeOffset, header_size, 4);
    out[0x379] = 0x24;  // descriptor size
    out[stfs::kDescriptorFlagsOffset] = std::uint8_t((content.one_table_per_level ? 1 : 0) | (active ? 2 : 0));
    PutLittle(out, stfs::kFileTableBlockCountOffset, table_blocks, 2);
    PutLittle(out, stfs::kFileTableBlockOffset, 0, 3);
    PutBig(out, stfs::kAllocatedBlocksOffset, allocated, 4);
    return out;
}

}  // namespace stagefire::test
