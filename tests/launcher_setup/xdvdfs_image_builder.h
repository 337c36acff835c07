#pragma once
// Writes XDVDFS disc images for tests as sparse files: a volume descriptor at any partition offset,
// directories of any shape (including broken ones), and file data from a seeded pattern.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace stagefire::test {

// One record of a directory as written. `left` and `right` name other records of the same directory
// by index (-1: none); `raw_left`/`raw_right` override them with a stored value.
struct DirectoryRecord {
    std::string name{};  // raw bytes, one per character
    std::uint32_t sector = 0;
    std::uint32_t size = 0;
    bool directory = false;
    int left = -1;
    int right = -1;
    std::optional<std::uint16_t> raw_left{}, raw_right{};
    bool padding = false;  // a padding record: both subtree fields 0xFFFF
};

struct Extent {
    std::uint32_t sector = 0;
    std::uint32_t size = 0;
};

// A node of a tree for AddTree: a folder with children, or a file of `data` or of `size` pattern bytes.
struct TreeNode {
    std::string name{};
    bool folder = false;
    std::vector<TreeNode> children{};
    std::uint64_t size = 0;
    std::uint8_t seed = 0;
    std::vector<std::uint8_t> data{};
};

class XdvdfsImageBuilder {
public:
    explicit XdvdfsImageBuilder(std::int64_t partition_offset = 0) : partition_offset_(partition_offset) {}

    // Sectors are handed out in order after the descriptor; nothing overlaps unless a test says so.
    std::uint32_t Reserve(std::uint64_t bytes);
    std::uint32_t AddData(std::vector<std::uint8_t> bytes);
    std::uint32_t AddPattern(std::uint64_t size, std::uint8_t seed);
    // Encodes and places a directory; its size is the records' bytes, the rest of the sector 0xFF.
    Extent AddDirectory(const std::vector<DirectoryRecord>& records);
    // Places a directory at a sector reserved before, for trees that point back at themselves.
    Extent PutDirectory(std::uint32_t sector, const std::vector<DirectoryRecord>& records);
    // Places a whole tree; in each folder the records are chained by their right subtree, so the
    // walk meets them in the order given.
    Extent AddTree(const std::vector<TreeNode>& nodes);
    void SetRoot(Extent root) { root_ = root; }

    bool break_trailing_magic = false;
    std::optional<std::int64_t> image_size;  // the file's length; default: just past the last data

    std::int64_t partition_offset() const { return partition_offset_; }
    std::int64_t EndOfData() const;
    bool Write(const std::filesystem::path& path) const;

    static std::vector<std::uint8_t> EncodeDirectory(const std::vector<DirectoryRecord>& records);

private:
    struct Piece {
        std::uint32_t sector;
        std::vector<std::uint8_t> bytes;
        std::uint64_t pattern_size = 0;
        std::uint8_t seed = 0;
    };
    std::int64_t partition_offset_;
    std::uint32_t next_sector_ = 33;
    std::vector<Piece> pieces_;
    Extent root_;
};

// The seeded pattern: byte `index` of a file of seed `seed`. Not periodic at any power of two that a
// copy loop uses, so a misplaced piece shows.
std::uint8_t PatternByte(std::uint8_t seed, std::uint64_t index);
std::vector<std::uint8_t> PatternBytes(std::uint8_t seed, std::uint64_t size);

std::vector<std::uint8_t> ReadWholeFile(const std::filesystem::path& path);

}  // namespace stagefire::test
