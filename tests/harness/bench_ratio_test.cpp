// The benchmark report pairs each variant with the baseline of its own group and arguments.
#include <gtest/gtest.h>

#include "bench_ratio.h"

namespace {

using stagefire::bench::ComputeRatios;
using stagefire::bench::Measurement;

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

}  // namespace
