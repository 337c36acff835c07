// The tracker's hot paths against the memory work they cannot avoid: a program found on a cache hit
// against hashing its microcode, replaying a frame's runs against copying each run to its registers,
// and a draw's EndCall against copying the shadow bytes it reads.
#include <benchmark/benchmark.h>
#include <xxhash.h>

#include <cstring>
#include <memory>
#include <vector>

#include "bench_ratio.h"
#include "devuvo_z_avezirod/src/state.h"
#include "generated/default/stagefire_pch.h"
#include "generated/standin/pm4_writer.h"
#include "src/renderer_profile.h"

namespace {

namespace dza = devuvo_z_avezirod;

constexpr dza::CallKind kDrawVertices = 1;
constexpr std::uint32_t kDevice = 0x40100000;
constexpr std::uint32_t kRing = 0xE0200000;
constexpr std::uint32_t kWrite = 0x30, kVsDirty = 0x0, kPsDirty = 0x8, kFetchDirty = 0x18, kFetch = 0x480,
                        kVsFloat = 0x780, kPsFloat = 0x1780, kBoolLoop = 0x2780;

// A vertex shader of 2 KiB, a common size for the game's shaders.
std::vector<std::uint32_t> Microcode() {
    std::vector<std::uint32_t> code(512);
    for (std::uint32_t i = 0; i < code.size(); ++i) code[i] = i * 0x9E3779B9u;
    return code;
}

void ProgramsBaseline(benchmark::State& state) {
    const std::vector<std::uint32_t> code = Microcode();
    for (auto _ : state) benchmark::DoNotOptimize(XXH3_64bits(code.data(), code.size() * 4));
}

void ProgramsCacheHit(benchmark::State& state) {
    const std::vector<std::uint32_t> code = Microcode();
    dza::ProgramStore store;
    store.Find(code.data(), static_cast<std::uint32_t>(code.size()), false, {});
    for (auto _ : state) {
        benchmark::DoNotOptimize(store.Find(code.data(), static_cast<std::uint32_t>(code.size()), false, {}));
    }
}

// A device with shadows and a draw's packets: two dirty VS blocks, one dirty fetch slot, 30 register
// writes and the draw packet.
struct DrawScene {
    std::unique_ptr<rex::memory::Memory> memory = rex::memory::Memory::Create();
    dza::Profile profile = stagefire::MakeRendererProfile();
    std::uint8_t* base = nullptr;
    std::uint32_t packets_end = 0;

    DrawScene() {
        if (!memory) return;
        base = memory->virtual_membase();
        for (std::uint32_t i = 0; i < 1024; ++i) ppc::StoreU32(base, kDevice + kVsFloat + 4 * i, 0x3F800000 + i);
        for (std::uint32_t i = 0; i < 192; ++i) ppc::StoreU32(base, kDevice + kFetch + 4 * i, 0x1000 + i);
        for (const dza::RegisterGroup& group : profile.register_groups) {
            for (std::uint32_t i = 0; i < group.count; ++i) {
                ppc::StoreU32(base, kDevice + group.device_offset + 4 * i, group.first_register + i);
            }
        }
        ppc::StoreU64(base, kDevice + kVsDirty, 0x9000000000000000);  // blocks 0 and 3
        ppc::StoreU64(base, kDevice + kFetchDirty, 1ull << 29);         // slot 2
        standin::Pm4Writer writer(base, kRing);
        std::vector<std::uint32_t> values(10);
        for (std::uint32_t packet = 0; packet < 3; ++packet) {
            for (std::uint32_t i = 0; i < 10; ++i) values[i] = packet * 100 + i;
            writer.Type0(0x2500 + 0x20 * packet, values);
        }
        writer.DrawIndx2(0x00000088);
        packets_end = writer.position();
    }

    // One draw call: BeginCall at the ring's start, the packets written, EndCall.
    dza::CapturedCall* Draw(dza::StateTracker& tracker) {
        ppc::StoreU32(base, kDevice + kWrite, kRing - 4);
        tracker.BeginCall(kDrawVertices, kDevice, base, false);
        ppc::StoreU32(base, kDevice + kWrite, packets_end - 4);
        return tracker.EndCall(kDrawVertices, base, false);
    }
};

// The shadow ranges a draw's EndCall reads: the group runs, the two dirty blocks, the dirty fetch
// slot, the bool and loop constants.
void EndCallBaseline(benchmark::State& state) {
    DrawScene scene;
    if (!scene.memory) return state.SkipWithError("no guest memory");
    dza::StateTracker tracker(scene.profile);
    struct Range {
        std::uint32_t offset, bytes;
    };
    std::vector<Range> ranges;
    for (const auto& run : tracker.group_runs()) ranges.push_back({run.device_offset, 4 * run.count});
    ranges.push_back({kVsFloat, 64});
    ranges.push_back({kVsFloat + 3 * 64, 64});
    ranges.push_back({kFetch + 2 * 24, 24});
    ranges.push_back({kBoolLoop, 160});
    std::vector<std::uint8_t> copy(4096);
    const std::uint8_t* device = rex::memory::GuestToHost(scene.base, kDevice);
    for (auto _ : state) {
        std::uint8_t* out = copy.data();
        for (const Range& range : ranges) {
            std::memcpy(out, device + range.offset, range.bytes);
            out += range.bytes;
        }
        benchmark::DoNotOptimize(copy.data());
        benchmark::ClobberMemory();
    }
}

void EndCallDraw(benchmark::State& state) {
    DrawScene scene;
    if (!scene.memory) return state.SkipWithError("no guest memory");
    dza::StateTracker tracker(scene.profile);
    std::vector<std::uint32_t> runs;
    scene.Draw(tracker);
    std::uint32_t value = 0;
    for (auto _ : state) {
        // One constant changes each time, so the draw records a run as well as comparing.
        ppc::StoreU32(scene.base, kDevice + kVsFloat, ++value);
        benchmark::DoNotOptimize(scene.Draw(tracker));
        runs.clear();
        tracker.TakeRegisterWrites(runs);
    }
}

// The runs of a frame as the renderer collects them, in the shape of the game's draws: a first full
// load, then 200 draws that each change their two matrix blocks, a material block of the pixel shader,
// a texture and a render state; every fourth draw is skinned and changes 24 blocks of bones.
std::vector<std::uint32_t> FrameRuns() {
    DrawScene scene;
    if (!scene.memory) return {};
    dza::StateTracker tracker(scene.profile);
    std::vector<std::uint32_t> frame;
    std::vector<std::uint32_t> runs;
    const auto change = [&](std::uint32_t offset, std::uint32_t blocks, std::uint32_t value) {
        for (std::uint32_t i = 0; i < 16 * blocks; ++i) ppc::StoreU32(scene.base, kDevice + offset + 4 * i, value + i);
    };
    for (std::uint32_t draw = 0; draw < 200; ++draw) {
        const bool skinned = draw % 4 == 0;
        std::uint64_t vs_mask = 0xC000000000000000;  // blocks 0 and 1
        change(kVsFloat, 2, draw);
        if (skinned) {
            vs_mask |= 0x00FFFFFF00000000;  // blocks 8 to 31
            change(kVsFloat + 8 * 64, 24, draw * 7);
        }
        ppc::StoreU64(scene.base, kDevice + kVsDirty, vs_mask);
        ppc::StoreU64(scene.base, kDevice + kPsDirty, 0x8000000000000000);
        change(kPsFloat, 1, draw * 3);
        ppc::StoreU32(scene.base, kDevice + kFetch + 2 * 24, draw);
        ppc::StoreU32(scene.base, kRing + 4, draw);  // the first packet's first value
        scene.Draw(tracker);
        runs.clear();
        tracker.TakeRegisterWrites(runs);
        frame.insert(frame.end(), runs.begin(), runs.end());
    }
    return frame;
}

// The least a replay does: it finds each run from the header before it (only the headers hold the
// lengths and registers) and copies the run's values to its registers, here without the byte swap.
// Copying the whole frame in one block skips that walk, which no replay can.
void ApplyBaseline(benchmark::State& state) {
    const std::vector<std::uint32_t> frame = FrameRuns();
    if (frame.empty()) return state.SkipWithError("no guest memory");
    auto registers = std::make_unique<rex::graphics::GpuRegisterFile>();
    for (auto _ : state) {
        for (std::size_t at = 0; at + 2 <= frame.size();) {
            const std::uint32_t n = frame[at] & 0xFFFFFF;
            std::memcpy(registers->values + frame[at + 1], frame.data() + at + 2, 4 * std::size_t{n});
            at += 2 + std::size_t{n};
        }
        benchmark::DoNotOptimize(registers->values);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * frame.size() * 4);
}

void ApplyReplay(benchmark::State& state) {
    const std::vector<std::uint32_t> frame = FrameRuns();
    if (frame.empty()) return state.SkipWithError("no guest memory");
    auto registers = std::make_unique<rex::graphics::GpuRegisterFile>();
    for (auto _ : state) {
        dza::ApplyRegisterWrites(frame.data(), frame.size(), registers->values);
        benchmark::DoNotOptimize(registers->values);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * frame.size() * 4);
}

BENCHMARK(ProgramsBaseline)->Name("state_tracker_programs/baseline");
BENCHMARK(ProgramsCacheHit)->Name("state_tracker_programs/cache_hit");
BENCHMARK(ApplyBaseline)->Name("state_tracker_apply/baseline");
BENCHMARK(ApplyReplay)->Name("state_tracker_apply/replay");
BENCHMARK(EndCallBaseline)->Name("state_tracker_end_call/baseline");
BENCHMARK(EndCallDraw)->Name("state_tracker_end_call/draw");

const bool goals = [] {
    stagefire::bench::SetGoal("state_tracker_programs/cache_hit", 1.2);
    stagefire::bench::SetGoal("state_tracker_apply/replay", 2.0);  // at least half the copies' throughput
    stagefire::bench::SetGoal("state_tracker_end_call/draw", 8.0);
    return true;
}();

}  // namespace
