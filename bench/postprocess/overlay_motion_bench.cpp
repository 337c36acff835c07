// The 2D layer's matching at its worst: 1,000 quads of one key in each of two frames, so that every
// draw scans all of the last frame's, against copying the same positions into storage that is
// already large enough. The pass runs in every frame while the layer moves: at this worst case it
// may take at most about 1% of a 60 Hz frame (some 170 us, 250 times the copy).
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "bench_ratio.h"
#include "bench_rounds.h"
#include "overlay_motion.h"

namespace devuvo_z_avezirod::bench {
namespace {

constexpr std::uint32_t kQuads = 1000;

std::vector<float> Positions(float offset) {
    std::vector<float> positions;
    for (std::uint32_t q = 0; q < kQuads; ++q) {
        const float x = static_cast<float>(q % 40) * 30 + offset, y = static_cast<float>(q / 40) * 28;
        positions.insert(positions.end(), {x, y, x + 20, y, x + 20, y + 20, x, y + 20});
    }
    return positions;
}

void CopyOfThePositions(benchmark::State& state) {
    const std::vector<float> positions = Positions(3);
    std::vector<float> copy(positions.size());
    for (auto _ : state) {
        for (std::uint32_t q = 0; q < kQuads; ++q) std::memcpy(copy.data() + 8 * q, positions.data() + 8 * q, 32);
        benchmark::DoNotOptimize(copy.data());
    }
}

void MatchingOneKey(benchmark::State& state) {
    const std::vector<float> last = Positions(0), current = Positions(3);
    OverlayMotion motion;
    for (auto _ : state) {
        state.PauseTiming();
        motion.Reset();
        for (std::uint32_t q = 0; q < kQuads; ++q) motion.AddDraw(1, 0, OverlayMotion::kQuadList, last.data() + 8 * q, 4);
        motion.Draw(nullptr, nullptr, nullptr, nullptr, 1280, 720, nullptr);
        state.ResumeTiming();
        for (std::uint32_t q = 0; q < kQuads; ++q) {
            motion.AddDraw(1, 0, OverlayMotion::kQuadList, current.data() + 8 * q, 4);
        }
        benchmark::DoNotOptimize(motion.matched_count);
    }
}

const bool kGoals = [] {
    stagefire::bench::SetGoal("postprocess_overlay_motion/match", 250);
    return true;
}();

BENCHMARK(CopyOfThePositions)->Name("postprocess_overlay_motion/baseline")->Unit(benchmark::kMicrosecond)->MinTime(stagefire::bench::RunTime(0.07));
BENCHMARK(MatchingOneKey)->Name("postprocess_overlay_motion/match")->Unit(benchmark::kMicrosecond)->MinTime(stagefire::bench::RunTime(0.07));

}  // namespace
}  // namespace devuvo_z_avezirod::bench
