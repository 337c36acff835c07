// The benchmark suite in rounds: benchmarks that set up Dear ImGui with the UI kit's fonts (on a window
// and without one) and a graphics layer device, run twice in one process, measure in both rounds and
// leave the process without their context or SDL subsystems.
#include <gtest/gtest.h>

#include <SDL.h>
#include <benchmark/benchmark.h>
#include <imgui.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "bench_fixture.h"
#include "bench_ratio.h"
#include "bench_rounds.h"

namespace {

using stagefire::bench::Measurement;

// Passes nothing on, and keeps the names of runs that ended in an error.
class ErrorCollector final : public benchmark::BenchmarkReporter {
public:
    bool ReportContext(const Context&) override { return true; }
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (run.error_occurred) errors.push_back(run.benchmark_name() + ": " + run.error_message);
        }
    }
    std::vector<std::string> errors;
};

TEST(BenchRounds, KitAndGraphicsBenchmarksMeasureInEveryRound) {
    int argc = 2;
    char program[] = "bench_rounds_test", min_time[] = "--benchmark_min_time=0.01";
    char* argv[] = {program, min_time, nullptr};
    benchmark::Initialize(&argc, argv);

    // The kit's text on a window, the layer's barriers and the release notes' text without a window,
    // then all of them again in the next round: a context or subsystem left behind by one would be
    // found by the next.
    ErrorCollector display;
    constexpr int kRounds = 2;
    const auto measurements =
        stagefire::bench::RunInRounds(display, "^(play_page_text|release_notes|gfx_transitions)/", kRounds);
    EXPECT_TRUE(display.errors.empty()) << display.errors.front();

    std::map<std::string, std::set<int>> rounds_of;
    for (const Measurement& m : measurements) {
        EXPECT_GT(m.real_time, 0) << m.name;
        rounds_of[m.name].insert(m.round);
    }
    const std::set<int> both = {0, 1};
    for (const char* name : {"play_page_text/baseline", "play_page_text/draw_text", "play_page_text/draw_text_spaced",
                             "release_notes/baseline", "release_notes/draw", "gfx_transitions/baseline",
                             "gfx_transitions/layer"}) {
        EXPECT_EQ(rounds_of[name], both) << name;
    }
    for (const auto& ratio : stagefire::bench::ComputeRatios(measurements)) EXPECT_EQ(ratio.rounds, kRounds) << ratio.name;

    // The process as the benchmarks found it.
    EXPECT_EQ(ImGui::GetCurrentContext(), nullptr);
    EXPECT_EQ(SDL_WasInit(SDL_INIT_EVERYTHING), 0u);
}

}  // namespace
