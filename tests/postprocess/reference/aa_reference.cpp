/*
 * Smooths the jagged edges of a float picture on the CPU in two independent ways. The one-pass way
 * blurs each contrasty pixel along the edge that its diagonal neighbours suggest. The three-pass
 * way marks left and top edges by luma, turns the shape of each edge run into blend weights
 * through a precomputed area table, and mixes pixels with their neighbours by those weights. Each
 * pass returns a new image that the next one takes, so the order edges, weights, blending is
 * fixed, and the blending reads the untouched scene again. The only state kept between calls is
 * the area table, decoded once.
 */
#include "aa_reference.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "smaa_tables.h"

namespace postprocess_test {
namespace {

namespace smaa = devuvo_z_avezirod::smaa;

// A position or offset in texels. Pixel centres lie at halves, so pixel (3, 5) is sampled exactly
// at (3.5, 5.5).
struct Point {
    float x, y;
    Point operator+(Point o) const { return {x + o.x, y + o.y}; }
    Point operator-(Point o) const { return {x - o.x, y - o.y}; }
    Point operator*(float s) const { return {x * s, y * s}; }
};

// A coordinate off the picture reads the nearest border pixel. The image needs at least one pixel,
// since a width of 0 would give the clamp an upper bound below its lower one.
const Rgba& Clamped(const Image& image, int x, int y) {
    return image.at(static_cast<std::uint32_t>(std::clamp(x, 0, static_cast<int>(image.width) - 1)),
                    static_cast<std::uint32_t>(std::clamp(y, 0, static_cast<int>(image.height) - 1)));
}

float FxaaLuma(const Rgba& c) { return c.r * 0.299f + c.g * 0.587f + c.b * 0.114f; }
float SmaaLuma(const Rgba& c) { return c.r * 0.2126f + c.g * 0.7152f + c.b * 0.0722f; }

Rgba Mix(const Rgba& a, const Rgba& b, float t) {
    Rgba out;
    for (int i = 0; i < 4; ++i) out[i] = a[i] + (b[i] - a[i]) * t;
    return out;
}

// Decoded on the first call and shared from then on. The table holds two bytes a texel, red then
// green, hence the doubled x, and its rows lie kAreaPitch bytes apart.
const Image& AreaImage() {
    static const Image image = [] {
        const std::vector<std::uint8_t>& table = smaa::AreaTable();
        Image area(smaa::kAreaWidth, smaa::kAreaHeight);
        for (std::uint32_t y = 0; y < area.height; ++y) {
            for (std::uint32_t x = 0; x < area.width; ++x) {
                area.at(x, y).r = table[y * smaa::kAreaPitch + x * 2] / 255.0f;
                area.at(x, y).g = table[y * smaa::kAreaPitch + x * 2 + 1] / 255.0f;
            }
        }
        return area;
    }();
    return image;
}

// The along and across channels of an edge value for a line of `axis` (1 top edges, 0 left edges).
float Along(const Rgba& e, int axis) { return axis == 1 ? e.g : e.r; }
float Across(const Rgba& e, int axis) { return axis == 1 ? e.r : e.g; }

// Distance in pixels from `centre` to the last pixel of the edge run towards `dir`, at most 32.
// Each step covers two pixels with one sample.
float Search(const Image& edges, Point centre, Point dir, int axis) {
    constexpr int kSteps = 16;
    for (int k = 0; k < kSteps; ++k) {
        const float far = static_cast<float>(2 * k + 2);
        // The first sample lies 1.75 pixels out, so it mixes pixel 1 by 0.25 and pixel 2 by 0.75.
        // Each on/off combination of the two therefore gives its own value: 0, 0.25, 0.75 or 1.
        const Point at = centre + dir * (far - 0.25f);
        const Rgba e = SampleBilinear(edges, at.x, at.y);
        // Only a full 1 means that both pixels carry the edge; the next value down is 0.75. The
        // table then turns the mixed values into how far the step overshot the end.
        if (Along(e, axis) < 0.875f) {
            return far - static_cast<float>(smaa::SearchStepBack(smaa::SearchTable(), Along(e, axis), Across(e, axis)));
        }
    }
    return static_cast<float>(2 * kSteps);
}

// Tells which crossing edges meet the run at `at`. Sampling 0.75 back across the run mixes this
// side by 0.25 and the far side by 0.75, so times four it gives 0 for none, 1 for this side, 3 for
// the far side and 4 for both.
float Crossing(const Image& edges, Point at, Point across, int axis) {
    const Point p = at - across * 0.75f;
    return std::round(4.0f * Across(SampleBilinear(edges, p.x, p.y), axis));
}

// The edges of a pixel, none outside the picture.
Rgba EdgeAt(const Image& edges, int x, int y) {
    if (x < 0 || y < 0 || x >= static_cast<int>(edges.width) || y >= static_cast<int>(edges.height)) return {};
    return edges.at(static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y));
}

// A corner keeps 0.75 of its weight, so real corners are rounded less.
constexpr float kCornerRounding = 1.0f - 25.0f / 100.0f;

// True if the crossing edge goes on for a second pixel away from the run, which marks a corner
// rather than a one-pixel stair. Patterns 0 and 4 have no single side to follow. Comparing floats
// exactly works because Crossing rounds to whole numbers.
bool Corner(const Image& edges, Point at, float pattern, Point across, int axis) {
    if (pattern != 1.0f && pattern != 3.0f) return false;
    const Point q = pattern == 1.0f ? at + across : at - across * 2.0f;
    return Across(EdgeAt(edges, static_cast<int>(std::floor(q.x)), static_cast<int>(std::floor(q.y))), axis) > 0.5f;
}

// Blend weights for the two sides of the edge at `centre`: [0] for the pixel above or left of it,
// [1] for the pixel itself. They follow from the distances to both run ends and the crossing
// pattern at each.
std::array<float, 2> OrthogonalWeights(const Image& edges, Point centre, int axis) {
    const Point along = axis == 1 ? Point{1, 0} : Point{0, 1};
    const Point across = axis == 1 ? Point{0, 1} : Point{1, 0};
    const float d1 = Search(edges, centre, along * -1.0f, axis);
    const float d2 = Search(edges, centre, along, axis);
    // A pixel stores only its left and top edges, so the crossing edge that closes the far end
    // belongs to the pixel one past it.
    const Point first = centre - along * d1, after = centre + along * (d2 + 1.0f);
    const float p1 = Crossing(edges, first, across, axis);
    const float p2 = Crossing(edges, after, across, axis);
    const float block = static_cast<float>(smaa::kAreaBlock);
    // The patterns pick a block of the table and the square roots of the distances a texel in it.
    // With p1 = 1, p2 = 3, d1 = 4 and d2 = 9 the sample is at column block + 2.5, row 3 * block +
    // 3.5.
    const Rgba area = SampleBilinear(AreaImage(), block * p1 + std::sqrt(d1) + 0.5f, block * p2 + std::sqrt(d2) + 0.5f);
    std::array<float, 2> result{area.r, area.g};
    // Only a pixel right at an end of the run can be its corner. A run one pixel long can be
    // rounded at both ends, which leaves 0.75 * 0.75 = 0.5625.
    for (const bool corner : {d1 == 0.0f && Corner(edges, first, p1, across, axis),
                              d2 == 0.0f && Corner(edges, after, p2, across, axis)}) {
        if (!corner) continue;
        result[0] *= kCornerRounding;
        result[1] *= kCornerRounding;
    }
    return result;
}

// Bit 0 a pixel's top edge, bit 1 the 45-degree run's other edge (kind 0 rising: its own left edge;
// kind 1 falling: its right neighbour's).
int DiagonalBits(const Image& edges, int x, int y, int kind) {
    const bool top = EdgeAt(edges, x, y).g > 0.5f;
    const bool side = EdgeAt(edges, kind == 0 ? x : x + 1, y).r > 0.5f;
    return (top ? 1 : 0) + (side ? 2 : 0);
}

// Weights of a 45-degree run through the pixel, or false with `weights` untouched, on which the
// caller falls back to the orthogonal search.
bool DiagonalWeights(const Image& edges, int x, int y, int kind, std::array<float, 2>& weights) {
    constexpr int kSteps = 8;
    if (DiagonalBits(edges, x, y, kind) != 3) return false;
    const int dy = kind == 0 ? -1 : 1;
    int reach[2] = {0, 0}, beyond[2] = {0, 0};
    for (int side = 0; side < 2; ++side) {
        // Side 0 walks left and side 1 right. With y pointing down, a rising run goes down to the
        // left and up to the right.
        const int sx = side == 0 ? -1 : 1, sy = side == 0 ? -dy : dy;
        int d = 0;
        while (d < kSteps && DiagonalBits(edges, x + sx * (d + 1), y + sy * (d + 1), kind) == 3) ++d;
        reach[side] = d;
        // The bits of the first pixel past the end choose the table block. They can still be 3
        // when the walk stopped at eight steps instead of at a real end.
        beyond[side] = DiagonalBits(edges, x + sx * (d + 1), y + sy * (d + 1), kind);
    }
    // A run needs four pixels, this one included: reaches of 1 and 2 pass, 1 and 1 do not.
    if (reach[0] + reach[1] + 1 <= 3) return false;
    const float block = static_cast<float>(smaa::kAreaDiagonalBlock);
    const Rgba area = SampleBilinear(AreaImage(), smaa::kAreaDiagonalColumn + block * beyond[0] + reach[0] + 0.5f,
                                     block * beyond[1] + reach[1] + 0.5f);
    weights = {area.r, area.g};
    return true;
}

}  // namespace

Image FxaaReference(const Image& scene) {
    Image out(scene.width, scene.height);
    for (std::uint32_t y = 0; y < scene.height; ++y) {
        for (std::uint32_t x = 0; x < scene.width; ++x) {
            // Positions in texels; one texel is 1.
            const float px = x + 0.5f, py = y + 0.5f;
            const auto at = [&](float dx, float dy) { return SampleBilinear(scene, px + dx, py + dy); };
            const Rgba m = scene.at(x, y);
            const float nw = FxaaLuma(at(-1, -1)), ne = FxaaLuma(at(1, -1)), sw = FxaaLuma(at(-1, 1)),
                        se = FxaaLuma(at(1, 1)), lm = FxaaLuma(m);
            const float luma_min = std::min({lm, nw, ne, sw, se}), luma_max = std::max({lm, nw, ne, sw, se});
            // Low contrast leaves the pixel as it is. The bar is 0.166 of the brightest luma but
            // at least 0.0833, so it stops falling below a luma of about 0.5.
            if (luma_max - luma_min < std::max(0.0833f, luma_max * 0.166f)) {
                out.at(x, y) = m;
                continue;
            }
            // The direction runs along the edge, at right angles to the luma gradient. A bright
            // top pair over a dark bottom pair (1 and 0) gives dx = -2, dy = 0.
            float dx = -((nw + ne) - (sw + se)), dy = (nw + sw) - (ne + se);
            // Keeps the divisor below off zero when one component is 0. In the example above it is
            // 0.0625, the scale is 16, and dx goes from -32 to the limit of -8.
            const float reduce = std::max((nw + ne + sw + se) * (0.25f * 0.125f), 1.0f / 128.0f);
            const float scale = 1.0f / (std::min(std::abs(dx), std::abs(dy)) + reduce);
            dx = std::clamp(dx * scale, -8.0f, 8.0f);
            dy = std::clamp(dy * scale, -8.0f, 8.0f);
            // The inner taps lie at a sixth of the span on either side, the outer pair at half of
            // it: about 1.33 and 4 texels at the limit of 8.
            const Rgba a1 = at(dx * (1.0f / 3.0f - 0.5f), dy * (1.0f / 3.0f - 0.5f));
            const Rgba a2 = at(dx * (2.0f / 3.0f - 0.5f), dy * (2.0f / 3.0f - 0.5f));
            const Rgba b1 = at(-dx * 0.5f, -dy * 0.5f), b2 = at(dx * 0.5f, dy * 0.5f);
            Rgba a, b;
            for (int i = 0; i < 3; ++i) {
                a[i] = 0.5f * (a1[i] + a2[i]);
                b[i] = a[i] * 0.5f + 0.25f * (b1[i] + b2[i]);
            }
            const float lb = FxaaLuma(b);
            // A luma outside the range of the neighbourhood means that the outer taps reached past
            // the edge into something else, so the inner pair alone is used.
            Rgba result = (lb < luma_min || lb > luma_max) ? a : b;
            // The loop above fills only the colour channels, so alpha has to come from the centre
            // pixel.
            result.a = m.a;
            out.at(x, y) = result;
        }
    }
    return out;
}

Image SmaaEdgesReference(const Image& scene) {
    Image out(scene.width, scene.height, Rgba{0, 0, 0, 1});
    for (int y = 0; y < static_cast<int>(scene.height); ++y) {
        for (int x = 0; x < static_cast<int>(scene.width); ++x) {
            // Clamping makes the outermost column and row compare with themselves, so the
            // picture's border never counts as an edge.
            const auto luma = [&](int dx, int dy) { return SmaaLuma(Clamped(scene, x + dx, y + dy)); };
            const float l = luma(0, 0), left = luma(-1, 0), top = luma(0, -1);
            const float delta[2] = {std::abs(l - left), std::abs(l - top)};
            const bool edge[2] = {delta[0] >= 0.1f, delta[1] >= 0.1f};
            if (!edge[0] && !edge[1]) continue;
            // An edge is dropped if a step nearby is more than twice as strong: 0.2 beside 0.5
            // goes, 0.25 stays. This keeps faint gradients next to a strong edge from being marked
            // too.
            const float contrast = std::max({delta[0], delta[1], std::abs(l - luma(1, 0)), std::abs(l - luma(0, 1)),
                                             std::abs(left - luma(-2, 0)), std::abs(top - luma(0, -2))});
            Rgba& e = out.at(static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y));
            e.r = edge[0] && 2.0f * delta[0] >= contrast ? 1.0f : 0.0f;
            e.g = edge[1] && 2.0f * delta[1] >= contrast ? 1.0f : 0.0f;
        }
    }
    return out;
}

Image SmaaWeightsReference(const Image& edges, bool diagonals) {
    Image out(edges.width, edges.height);
    for (std::uint32_t y = 0; y < edges.height; ++y) {
        for (std::uint32_t x = 0; x < edges.width; ++x) {
            const Rgba& e = edges.at(x, y);
            const Point centre{x + 0.5f, y + 0.5f};
            const int ix = static_cast<int>(x), iy = static_cast<int>(y);
            Rgba& w = out.at(x, y);
            std::array<float, 2> found{};
            bool diagonal = false;
            if (e.g > 0.5f) {
                // The rising run is tried first, and the falling one only if that fails.
                diagonal = diagonals && (DiagonalWeights(edges, ix, iy, 0, found) || DiagonalWeights(edges, ix, iy, 1, found));
                const std::array<float, 2> top = diagonal ? found : OrthogonalWeights(edges, centre, 1);
                w.r = top[0];
                w.g = top[1];
            }
            // The left neighbour's falling run uses this pixel's left edge as its side, so giving
            // that edge its own weights would blend it twice. `found` may be overwritten here
            // because the top weights are already copied. In column 0 the neighbour has no edges
            // and the test fails.
            const bool partner = diagonals && DiagonalWeights(edges, ix - 1, iy, 1, found);
            if (e.r > 0.5f && !diagonal && !partner) {
                const std::array<float, 2> left = OrthogonalWeights(edges, centre, 0);
                w.b = left[0];
                w.a = left[1];
            }
        }
    }
    return out;
}

Image SmaaBlendingReference(const Image& scene, const Image& weights) {
    Image out(scene.width, scene.height);
    for (std::uint32_t y = 0; y < scene.height; ++y) {
        for (std::uint32_t x = 0; x < scene.width; ++x) {
            // Weights are stored with the pixel that owns the edge. This pixel is the lower or
            // right side of its own edges, and the upper or left side of the edges owned by the
            // pixels below and to the right.
            const float top = weights.at(x, y).g, left = weights.at(x, y).a;
            const float bottom = y + 1 < scene.height ? weights.at(x, y + 1).r : 0.0f;
            const float right = x + 1 < scene.width ? weights.at(x + 1, y).b : 0.0f;
            const Rgba& c = scene.at(x, y);
            if (top + left + bottom + right < 1e-5f) {
                out.at(x, y) = c;
                continue;
            }
            // Only the axis with the largest weight is blended. Since the sum passed the test
            // above, that axis has a weight above zero and w1 + w2 can be divided by.
            const bool horizontal = std::max(left, right) > std::max(top, bottom);
            const float w1 = horizontal ? left : top, w2 = horizontal ? right : bottom;
            const int sx = horizontal ? 1 : 0, sy = horizontal ? 0 : 1;
            const int ix = static_cast<int>(x), iy = static_cast<int>(y);
            const Rgba first = Mix(c, Clamped(scene, ix - sx, iy - sy), w1);
            const Rgba second = Mix(c, Clamped(scene, ix + sx, iy + sy), w2);
            Rgba result;
            // Each side's mix counts in proportion to its weight. With w1 = 0.4 and w2 = 0.1 the
            // first mix counts 0.8, so its neighbour gives 0.32 of the result and the other one
            // 0.02.
            for (int i = 0; i < 4; ++i) result[i] = (first[i] * w1 + second[i] * w2) / (w1 + w2);
            out.at(x, y) = result;
        }
    }
    return out;
}

Image SmaaReference(const Image& scene) {
    return SmaaBlendingReference(scene, SmaaWeightsReference(SmaaEdgesReference(scene)));
}

}  // namespace postprocess_test
