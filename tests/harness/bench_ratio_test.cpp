// The benchmark report pairs each variant with the baseline of its own group and arguments.
#include <gtest/gtest.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>

#include "bench_ratio.h"
#include "bench_rounds.h"

namespace {

using stagefire::bench::ComputeRatios;
using stagefire::bench::Measurement;

// A reporter that shows nothing.
class Silent final : public benchmark::BenchmarkReporter {
public:
    bool ReportContext(const Context&) override { return true; }
    void ReportRuns(const std::vector<Run>&) override {}
};

TEST(BenchRatio, PairsVariantsWithTheirOwnBaseline) {
    stagefire::bench::SetGoal("copy/checked", 1.3);
    const std::vector<Measurement> runs = {
        {"copy/baseline/64", 100}, {"copy/checked/64", 120},  {"copy/baseline/4096", 200},
        {"copy/checked/4096", 300}, {"hash/xxh3", 5},         {"alone", 7},
        {"sort/baseline", 0},       {"sort/quick", 3},
    };
    const auto ratios = ComputeRatios(runs);
    ASSERT_EQ(ratios.size(), 2u);  // "hash" has no baseline, "alone" no group, "sort" a zero baseline

    EXPECT_EQ(ratios[0].name, "copy/checked/64");
    EXPECT_EQ(ratios[0].baseline, "copy/baseline/64");
    EXPECT_DOUBLE_EQ(ratios[0].ratio, 1.2);
    EXPECT_TRUE(ratios[0].met());

    EXPECT_EQ(ratios[1].baseline, "copy/baseline/4096");
    EXPECT_DOUBLE_EQ(ratios[1].ratio, 1.5);
    EXPECT_FALSE(ratios[1].met());
    EXPECT_EQ(stagefire::bench::FormatRatio(ratios[1]),
              "copy/checked/4096: 1.50x of copy/baseline/4096 (goal <= 1.30: MISSED)");
}

TEST(BenchRatio, VariantWithoutGoalIsAlwaysMet) {
    const auto ratios = ComputeRatios({{"scan/baseline", 10}, {"scan/simd", 40}});
    ASSERT_EQ(ratios.size(), 1u);
    EXPECT_FALSE(ratios[0].goal.has_value());
    EXPECT_TRUE(ratios[0].met());
    EXPECT_EQ(stagefire::bench::FormatRatio(ratios[0]), "scan/simd: 4.00x of scan/baseline");
}

TEST(BenchRatio, GoalOfOneArgumentSetWinsOverTheVariantsGoal) {
    stagefire::bench::SetGoal("lookup/hit", 0.5);
    stagefire::bench::SetGoal("lookup/hit/1000", 0.25);
    const std::vector<Measurement> runs = {
        {"lookup/baseline/100", 100},  {"lookup/hit/100", 40},   {"lookup/baseline/1000", 100},
        {"lookup/hit/1000", 40},       {"scan/baseline/10", 10}, {"scan/fast/10", 30},
    };
    stagefire::bench::SetGoal("scan/fast/10000", 0.1);
    const auto ratios = ComputeRatios(runs);
    ASSERT_EQ(ratios.size(), 3u);
    EXPECT_EQ(ratios[0].goal, 0.5);
    EXPECT_TRUE(ratios[0].met());
    EXPECT_EQ(ratios[1].goal, 0.25);
    EXPECT_FALSE(ratios[1].met());
    EXPECT_FALSE(ratios[2].goal.has_value());  // a goal for other arguments only
}

TEST(BenchRatio, MedianOfTheRoundsDecidesTheGoal) {
    stagefire::bench::SetGoal("scale/fast", 2.0);
    struct Case {
        std::vector<double> round_ratios;  // variant time per round over a baseline of 10
        double median;
        bool met;
    };
    const Case kCases[] = {
        {{1.0, 1.5, 9.0}, 1.5, true},        // one slow round does not fail the goal
        {{2.5, 0.5, 3.0}, 2.5, false},       // nor does one fast round pass it
        {{1.0, 3.0}, 2.0, true},             // an even count takes the middle two
        {{1.9, 2.1, 2.0, 2.2, 1.8}, 2.0, true},
        {{2.1}, 2.1, false},
    };
    for (const Case& c : kCases) {
        std::vector<Measurement> runs;
        for (std::size_t round = 0; round < c.round_ratios.size(); ++round) {
            // Baselines that drift from round to round: only a round's own baseline counts.
            const double baseline = 10.0 * double(round + 1);
            runs.push_back({"scale/baseline", baseline, int(round)});
            runs.push_back({"scale/fast", baseline * c.round_ratios[round], int(round)});
        }
        const auto ratios = ComputeRatios(runs);
        ASSERT_EQ(ratios.size(), 1u);
        SCOPED_TRACE(stagefire::bench::FormatRatio(ratios[0]));
        EXPECT_NEAR(ratios[0].ratio, c.median, 1e-9);
        EXPECT_EQ(ratios[0].met(), c.met);
        EXPECT_EQ(ratios[0].rounds, int(c.round_ratios.size()));
        EXPECT_NEAR(ratios[0].lowest, *std::min_element(c.round_ratios.begin(), c.round_ratios.end()), 1e-9);
        EXPECT_NEAR(ratios[0].highest, *std::max_element(c.round_ratios.begin(), c.round_ratios.end()), 1e-9);
    }
    EXPECT_EQ(stagefire::bench::FormatRatio(ComputeRatios({{"scale/baseline", 10, 0}, {"scale/fast", 15, 0},
                                                           {"scale/baseline", 10, 1}, {"scale/fast", 25, 1}})[0]),
              "scale/fast: 2.00x of scale/baseline (2 rounds: 1.50-2.50) (goal <= 2.00: met)");
}

TEST(BenchRatio, RoundWithoutItsBaselineIsLeftOut) {
    const auto ratios = ComputeRatios({{"scan/baseline", 10, 0}, {"scan/simd", 20, 0}, {"scan/simd", 90, 1}});
    ASSERT_EQ(ratios.size(), 1u);
    EXPECT_EQ(ratios[0].rounds, 1);
    EXPECT_DOUBLE_EQ(ratios[0].ratio, 2.0);
}

// Work that takes time in proportion to `units`, the same kind of work for both sides of the pair.
void Spin(benchmark::State& state, int units) {
    for (auto _ : state) {
        std::uint64_t value = 1;
        for (int i = 0; i < units * 20000; ++i) {
            value = value * 6364136223846793005ull + 1442695040888963407ull;
            benchmark::DoNotOptimize(value);
        }
    }
}

TEST(BenchRounds, VariantWithTwiceTheWorkMeasuresAboutTwo) {
    benchmark::RegisterBenchmark("fake_pair/baseline", Spin, 1)->MinTime(0.05);
    benchmark::RegisterBenchmark("fake_pair/double", Spin, 2)->MinTime(0.05);
    benchmark::RegisterBenchmark("fake_alone", Spin, 1)->MinTime(0.01);
    Silent display;
    const auto measurements = stagefire::bench::RunInRounds(display, "^fake_", 5);

    int alone = 0;
    for (const Measurement& m : measurements) alone += m.name.rfind("fake_alone", 0) == 0;
    EXPECT_EQ(alone, 1);  // outside a pair: the first round only
    const auto ratios = ComputeRatios(measurements);
    ASSERT_EQ(ratios.size(), 1u);
    EXPECT_EQ(ratios[0].rounds, 5);
    EXPECT_GT(ratios[0].ratio, 1.5);
    EXPECT_LT(ratios[0].ratio, 2.7);
    // Measured back to back, no round turns the pair around or doubles it again, even on a busy machine.
    EXPECT_GT(ratios[0].lowest, 1.0);
    EXPECT_LT(ratios[0].highest, 4.0);
}

}  // namespace
