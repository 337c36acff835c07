/*
 * Keeps shaders, translations and pipeline keys in one file: a 16-byte header, then tagged records
 * back to back. Open parses it, notes the keys of what it holds in three sets, and enables storing
 * once the file ends on a whole record. The Add calls drop what the sets already hold and queue
 * the rest in `pending_`, which Flush appends in one go. Rewrite replaces the file and the sets
 * together. While storing is disabled, the Add calls do nothing.
 */
#include "storage.h"

#include <xxhash.h>

#include <system_error>

#include "platform/append_file.h"
#include "platform/replace_file.h"
#include "runtime/logging.h"
#include "shader_key.h"
#include "stored_records.h"

namespace devuvo_z_avezirod {
namespace {

constexpr char kMagic[4] = {'X', 'N', 'P', 'S'};
constexpr std::size_t kHeaderSize = 16;
// One byte of tag, one of type, four of word count and eight of hash; the microcode follows.
constexpr std::size_t kShaderFixedSize = 14;

// The last dword is zero and not checked on reading. The description's size is stored because
// pipeline records are raw struct bytes: with another layout they could not be read back.
std::string Header() {
    std::string bytes;
    RecordWriter writer(bytes);
    writer.PutBytes(kMagic, sizeof(kMagic));
    writer.Put(kStoredRecordVersion);
    writer.Put(std::uint32_t{sizeof(GamePipelineDescription)});
    writer.Put(std::uint32_t{0});
    return bytes;
}

struct ParseResult {
    bool header_valid = false;
    std::size_t end = kHeaderSize;  // the end of the last whole record
};

// Appends the records up to the first damaged one.
ParseResult ParseStorage(std::string_view bytes, std::vector<StoredShader>& shaders,
                         std::vector<StoredTranslation>& translations, std::vector<PipelineKey>& pipelines) {
    ParseResult result;
    RecordReader header(bytes);
    char magic[4];
    std::uint32_t version = 0, description_size = 0;
    if (!header.GetBytes(magic, 4) || !header.Get(version) || !header.Get(description_size) ||
        bytes.size() < kHeaderSize || std::memcmp(magic, kMagic, 4) != 0 || version != kStoredRecordVersion ||
        description_size != sizeof(GamePipelineDescription)) {
        return result;
    }
    result.header_valid = true;

    RecordReader reader(bytes, kHeaderSize);
    ReadTaggedRecords(reader, translations, pipelines, [&](RecordReader& record) {
        StoredShader shader;
        std::uint32_t word_count = 0;
        // The tag is consumed already, so 13 bytes must remain: 1 of type, 4 of count, 8 of hash.
        // With that known, the three reads need no checks of their own.
        if (record.remaining() < kShaderFixedSize - 1) return false;
        record.Get(shader.type);
        record.Get(word_count);
        record.Get(shader.hash);
        // Compared in 64 bits: 4n of a damaged count wraps in 32.
        if (std::uint64_t{word_count} * 4 > record.remaining()) return false;
        // Sized only after the check above, so a damaged count cannot ask for gigabytes. A count
        // of 0x40000001 means 0x100000004 bytes, which 32 bits would have taken for 4.
        shader.microcode.resize(word_count);
        record.GetBytes(shader.microcode.data(), std::size_t{word_count} * 4);
        shaders.push_back(std::move(shader));
        return true;
    });
    result.end = reader.position();
    return result;
}

// The field order is the one ParseStorage reads, with the count before the hash; a change here
// needs the same change there.
void PutShaderRecord(RecordWriter& writer, std::uint8_t type, std::uint64_t hash, const std::uint32_t* microcode,
                     std::uint32_t word_count) {
    writer.Put(kShaderTag);
    writer.Put(type);
    writer.Put(word_count);
    writer.Put(hash);
    writer.PutBytes(microcode, std::size_t{word_count} * 4);
}

}  // namespace

void PutTranslationRecord(RecordWriter& writer, const StoredTranslation& translation) {
    writer.Put(kTranslationTag);
    writer.Put(translation.type);
    writer.Put(translation.shader_hash);
    writer.Put(translation.modification);
}

// Written as the struct's raw bytes, with the shader pointers cleared, since an address means
// nothing to a later run.
void PutPipelineRecord(RecordWriter& writer, const PipelineKey& key) {
    const PipelineKey stored = StoredPipelineKey(key);
    writer.Put(kPipelineTag);
    writer.PutBytes(&stored, sizeof(stored));
}

bool GetTranslationRecord(RecordReader& reader, StoredTranslation& translation) {
    if (reader.remaining() < kTranslationRecordSize - 1) return false;
    reader.Get(translation.type);
    reader.Get(translation.shader_hash);
    reader.Get(translation.modification);
    return true;
}

// Clears the pointers once more after reading, so that an address held in the file's bytes cannot
// reach a caller.
bool GetPipelineRecord(RecordReader& reader, PipelineKey& key) {
    if (!reader.GetBytes(&key, sizeof(key))) return false;
    key = StoredPipelineKey(key);
    return true;
}

PipelineKey StoredPipelineKey(const PipelineKey& key) {
    PipelineKey stored = key;
    stored.description.vertex_shader = nullptr;
    stored.description.pixel_shader = nullptr;
    return stored;
}

// Widened to three 64-bit values first: the hash then covers exactly 24 bytes, with no padding
// between the fields.
std::uint64_t TranslationRecordKey(const StoredTranslation& translation) {
    const std::uint64_t block[3] = {translation.type, translation.shader_hash, translation.modification};
    return XXH3_64bits(block, sizeof(block));
}

std::uint64_t PipelineRecordKey(const PipelineKey& key) {
    const PipelineKey stored = StoredPipelineKey(key);
    return XXH3_64bits(&stored, sizeof(stored));
}

// Returns true once records can be added. A missing file is no error: it parses as empty and gets
// a bare header. The lists may have grown even when the result is false, if the repair could not
// be written.
bool PipelineStorage::Open(const std::filesystem::path& path, std::vector<StoredShader>& shaders,
                           std::vector<StoredTranslation>& translations, std::vector<PipelineKey>& pipelines) {
    path_ = path;
    std::error_code ignored;  // a folder that cannot be made shows as a failed write below
    std::filesystem::create_directories(path.parent_path(), ignored);

    RecordFileError error;
    const std::optional<std::string> read = ReadRecordFile(path, size_limit_, &error);
    if (!read && !error.missing) {
        // Taking it as empty would write a bare header over every stored record: the file stays as it
        // is and this run stores nothing.
        REX_LOG_WARN("[devuvo_z_avezirod] pipeline storage {}: cannot be read ({}); left as it is, nothing stored "
                     "this run",
                     path.string(), error.text);
        read_failed_ = true;
        return false;
    }
    // The bytes read, not a copy of them: the file may be hundreds of megabytes.
    const std::string_view bytes = read ? std::string_view(*read) : std::string_view();
    // The lists may come in with entries already; only those past these indices are in the file
    // and may be marked as stored.
    const std::size_t first_shader = shaders.size();
    const std::size_t first_translation = translations.size();
    const std::size_t first_pipeline = pipelines.size();
    const ParseResult parsed = ParseStorage(bytes, shaders, translations, pipelines);
    for (std::size_t i = first_shader; i < shaders.size(); ++i) {
        stored_shaders_.insert(ShaderHashKey(shaders[i].type, shaders[i].hash));
    }
    for (std::size_t i = first_translation; i < translations.size(); ++i) {
        stored_translations_.insert(TranslationRecordKey(translations[i]));
    }
    for (std::size_t i = first_pipeline; i < pipelines.size(); ++i) {
        stored_pipelines_.insert(PipelineRecordKey(pipelines[i]));
    }

    // Only a file that ends on a whole record can be appended to: after a cut one, new records
    // would be read as its missing bytes.
    if (parsed.header_valid && parsed.end == bytes.size()) {
        enabled_ = true;
        file_size_ = bytes.size();
        return true;
    }
    if (!bytes.empty()) {
        if (parsed.header_valid) {
            REX_LOG_INFO("[devuvo_z_avezirod] pipeline storage {}: a record cut short at the end, dropped ({} bytes "
                         "after the {} bytes of whole records)",
                         path.string(), bytes.size() - parsed.end, parsed.end);
        } else {
            REX_LOG_INFO("[devuvo_z_avezirod] pipeline storage {}: another version, started again", path.string());
        }
    }
    // Written aside and renamed over the old file, so that a crash or a full disk part way through
    // loses nothing that was stored before.
    std::string repaired = Header();
    // In a file of 121 bytes whose whole records end at 116, the 100 bytes from offset 16 are kept
    // and the last 5 go.
    if (parsed.header_valid) repaired.append(bytes, kHeaderSize, parsed.end - kHeaderSize);
    std::string why;
    if (!platform::ReplaceFile(path, repaired, &why)) {
        REX_LOG_WARN("[devuvo_z_avezirod] pipeline storage: cannot write {} ({})", path.string(), why);
        return false;
    }
    enabled_ = true;
    file_size_ = repaired.size();
    return true;
}

// Replaces the whole file with the given lists. On failure the sets and the size stay as they
// were. Queued records are not touched and wait for the next Flush.
bool PipelineStorage::Rewrite(const std::vector<StoredShader>& shaders,
                              const std::vector<StoredTranslation>& translations,
                              const std::vector<PipelineKey>& pipelines, std::string* reason) {
    std::string bytes = Header();
    RecordWriter writer(bytes);
    for (const StoredShader& shader : shaders) {
        PutShaderRecord(writer, shader.type, shader.hash, shader.microcode.data(),
                        static_cast<std::uint32_t>(shader.microcode.size()));
    }
    for (const StoredTranslation& translation : translations) PutTranslationRecord(writer, translation);
    for (const PipelineKey& key : pipelines) PutPipelineRecord(writer, key);
    if (!platform::ReplaceFile(path_, bytes, reason)) return false;
    // What was dropped may be met again whole: it is stored anew then.
    stored_shaders_.clear();
    stored_translations_.clear();
    stored_pipelines_.clear();
    for (const StoredShader& shader : shaders) stored_shaders_.insert(ShaderHashKey(shader.type, shader.hash));
    for (const StoredTranslation& translation : translations) {
        stored_translations_.insert(TranslationRecordKey(translation));
    }
    for (const PipelineKey& key : pipelines) stored_pipelines_.insert(PipelineRecordKey(key));
    file_size_ = bytes.size();
    return true;
}

// The key is marked as stored when queued, not when written, so a second call before Flush adds
// nothing. `enabled_` is tested first, so a disabled storage leaves the set alone.
void PipelineStorage::AddShader(std::uint8_t type, std::uint64_t hash, const std::uint32_t* microcode,
                                std::uint32_t word_count) {
    if (!enabled_ || !stored_shaders_.insert(ShaderHashKey(type, hash)).second) return;
    RecordWriter writer(pending_);
    PutShaderRecord(writer, type, hash, microcode, word_count);
    ++pending_counts_.shaders;
}

void PipelineStorage::AddTranslation(std::uint8_t type, std::uint64_t shader_hash, std::uint64_t modification) {
    const StoredTranslation translation{type, shader_hash, modification};
    if (!enabled_ || !stored_translations_.insert(TranslationRecordKey(translation)).second) return;
    RecordWriter writer(pending_);
    PutTranslationRecord(writer, translation);
    ++pending_counts_.translations;
}

void PipelineStorage::AddPipeline(const PipelineKey& key) {
    if (!enabled_ || !stored_pipelines_.insert(PipelineRecordKey(key)).second) return;
    RecordWriter writer(pending_);
    PutPipelineRecord(writer, key);
    ++pending_counts_.pipelines;
}

// Empties the queue whatever the outcome. After a failure storing ends instead of trying again:
// the sets already name the dropped records as stored.
void PipelineStorage::Flush() {
    if (pending_.empty()) return;
    // The file as it is now, should another run have appended to it too.
    std::error_code error;
    const std::uintmax_t size = std::filesystem::file_size(path_, error);
    const std::uint64_t current = error ? file_size_ : static_cast<std::uint64_t>(size);
    // The first test keeps the subtraction from wrapping. With a limit of 100 and 90 in use, 10
    // more bytes fit and 11 do not.
    if (current > size_limit_ || pending_.size() > size_limit_ - current) {
        // Past its limit the reader would refuse the file at every later start, and everything in it
        // with it: what it holds stays readable.
        REX_LOG_WARN("[devuvo_z_avezirod] pipeline storage {}: full ({} bytes, and {} more would pass the {} MiB it "
                     "may hold); not stored any more",
                     path_.string(), current, pending_.size(), size_limit_ >> 20);
        enabled_ = false;
    } else if (std::string why; !platform::AppendToFile(path_, pending_, &why)) {
        REX_LOG_WARN("[devuvo_z_avezirod] pipeline storage: cannot append to {} ({}); not stored any more",
                     path_.string(), why);
        enabled_ = false;
    } else {
        file_size_ = current + pending_.size();
        // Added only after the append succeeded, so these totals leave out dropped records.
        appended_.shaders += pending_counts_.shaders;
        appended_.translations += pending_counts_.translations;
        appended_.pipelines += pending_counts_.pipelines;
    }
    pending_.clear();
    pending_counts_ = StorageRecordCounts();
}

// Reads without repairing the file. A damaged tail still gives true, with the records before it;
// false means the file could not be read or its header did not match, and `damage` is left
// untouched then.
bool ReadPipelineStorage(const std::filesystem::path& path, std::vector<StoredShader>& shaders,
                         std::vector<StoredTranslation>& translations, std::vector<PipelineKey>& pipelines,
                         RecordDamage* damage) {
    const std::optional<std::string> bytes = ReadRecordFile(path, kStorageFileLimit);
    if (!bytes) return false;
    const ParseResult parsed = ParseStorage(*bytes, shaders, translations, pipelines);
    if (damage && parsed.header_valid) *damage = {parsed.end, bytes->size() - parsed.end};
    return parsed.header_valid;
}

}  // namespace devuvo_z_avezirod
