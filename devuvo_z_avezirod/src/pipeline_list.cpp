/*
 * Reads and writes the pipeline list, a fixed header followed by tagged records, and applies a
 * listed shader's patches to a copy of its words. The header carries two versions and the
 * description's size, so a file of another layout is refused before any record is read.
 * PutShaderRecord and GetShaderRecord must agree field for field. The order of ShaderPatchFields
 * ties mask bits to values and bit positions, so changing that table changes what existing files
 * mean.
 */
#include "pipeline_list.h"

#include <bit>
#include <cstring>

#include "platform/replace_file.h"
#include "record_bytes.h"
#include "stored_records.h"

namespace devuvo_z_avezirod {
namespace {

constexpr char kMagic[4] = {'X', 'N', 'P', 'L'};
constexpr std::uint32_t kListVersion = 1;
// Magic, list version, record version, description size and title id take 4 bytes each, and 12
// reserved bytes make 32.
constexpr std::size_t kHeaderSize = 32;
// Tag 1, type 1, word count 4, two hashes of 8 and patch count 2.
constexpr std::size_t kShaderFixedSize = 24;
constexpr std::uint16_t kFieldBits = (1u << ShaderPatchFields.size()) - 1;

constexpr std::uint32_t FieldMask(const ShaderPatchField& field) {
    // The 64-bit shift would keep even a width of 32 defined. Field 12, with shift 8 and width 23,
    // gives 0x7FFFFF00.
    return static_cast<std::uint32_t>(((std::uint64_t{1} << field.width) - 1) << field.shift);
}

void PutShaderRecord(RecordWriter& writer, const ListShader& shader) {
    writer.Put(kShaderTag);
    writer.Put(shader.type);
    writer.Put(shader.word_count);
    writer.Put(shader.hash);
    writer.Put(shader.game_copy_hash);
    // Stored in 16 bits, so a shader can carry at most 65535 patches and still read back
    // correctly.
    writer.Put(static_cast<std::uint16_t>(shader.patches.size()));
    for (const ShaderPatch& patch : shader.patches) {
        writer.Put(patch.instruction);
        writer.Put(patch.mask);
        // No value count is written, as the reader derives it from the mask. A patch with more or
        // fewer values than set bits 0-13 would shift everything after it.
        for (std::uint32_t value : patch.values) writer.Put(value);
    }
}

// False when the record or one of its patches is cut short.
bool GetShaderRecord(RecordReader& reader, ListShader& shader) {
    // The tag is already consumed, so 23 bytes must remain. This one test covers the five
    // unchecked reads below; patches vary in size and are checked one by one.
    if (reader.remaining() < kShaderFixedSize - 1) return false;
    std::uint16_t patch_count = 0;
    reader.Get(shader.type);
    reader.Get(shader.word_count);
    reader.Get(shader.hash);
    reader.Get(shader.game_copy_hash);
    reader.Get(patch_count);
    shader.patches.resize(patch_count);
    for (ShaderPatch& patch : shader.patches) {
        if (!reader.Get(patch.instruction) || !reader.Get(patch.mask)) return false;
        // Mask bits 14 and 15 name no field and carry no value.
        patch.values.resize(std::popcount(static_cast<std::uint16_t>(patch.mask & kFieldBits)));
        // Mask 0x0801 has two field bits set, so two values, 8 bytes, are read.
        if (!reader.GetBytes(patch.values.data(), patch.values.size() * 4)) return false;
    }
    return true;
}

}  // namespace

std::array<std::uint32_t, 3> UnpatchedFetchBits() {
    // Starts with all bits set and clears those of each field; in word 2, Stride and Offset cover
    // bits 0 to 30, leaving 0x80000000.
    std::array<std::uint32_t, 3> bits = {~0u, ~0u, ~0u};
    for (const ShaderPatchField& field : ShaderPatchFields) bits[field.word] &= ~FieldMask(field);
    return bits;
}

bool WritePipelineList(const PipelineList& list, const std::filesystem::path& path, std::string* reason) {
    std::string bytes;
    RecordWriter writer(bytes);
    writer.PutBytes(kMagic, sizeof(kMagic));
    writer.Put(kListVersion);
    writer.Put(kStoredRecordVersion);
    writer.Put(std::uint32_t{sizeof(GamePipelineDescription)});
    writer.Put(list.title_id);
    const std::uint8_t reserved[12] = {};
    writer.PutBytes(reserved, sizeof(reserved));
    for (const ListShader& shader : list.shaders) PutShaderRecord(writer, shader);
    for (const StoredTranslation& translation : list.translations) PutTranslationRecord(writer, translation);
    for (const PipelineKey& key : list.pipelines) PutPipelineRecord(writer, key);
    return platform::ReplaceFile(path, bytes, reason);
}

bool ReadPipelineList(PipelineList& list, const std::filesystem::path& path, std::string& error,
                      RecordDamage* damage) {
    const std::optional<std::string> bytes = ReadRecordFile(path, kListFileLimit);
    if (!bytes) {
        error = "missing";
        return false;
    }
    if (bytes->size() < kHeaderSize || std::memcmp(bytes->data(), kMagic, 4) != 0) {
        error = "not a pipeline list";
        return false;
    }
    // Starts just past the magic. The size test above guarantees the whole header, so these reads
    // go unchecked.
    RecordReader header(*bytes, 4);
    std::uint32_t list_version = 0, record_version = 0, description_size = 0;
    header.Get(list_version);
    header.Get(record_version);
    header.Get(description_size);
    if (list_version != kListVersion || record_version != kStoredRecordVersion ||
        description_size != sizeof(GamePipelineDescription)) {
        error = "made for another DevuvoZAvezirod version";
        return false;
    }
    header.Get(list.title_id);

    // Skips the reserved bytes without looking at them.
    RecordReader reader(*bytes, kHeaderSize);
    const RecordsEnd end = ReadTaggedRecords(reader, list.translations, list.pipelines, [&](RecordReader& record) {
        // Parsed into a local first, so a record that is cut short never enters the list.
        ListShader shader;
        if (!GetShaderRecord(record, shader)) return false;
        list.shaders.push_back(std::move(shader));
        return true;
    });
    // Filled in for either outcome: a 1000-byte file whose last whole record ends at 960 gives 960
    // and 40.
    if (damage) *damage = {reader.position(), bytes->size() - reader.position()};
    if (end == RecordsEnd::kUnknownTag) {
        error = "damaged";
        return false;
    }
    return true;
}

void ApplyShaderPatches(std::uint32_t* words, std::uint32_t word_count, const std::vector<ShaderPatch>& patches) {
    for (const ShaderPatch& patch : patches) {
        std::size_t next_value = 0;
        for (std::size_t k = 0; k < ShaderPatchFields.size(); ++k) {
            if ((patch.mask >> k & 1) == 0) continue;
            if (next_value >= patch.values.size()) break;
            // The value is taken before the bounds test, so a field past the words still uses up
            // its own and later fields keep theirs.
            const std::uint32_t value = patch.values[next_value++];
            const ShaderPatchField& field = ShaderPatchFields[k];
            // Instruction 5 with a field in word 2 gives index 17.
            const std::uint64_t index = std::uint64_t{patch.instruction} * 3 + field.word;
            if (index >= word_count) continue;
            const std::uint32_t mask = FieldMask(field);
            // Guest words are big-endian, while the table's shifts count in the word's value, so
            // the word is swapped for the edit and swapped back.
            const std::uint32_t current = __builtin_bswap32(words[index]);
            // Masking the shifted value keeps excess bits out of neighbouring fields: an Offset of
            // 4 becomes 0x400, and Stride in the low 8 bits is untouched.
            words[index] = __builtin_bswap32((current & ~mask) | ((value << field.shift) & mask));
        }
    }
}

}  // namespace devuvo_z_avezirod
