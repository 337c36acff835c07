#pragma once
// What the pipeline storage and the pipeline list share: records back to back, each after a one-byte
// tag, and the 'T' (type u8, shader hash u64, modification u64) and 'P' (the 128-byte key, shader slots
// zero) records byte for byte. Only their 'S' records differ.
#include <cstdint>
#include <vector>

#include "record_bytes.h"
#include "storage.h"

namespace devuvo_z_avezirod {

inline constexpr std::uint8_t kShaderTag = 'S';
inline constexpr std::uint8_t kTranslationTag = 'T';
inline constexpr std::uint8_t kPipelineTag = 'P';
inline constexpr std::size_t kTranslationRecordSize = 18;
inline constexpr std::size_t kPipelineRecordSize = 129;
// The storage's format version, which the list's 'T' and 'P' records follow.
inline constexpr std::uint32_t kStoredRecordVersion = 2;
static_assert(kPipelineRecordSize == 1 + sizeof(PipelineKey));

void PutTranslationRecord(RecordWriter& writer, const StoredTranslation& translation);
void PutPipelineRecord(RecordWriter& writer, const PipelineKey& key);

// Read a record whose tag the reader has just passed; false, with nothing read, when it is cut short.
bool GetTranslationRecord(RecordReader& reader, StoredTranslation& translation);
bool GetPipelineRecord(RecordReader& reader, PipelineKey& key);

enum class RecordsEnd { kEnd, kCutShort, kUnknownTag };

// Reads tagged records from the reader's position to the end: 'T' and 'P' into the lists, 'S' through
// `read_shader(reader)`, which answers false for a record cut short. The reader is left after the last
// whole record.
template <typename ReadShader>
RecordsEnd ReadTaggedRecords(RecordReader& reader, std::vector<StoredTranslation>& translations,
                             std::vector<PipelineKey>& pipelines, ReadShader&& read_shader) {
    while (!reader.AtEnd()) {
        RecordReader record = reader;
        std::uint8_t tag = 0;
        record.Get(tag);
        bool whole = false;
        if (tag == kShaderTag) {
            whole = read_shader(record);
        } else if (tag == kTranslationTag) {
            StoredTranslation translation;
            whole = GetTranslationRecord(record, translation);
            if (whole) translations.push_back(translation);
        } else if (tag == kPipelineTag) {
            PipelineKey key;
            whole = GetPipelineRecord(record, key);
            if (whole) pipelines.push_back(key);
        } else {
            return RecordsEnd::kUnknownTag;
        }
        if (!whole) return RecordsEnd::kCutShort;
        reader = record;
    }
    return RecordsEnd::kEnd;
}

}  // namespace devuvo_z_avezirod
