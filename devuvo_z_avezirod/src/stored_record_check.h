#pragma once
// The check every record read from the pipeline storage or the pipeline list passes before it is used.
// A record whose bytes are whole can still be damaged: a flipped byte in a key must not reach the
// graphics layer as a sample count of 0, a topology it does not know or a format no target has. Only
// the fields the graphics layer or the translator read are checked, against the values the draw path
// writes; the reserved bytes, which reach neither, are not.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

#include "pipeline_key.h"
#include "storage.h"

namespace devuvo_z_avezirod {

// A shader's words hash to its hash, and its type is vertex or pixel.
bool StoredShaderIntact(const StoredShader& shader);
// A modification holds only fields the draw path sets, each within the values it writes.
bool StoredModificationIntact(std::uint8_t type, std::uint64_t modification);
// The key's description can be created as a pipeline, and its two modifications fit its shaders and
// each other (the pixel shader reads the interpolators the vertex shader writes).
bool StoredPipelineIntact(const PipelineKey& key);

// Removes, keeping the order of the rest, every record that fails its check and every translation and
// pipeline whose shaders are not among the shaders kept. The number removed.
std::uint32_t DropDamagedRecords(std::vector<StoredShader>& shaders, std::vector<StoredTranslation>& translations,
                                 std::vector<PipelineKey>& pipelines);

// What a checked open read: the records of each kind in the file, and how many of them were dropped.
struct CheckedOpen {
    StorageRecordCounts read;
    std::uint32_t dropped = 0;
};

// Opens the storage at `path` (PipelineStorage::Open) into the three lists, which start empty, and
// drops from them what DropDamagedRecords drops. When it drops any, the file is written anew with the
// records kept, so that the next run reads it clean; when that fails the log says why and the file
// stays as it was, still appended to. Nothing when Open failed.
std::optional<CheckedOpen> OpenCheckedStorage(PipelineStorage& storage, const std::filesystem::path& path,
                                              std::vector<StoredShader>& shaders,
                                              std::vector<StoredTranslation>& translations,
                                              std::vector<PipelineKey>& pipelines);

}  // namespace devuvo_z_avezirod
