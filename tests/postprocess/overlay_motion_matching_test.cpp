// How the 2D layer's draws of one frame find themselves in the last frame, and the vertices the
// motion pass is given for them.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "overlay_motion.h"

namespace {

using devuvo_z_avezirod::OverlayDraw;
using devuvo_z_avezirod::OverlayMotion;

constexpr std::uint32_t kTriangles = OverlayMotion::kTriangleList;
constexpr std::uint32_t kQuads = OverlayMotion::kQuadList;

// A quad (4 vertices of a quad list) with its top-left corner at (x, y).
std::vector<float> Quad(float x, float y, float size = 20) {
    return {x, y, x + size, y, x + size, y + size, x, y + size};
}

void Add(OverlayMotion& m, std::uint64_t key, const std::vector<float>& positions, std::uint32_t type = kQuads,
         std::uint64_t tag = 0) {
    m.AddDraw(key, tag, type, positions.data(), static_cast<std::uint32_t>(positions.size() / 2));
}

// Ends the frame without drawing.
void EndFrame(OverlayMotion& m) { EXPECT_FALSE(m.Draw(nullptr, nullptr, nullptr, nullptr, 1280, 720, nullptr)); }

// The motion in target pixels of every staged vertex of the current frame.
std::vector<std::pair<float, float>> StagedMotion(const OverlayMotion& m, std::uint32_t tw = 1920, std::uint32_t th = 1080) {
    std::vector<float> staging;
    OverlayMotion::Stage(m.current(), staging);
    std::vector<std::pair<float, float>> motion;
    for (std::size_t v = 0; v < staging.size(); v += 4) {
        float out[4];
        OverlayMotion::ToTarget(staging.data() + v, 1280, 720, tw, th, out);
        motion.emplace_back(out[2], out[3]);
    }
    return motion;
}

TEST(OverlayMotionMatching, MovementWithinReachIsMatchedAndScaledToTheTarget) {
    struct Case {
        float dx, dy;
        bool matched;
        float motion_x, motion_y;  // target pixels
    };
    const Case cases[] = {
        {10, 0, true, -15, 0},   // 1280 -> 1920: 1.5 pixels a unit
        {0, -20, true, 0, 30},   // 720 -> 1080
        {80, 0, false, 0, 0},    // 6400 squared units: too far
        {63, 0, true, -94.5f, 0},
        {64, 0, false, 0, 0},    // exactly 4096 does not qualify
    };
    for (const Case& c : cases) {
        OverlayMotion m;
        Add(m, 7, Quad(100, 100));
        EndFrame(m);
        Add(m, 7, Quad(100 + c.dx, 100 + c.dy));
        EXPECT_EQ(m.current().records[0].matched, c.matched) << c.dx << "," << c.dy;
        EXPECT_EQ(m.matched_count, c.matched ? 1u : 0u);
        EXPECT_EQ(m.draw_count, 2u);
        const auto motion = StagedMotion(m);
        ASSERT_EQ(motion.size(), 6u);
        for (const auto& [x, y] : motion) {
            EXPECT_FLOAT_EQ(x, c.motion_x) << c.dx;
            EXPECT_FLOAT_EQ(y, c.motion_y) << c.dy;
        }
    }
}

TEST(OverlayMotionMatching, DrawsOfOneKeyPairByNearestCentroidAndShape) {
    OverlayMotion m;
    Add(m, 1, Quad(0, 0));
    Add(m, 1, Quad(200, 0));
    Add(m, 2, Quad(500, 500));                                          // 4 vertices
    Add(m, 3, {10, 10, 30, 10, 30, 30}, kTriangles);                    // a triangle
    Add(m, 4, Quad(600, 600));
    Add(m, 4, Quad(620, 600));                                          // equal distance to (610, 600)
    EndFrame(m);
    Add(m, 1, Quad(195, 0));  // nearer the second
    Add(m, 1, Quad(5, 0));    // nearer the first
    const std::vector<float> eight = [] {
        std::vector<float> v = Quad(500, 500);
        const std::vector<float> more = Quad(500, 530);
        v.insert(v.end(), more.begin(), more.end());
        return v;
    }();
    Add(m, 2, eight);                                   // same key, 8 vertices: never paired
    Add(m, 3, {10, 10, 30, 10, 30, 30, 10, 30}, kQuads);  // same key, another type and count
    Add(m, 4, Quad(610, 600));
    const auto& records = m.current().records;
    ASSERT_EQ(records.size(), 5u);
    EXPECT_TRUE(records[0].matched);
    EXPECT_TRUE(records[1].matched);
    EXPECT_FALSE(records[2].matched);
    EXPECT_FALSE(records[3].matched);
    EXPECT_TRUE(records[4].matched);
    const auto& last = m.current().last_positions;
    EXPECT_FLOAT_EQ(last[records[0].first], 200.0f);
    EXPECT_FLOAT_EQ(last[records[1].first], 0.0f);
    EXPECT_FLOAT_EQ(last[records[2].first], 500.0f);  // its own place
    EXPECT_FLOAT_EQ(last[records[4].first], 600.0f);  // the first of the two
    EXPECT_EQ(m.draw_count, 11u);
    EXPECT_EQ(m.matched_count, 3u);
}

// A key with hundreds of draws (a HUD of many quads, a page of text) matches each draw of this frame
// with exactly the draw the rule picks from all of the last frame's: the nearest centroid of the same
// shape below 64 units, the first of equal distances.
TEST(OverlayMotionMatching, ManyDrawsOfOneKeyPairAsTheNearestOfAll) {
    struct Case {
        const char* name;
        float spread;     // the layer's extent the draws lie in
        float far_away;   // one more draw there in the last frame (0: none)
        bool not_finite;  // one more draw at NaN in the last frame, one at infinity in this one
    };
    const Case cases[] = {
        {"a crowded layer", 1280, 0, false},
        {"a sparse layer", 5000, 0, false},
        {"one draw far off", 1280, 3.0e7f, false},
        {"centroids that are not numbers", 1280, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::uint32_t state = 12345;
        const auto next = [&] { return static_cast<float>((state = state * 1664525u + 1013904223u) >> 8) / 16777216.0f; };
        std::vector<std::vector<float>> last, current;
        for (int i = 0; i < 600; ++i) {
            // Whole units, so that many distances tie; every fifth draw a triangle.
            const float x = std::floor(next() * c.spread), y = std::floor(next() * 720);
            last.push_back(i % 5 == 0 ? std::vector<float>{x, y, x + 3, y, x, y + 3} : Quad(x, y, 2));
        }
        for (int i = 0; i < 600; ++i) {
            const float x = std::floor(next() * c.spread), y = std::floor(next() * 720);
            current.push_back(i % 5 == 0 ? std::vector<float>{x, y, x + 3, y, x, y + 3} : Quad(x, y, 2));
        }
        if (c.far_away != 0) last.push_back(Quad(c.far_away, 0));
        const float nan = std::nanf(""), infinity = INFINITY;
        if (c.not_finite) {
            last.push_back(Quad(nan, 5));
            current.push_back(Quad(infinity, 5));
        }
        OverlayMotion m;
        for (const auto& draw : last) Add(m, 3, draw, draw.size() == 6 ? kTriangles : kQuads);
        EndFrame(m);
        for (const auto& draw : current) Add(m, 3, draw, draw.size() == 6 ? kTriangles : kQuads);

        const auto centroid = [](const std::vector<float>& draw, int axis) {
            float sum = 0;
            for (std::size_t i = axis; i < draw.size(); i += 2) sum += draw[i];
            return sum / static_cast<float>(draw.size() / 2);
        };
        const auto& records = m.current().records;
        ASSERT_EQ(records.size(), current.size());
        std::uint32_t matched = 0;
        for (std::size_t d = 0; d < current.size(); ++d) {
            int wanted = -1;
            float best = 4096;
            for (std::size_t l = 0; l < last.size(); ++l) {
                if (last[l].size() != current[d].size()) continue;
                const float dx = centroid(last[l], 0) - centroid(current[d], 0);
                const float dy = centroid(last[l], 1) - centroid(current[d], 1);
                if (dx * dx + dy * dy < best) {
                    best = dx * dx + dy * dy;
                    wanted = static_cast<int>(l);
                }
            }
            ASSERT_EQ(records[d].matched, wanted >= 0) << "draw " << d;
            if (wanted < 0) continue;
            ++matched;
            const std::vector<float> got(m.current().last_positions.begin() + records[d].first,
                                         m.current().last_positions.begin() + records[d].first + current[d].size());
            EXPECT_EQ(got, last[wanted]) << "draw " << d << " took another than draw " << wanted;
        }
        EXPECT_GT(matched, 10u);
        EXPECT_EQ(m.matched_count, matched);
    }
}

TEST(OverlayMotionMatching, OnlyWholeTriangleAndQuadListsAreRecordedAndStaged) {
    struct Case {
        std::uint32_t type, vertices;
        bool recorded;
        std::size_t staged;
    };
    const Case cases[] = {{kQuads, 8, true, 12}, {kQuads, 4, true, 6},   {kTriangles, 6, true, 6},
                          {kTriangles, 7, false, 0}, {kQuads, 6, false, 0}, {5, 6, false, 0},
                          {kTriangles, 0, false, 0}};
    for (const Case& c : cases) {
        OverlayMotion m;
        std::vector<float> positions(2 * std::size_t{c.vertices});
        for (std::size_t i = 0; i < positions.size(); ++i) positions[i] = static_cast<float>(i);
        m.AddDraw(9, 0, c.type, positions.data(), c.vertices);
        EXPECT_EQ(m.draw_count, c.recorded ? 1u : 0u) << c.type << "/" << c.vertices;
        std::vector<float> staging;
        OverlayMotion::Stage(m.current(), staging);
        EXPECT_EQ(staging.size() / 4, c.staged) << c.type << "/" << c.vertices;
    }
    // Quads split into the corners 0, 1, 2 and 0, 2, 3.
    OverlayMotion m;
    Add(m, 1, Quad(0, 0, 10));
    std::vector<float> staging;
    OverlayMotion::Stage(m.current(), staging);
    const float corners[6][2] = {{0, 0}, {10, 0}, {10, 10}, {0, 0}, {10, 10}, {0, 10}};
    for (std::size_t v = 0; v < 6; ++v) {
        EXPECT_EQ(staging[4 * v], corners[v][0]) << v;
        EXPECT_EQ(staging[4 * v + 1], corners[v][1]) << v;
    }
}

TEST(OverlayMotionMatching, ClipPositionsPutTheLayersTopLeftAtTheTopLeft) {
    const float staged[][4] = {{0, 0, 0, 0}, {1280, 720, 0, 0}, {640, 360, 0, 0}};
    const float clip[][2] = {{-1, 1}, {1, -1}, {0, 0}};
    for (std::size_t i = 0; i < std::size(staged); ++i) {
        float out[4];
        OverlayMotion::ToTarget(staged[i], 1280, 720, 1920, 1080, out);
        EXPECT_FLOAT_EQ(out[0], clip[i][0]) << i;
        EXPECT_FLOAT_EQ(out[1], clip[i][1]) << i;
    }
}

TEST(OverlayMotionMatching, FramesSwapResetForgetsAndTheCallbackEditsBeforeStaging) {
    OverlayMotion m;
    EndFrame(m);  // an empty frame swaps and draws nothing
    Add(m, 1, Quad(100, 100));
    EndFrame(m);
    m.Reset();
    Add(m, 1, Quad(100, 100));
    EXPECT_FALSE(m.current().records[0].matched);  // nothing left of the last frame
    EXPECT_TRUE(m.last().records.empty());
    EndFrame(m);
    EXPECT_TRUE(m.current().records.empty());
    EXPECT_EQ(m.last().records.size(), 1u);

    // The callback sees each draw with its tag and matched state and may move it.
    Add(m, 1, Quad(110, 100), kQuads, 42);
    static std::vector<OverlayDraw> seen;
    seen.clear();
    auto callback = [](const OverlayDraw* draws, std::uint32_t count) {
        seen.assign(draws, draws + count);
        for (std::uint32_t v = 0; v < draws[0].vertex_count; ++v) draws[0].positions[2 * v] += 10;
    };
    std::vector<float> staged_after;
    EXPECT_FALSE(m.Draw(nullptr, nullptr, nullptr, nullptr, 1280, 720, callback));
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].tag, 42u);
    EXPECT_EQ(seen[0].vertex_count, 4u);
    EXPECT_TRUE(seen[0].matched);
    // The edited positions are this frame's for the next one's matching.
    EXPECT_FLOAT_EQ(m.last().positions[0], 120.0f);
    EXPECT_FLOAT_EQ(m.last().last_positions[0], 100.0f);
}

}  // namespace
