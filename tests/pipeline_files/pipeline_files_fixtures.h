#pragma once
// What the pipeline file tests share: a fresh folder per case, whole-file reads and writes, a
// little-endian byte builder for hand-assembled records, the captured "core" log and guest-order
// microcode from the test assembler.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pipeline_key.h"
#include "storage.h"
#include "support/raw_deflate.h"
#include "support/temp_folder.h"
#include "tests/xenos/support/log_capture.h"
#include "tests/xenos/support/ucode_assembler.h"

namespace pipeline_files_test {

namespace fs = std::filesystem;

// A new empty folder for each call, inside this process's own scratch folder.
inline fs::path FreshFolder() {
    static int next = 0;
    const fs::path folder = stagefire::test::ProcessTempFolder() / ("case-" + std::to_string(++next));
    fs::create_directories(folder);
    return folder;
}

inline std::string ReadBytes(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), {});
}

inline void WriteBytes(const fs::path& path, std::string_view bytes) {
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Records laid out by hand, field by field, as a reader of the format would see them.
class Bytes {
public:
    Bytes& U8(std::uint8_t v) { return Raw(&v, 1); }
    Bytes& U16(std::uint16_t v) { return Raw(&v, 2); }
    Bytes& U32(std::uint32_t v) { return Raw(&v, 4); }
    Bytes& U64(std::uint64_t v) { return Raw(&v, 8); }
    Bytes& BigU32(std::uint32_t v) { return U32(__builtin_bswap32(v)); }
    Bytes& Text(std::string_view text) { return Raw(text.data(), text.size()); }
    Bytes& Zeros(std::size_t count) { text_.append(count, '\0'); return *this; }
    Bytes& Raw(const void* data, std::size_t size) {
        text_.append(static_cast<const char*>(data), size);
        return *this;
    }
    Bytes& Append(std::string_view more) { text_.append(more); return *this; }
    const std::string& str() const { return text_; }
    std::size_t size() const { return text_.size(); }

private:
    std::string text_;
};

// The storage header "XNPS", version, description size, reserved.
inline Bytes StorageHeader(std::uint32_t version = 2, std::uint32_t reserved = 0) {
    return std::move(Bytes().Text("XNPS").U32(version).U32(96).U32(reserved));
}

// A pipeline key with every byte of its description filled from `seed`, shader slots included.
inline devuvo_z_avezirod::PipelineKey MakeKey(std::uint64_t vertex_hash, std::uint64_t pixel_hash, std::uint8_t seed,
                                              std::uint64_t vertex_modification = 0,
                                              std::uint64_t pixel_modification = 0) {
    devuvo_z_avezirod::PipelineKey key;
    auto* bytes = reinterpret_cast<std::uint8_t*>(&key);
    for (std::size_t i = 0; i < sizeof(key); ++i) bytes[i] = static_cast<std::uint8_t>(seed + i * 7 + 1);
    key.vertex_shader_hash = vertex_hash;
    key.vertex_shader_modification = vertex_modification;
    key.pixel_shader_hash = pixel_hash;
    key.pixel_shader_modification = pixel_modification;
    return key;
}

inline std::string KeyBytes(const devuvo_z_avezirod::PipelineKey& key) {
    return std::string(reinterpret_cast<const char*>(&key), sizeof(key));
}

// The key as every file holds it: bytes 32 to 47 zero.
inline std::string StoredKeyBytes(const devuvo_z_avezirod::PipelineKey& key) {
    std::string bytes = KeyBytes(key);
    std::fill(bytes.begin() + 32, bytes.begin() + 48, '\0');
    return bytes;
}

inline bool SameKeys(const devuvo_z_avezirod::PipelineKey& a, const devuvo_z_avezirod::PipelineKey& b) {
    return std::memcmp(&a, &b, sizeof(a)) == 0;
}

// The words as the game holds them: the assembler's host-order words byte-swapped.
inline std::vector<std::uint32_t> GuestWords(const std::vector<std::uint32_t>& host_words) {
    std::vector<std::uint32_t> words(host_words);
    for (std::uint32_t& word : words) word = __builtin_bswap32(word);
    return words;
}
inline std::vector<std::uint32_t> GuestWords(const xenos_test::UcodeAssembler& assembler) {
    return GuestWords(assembler.Words());
}

// The lines logged on "core" since the capture began.
class CoreLog {
public:
    bool Has(std::string_view text) const {
        const std::vector<std::string> lines = capture_.Lines("core");
        return std::any_of(lines.begin(), lines.end(), [&](const std::string& line) { return line == text; });
    }
    std::size_t Count() const { return capture_.Lines("core").size(); }
    std::vector<std::string> Lines() const { return capture_.Lines("core"); }

private:
    xenos_test::LogCapture capture_;
};

// A container header (marker, data offset 12, data size) and its words, laid out as the game does.
inline std::string ContainerBytes(std::uint32_t marker, const std::vector<std::uint32_t>& guest_words,
                                  std::uint32_t data_offset = 12) {
    Bytes bytes;
    bytes.BigU32(marker).BigU32(data_offset).BigU32(static_cast<std::uint32_t>(guest_words.size() * 4));
    bytes.Zeros(data_offset - 12);
    bytes.Raw(guest_words.data(), guest_words.size() * 4);
    return bytes.str();
}
inline constexpr std::uint32_t kVertexMarker = 0x102A1101;
inline constexpr std::uint32_t kPixelMarker = 0x102A1100;

// A vertex fetch of `constant` into r1, given its stride and offset.
inline xenos_test::VertexFetch Fetch(std::uint32_t constant, std::uint32_t stride, std::int32_t offset) {
    xenos_test::VertexFetch fetch;
    fetch.Constant(constant);
    fetch.dest = 1;
    fetch.data_format = 6;
    fetch.stride = stride;
    fetch.offset = offset;
    return fetch;
}

// A vertex shader: two vertex fetches and an ALU instruction, then the position export.
inline std::vector<std::uint32_t> VertexShader(const xenos_test::VertexFetch& first, const xenos_test::VertexFetch& second,
                                               std::uint32_t alu_dest = 2) {
    using namespace xenos_test;
    UcodeAssembler a;
    a.Exec({InClause(first), InClause(second), InClause(Alu().Vector("add").VectorDest(alu_dest).VectorMask(0xF)
                                                             .Source(1, Reg(1)).Source(2, Reg(2)))});
    a.ExecEnd({InClause(Alu().Vector("mul").Export(62).VectorMask(0xF).Source(1, Reg(1)).Source(2, Reg(2)))});
    return GuestWords(a);
}

// A compressed chunk of a game file: its header fields and its deflated data.
struct Chunk {
    Chunk(std::string compressed, std::uint32_t raw, std::uint32_t offset, std::uint32_t next_chunk = 0,
          std::uint32_t header = 128, std::optional<std::uint32_t> compressed_field = std::nullopt)
        : data(std::move(compressed)), raw_size(raw), output_offset(offset), next(next_chunk), header_size(header),
          compressed_size(compressed_field) {}
    std::string data;  // compressed
    std::uint32_t raw_size;
    std::uint32_t output_offset;
    std::uint32_t next;  // relative to this chunk; 0 for the last
    std::uint32_t header_size;
    std::optional<std::uint32_t> compressed_size;  // the data's size unless given
};

inline std::string ChunkBytes(const Chunk& chunk) {
    Bytes bytes;
    bytes.Text("CHNK").BigU32(chunk.header_size)
        .BigU32(chunk.compressed_size.value_or(static_cast<std::uint32_t>(chunk.data.size())))
        .BigU32(chunk.next).BigU32(0).BigU32(chunk.raw_size).BigU32(chunk.output_offset);
    bytes.Zeros(chunk.header_size - 28).Append(chunk.data);
    return bytes.str();
}

inline std::string Deflated(std::string_view raw) {
    const std::vector<std::uint8_t> compressed =
        stagefire::test::RawDeflate(std::vector<std::uint8_t>(raw.begin(), raw.end()));
    return std::string(compressed.begin(), compressed.end());
}

// Chunks laid out back to back, each one's next offset pointing at the following one.
inline std::string ChunkChain(std::vector<Chunk> chunks) {
    std::string file;
    for (std::size_t i = 0; i < chunks.size(); ++i) {
        if (i + 1 < chunks.size()) chunks[i].next = static_cast<std::uint32_t>(ChunkBytes(chunks[i]).size());
        file += ChunkBytes(chunks[i]);
    }
    return file;
}

struct Records {
    std::vector<devuvo_z_avezirod::StoredShader> shaders;
    std::vector<devuvo_z_avezirod::StoredTranslation> translations;
    std::vector<devuvo_z_avezirod::PipelineKey> pipelines;
};

}  // namespace pipeline_files_test
