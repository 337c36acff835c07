// The verify mode's costs: the plugin's packet executor over a recorded stream of stand-in frames
// (no observer) against byte-swapping the same dwords into an array, and the observer's work for a
// captured call outside a verification against an uncontended lock and unlock.
#include <benchmark/benchmark.h>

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

void SwapBaseline(benchmark::State& state) {
    const Recording* r = TheRecording();
    if (r->raw.empty()) return state.SkipWithError("no recorded frames");
    std::vector<std::uint32_t> out(r->raw.size());
    for (auto _ : state) {
        for (std::size_t i = 0; i < r->raw.size(); ++i) out[i] = __builtin_bswap32(r->raw[i]);
        benchmark::DoNotOptimize(out.data());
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

BENCHMARK(SwapBaseline)->Name("verify_executor/baseline");
BENCHMARK(Executing)->Name("verify_executor/executing");
BENCHMARK(LockBaseline)->Name("verify_capture/baseline");
BENCHMARK(CapturedCallIdle)->Name("verify_capture/idle");

const bool goals = [] {
    // A quarter of the byte-swap's throughput at least.
    stagefire::bench::SetGoal("verify_executor/executing", 4.0);
    stagefire::bench::SetGoal("verify_capture/idle", 1.5);
    return true;
}();

}  // namespace
