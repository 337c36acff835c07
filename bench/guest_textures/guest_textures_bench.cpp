// The guest textures, each against the plain form:
//   load_device: a 1024 x 1024 tiled k_8_8_8_8 load timed until the device is idle, against memcpy of
//     its 4 MiB;
//   load_tiling: the same texture tiled, against it linear;
//   load_record: the CPU time of recording that load (no wait), against memcpy of its bytes;
//   reload_unchanged: a reload of unchanged bytes, against XXH3-64 of the same bytes;
//   update_unchanged: UpdateTextures with 32 unchanged fetch constants, against memcmp of their words.
#include <benchmark/benchmark.h>
#include <xxhash.h>

#include <cstring>
#include <memory>
#include <vector>

#include "bench_ratio.h"
#include "guest_memory.h"
#include "guest_textures.h"
#include "renderer_device/renderer_bench_device.h"
#include "rex/graphics/texture_fetch.h"
#include "runtime/cvar.h"
#include "runtime/memory.h"

namespace devuvo_z_avezirod {

struct GuestTexturesLoadProbe {
    static bool LoadBase(GuestTextures& textures, std::uint32_t binding) {
        auto* texture = static_cast<GuestTextures::HostTexture*>(textures.binding(binding).texture);
        return texture != nullptr && textures.LoadOnDevice(*texture, texture->texture(), true, false);
    }
};

namespace bench {
namespace {

constexpr std::uint32_t kSide = 1024;
constexpr std::uint32_t kBytes = kSide * kSide * 4;
constexpr std::uint32_t kBase = 0x01000000;

const bool kGoals = [] {
    stagefire::bench::SetGoal("load_device/texture", 15.0);
    stagefire::bench::SetGoal("load_tiling/tiled", 1.5);
    stagefire::bench::SetGoal("load_record/texture", 0.25);
    stagefire::bench::SetGoal("reload_unchanged/texture", 1.2);
    stagefire::bench::SetGoal("update_unchanged/textures", 3.0);
    return true;
}();

// Guest memory, its device copy and the guest textures over them; made per benchmark, since each
// holds a 512 MiB buffer.
struct Rig {
    std::unique_ptr<rex::memory::Memory> memory;
    std::unique_ptr<GuestMemory> guest;
    ResolvedTextures resolved;
    rex::graphics::GpuRegisterFile registers;
    std::unique_ptr<GuestTextures> textures;
    Device* device = nullptr;

    Rig() {
        device = BenchDevice();
        memory = rex::memory::Memory::Create();
        if (!device || !memory) return;
        rex::cvar::SetFlagByName("devuvo_z_avezirod_map_guest_memory", "false");
        guest = std::make_unique<GuestMemory>(*memory, *device->render_device, device->context.get());
        if (!guest->Initialize()) {
            guest.reset();
            return;
        }
        textures = std::make_unique<GuestTextures>(registers, *guest, resolved, *device->render_device,
                                                   device->context.get());
        textures->Initialize();
        textures->StartFrame(1, 0);
        for (std::uint32_t i = 0; i < 32 * kBytes / 8; i += 4) {
            const std::uint32_t value = i * 2654435761u;
            std::memcpy(memory->physical_membase() + kBase + i, &value, 4);
        }
    }
    ~Rig() {
        if (device) device->context->WaitForIdle();
        textures.reset();
        guest.reset();
    }
    bool ok() const { return textures != nullptr; }

    // A 1024 x 1024 k_8_8_8_8 texture bound as fetch constant `index`.
    void Bind(std::uint32_t index, bool tiled, std::uint32_t base = kBase) {
        namespace field = rex::graphics::texture_fetch_field;
        rex::graphics::TextureFetchConstant fetch;
        fetch.Set(field::kType, 2);
        fetch.Set(field::kDimension, static_cast<std::uint32_t>(rex::graphics::TextureDimension::k2D));
        fetch.Set(field::kSize2DWidth, kSide - 1);
        fetch.Set(field::kSize2DHeight, kSide - 1);
        fetch.Set(field::kFormat, 6);
        fetch.Set(field::kTiled, tiled);
        fetch.Set(field::kPitch, kSide / 32);
        fetch.Set(field::kBaseAddressPage, base >> 12);
        fetch.Set(field::kEndianness, 2);
        fetch.Set(field::kSwizzle, 0x688);
        for (std::uint32_t w = 0; w < 6; ++w) registers[0x4800 + 6 * index + w] = fetch.words[w];
        textures->UpdateTextures(1u << index);
    }
    // A guest store into the texture's first page: `same` keeps its bytes as they are.
    void Touch(bool same) {
        volatile std::uint8_t* byte = memory->physical_membase() + kBase + 16;
        *byte = static_cast<std::uint8_t>(same ? *byte : *byte + 1);
    }
    void Idle() {
        device->context->WaitForIdle();
        device->context->FinishFrame();
        device->render_device->ReleaseStaleResources();
    }
};

void Memcpy4MiB(benchmark::State& state) {
    std::vector<std::uint8_t> source(kBytes, 0x5A), target(kBytes);
    for (auto _ : state) {
        std::memcpy(target.data(), source.data(), kBytes);
        benchmark::DoNotOptimize(target.data());
        benchmark::ClobberMemory();
    }
}

// Each iteration reloads the texture after a changed byte, until the device is idle.
void Load(benchmark::State& state, bool tiled) {
    Rig rig;
    if (!rig.ok()) return state.SkipWithError("no Vulkan device or guest memory");
    rig.Bind(0, tiled);
    rig.Idle();
    const std::uint64_t loads = rig.textures->statistics().loads;
    for (auto _ : state) {
        state.PauseTiming();
        rig.Touch(false);
        state.ResumeTiming();
        rig.textures->UpdateTextures(1);
        rig.device->context->WaitForIdle();
    }
    if (rig.textures->statistics().loads - loads != static_cast<std::uint64_t>(state.iterations())) {
        state.SkipWithError("a reload did not load");
    }
}
void LoadTiledWaited(benchmark::State& state) { Load(state, true); }
void LoadLinearWaited(benchmark::State& state) { Load(state, false); }
// Only the recording of the dispatches and copies: the hash that decides a load is timed apart.
void LoadTiledRecorded(benchmark::State& state) {
    Rig rig;
    if (!rig.ok()) return state.SkipWithError("no Vulkan device or guest memory");
    rig.Bind(0, true);
    rig.Idle();
    for (auto _ : state) {
        if (!GuestTexturesLoadProbe::LoadBase(*rig.textures, 0)) return state.SkipWithError("the load failed");
        state.PauseTiming();
        rig.Idle();
        state.ResumeTiming();
    }
}

void Xxh3Of4MiB(benchmark::State& state) {
    std::vector<std::uint8_t> bytes(kBytes);
    for (std::uint32_t i = 0; i < kBytes; ++i) bytes[i] = static_cast<std::uint8_t>(i * 31);
    for (auto _ : state) benchmark::DoNotOptimize(XXH3_64bits(bytes.data(), kBytes));
}

void ReloadUnchanged(benchmark::State& state) {
    Rig rig;
    if (!rig.ok()) return state.SkipWithError("no Vulkan device or guest memory");
    rig.Bind(0, true);
    rig.Idle();
    const std::uint64_t loads = rig.textures->statistics().loads;
    for (auto _ : state) {
        state.PauseTiming();
        rig.Touch(true);
        state.ResumeTiming();
        rig.textures->UpdateTextures(1);
    }
    if (rig.textures->statistics().loads != loads) state.SkipWithError("unchanged bytes were loaded");
}

void MemcmpFetchConstants(benchmark::State& state) {
    std::vector<std::uint32_t> a(32 * 6), b(32 * 6);
    for (std::uint32_t i = 0; i < a.size(); ++i) a[i] = b[i] = i * 2654435761u;
    for (auto _ : state) {
        benchmark::DoNotOptimize(std::memcmp(a.data(), b.data(), a.size() * 4));
        benchmark::ClobberMemory();
    }
}

void UpdateUnchanged(benchmark::State& state) {
    Rig rig;
    if (!rig.ok()) return state.SkipWithError("no Vulkan device or guest memory");
    for (std::uint32_t i = 0; i < 32; ++i) rig.Bind(i, true, kBase + i * kBytes);
    rig.Idle();
    for (auto _ : state) rig.textures->UpdateTextures(0xFFFFFFFFu);
}

}  // namespace

BENCHMARK(Memcpy4MiB)->Name("load_device/baseline")->UseRealTime();
BENCHMARK(LoadTiledWaited)->Name("load_device/texture")->UseRealTime();
BENCHMARK(LoadLinearWaited)->Name("load_tiling/baseline")->UseRealTime();
BENCHMARK(LoadTiledWaited)->Name("load_tiling/tiled")->UseRealTime();
BENCHMARK(Memcpy4MiB)->Name("load_record/baseline");
BENCHMARK(LoadTiledRecorded)->Name("load_record/texture");
BENCHMARK(Xxh3Of4MiB)->Name("reload_unchanged/baseline");
BENCHMARK(ReloadUnchanged)->Name("reload_unchanged/texture");
BENCHMARK(MemcmpFetchConstants)->Name("update_unchanged/baseline");
BENCHMARK(UpdateUnchanged)->Name("update_unchanged/textures");

}  // namespace bench
}  // namespace devuvo_z_avezirod
