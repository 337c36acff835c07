// Our SMAA tables: what the search table answers through the shader's lookup, and the geometry of
// the area table.
#include <gtest/gtest.h>

#include <cmath>

#include "smaa_tables.h"

namespace postprocess_test {
namespace {

namespace smaa = devuvo_z_avezirod::smaa;

TEST(SmaaSearchTable, EveryFetchedValueReadsBackTheStepBackCountedAlongTheRow) {
    // A search from pixel 10 leftwards fetches the pair (8 far, 9 near), three quarters on the far one;
    // the line's end is the last pixel of the run of edges that starts at 10.
    const std::vector<std::uint8_t>& table = smaa::SearchTable();
    for (int bits = 0; bits < 16; ++bits) {
        const bool far = bits & 1, near = bits & 2, far_across = bits & 4, near_across = bits & 8;
        SCOPED_TRACE(bits);
        int end = 10;
        if (near) end = 9;
        if (near && far) end = 8;
        const float along = 0.75f * far + 0.25f * near, across = 0.75f * far_across + 0.25f * near_across;
        EXPECT_EQ(smaa::SearchStepBack(table, along, across), end - 8);
    }
    // The GLSL text carries the same lookup constants.
    const std::string glsl = smaa::SmaaTableConstantsGlsl();
    EXPECT_NE(glsl.find("#define SMAA_SEARCH_STEP vec2(12.0, 3.0)"), std::string::npos) << glsl;
    EXPECT_NE(glsl.find("#define SMAA_SEARCH_BASE vec2(6.0, 1.0)"), std::string::npos) << glsl;
}

std::array<float, 2> AreaTexel(int p1, int p2, int i, int j) {
    const std::vector<std::uint8_t>& table = smaa::AreaTable();
    const std::size_t x = p1 * smaa::kAreaBlock + i, y = p2 * smaa::kAreaBlock + j;
    return {table[y * smaa::kAreaPitch + 2 * x] / 255.0f, table[y * smaa::kAreaPitch + 2 * x + 1] / 255.0f};
}

TEST(SmaaAreaTable, MirrorsRangesAndUnusedRows) {
    const std::vector<std::uint8_t>& table = smaa::AreaTable();
    ASSERT_EQ(table.size(), std::size_t{320} * 560);
    constexpr int kPatterns[] = {0, 1, 3, 4};
    const auto upside_down = [](int p) { return p == 1 ? 3 : p == 3 ? 1 : p; };
    for (const int p1 : kPatterns) {
        for (const int p2 : kPatterns) {
            SCOPED_TRACE(::testing::Message() << "pattern " << p1 << ", " << p2);
            for (int i = 0; i < 16; ++i) {
                for (int j = 0; j < 16; ++j) {
                    const std::array<float, 2> a = AreaTexel(p1, p2, i, j);
                    if (p1 == 0 && p2 == 0) {
                        ASSERT_EQ(a[0] + a[1], 0.0f);
                    }
                    ASSERT_LE(a[0], 128.0f / 255);
                    ASSERT_LE(a[1], 128.0f / 255);
                    ASSERT_EQ(AreaTexel(p2, p1, j, i), a) << "left to right keeps both sides, at " << i << ", " << j;
                    const std::array<float, 2> flipped = AreaTexel(upside_down(p1), upside_down(p2), i, j);
                    ASSERT_EQ(flipped[0], a[1]) << "top to bottom exchanges the sides";
                    ASSERT_EQ(flipped[1], a[0]);
                }
            }
        }
    }
    for (std::size_t y = smaa::kAreaUsedRows; y < smaa::kAreaHeight; ++y) {
        for (std::size_t x = 0; x < smaa::kAreaPitch; ++x) ASSERT_EQ(table[y * smaa::kAreaPitch + x], 0) << y;
    }
}

TEST(SmaaAreaTable, AStaircaseStepIsCoveredByItsTwoTriangles) {
    // A run of n pixels rising half a pixel at each end: the line crosses the edge in its middle and
    // leaves two triangles of n / 2 by 0.5, one on each side.
    for (const int n : {1, 2, 7, 8, 16}) {
        SCOPED_TRACE(n);
        float above = 0, below = 0;
        for (int d1 = 0; d1 < n; ++d1) {
            const std::array<float, 2> a = smaa::OrthogonalArea(1, 3, static_cast<float>(d1), static_cast<float>(n - 1 - d1));
            above += a[0];
            below += a[1];
            if (2 * d1 + 1 < n) {
                EXPECT_GT(a[1], 0.0f) << "the first half is below the edge, at " << d1;
            }
            if (2 * d1 + 1 > n) {
                EXPECT_GT(a[0], 0.0f) << "the second half is above it, at " << d1;
            }
        }
        EXPECT_NEAR(above, n * 0.125f, 1e-5f);
        EXPECT_NEAR(below, n * 0.125f, 1e-5f);
    }
    // A bump (both ends below) covers one triangle of the whole run's length on one side.
    float below = 0;
    for (int d1 = 0; d1 < 8; ++d1) below += smaa::OrthogonalArea(1, 1, static_cast<float>(d1), static_cast<float>(7 - d1))[1];
    EXPECT_NEAR(below, 8 * 0.25f, 1e-5f);
}

}  // namespace
}  // namespace postprocess_test
