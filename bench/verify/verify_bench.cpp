// The verify mode's costs: the plugin's packet executor over a recorded stream of stand-in frames
// (no observer) against walking the same packets and byte-swapping their dwords into an array, and
// the observer's work for a captured call outside a verification against an uncontended lock and
// unlock.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <vector>

#include "bench_ratio.h"
#include "devuvo_z_avezirod/src/observer.h"
#include "generated/default/stagefire_pch.h"
#include "generated/standin/standin_scene.h"
#include "generated/standin/standin_shaders.h"
#include "generated/standin/synthetic_device.h"
#include "gpu_plugin/packet_executor.h"
#include "runtime/function_table.h"
#include "runtime/memory.h"
#include "src/renderer_profile.h"

namespace {

constexpr std::uint32_t kRecordingDevice = 0x40001000;
constexpr std::uint32_t kRecordingRing = 0xE0100000;
constexpr int kFrames = 16;

struct Recording {
    std::unique_ptr<rex::memory::Memory> memory;
    std::unique_ptr<standin::Scene> scene;
    std::uint32_t address = 0;
    std::vector<std::uint32_t> raw;  // the frames' packets as they lay, segment after segment
};

// The scene's objects, with a device that keeps its segments: sixteen frames of the scene's calls.
Recording* TheRecording() {
    static Recording* recording = [] {
        auto r = new Recording;
        r->memory = rex::memory::Memory::Create();
        if (!r->memory || rex::runtime::FillFunctionTable(*r->memory, TitleImageInfo()) != rex::runtime::kStatusSuccess)
            return r;
        r->scene = standin::Scene::Create(*r->memory);
        if (!r->scene) return r;
        std::uint8_t* base = r->memory->virtual_membase();
        const standin::SceneObjects& o = r->scene->objects();
        const std::uint32_t d = kRecordingDevice;
        standin::MakeSyntheticDevice(base, d, kRecordingRing);
        for (int frame = 0; frame < kFrames; ++frame) {
            standin::SetRenderTarget(base, d, 0, o.color_surface);
            standin::SetDepthStencilSurface(base, d, o.depth_surface);
            standin::Clear(base, d, 1, o.target_rect, 7);
            standin::SetShader(base, d, false, o.vertex_shader);
            standin::SetShader(base, d, true, o.pixel_shader);
            standin::SetVertexShaderConstantF(base, d, 0, o.vertex_constants, 4);
            standin::SetPixelShaderConstantF(base, d, 0, o.pixel_constants, 2);
            standin::SetTexture(base, d, 1, o.front_buffer);
            standin::SetVertexFetchConstant(base, d, standin::kSceneVertexFetchConstant, o.vertex_buffer);
            standin::SetIndices(base, d, o.index_buffer);
            standin::DrawIndexedVertices(base, d, 4, 0, 0, 6);
            standin::DrawVertices(base, d, 4, 0, 3);
            standin::KickSegment(base, d);
        }
        for (const standin::Segment& segment : standin::SubmittedSegments(d)) {
            if (r->raw.empty()) r->address = segment.begin;
            r->raw.insert(r->raw.end(), segment.raw.begin(), segment.raw.end());
        }
        return r;
    }();
    return recording;
}

// The least any executor does with the stream: it finds each packet from the header before it (only
// the headers hold the lengths) and byte-swaps the packet's dwords into a register file, here from the
// register the header's low bits name. Byte-swapping the whole stream in one run skips that walk, which
// no executor can.
void WalkBaseline(benchmark::State& state) {
    const Recording* r = TheRecording();
    if (r->raw.empty()) return state.SkipWithError("no recorded frames");
    std::vector<std::uint32_t> registers(0x8000 + 0x4000, 0);  // any first register and length
    const std::uint32_t* raw = r->raw.data();
    const std::size_t size = r->raw.size();
    for (auto _ : state) {
        std::size_t p = 0;
        while (p < size) {
            const std::uint32_t header = __builtin_bswap32(raw[p++]);
            const std::uint32_t type = header >> 30;
            if (header == 0 || type == 2) continue;
            const std::size_t length = std::min<std::size_t>(type == 1 ? 2 : ((header >> 16) & 0x3FFF) + 1, size - p);
            std::uint32_t* out = registers.data() + (header & 0x7FFF);
            for (std::size_t i = 0; i < length; ++i) out[i] = __builtin_bswap32(raw[p + i]);
            p += length;
        }
        benchmark::DoNotOptimize(registers.data());
        benchmark::ClobberMemory();
    }
}

void Executing(benchmark::State& state) {
    const Recording* r = TheRecording();
    if (r->raw.empty()) return state.SkipWithError("no recorded frames");
    gpu_plugin::PacketExecutor executor(r->memory->virtual_membase());
    for (auto _ : state) {
        executor.Execute(r->address, r->raw);
        benchmark::DoNotOptimize(executor.registers());
    }
}

void LockBaseline(benchmark::State& state) {
    std::mutex mutex;
    for (auto _ : state) {
        mutex.lock();
        benchmark::DoNotOptimize(&mutex);
        mutex.unlock();
    }
}

void CapturedCallIdle(benchmark::State& state) {
    static const devuvo_z_avezirod::Profile profile = stagefire::MakeRendererProfile();
    const auto tracker = std::make_unique<devuvo_z_avezirod::StateTracker>(profile);
    devuvo_z_avezirod::CapturedPackets packets;
    devuvo_z_avezirod::CapturedCall call;
    call.kind = 1;
    call.draw = true;
    call.begin = 0x100000;
    call.end = 0x100040;
    call.packets = &packets;
    for (auto _ : state) devuvo_z_avezirod::observer::OnCallCaptured(call, *tracker);
}

BENCHMARK(WalkBaseline)->Name("verify_executor/baseline");
BENCHMARK(Executing)->Name("verify_executor/executing");
BENCHMARK(LockBaseline)->Name("verify_capture/baseline");
BENCHMARK(CapturedCallIdle)->Name("verify_capture/idle");

const bool goals = [] {
    // A quarter of the header walk's throughput at least.
    stagefire::bench::SetGoal("verify_executor/executing", 4.0);
    stagefire::bench::SetGoal("verify_capture/idle", 1.5);
    return true;
}();

}  // namespace
