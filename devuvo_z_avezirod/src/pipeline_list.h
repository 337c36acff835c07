#pragma once
// The shipped pipeline list "{TITLEID}.pipelines.list": the shaders, translations and pipelines to
// prepare on a player's machine. A listed shader holds no microcode, only the hashes that find the
// game's copy of it and the patches that turn that copy into the variant the renderer met; the words
// always come from the game's own files. Also the two operations between storages and lists.
#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "pipeline_key.h"
#include "record_bytes.h"
#include "storage.h"

namespace devuvo_z_avezirod {

class GameShaders;

// One patched vertex fetch instruction: words 3 × index to 3 × index + 2 of the microcode.
struct ShaderPatch {
    std::uint16_t instruction = 0;
    std::uint16_t mask = 0;               // bit k: field k of ShaderPatchFields takes a new value
    std::vector<std::uint32_t> values;    // one per set bit 0-13, ascending, right-aligned
    friend bool operator==(const ShaderPatch&, const ShaderPatch&) = default;
};

// A field of a vertex fetch instruction: its word, lowest bit and width, in the word's big-endian value.
struct ShaderPatchField {
    std::uint8_t word;
    std::uint8_t shift;
    std::uint8_t width;
};

// The 14 fields a patch may change. Matching, building and applying patches all read this one table.
inline constexpr std::array<ShaderPatchField, 14> ShaderPatchFields = {{
    {0, 20, 5},   // 0 fetch constant index
    {0, 25, 2},   // 1 fetch constant select
    {0, 27, 3},   // 2 PrefetchCount minus 1
    {1, 0, 12},   // 3 destination swizzle
    {1, 12, 1},   // 4 Signed
    {1, 13, 1},   // 5 NumFormat integer
    {1, 14, 1},   // 6 signed range mode
    {1, 15, 1},   // 7 RoundIndex
    {1, 16, 6},   // 8 DataFormat
    {1, 24, 6},   // 9 ExpAdjust
    {1, 30, 1},   // 10 mini fetch
    {2, 0, 8},    // 11 Stride
    {2, 8, 23},   // 12 Offset
    {0, 12, 6},   // 13 destination register
}};

// Per word of the instruction, the bits no field covers: opcode, source register and swizzle, the
// predicate bits. A difference there cannot be patched.
std::array<std::uint32_t, 3> UnpatchedFetchBits();

struct ListShader {
    std::uint8_t type = 0;
    std::uint32_t word_count = 0;
    std::uint64_t hash = 0;            // of the words as the renderer met them
    std::uint64_t game_copy_hash = 0;  // of the words in the game's files, before any patch
    std::vector<ShaderPatch> patches;
};

struct PipelineList {
    std::uint32_t title_id = 0;
    std::vector<ListShader> shaders;
    std::vector<StoredTranslation> translations;
    std::vector<PipelineKey> pipelines;
};

// Writes the whole list to "<path>.tmp" and renames it over `path` (a symlink there is written
// through); false when either step fails or `path` is a link that cannot be, with `reason` (when
// given) saying why.
bool WritePipelineList(const PipelineList& list, const std::filesystem::path& path, std::string* reason = nullptr);

// Appends the file's records to `list` and sets its title id. False with `error` one of "missing",
// "not a pipeline list", "made for another DevuvoZAvezirod version" or "damaged"; the list may then
// hold the records read before the damage. A record cut short at the end only ends the reading. A
// path that is not a regular file, or a file above the list's size limit, reads as "missing". Past
// the header, `damage` tells where the whole records ended and how many bytes after them were not read.
bool ReadPipelineList(PipelineList& list, const std::filesystem::path& path, std::string& error,
                      RecordDamage* damage = nullptr);

// Changes a private copy of `word_count` guest-order words in place. Fields past the words, or without
// a value left in their patch, are skipped.
void ApplyShaderPatches(std::uint32_t* words, std::uint32_t word_count, const std::vector<ShaderPatch>& patches);

// The vertex fetch instructions the shader's control flow executes whose three words lie inside its
// `word_count` guest-order words, ascending and distinct.
std::vector<std::uint32_t> VertexFetchInstructions(const std::uint32_t* words, std::uint32_t word_count);

struct PipelineListStats {
    std::uint32_t storages_read = 0;               // 0
    std::uint32_t shaders = 0;                     // 1 distinct stored shaders
    std::uint32_t pixel_shaders_found = 0;         // 2
    std::uint32_t vertex_shaders_found = 0;        // 3
    std::uint32_t shaders_left_out = 0;            // 4 not in the game's files
    std::uint32_t patched_beyond_layout = 0;       // 5 of those, vertex shaders differing in unpatchable fetch bits
    std::uint32_t translations = 0;                // 6 in the list
    std::uint32_t pipelines = 0;                   // 7 in the list
    std::uint32_t translations_left_out = 0;       // 8
    std::uint32_t pipelines_left_out = 0;          // 9
};

struct RebuildStats {
    std::uint32_t rebuilt = 0;
    std::uint32_t not_found = 0;
    std::uint32_t another_hash = 0;
    std::uint32_t translations = 0;
    std::uint32_t pipelines = 0;
};

// Makes a list for `title_id` from the storage files, finding each stored shader in the game's files
// (pixel shaders by hash, vertex shaders by comparison with patches). Shaders not found are left out,
// with the translations and pipelines that need them. False, logged, when a storage cannot be read.
bool MakePipelineList(GameShaders& game_shaders, std::uint32_t title_id,
                      const std::vector<std::filesystem::path>& storage_paths, PipelineList& list,
                      PipelineListStats& stats);

// Rebuilds the listed shaders from the game's files and appends them, and the translations and
// pipelines whose shaders were all rebuilt, to the three outputs. What it cannot rebuild shows only in
// the counters.
void RebuildListShaders(const PipelineList& list, GameShaders& game_shaders, std::vector<StoredShader>& shaders,
                        std::vector<StoredTranslation>& translations, std::vector<PipelineKey>& pipelines,
                        RebuildStats& stats);

}  // namespace devuvo_z_avezirod
