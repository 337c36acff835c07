#include "game_shaders.h"

#include <algorithm>
#include <cstring>
#include <span>
#include <string>

#include "platform/inflate_raw.h"
#include "record_bytes.h"
#include "runtime/logging.h"
#include "state_programs.h"

namespace devuvo_z_avezirod {
namespace {

constexpr std::size_t kChunkHeaderMinimum = 128;
constexpr std::uint32_t kChunkRawSizeLimit = 0x4000000;
constexpr std::uint32_t kChunkOutputOffsetLimit = 0x10000000;
// Deflate codes at most 258 bytes in two bits, about 1032 to 1; the slack covers a stream's own bits.
constexpr std::uint64_t kDeflateRatioLimit = 1040;
constexpr std::uint64_t kDeflateRatioSlack = 4096;
// What one file's decompressed content may take in all.
constexpr std::uint64_t kShaderContentLimit = std::uint64_t{64} << 20;
constexpr std::uint32_t kContainerDataOffsetMinimum = 12;
constexpr std::uint32_t kContainerDataOffsetLimit = 65536;

std::uint32_t BigEndianAt(const std::uint8_t* bytes) {
    return std::uint32_t{bytes[0]} << 24 | std::uint32_t{bytes[1]} << 16 | std::uint32_t{bytes[2]} << 8 | bytes[3];
}

bool IsChunkAt(const std::uint8_t* bytes, std::size_t size, std::size_t position) {
    return size - position >= kChunkHeaderMinimum && std::memcmp(bytes + position, "CHNK", 4) == 0;
}

// Lays the chain's chunks into `words` (the content, `size` bytes of it); false when the file fails.
bool DecompressChunksInto(const std::uint8_t* bytes, std::size_t size, std::vector<std::uint32_t>& words,
                          std::size_t& content_size) {
    words.clear();
    content_size = 0;
    std::size_t position = 0;
    bool decoded = false;
    while (position < size && IsChunkAt(bytes, size, position)) {
        const std::uint8_t* chunk = bytes + position;
        const std::uint64_t header_size = BigEndianAt(chunk + 4);
        const std::uint64_t compressed_size = BigEndianAt(chunk + 8);
        const std::uint32_t next_chunk = BigEndianAt(chunk + 12);
        const std::uint32_t raw_size = BigEndianAt(chunk + 20);
        const std::uint32_t output_offset = BigEndianAt(chunk + 24);
        // Sums in 64 bits: sizes near 2^32 would wrap in 32 and pass.
        const std::uint64_t remaining = size - position;
        const std::uint64_t window_end = std::uint64_t{output_offset} + raw_size;
        if (header_size < kChunkHeaderMinimum || header_size > remaining ||
            compressed_size > remaining - header_size || raw_size > kChunkRawSizeLimit ||
            output_offset > kChunkOutputOffsetLimit) {
            return false;
        }
        // Checked before any memory is taken for the chunk: no stream can inflate beyond deflate's
        // ratio, and no content of the game's comes near the fixed limit, so a chunk that claims more
        // only asks for memory.
        if (raw_size > compressed_size * kDeflateRatioLimit + kDeflateRatioSlack || window_end > kShaderContentLimit) {
            return false;
        }
        if (content_size < window_end) {
            words.resize((window_end + 3) / 4);
            content_size = window_end;
        }
        const std::span<std::uint8_t> window(reinterpret_cast<std::uint8_t*>(words.data()) + output_offset, raw_size);
        if (!platform::InflateRawInto(std::span(chunk + header_size, compressed_size), window)) return false;
        decoded = true;
        if (next_chunk == 0) break;
        position += next_chunk;
    }
    return decoded && content_size != 0;
}

}  // namespace

std::optional<std::vector<std::uint8_t>> DecompressChunks(const std::uint8_t* bytes, std::size_t size) {
    std::vector<std::uint32_t> words;
    std::size_t content_size = 0;
    if (!DecompressChunksInto(bytes, size, words, content_size)) return std::nullopt;
    const auto* content = reinterpret_cast<const std::uint8_t*>(words.data());
    return std::vector<std::uint8_t>(content, content + content_size);
}

void ScanShaderContainers(const std::uint32_t* words, std::size_t size, std::vector<GameShaders::Container>& containers) {
    if (size < 12) return;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(words);
    // The marker 0x102A??0t as it lies in memory, compared without swapping every word.
    constexpr std::uint32_t kMarkerMask = __builtin_bswap32(0xFFFF00FEu);
    constexpr std::uint32_t kMarker = __builtin_bswap32(0x102A0000u);
    const std::size_t positions = (size - 12) / 4 + 1;  // word offsets o with o + 12 <= size
    // Markers are rare: a block is first tested as a whole, in a loop the compiler can vectorise.
    constexpr std::size_t kBlock = 64;
    for (std::size_t block = 0; block < positions; block += kBlock) {
        const std::size_t end = std::min(positions, block + kBlock);
        std::uint32_t hits = 0;
        for (std::size_t i = block; i < end; ++i) hits += (words[i] & kMarkerMask) == kMarker;
        if (hits == 0) continue;
        for (std::size_t i = block; i < end; ++i) {
            if ((words[i] & kMarkerMask) != kMarker) continue;
            const std::size_t offset = i * 4;
            const std::uint32_t marker = BigEndianAt(bytes + offset);
            const std::uint32_t data_offset = BigEndianAt(bytes + offset + 4);
            const std::uint32_t data_size = BigEndianAt(bytes + offset + 8);
            if (data_offset % 4 != 0 || data_offset < kContainerDataOffsetMinimum ||
                data_offset > kContainerDataOffsetLimit || data_size == 0 || data_size % 4 != 0 ||
                std::uint64_t{offset} + data_offset + data_size > size) {
                continue;
            }
            containers.push_back({static_cast<std::uint8_t>((marker & 1) ^ 1), words + (offset + data_offset) / 4,
                                  data_size / 4});
        }
    }
}

bool GameShaders::Load(const std::filesystem::path& game_folder, const char* const* names, std::uint32_t name_count) {
    for (std::uint32_t i = 0; i < name_count; ++i) {
        // The names are UTF-8, which is this system's file-name encoding already.
        const std::filesystem::path path = game_folder / names[i];
        std::optional<std::string> read = ReadRecordFile(path, kShaderFileLimit);
        if (!read) {
            REX_LOG_WARN("[devuvo_z_avezirod] pipeline list: the game's shader file {} is missing", path.string());
            continue;
        }
        auto content = std::make_unique<Content>();
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(read->data());
        if (read->size() >= 4 && std::memcmp(bytes, "CHNK", 4) == 0) {
            // Inflated straight into the content's words: no second copy of a large file.
            if (!DecompressChunksInto(bytes, read->size(), content->words, content->size)) {
                REX_LOG_WARN("[devuvo_z_avezirod] pipeline list: {} could not be decompressed", path.string());
                continue;
            }
        } else {
            content->size = read->size();
            content->words.resize((content->size + 3) / 4);
            if (content->size != 0) std::memcpy(content->words.data(), read->data(), content->size);
        }
        const std::size_t before = containers_.size();
        ScanShaderContainers(content->words.data(), content->size, containers_);
        REX_LOG_INFO("[devuvo_z_avezirod] pipeline list: {} shader containers in {}", containers_.size() - before,
                     path.string());
        files_.push_back(std::move(content));
    }
    return !files_.empty();
}

std::vector<const std::uint32_t*> GameShaders::Candidates(std::uint8_t type, std::uint32_t word_count) const {
    std::vector<const std::uint32_t*> candidates;
    for (const Container& container : containers_) {
        if (container.type == type && container.word_count >= word_count) {
            candidates.push_back(container.words + (container.word_count - word_count));
        }
    }
    return candidates;
}

const std::uint32_t* GameShaders::FindByHash(std::uint8_t type, std::uint32_t word_count, std::uint64_t hash) {
    auto [entry, made] = index_.try_emplace({type, word_count});
    if (made) {
        for (const std::uint32_t* candidate : Candidates(type, word_count)) {
            entry->second.try_emplace(MicrocodeHash(candidate, word_count), candidate);
        }
    }
    const auto found = entry->second.find(hash);
    return found == entry->second.end() ? nullptr : found->second;
}

}  // namespace devuvo_z_avezirod
