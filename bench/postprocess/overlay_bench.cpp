// The UI side of the dialog overlay: one warm ImGui frame of 100,000 vertices and 150,000 indices in
// 50 batches and 500 draws (Begin, the batches, End), against copying the same vertex and index bytes
// with memcpy into storage that is already large enough.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "bench_ratio.h"
#include "bench_rounds.h"
#include "overlay.h"
#include "runtime/ui/presenter.h"

namespace devuvo_z_avezirod::bench {
namespace {

const bool kGoals = [] {
    stagefire::bench::SetGoal("postprocess_overlay/frame", 2.0);
    return true;
}();

constexpr int kBatches = 50, kDrawsPerBatch = 10;
// Indices are 16-bit, so a batch may not have more than 65,536 vertices. The index count has to
// divide evenly by kDrawsPerBatch, and each share by three: 3000 / 10 gives 300 indices, or 100
// triangles, per draw.
constexpr int kVerticesPerBatch = 2000, kIndicesPerBatch = 3000;

// Holds the data of a single batch, which both benchmarks use again for all 50.
struct Frame {
    std::vector<rex::ui::ImmediateVertex> vertices;
    std::vector<std::uint16_t> indices;
    Frame() : vertices(kVerticesPerBatch), indices(kIndicesPerBatch) {
        for (int i = 0; i < kVerticesPerBatch; ++i) vertices[i] = {float(i % 640), float(i / 640), 0.5f, 0.5f, 0xFF8040C0u};
        // Steps through the vertices by seven and wraps inside the batch: index 300 is 2100 mod
        // 2000 = 100.
        for (int i = 0; i < kIndicesPerBatch; ++i) indices[i] = static_cast<std::uint16_t>(i * 7 % kVerticesPerBatch);
    }
};

void MemcpyOfTheFrame(benchmark::State& state) {
    const Frame frame;
    std::vector<rex::ui::ImmediateVertex> vertices(kBatches * kVerticesPerBatch);
    std::vector<std::uint16_t> indices(kBatches * kIndicesPerBatch);
    for (auto _ : state) {
        for (int b = 0; b < kBatches; ++b) {
            // Batches land one after another, so batch 1 starts at vertex 2000 and index 3000.
            std::memcpy(vertices.data() + b * kVerticesPerBatch, frame.vertices.data(),
                        kVerticesPerBatch * sizeof(rex::ui::ImmediateVertex));
            std::memcpy(indices.data() + b * kIndicesPerBatch, frame.indices.data(),
                        kIndicesPerBatch * sizeof(std::uint16_t));
        }
        benchmark::DoNotOptimize(vertices.data());
        benchmark::DoNotOptimize(indices.data());
        benchmark::ClobberMemory();
    }
}

void OverlayFrame(benchmark::State& state) {
    const Frame frame;
    // Lives outside the loop, so whatever storage it keeps between frames is already there after
    // the first one.
    Overlay overlay;
    rex::ui::AppUIDrawContext context(nullptr, 1280, 720);
    for (auto _ : state) {
        // Each frame runs in this order: Begin, then each batch opened, drawn and closed, then
        // End.
        overlay.Begin(context, 1280.0f, 720.0f);
        for (int b = 0; b < kBatches; ++b) {
            overlay.BeginDrawBatch({frame.vertices.data(), kVerticesPerBatch, frame.indices.data(), kIndicesPerBatch});
            for (int d = 0; d < kDrawsPerBatch; ++d) {
                rex::ui::ImmediateDraw draw;
                draw.count = kIndicesPerBatch / kDrawsPerBatch;
                // Gives each draw its own slice of the batch's indices: draw 9 starts at 2700 and
                // ends at 3000, the end of the batch.
                draw.index_offset = static_cast<std::uint32_t>(d) * draw.count;
                draw.scissor = true;
                draw.scissor_right = 1280.0f;
                draw.scissor_bottom = 720.0f;
                overlay.Draw(draw);
            }
            overlay.EndDrawBatch();
        }
        overlay.End();
        benchmark::ClobberMemory();
    }
}

BENCHMARK(MemcpyOfTheFrame)->Name("postprocess_overlay/baseline")->Unit(benchmark::kMicrosecond)->MinTime(stagefire::bench::RunTime(0.07));
BENCHMARK(OverlayFrame)->Name("postprocess_overlay/frame")->Unit(benchmark::kMicrosecond)->MinTime(stagefire::bench::RunTime(0.07));

}  // namespace
}  // namespace devuvo_z_avezirod::bench
