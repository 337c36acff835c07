// The lookups of a draw whose shaders and modifications earlier draws used: the two direct-mapped
// caches against hash-map lookups of the same keys, as the shader cache would answer them.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

#include "bench_ratio.h"
#include "draw_lookup.h"

namespace devuvo_z_avezirod::bench {
namespace {

// One iteration of either benchmark looks up all 64 keys, so the reported time is for 64 draws.
constexpr std::uint32_t kKeys = 64;

const bool kGoals = [] {
    stagefire::bench::SetGoal("draw_lookups/cached", 0.5);
    return true;
}();

// `host` is a made-up address too. Both pointers must be non-null, because LookupCached takes a
// null result for a miss.
struct Key {
    std::uint64_t hash;
    std::uint32_t type;
    rex::graphics::SpirvShader* shader;  // stands for the shader: never read
    std::uint64_t modification;
    gfx::Shader* host;
};

// A frame's worth of shader pairs: 32 programs of each type, each with a modification of its own,
// drawn so that no two share a slot of either cache.
std::vector<Key> MakeKeys() {
    std::vector<Key> keys;
    std::vector<bool> shader_slots(ShaderLookup::kEntries), translation_slots(TranslationLookup::kEntries);
    std::uint64_t state = 0x243F6A8885A308D3ull;
    // `i` counts candidates and keys.size() the accepted ones. The type follows the accepted
    // count, so it alternates 0, 1, 0 even when candidates are rejected. kKeys must not exceed the
    // entries of either cache, or the loop could not find enough free slots to end.
    for (std::uint32_t i = 0; keys.size() < kKeys; ++i) {
        // The fixed start value and wrapping 64-bit arithmetic give the same keys on each call, so
        // both benchmarks look up the same set.
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        // Each candidate gets its own address, 0x1C0 apart: candidate 2 has 0x7F3000000380.
        const std::uintptr_t address = 0x7F3000000000ull + 0x1C0ull * i;
        Key key{state, static_cast<std::uint32_t>(keys.size() & 1),
                reinterpret_cast<rex::graphics::SpirvShader*>(address), (state >> 17) & 0x00007FFF0000FFFFull,
                reinterpret_cast<gfx::Shader*>(address + 8)};
        const std::uint32_t shader_slot = ShaderLookup::SlotOf(key.hash, key.type);
        const std::uint32_t translation_slot = TranslationLookup::SlotOf(key.shader, key.modification);
        // A candidate is dropped if either slot is taken, and slots are marked only once both are
        // free, so a rejected one blocks nothing.
        if (shader_slots[shader_slot] || translation_slots[translation_slot]) continue;
        shader_slots[shader_slot] = translation_slots[translation_slot] = true;
        keys.push_back(key);
    }
    return keys;
}

// The standard library has no hash for a pair. The type goes into the top bit, which tells 0 and 1
// apart; the map still compares the full key, so equal hashes cost time but not correctness.
struct ShaderKeyHash {
    std::size_t operator()(const std::pair<std::uint64_t, std::uint32_t>& key) const {
        return std::hash<std::uint64_t>()(key.first ^ (std::uint64_t{key.second} << 63));
    }
};
struct TranslationKeyHash {
    std::size_t operator()(const std::pair<const void*, std::uint64_t>& key) const {
        return std::hash<const void*>()(key.first) ^ std::hash<std::uint64_t>()(key.second) * 31;
    }
};

void LookupBaseline(benchmark::State& state) {
    const std::vector<Key> keys = MakeKeys();
    std::unordered_map<std::pair<std::uint64_t, std::uint32_t>, rex::graphics::SpirvShader*, ShaderKeyHash> shaders;
    std::unordered_map<std::pair<const void*, std::uint64_t>, gfx::Shader*, TranslationKeyHash> translations;
    for (const Key& key : keys) {
        shaders[{key.hash, key.type}] = key.shader;
        translations[{key.shader, key.modification}] = key.host;
    }
    for (auto _ : state) {
        for (const Key& key : keys) {
            // No check against end() is needed, as every key was stored above. The shader found
            // here is the key of the second lookup, so the two depend on each other as they do in
            // LookupCached.
            rex::graphics::SpirvShader* shader = shaders.find({key.hash, key.type})->second;
            benchmark::DoNotOptimize(translations.find({shader, key.modification})->second);
        }
    }
}

void LookupCached(benchmark::State& state) {
    const std::vector<Key> keys = MakeKeys();
    auto shaders = std::make_unique<ShaderLookup>();
    auto translations = std::make_unique<TranslationLookup>();
    for (const Key& key : keys) {
        shaders->Store(key.hash, key.type, key.shader);
        translations->Store(key.shader, key.modification, key.host);
    }
    // Checked before timing starts, since a key overwritten by another would turn its lookup into
    // a miss and the figure would no longer be that of hits.
    for (const Key& key : keys) {
        if (!shaders->Find(key.hash, key.type) || !translations->Find(key.shader, key.modification)) {
            return state.SkipWithError("two keys share a slot: not every lookup hits");
        }
    }
    for (auto _ : state) {
        for (const Key& key : keys) {
            rex::graphics::SpirvShader* shader = shaders->Find(key.hash, key.type);
            // Keeps the result alive, so that the compiler cannot remove the lookups.
            benchmark::DoNotOptimize(translations->Find(shader, key.modification));
        }
    }
}

BENCHMARK(LookupBaseline)->Name("draw_lookups/baseline");
BENCHMARK(LookupCached)->Name("draw_lookups/cached");

}  // namespace
}  // namespace devuvo_z_avezirod::bench
