// Runs every registered benchmark, then prints each variant's ratio against its baseline.
#include <benchmark/benchmark.h>

#include <cstdio>

#include "bench_ratio.h"

namespace {

class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const auto& run : runs) {
            if (run.run_type == Run::RT_Iteration && !run.error_occurred) {
                measurements_.push_back({run.benchmark_name(), run.GetAdjustedRealTime()});
            }
        }
    }
    const std::vector<stagefire::bench::Measurement>& measurements() const { return measurements_; }

private:
    std::vector<stagefire::bench::Measurement> measurements_;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    const auto ratios = stagefire::bench::ComputeRatios(reporter.measurements());
    if (!ratios.empty()) std::printf("\nRatios against the baseline of the same run:\n");
    int missed = 0;
    for (const auto& ratio : ratios) {
        std::printf("  %s\n", stagefire::bench::FormatRatio(ratio).c_str());
        missed += ratio.met() ? 0 : 1;
    }
    return missed == 0 ? 0 : 2;
}
