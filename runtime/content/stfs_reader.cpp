/*
 * Turns a package's bytes into a listing of entries, each with its path and the file offsets of
 * its blocks; no file contents are copied. Read decodes the fixed header first, because Chain and
 * HashEntry compute with the layout, first block and allocated count stored from it. Chain then
 * finds the file table's blocks, and each slot goes to Entry, which calls Chain again for the
 * entry's own data. The first failure leaves its reason through Fail and drops the whole listing,
 * so a caller never gets a partial one.
 */
#include "runtime/content/stfs_reader.h"

#include <algorithm>
#include <cstring>
#include <string_view>
#include <unordered_set>

#include <fmt/format.h>

#include "runtime/content/stfs_layout.h"

namespace rex::system::stfs {
namespace {

// First byte most significant: 01 02 03 reads as 0x010203. No bounds are checked here, and `count`
// may be at most 4.
std::uint32_t Big(std::span<const std::uint8_t> bytes, std::uint64_t offset, int count) {
    std::uint32_t value = 0;
    for (int i = 0; i < count; ++i) value = value << 8 | bytes[offset + i];
    return value;
}

// Goes from the last byte down, so 34 12 reads as 0x1234.
std::uint32_t Little(std::span<const std::uint8_t> bytes, std::uint64_t offset, int count) {
    std::uint32_t value = 0;
    for (int i = count - 1; i >= 0; --i) value = value << 8 | bytes[offset + i];
    return value;
}

class Reader {
public:
    Reader(std::span<const std::uint8_t> file, std::string* why) : file_(file), why_(why) {}

    std::optional<Package> Read() {
        // 0x411 + 18 * 128 = 3345 bytes; from here on every fixed header field and display name
        // slot can be read without another check.
        if (file_.size() < kDisplayNamesOffset + kDisplayNameBytes * kDisplayNameSlots) return Fail("the header is cut short");
        const std::string_view magic(reinterpret_cast<const char*>(file_.data()), 4);
        if (magic != "CON " && magic != "LIVE" && magic != "PIRS") return Fail("not an STFS package");
        const std::uint8_t flags = file_[kDescriptorFlagsOffset];
        layout_.one_table_per_level = (flags & 1) != 0;
        root_copy_ = (flags & 2) != 0 ? 1 : 0;
        // The header size rounded up to a whole block, 0x971A to 0xA000 for instance. The sum is
        // 64-bit because a size near 4 GiB would wrap in 32 bits.
        first_block_ = (std::uint64_t(Big(file_, kHeaderSizeOffset, 4)) + kBlockSize - 1) & ~std::uint64_t(kBlockSize - 1);
        allocated_ = Big(file_, kAllocatedBlocksOffset, 4);
        top_level_ = TopLevel(allocated_);

        Package package;
        package.content_type = Big(file_, kContentTypeOffset, 4);
        package.title_id = Big(file_, kTitleIdOffset, 4);
        for (std::uint32_t slot = 0; slot < kDisplayNameSlots && package.display_name.empty(); ++slot) {
            const std::uint64_t at = kDisplayNamesOffset + std::uint64_t(slot) * kDisplayNameBytes;
            for (std::uint32_t i = 0; i + 1 < kDisplayNameBytes; i += 2) {
                // Units are big-endian and a zero ends the name early; a slot that starts with
                // zero leaves the name empty, so the next slot is tried.
                const char16_t c = char16_t(Big(file_, at + i, 2));
                if (c == 0) break;
                package.display_name.push_back(c);
            }
            if (!package.display_name.empty())
                package.display_name_bytes.assign(file_.begin() + at, file_.begin() + at + kDisplayNameBytes);
        }

        const std::uint32_t table_blocks = Little(file_, kFileTableBlockCountOffset, 2);
        const std::uint32_t table_start = Little(file_, kFileTableBlockOffset, 3);
        std::vector<std::uint64_t> table;
        // The table's own blocks are always followed through the hash chain, never taken as
        // consecutive.
        if (!Chain(table_start, table_blocks, false, &table)) return std::nullopt;

        std::vector<bool> is_folder;
        for (std::uint64_t block : table) {
            for (std::uint32_t slot = 0; slot < kBlockSize / kFileEntrySize; ++slot) {
                const std::uint64_t at = block + std::uint64_t(slot) * kFileEntrySize;
                const std::uint8_t entry_flags = file_[at + kFileNameBytes];
                // An entry of zeros ends the table; one with a zero-length name and anything else set is
                // a nameless entry and refused below.
                if ((entry_flags & 0x3F) == 0 &&
                    std::all_of(file_.begin() + at, file_.begin() + at + kFileEntrySize, [](std::uint8_t b) { return b == 0; }))
                    return package;
                if (!Entry(at, package, is_folder)) return std::nullopt;
            }
        }
        // A table filled to its last slot has no entry of zeros; running out of blocks ends it
        // just as well.
        return package;
    }

private:
    // Returns nullopt so that functions answering an optional can return the call itself; those
    // answering bool discard it and return false.
    std::nullopt_t Fail(std::string reason) {
        if (why_) *why_ = std::move(reason);
        return std::nullopt;
    }

    // Checks one table slot and appends it to `package`. `is_folder` grows in step with the
    // entries, so its size is this entry's index, the number later entries name as their parent.
    bool Entry(std::uint64_t at, Package& package, std::vector<bool>& is_folder) {
        const std::uint32_t index = std::uint32_t(is_folder.size());
        const std::uint8_t flags = file_[at + kFileNameBytes];
        const std::uint32_t length = flags & 0x3F;
        // The length bits reach 63 but the field holds 40 bytes, so the read is clamped before the
        // longer length is refused.
        const std::string name(reinterpret_cast<const char*>(file_.data() + at), std::min<std::uint32_t>(length, kFileNameBytes));
        if (length > kFileNameBytes || name.empty() || name == "." || name == ".." ||
            name.find_first_of(std::string_view("/\\\0", 3)) != std::string::npos) {
            Fail(fmt::format("entry {} has a name that is not a plain file name", index));
            return false;
        }
        const std::uint16_t parent = std::uint16_t(Big(file_, at + 0x32, 2));
        PackageEntry entry;
        if (parent == kRootParent) {
            // Parents must come earlier and be folders, so the parent's path is already complete
            // and no cycle can form.
            entry.relative_path = std::filesystem::path(name);
        } else if (parent < index && is_folder[parent]) {
            entry.relative_path = package.entries[parent].relative_path / name;
        } else {
            Fail(fmt::format("entry {} ({}) names no earlier folder as its parent", index, name));
            return false;
        }
        entry.folder = (flags & kEntryFolder) != 0;
        is_folder.push_back(entry.folder);
        if (!entry.folder) {
            entry.size = Big(file_, at + 0x34, 4);
            const std::uint32_t allocated = Little(file_, at + 0x2C, 3);
            // Rounded up: 4097 bytes need 2 blocks, 0 bytes need none, and then the start block is
            // never looked at.
            const std::uint32_t needed = std::uint32_t((std::uint64_t(entry.size) + kBlockSize - 1) / kBlockSize);
            if (needed > allocated) {
                Fail(fmt::format("{} is larger than its {} blocks", name, allocated));
                return false;
            }
            const std::uint32_t start = Little(file_, at + 0x2F, 3);
            if (!Chain(start, needed, (flags & kEntryConsecutive) != 0, &entry.byte_offsets)) return false;
            // The last block may hold fewer bytes than a whole block, but those must be in the file.
            if (needed > 0 && entry.byte_offsets.back() + (entry.size - std::uint64_t(needed - 1) * kBlockSize) > file_.size()) {
                Fail(fmt::format("{} runs past the end of the package", name));
                return false;
            }
        }
        package.entries.push_back(std::move(entry));
        return true;
    }

    // The file offsets of `count` blocks from `start`, consecutive or through the hash chain.
    bool Chain(std::uint32_t start, std::uint32_t count, bool consecutive, std::vector<std::uint64_t>* offsets) {
        std::unordered_set<std::uint32_t> visited;
        std::uint32_t block = start;
        for (std::uint32_t i = 0; i < count; ++i) {
            if (block >= allocated_) return Fail(fmt::format("block {} lies beyond the package's {} blocks", block, allocated_)), false;
            // Without this a chain that loops would repeat blocks until `count` is reached.
            if (!visited.insert(block).second) return Fail(fmt::format("the block chain returns to block {}", block)), false;
            const std::uint64_t offset = first_block_ + layout_.DataBlock(block) * kBlockSize;
            if (offset >= file_.size()) return Fail(fmt::format("block {} lies beyond the end of the file", block)), false;
            offsets->push_back(offset);
            // Leaves before the last block's successor is looked up, so an end marker there is not
            // taken for a broken chain.
            if (i + 1 == count) break;
            if (consecutive) {
                ++block;
                continue;
            }
            const std::optional<std::uint64_t> entry = HashEntry(block);
            if (!entry) return false;
            // The next block's number follows the 20 hash bytes and the status byte.
            block = Big(file_, *entry + 21, 3);
            if (block == kEndOfChain) return Fail("a block chain ends before its file"), false;
        }
        return true;
    }

    // Offset of the level-0 hash entry of `block`, in the active copy of its table.
    std::optional<std::uint64_t> HashEntry(std::uint32_t block) {
        // Walk down from the top table: each chooses the active copy of the table below.
        int copy = root_copy_;
        for (int level = top_level_; level >= 0; --level) {
            const std::uint64_t first = level == 0 ? layout_.Level0Table(block)
                                        : level == 1 ? layout_.Level1Table(block)
                                                     : layout_.Level2Table();
            const std::uint64_t table = first_block_ + (first + (layout_.one_table_per_level ? 0 : copy)) * kBlockSize;
            // For block 30000 the indexes are 1 at level 2, 6 at level 1 and 80 at level 0.
            const std::uint32_t index = level == 0   ? block % kHashesPerTable
                                        : level == 1 ? (block / kHashesPerTable) % kHashesPerTable
                                                     : (block / kBlocksPerLevel1) % kHashesPerTable;
            const std::uint64_t entry = table + std::uint64_t(index) * kHashEntrySize;
            if (entry + kHashEntrySize > file_.size()) {
                Fail(fmt::format("the hash table of block {} lies beyond the end of the file", block));
                return std::nullopt;
            }
            if (level == 0) return entry;
            copy = (file_[entry + 20] & kStatusSecondTableActive) != 0 ? 1 : 0;
        }
        // Not reached: the top level is at least 0, and level 0 returns inside the loop.
        return std::nullopt;
    }

    std::span<const std::uint8_t> file_;
    std::string* why_;
    Layout layout_;
    int root_copy_ = 0;
    int top_level_ = 0;
    std::uint64_t first_block_ = 0;
    std::uint32_t allocated_ = 0;
};

}  // namespace

// `why` is written only on failure. The offsets point into `file`, so the caller needs those bytes
// for extraction.
std::optional<Package> ReadPackage(std::span<const std::uint8_t> file, std::string* why) {
    return Reader(file, why).Read();
}

}  // namespace rex::system::stfs
