// Between the per-machine storages and the shipped list, through the game's own shader files.
#include <algorithm>
#include <unordered_set>

#include "game_shaders.h"
#include "pipeline_list.h"
#include "rex/graphics/ucode.h"
#include "runtime/logging.h"
#include "shader_key.h"
#include "state_programs.h"

namespace devuvo_z_avezirod {
namespace {

using rex::graphics::UcodeCfBits;

constexpr std::uint8_t kVertex = 0;
constexpr std::uint8_t kPixel = 1;

// The swap is unconditional: microcode is held here in guest byte order, and a word has to be
// turned before its bit fields can be read. Whole-word comparisons and hashes work on the
// unswapped words.
std::uint32_t BigEndianValue(std::uint32_t guest_word) { return __builtin_bswap32(guest_word); }

// The mask is built in 64 bits because a 32-bit shift by a width of 32 would be undefined. With
// shift 8 and width 4, 0x1234 gives 0x2.
std::uint32_t FieldValue(std::uint32_t value, const ShaderPatchField& field) {
    return static_cast<std::uint32_t>((value >> field.shift) & ((std::uint64_t{1} << field.width) - 1));
}

// When nothing is found, the hash stays 0 and the patches stay empty. beyond_layout may be set
// even when found is true, since a later candidate can still match, so it tells something only
// together with a failed search.
struct VertexMatch {
    bool found = false;
    bool beyond_layout = false;  // some candidate differed in fetch bits no patch field covers
    std::uint64_t game_copy_hash = 0;
    std::vector<ShaderPatch> patches;
};

// A stored vertex shader found among the game's vertex shaders of its length: a candidate may differ
// only inside the executed vertex fetch instructions, in the fields a patch can carry.
VertexMatch MatchVertexShader(const StoredShader& shader, const GameShaders& game_shaders) {
    VertexMatch match;
    const std::uint32_t n = static_cast<std::uint32_t>(shader.microcode.size());
    const std::uint32_t* stored = shader.microcode.data();
    const std::vector<std::uint32_t> fetches = VertexFetchInstructions(stored, n);
    // Marks the three words of each fetch instruction. VertexFetchInstructions returns only
    // indices whose three words lie inside the shader, so these writes stay within n.
    std::vector<bool> fetch_word(n, false);
    for (std::uint32_t f : fetches) {
        for (std::uint32_t j = 0; j < 3; ++j) fetch_word[std::size_t{f} * 3 + j] = true;
    }
    const std::array<std::uint32_t, 3> unpatched = UnpatchedFetchBits();

    for (const std::uint32_t* game : game_shaders.Candidates(kVertex, n)) {
        bool differs = false;
        // Outside the fetches the words must be identical; equality needs no byte swap.
        for (std::uint32_t i = 0; i < n && !differs; ++i) differs = !fetch_word[i] && stored[i] != game[i];
        if (differs) continue;

        std::vector<ShaderPatch> patches;
        bool patchable = true;
        for (std::uint32_t f : fetches) {
            std::uint32_t s[3], g[3];
            for (std::uint32_t j = 0; j < 3; ++j) {
                s[j] = BigEndianValue(stored[f * 3 + j]);
                g[j] = BigEndianValue(game[f * 3 + j]);
                // A difference in a bit that no patch field covers could not be recorded, so it
                // rules out this candidate, though not the ones after it.
                if ((s[j] ^ g[j]) & unpatched[j]) patchable = false;
            }
            if (!patchable) break;
            ShaderPatch patch;
            patch.instruction = static_cast<std::uint16_t>(f);
            // Bit k of the mask stands for field k, and values are appended in the same order, so
            // the two can be paired again later. If fields 0 and 3 differ, the mask is 0b1001 and
            // values holds two entries. The 16-bit mask limits the table to 16 fields.
            for (std::size_t k = 0; k < ShaderPatchFields.size(); ++k) {
                const ShaderPatchField& field = ShaderPatchFields[k];
                const std::uint32_t value = FieldValue(s[field.word], field);
                if (value == FieldValue(g[field.word], field)) continue;
                patch.mask |= static_cast<std::uint16_t>(1u << k);
                patch.values.push_back(value);
            }
            if (patch.mask != 0) patches.push_back(std::move(patch));
        }
        if (!patchable) {
            match.beyond_layout = true;
            continue;
        }
        // The patches are tried on a copy, and the result must hash to the stored shader's hash
        // before the match is accepted. The game's own words are left unchanged.
        std::vector<std::uint32_t> patched(game, game + n);
        ApplyShaderPatches(patched.data(), n, patches);
        if (MicrocodeHash(patched.data(), n) != shader.hash) continue;
        match.found = true;
        // This is the hash of the unpatched words, by which RebuildListShaders finds the game's
        // copy again.
        match.game_copy_hash = MicrocodeHash(game, n);
        match.patches = std::move(patches);
        return match;
    }
    return match;
}

// A pixel shader hash of 0 means the pipeline has no pixel shader, so the vertex shader alone
// decides.
bool PipelineShadersIn(const PipelineKey& key, const std::unordered_set<std::uint64_t>& shaders) {
    return shaders.count(ShaderHashKey(kVertex, key.vertex_shader_hash)) != 0 &&
           (key.pixel_shader_hash == 0 || shaders.count(ShaderHashKey(kPixel, key.pixel_shader_hash)) != 0);
}

}  // namespace

// Walks the control-flow pairs, three words holding two instructions, and picks the vertex fetches
// out of the instructions they execute. The result is sorted and free of duplicates, and counts in
// instructions of three words, so index 4 begins at word 12.
std::vector<std::uint32_t> VertexFetchInstructions(const std::uint32_t* words, std::uint32_t word_count) {
    std::vector<std::uint32_t> fetches;
    const std::uint64_t n = word_count;
    // Shrinks to the lowest address executed so far. An exec at address 2 sets it to 6, so groups
    // 0 and 1 are read as control flow and group 2 no longer is.
    std::uint64_t limit = n;
    // The control-flow program runs from word 0 until the first executed instructions begin.
    for (std::uint64_t group = 0; group * 3 + 2 < limit; ++group) {
        const rex::graphics::UcodeSlot pair = {BigEndianValue(words[group * 3]), BigEndianValue(words[group * 3 + 1]),
                                               BigEndianValue(words[group * 3 + 2])};
        for (std::uint32_t half = 0; half < 2; ++half) {
            const rex::graphics::UcodeCfInstruction instruction = rex::graphics::UcodeCfInstructionOfPair(pair, half);
            if (!rex::graphics::IsUcodeExecOpcode(rex::graphics::UcodeCfOpcodeOf(instruction))) continue;
            const std::uint32_t address = UcodeCfBits(instruction, 0, 12);
            const std::uint32_t count = UcodeCfBits(instruction, 12, 3);
            const std::uint32_t sequence = UcodeCfBits(instruction, 16, 12);
            // An empty exec is passed over before its address can lower the limit and cut the scan
            // short.
            if (count == 0) continue;
            for (std::uint32_t i = 0; i < count; ++i) {
                // Each instruction has two sequence bits, and the lower one marks a fetch. With
                // count 2 and sequence 0b0100, instruction 0 is skipped and instruction 1 is
                // looked at.
                if ((sequence >> (2 * i) & 1) == 0) continue;
                const std::uint64_t index = std::uint64_t{address} + i;
                // The bounds test comes first, so an address beyond the shader is never read.
                // Opcode 0 in the low five bits is a vertex fetch; other fetches are ignored.
                if (index * 3 + 2 < n && (BigEndianValue(words[index * 3]) & 0x1F) == 0) {
                    fetches.push_back(static_cast<std::uint32_t>(index));
                }
            }
            limit = std::min<std::uint64_t>(limit, std::uint64_t{address} * 3);
        }
    }
    // Several execs may run the same instruction, which would otherwise get a patch for each of
    // them.
    std::sort(fetches.begin(), fetches.end());
    fetches.erase(std::unique(fetches.begin(), fetches.end()), fetches.end());
    return fetches;
}

// Gathers the records of every storage, then keeps the first of each key. If a storage cannot be
// read it returns false with only the title set in the list, while the storages counted before it
// stay in stats.
bool MakePipelineList(GameShaders& game_shaders, std::uint32_t title_id,
                      const std::vector<std::filesystem::path>& storage_paths, PipelineList& list,
                      PipelineListStats& stats) {
    list = PipelineList{};
    list.title_id = title_id;
    std::vector<StoredShader> shaders;
    std::vector<StoredTranslation> translations;
    std::vector<PipelineKey> pipelines;
    for (const std::filesystem::path& path : storage_paths) {
        RecordDamage damage;
        if (!ReadPipelineStorage(path, shaders, translations, pipelines, &damage)) {
            REX_LOG_ERROR("[devuvo_z_avezirod] pipeline list: {} is missing or of another version", path.string());
            return false;
        }
        // A damaged tail is no failure: the records read before it are still used.
        if (damage.dropped_bytes != 0) {
            REX_LOG_WARN("[devuvo_z_avezirod] pipeline list: {} ends in a damaged record; its last {} bytes not read, "
                         "the {} bytes before them used",
                         path.string(), damage.dropped_bytes, damage.kept_bytes);
        }
        ++stats.storages_read;
    }

    // seen removes duplicates within one kind of record and is cleared between the passes. listed
    // lives through all of them, because translations and pipelines are kept only for shaders that
    // were listed.
    std::unordered_set<std::uint64_t> seen;
    std::unordered_set<std::uint64_t> listed;
    for (const StoredShader& shader : shaders) {
        const std::uint64_t key = ShaderHashKey(shader.type, shader.hash);
        if (!seen.insert(key).second) continue;
        ++stats.shaders;
        const std::uint32_t n = static_cast<std::uint32_t>(shader.microcode.size());
        // The shader's own hash also serves as the game copy's hash. That holds for pixel shaders,
        // which must match the game's copy exactly and carry no patches; a vertex match replaces
        // it below.
        ListShader entry{shader.type, n, shader.hash, shader.hash, {}};
        bool found = false;
        if (shader.type == kPixel) {
            found = game_shaders.FindByHash(kPixel, n, shader.hash) != nullptr;
            stats.pixel_shaders_found += found;
        } else if (shader.type == kVertex) {
            VertexMatch match = MatchVertexShader(shader, game_shaders);
            found = match.found;
            stats.vertex_shaders_found += found;
            // Counted only when no candidate matched at all.
            if (!found) stats.patched_beyond_layout += match.beyond_layout;
            entry.game_copy_hash = match.game_copy_hash;
            entry.patches = std::move(match.patches);
        }
        if (!found) {
            ++stats.shaders_left_out;
            REX_LOG_WARN("[devuvo_z_avezirod] pipeline list: {} shader {:016X} ({} dwords) left out: {}",
                         shader.type == kPixel ? "pixel" : "vertex", shader.hash, n, "not in the game's shader files");
            continue;
        }
        listed.insert(key);
        list.shaders.push_back(std::move(entry));
    }

    seen.clear();
    for (const StoredTranslation& translation : translations) {
        if (!seen.insert(TranslationRecordKey(translation)).second) continue;
        if (listed.count(ShaderHashKey(translation.type, translation.shader_hash)) != 0) {
            list.translations.push_back(translation);
        } else {
            ++stats.translations_left_out;
        }
    }

    seen.clear();
    for (const PipelineKey& key : pipelines) {
        if (!seen.insert(PipelineRecordKey(key)).second) continue;
        if (PipelineShadersIn(key, listed)) {
            list.pipelines.push_back(key);
        } else {
            ++stats.pipelines_left_out;
        }
    }
    // These two are set from the finished list, whereas the other counters are added to.
    stats.translations = static_cast<std::uint32_t>(list.translations.size());
    stats.pipelines = static_cast<std::uint32_t>(list.pipelines.size());
    return true;
}

// Turns a list back into storage records, appending to the three vectors without clearing them. A
// shader that cannot be rebuilt takes its translations and pipelines with it, so what is appended
// refers only to shaders rebuilt here.
void RebuildListShaders(const PipelineList& list, GameShaders& game_shaders, std::vector<StoredShader>& shaders,
                        std::vector<StoredTranslation>& translations, std::vector<PipelineKey>& pipelines,
                        RebuildStats& stats) {
    std::unordered_set<std::uint64_t> rebuilt;
    for (const ListShader& shader : list.shaders) {
        const std::uint32_t* game = game_shaders.FindByHash(shader.type, shader.word_count, shader.game_copy_hash);
        if (game == nullptr) {
            ++stats.not_found;
            continue;
        }
        std::vector<std::uint32_t> words(game, game + shader.word_count);
        ApplyShaderPatches(words.data(), shader.word_count, shader.patches);
        // The patched words must give the listed hash, since translations and pipelines refer to
        // the shader by it.
        if (MicrocodeHash(words.data(), shader.word_count) != shader.hash) {
            ++stats.another_hash;
            continue;
        }
        rebuilt.insert(ShaderHashKey(shader.type, shader.hash));
        shaders.push_back(StoredShader{shader.type, shader.hash, std::move(words)});
        ++stats.rebuilt;
    }
    for (const StoredTranslation& translation : list.translations) {
        if (rebuilt.count(ShaderHashKey(translation.type, translation.shader_hash)) == 0) continue;
        translations.push_back(translation);
        ++stats.translations;
    }
    for (const PipelineKey& key : list.pipelines) {
        if (!PipelineShadersIn(key, rebuilt)) continue;
        pipelines.push_back(key);
        ++stats.pipelines;
    }
}

}  // namespace devuvo_z_avezirod
