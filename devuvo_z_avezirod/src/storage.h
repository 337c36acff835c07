#pragma once
// The per-machine pipeline storage "<TITLEID>.pipelines": every guest shader, shader translation and
// game pipeline the renderer met, so that a later run can create them before the game draws with
// them. Append-only: new records are queued once each and written in one append per flush. Not
// thread-safe; the renderer's thread (or the tool's) is its only user.
#include <cstdint>
#include <filesystem>
#include <string>
#include <unordered_set>
#include <vector>

#include "pipeline_key.h"
#include "record_bytes.h"

namespace devuvo_z_avezirod {

struct StoredShader {
    std::uint8_t type = 0;  // 0 vertex, 1 pixel
    std::uint64_t hash = 0;
    std::vector<std::uint32_t> microcode;  // guest byte order
};

struct StoredTranslation {
    std::uint8_t type = 0;
    std::uint64_t shader_hash = 0;
    std::uint64_t modification = 0;
};

// The storage's identity of a translation: the hash of {type as u64, shader hash, modification}.
std::uint64_t TranslationRecordKey(const StoredTranslation& translation);
// The storage's identity of a pipeline: the hash of its 128 bytes with the shader slots zeroed.
std::uint64_t PipelineRecordKey(const PipelineKey& key);
// The key with its host shader slots (bytes 32 to 47) zeroed, as every stored key is.
PipelineKey StoredPipelineKey(const PipelineKey& key);

// Records of each kind.
struct StorageRecordCounts {
    std::uint64_t shaders = 0;
    std::uint64_t translations = 0;
    std::uint64_t pipelines = 0;
};

class PipelineStorage {
public:
    // `size_limit` is the most the file may hold: the reader refuses a larger one, so the storage stops
    // appending before it would pass it.
    explicit PipelineStorage(std::uint64_t size_limit = kStorageFileLimit) : size_limit_(size_limit) {}
    PipelineStorage(const PipelineStorage&) = delete;
    PipelineStorage& operator=(const PipelineStorage&) = delete;

    // Reads the file at `path` (creating it, or cutting a damaged tail off it) and appends its records
    // to the three lists. True when the storage is ready for appending; false when the file could not
    // be written, or exists but could not be read (read_failed), in which case the old file is left as
    // it was.
    bool Open(const std::filesystem::path& path, std::vector<StoredShader>& shaders,
              std::vector<StoredTranslation>& translations, std::vector<PipelineKey>& pipelines);

    // Writes the file anew (through "<name>.tmp") with only these records, which the storage then
    // counts as stored: what is dropped may be queued again. False, with `reason` set, when it cannot be
    // written; the file and the storage then stay as they were.
    bool Rewrite(const std::vector<StoredShader>& shaders, const std::vector<StoredTranslation>& translations,
                 const std::vector<PipelineKey>& pipelines, std::string* reason);
    // Each queues its record unless the same one is in the file or queued; nothing while disabled.
    void AddShader(std::uint8_t type, std::uint64_t hash, const std::uint32_t* microcode, std::uint32_t word_count);
    void AddTranslation(std::uint8_t type, std::uint64_t shader_hash, std::uint64_t modification);
    void AddPipeline(const PipelineKey& key);

    // Appends the queued records in one write. A failed append, or one that would make the file larger
    // than its limit, disables the storage for good.
    void Flush();

    bool enabled() const { return enabled_; }
    bool read_failed() const { return read_failed_; }
    const std::filesystem::path& path() const { return path_; }
    // The records this storage has appended to its file since Open.
    const StorageRecordCounts& appended() const { return appended_; }

private:
    std::uint64_t size_limit_;
    std::filesystem::path path_;
    bool enabled_ = false;
    bool read_failed_ = false;
    std::uint64_t file_size_ = 0;  // as Open left it and the appends since made it
    std::string pending_;
    StorageRecordCounts pending_counts_;
    StorageRecordCounts appended_;
    std::unordered_set<std::uint64_t> stored_shaders_;  // ShaderHashKey
    std::unordered_set<std::uint64_t> stored_translations_;
    std::unordered_set<std::uint64_t> stored_pipelines_;
};

// Appends the records of a storage file to the lists without changing the file. True when its header
// is valid (records are returned up to the first damaged one); false when the file is missing, shorter
// than its header or of another version, or cannot be read as a regular file. With a valid header,
// `damage` tells how many bytes after the last whole record were not read.
bool ReadPipelineStorage(const std::filesystem::path& path, std::vector<StoredShader>& shaders,
                         std::vector<StoredTranslation>& translations, std::vector<PipelineKey>& pipelines,
                         RecordDamage* damage = nullptr);

}  // namespace devuvo_z_avezirod
