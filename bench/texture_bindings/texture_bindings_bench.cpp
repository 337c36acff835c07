// The texture bindings' per-draw answers once cached, each against memcmp of a 24-byte fetch constant
// and a generation compare, the least a cache hit can cost:
//   texture_hit: TextureFor of a fetch constant over a current resolve;
//   sampler_hit: SamplerFor of a fetch constant whose sampler is in its bucket.
#include <benchmark/benchmark.h>

#include <cstring>

#include "bench_ratio.h"
#include "renderer_device/renderer_bench_device.h"
#include "rex/graphics/texture_fetch.h"
#include "targets.h"
#include "texture_bindings.h"

namespace devuvo_z_avezirod::bench {
namespace {

namespace field = rex::graphics::texture_fetch_field;

const bool kGoals = [] {
    // Both goals are multiples of the time of the same Baseline function, which is registered once
    // under each prefix.
    stagefire::bench::SetGoal("texture_hit/bindings", 4.0);
    stagefire::bench::SetGoal("sampler_hit/bindings", 8.0);
    return true;
}();

// Must describe the texture that Rig creates, or the lookup will not find it. The size fields hold
// one less than the size, so 63 stands for 64 texels, and base page 0x10 is address 0x10000 in 4
// KiB pages.
rex::graphics::TextureFetchConstant ResolvedFetch() {
    rex::graphics::TextureFetchConstant fetch;
    fetch.Set(field::kType, 2);
    fetch.Set(field::kDimension, 1);
    fetch.Set(field::kFormat, 6);
    fetch.Set(field::kSize2DWidth, 63);
    fetch.Set(field::kSize2DHeight, 63);
    fetch.Set(field::kBaseAddressPage, 0x10);
    fetch.Set(field::kSwizzle, 0x688);
    fetch.Set(field::kMagFilter, 1);
    fetch.Set(field::kMinFilter, 1);
    return fetch;
}

struct Rig {
    // Declared before bindings, which receives its address in Initialize, so it is destroyed after
    // them.
    ResolvedTextures resolved;
    TextureBindings bindings;
    rex::graphics::TextureFetchConstant fetch = ResolvedFetch();
    bool ok = false;

    // Any early return leaves ok false, and the benchmarks then skip with an error.
    Rig() {
        Device* device = BenchDevice();
        if (!device) return;
        resolved.device = device->render_device.get();
        ResolvedTexture* texture = resolved.GetOrCreate(0x10000, 6, 64, 64, 1, false, false, false);
        if (!texture || !bindings.Initialize(device->render_device.get(), &resolved, nullptr)) return;
        // Records 16384 bytes as written, 4 for each of the 64 x 64 texels, before the first
        // lookup asks for the texture.
        resolved.NoteWritten(*texture, 64 * 64 * 4);
        // Proves that the lookup yields the resolved texture's own view and not some other one,
        // and makes the first, uncached lookup outside the timed loop.
        ok = bindings.TextureFor(0, fetch, 1, false) == texture->shader_view;
    }
};

void Baseline(benchmark::State& state) {
    const rex::graphics::TextureFetchConstant fetch = ResolvedFetch();
    rex::graphics::TextureFetchConstant copy = fetch;
    std::uint64_t generation = 1, seen = 1;
    for (auto _ : state) {
        // Makes the compiler treat copy and generation as possibly changed; otherwise it could
        // work out the comparison once and leave an empty loop.
        benchmark::DoNotOptimize(copy);
        benchmark::DoNotOptimize(generation);
        const bool hit = generation == seen && std::memcmp(copy.words.data(), fetch.words.data(), 24) == 0;
        benchmark::DoNotOptimize(hit);
    }
}

void TextureHit(benchmark::State& state) {
    Rig rig;
    if (!rig.ok) return state.SkipWithError("no Vulkan device or no resolved texture");
    for (auto _ : state) benchmark::DoNotOptimize(rig.bindings.TextureFor(0, rig.fetch, 1, false));
}

void SamplerHit(benchmark::State& state) {
    Rig rig;
    if (!rig.ok) return state.SkipWithError("no Vulkan device or no resolved texture");
    // Fills the two-bit fields at bits 5, 7 and 9 and the three-bit field at bit 11 with ones,
    // which gives 0x3FE0.
    const std::uint32_t word = (3 << 5) | (3 << 7) | (3 << 9) | (7 << 11);
    // This first call, with the same arguments as the timed ones, puts the sampler in place, so
    // the loop measures only hits.
    if (!rig.bindings.SamplerFor(rig.fetch, word, 0.0f)) return state.SkipWithError("no sampler");
    for (auto _ : state) benchmark::DoNotOptimize(rig.bindings.SamplerFor(rig.fetch, word, 0.0f));
}

BENCHMARK(Baseline)->Name("texture_hit/baseline");
BENCHMARK(TextureHit)->Name("texture_hit/bindings");
// The same function again under the second prefix, so that sampler_hit has a baseline of its own
// name to be compared with.
BENCHMARK(Baseline)->Name("sampler_hit/baseline");
BENCHMARK(SamplerHit)->Name("sampler_hit/bindings");

}  // namespace
}  // namespace devuvo_z_avezirod::bench
