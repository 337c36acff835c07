#pragma once
// The translation and pipeline records that the pipeline storage and the pipeline list share byte for
// byte: 'T' (type u8, shader hash u64, modification u64) and 'P' (the 128-byte key, shader slots zero).
#include <cstdint>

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

void PutTranslationRecord(RecordWriter& writer, const StoredTranslation& translation);
void PutPipelineRecord(RecordWriter& writer, const PipelineKey& key);

// Read a record whose tag the reader has just passed; false, with nothing read, when it is cut short.
bool GetTranslationRecord(RecordReader& reader, StoredTranslation& translation);
bool GetPipelineRecord(RecordReader& reader, PipelineKey& key);

}  // namespace devuvo_z_avezirod
