// The executor's cost per draw once its targets exist: Execute of a Draw with five surfaces and 64
// register-write words, handed to the draw path's stand-in, against the least any executor does per
// draw: applying the same words, looking the five surfaces up in an ordered map, and adding the
// command's time, read from the time-stamp counter at its start and end, to the renderer's CPU time.
#include <benchmark/benchmark.h>
#include <x86intrin.h>

#include <map>
#include <memory>
#include <vector>

#include "bench_ratio.h"
#include "devuvo_z_avezirod/src/executor.h"
#include "devuvo_z_avezirod/src/renderer_state.h"
#include "devuvo_z_avezirod/src/renderer_statics.h"
#include "devuvo_z_avezirod/src/state.h"
#include "renderer_device/renderer_bench_device.h"

namespace {

namespace dza = devuvo_z_avezirod;
namespace renderer = devuvo_z_avezirod::renderer;

constexpr std::uint32_t kWriteWords = 64;

// A run of 62 host-order values from register 0x2000.
std::vector<std::uint32_t> RegisterWrites() {
    std::vector<std::uint32_t> words = {(dza::kRunHostOrder << 24) | (kWriteWords - 2), 0x2000};
    for (std::uint32_t i = 2; i < kWriteWords; ++i) words.push_back(0x1000 + i);
    return words;
}

dza::RenderCommand FiveSurfaceDraw() {
    dza::RenderCommand draw;
    draw.kind = dza::RenderCommandKind::kDraw;
    for (std::uint32_t i = 0; i < 4; ++i) draw.surfaces[i] = {0x1000 + 16 * i, 1280, 160 * i, 1280, 720, 0};
    draw.surfaces[dza::kDepthSurface] = {0x2000, 1280, 800, 1280, 720, 1};
    draw.register_writes = RegisterWrites();
    return draw;
}

void Draw(benchmark::State& state) {
    if (!dza::bench::RendererReady()) return state.SkipWithError("no Vulkan device");
    dza::RenderCommand draw = FiveSurfaceDraw();
    renderer::Execute(draw);  // makes the draw path and the targets
    if (!renderer::draw_path || renderer::render_targets.target_count() < 5) {
        return state.SkipWithError("the targets were not made");
    }
    for (auto _ : state) {
        renderer::Execute(draw);
        benchmark::DoNotOptimize(renderer::Executor().write_counter);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}

void Baseline(benchmark::State& state) {
    const dza::RenderCommand draw = FiveSurfaceDraw();
    std::map<dza::TargetKey, int> targets;
    for (const dza::GuestSurface& surface : draw.surfaces) targets[{dza::RenderTargets::KeyFor(surface)}] = 1;
    auto registers = std::make_unique<rex::graphics::GpuRegisterFile>();
    double cpu_time = 0;
    const double per_tick = 1e-6;  // the renderer measures its own once; the cost is the same
    for (auto _ : state) {
        const std::uint64_t start = __rdtsc();
        dza::ApplyRegisterWrites(draw.register_writes.data(), draw.register_writes.size(), registers->values);
        int found = 0;
        for (const dza::GuestSurface& surface : draw.surfaces) {
            found += targets.find({dza::RenderTargets::KeyFor(surface)})->second;
        }
        benchmark::DoNotOptimize(found);
        benchmark::DoNotOptimize(registers->values[0x2000]);
        cpu_time += static_cast<double>(__rdtsc() - start) * per_tick;
        benchmark::DoNotOptimize(cpu_time);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}

BENCHMARK(Baseline)->Name("executor/baseline");
BENCHMARK(Draw)->Name("executor/draw");

const bool goals = [] {
    stagefire::bench::SetGoal("executor/draw", 2.0);
    return true;
}();

}  // namespace
