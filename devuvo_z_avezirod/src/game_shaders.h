#pragma once
// The game's own shader files, read (never written) from the game's folder, and every shader container
// in them: a three-word header followed by Xenos microcode. A file stored as a chain of compressed
// "CHNK" chunks is decompressed first. The list builders find shaders here by type, length and hash.
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

namespace devuvo_z_avezirod {

class GameShaders {
public:
    struct Container {
        std::uint8_t type = 0;                   // 0 vertex, 1 pixel
        const std::uint32_t* words = nullptr;    // guest (big-endian) byte order, inside a file's content
        std::uint32_t word_count = 0;
    };

    GameShaders() = default;
    GameShaders(const GameShaders&) = delete;
    GameShaders& operator=(const GameShaders&) = delete;

    // Reads, decompresses and scans each named file (UTF-8, relative to `game_folder`) in order; a
    // missing or undecodable file (or one that is not a regular file, or too large) is reported and left
    // out. True when at least one file was read.
    bool Load(const std::filesystem::path& game_folder, const char* const* names, std::uint32_t name_count);

    // The last `word_count` words of every container of `type` that has at least that many, in
    // container order.
    std::vector<const std::uint32_t*> Candidates(std::uint8_t type, std::uint32_t word_count) const;

    // The first candidate whose word_count × 4 bytes have the microcode hash `hash`; null when none.
    const std::uint32_t* FindByHash(std::uint8_t type, std::uint32_t word_count, std::uint64_t hash);

    const std::vector<Container>& containers() const { return containers_; }

private:
    // Word storage keeps the containers' words aligned; each file's words never move once added.
    struct Content {
        std::vector<std::uint32_t> words;
        std::size_t size = 0;  // in bytes
    };
    std::vector<std::unique_ptr<Content>> files_;
    std::vector<Container> containers_;
    // (type, word count) → microcode hash → the first candidate with it; built on first use.
    std::map<std::pair<std::uint8_t, std::uint32_t>, std::unordered_map<std::uint64_t, const std::uint32_t*>> index_;
};

// Appends the containers of one file's content (`size` bytes held in `words`) in offset order, also
// those that lie inside another container's data.
void ScanShaderContainers(const std::uint32_t* words, std::size_t size, std::vector<GameShaders::Container>& containers);

// The content of a "CHNK" chain: each chunk's raw deflate stream inflated to exactly its raw size at
// its output offset (later chunks win where they overlap, gaps stay zero). Nothing when a chunk's
// header or stream is damaged, when a chunk claims more than its stream could inflate to or the
// content would pass a fixed limit (64 MiB), or when no chunk was decoded.
std::optional<std::vector<std::uint8_t>> DecompressChunks(const std::uint8_t* bytes, std::size_t size);

}  // namespace devuvo_z_avezirod
