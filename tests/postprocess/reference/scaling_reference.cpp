/*
 * Resizes and sharpens float pictures on the CPU with four filters: an edge-following twelve-tap
 * upscaler, a five-tap sharpener, a contrast-adaptive sharpener that can also scale, and a
 * six-by-six directional scaler and sharpener. Each entry function works out its constants once,
 * then computes every output pixel independently from the input and stores it opaque. The
 * twelve-tap filters share one mapping from output to input pixels, one tap order and one set of
 * four crosses. Reads outside the input repeat its border, so the filters need no special case
 * there.
 */
#include "scaling_reference.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "nis_detail_rule.h"

namespace postprocess_test {
namespace {

// The channels must stay adjacent and in this order: RcasReference steps from r to g and b by
// index.
struct V3 {
    float r = 0, g = 0, b = 0;
    V3 operator+(V3 o) const { return {r + o.r, g + o.g, b + o.b}; }
    V3 operator-(V3 o) const { return {r - o.r, g - o.g, b - o.b}; }
    V3 operator*(float s) const { return {r * s, g * s, b * s}; }
    V3 operator/(float s) const { return {r / s, g / s, b / s}; }
};
V3 Min(V3 a, V3 b) { return {std::min(a.r, b.r), std::min(a.g, b.g), std::min(a.b, b.b)}; }
V3 Max(V3 a, V3 b) { return {std::max(a.r, b.r), std::max(a.g, b.g), std::max(a.b, b.b)}; }
V3 Clamp(V3 v, V3 lo, V3 hi) { return Min(Max(v, lo), hi); }
float Sat(float x) { return std::clamp(x, 0.0f, 1.0f); }
V3 Sat(V3 v) { return {Sat(v.r), Sat(v.g), Sat(v.b)}; }
// A zero divisor gives 0 instead of infinity or NaN. Flat and black areas reach this case in the
// filters below.
float Ratio(float n, float d) { return d == 0.0f ? 0.0f : n / d; }

V3 Load(const Image& image, int x, int y) {
    const Rgba& p = image.at(static_cast<std::uint32_t>(std::clamp(x, 0, static_cast<int>(image.width) - 1)),
                             static_cast<std::uint32_t>(std::clamp(y, 0, static_cast<int>(image.height) - 1)));
    return {p.r, p.g, p.b};
}

// Alpha is set to 1 whatever the input held; V3 does not carry it.
void Store(Image& image, std::uint32_t x, std::uint32_t y, V3 c) { image.at(x, y) = {c.r, c.g, c.b, 1.0f}; }

// The twelve taps around a point, in the order b c e f g h i j k l n o, and their offsets from f.
constexpr int kTapOffsets[12][2] = {{0, -1}, {1, -1}, {-1, 0}, {0, 0}, {1, 0}, {2, 0},
                                    {-1, 1}, {0, 1},  {1, 1},  {2, 1}, {0, 2}, {1, 2}};
// The values index the offsets above and the arrays made by Taps, so the three must keep the same
// order.
enum Tap { B, C, E, F, G, H, I, J, K, L, N, O };
// Quadrants f, g, j, k: their cross (up, left, centre, right, down).
constexpr Tap kCrosses[4][5] = {{B, E, F, G, J}, {C, F, G, H, K}, {F, I, J, K, N}, {G, J, K, L, O}};

// Where an output pixel falls in the input: the texel f up and left of it, and the fraction of the
// way to the next texel.
struct Point {
    int fx, fy;
    float tx, ty;
    std::array<float, 4> bilinear;  // quadrants f, g, j, k
};
// Maps pixel centre to pixel centre. At twice the size (scale 0.5) output 0 lands at 0.5 * 0.5 -
// 0.5 = -0.25, so f is -1 and tx 0.75. The floor matters here, as a plain cast would give 0; Load
// then clamps the -1.
Point MapPoint(std::uint32_t ox, std::uint32_t oy, float scale_x, float scale_y) {
    const float px = (static_cast<float>(ox) + 0.5f) * scale_x - 0.5f;
    const float py = (static_cast<float>(oy) + 0.5f) * scale_y - 0.5f;
    Point p{static_cast<int>(std::floor(px)), static_cast<int>(std::floor(py)), 0, 0, {}};
    p.tx = px - std::floor(px);
    p.ty = py - std::floor(py);
    p.bilinear = {(1 - p.tx) * (1 - p.ty), p.tx * (1 - p.ty), (1 - p.tx) * p.ty, p.tx * p.ty};
    return p;
}
std::array<V3, 12> Taps(const Image& image, const Point& p) {
    std::array<V3, 12> taps;
    for (int t = 0; t < 12; ++t) taps[t] = Load(image, p.fx + kTapOffsets[t][0], p.fy + kTapOffsets[t][1]);
    return taps;
}

// Estimates the edge direction and strength from four crosses, then shapes a kernel that is narrow
// across the edge and long along it.
V3 EasuPixel(const Image& input, std::uint32_t ox, std::uint32_t oy, float scale_x, float scale_y) {
    const Point p = MapPoint(ox, oy, scale_x, scale_y);
    const std::array<V3, 12> c = Taps(input, p);
    std::array<float, 12> l;
    // Twice a rough luma, so it runs from 0 to 2. The factor cancels in the ratios but not in the
    // test for a missing direction, which is tuned to this range.
    for (int t = 0; t < 12; ++t) l[t] = 0.5f * c[t].r + c[t].g + 0.5f * c[t].b;
    float dir_x = 0, dir_y = 0, len = 0;
    for (int q = 0; q < 4; ++q) {
        const float w = p.bilinear[q];
        const float a = l[kCrosses[q][0]], b = l[kCrosses[q][1]], cc = l[kCrosses[q][2]], d = l[kCrosses[q][3]],
                    e = l[kCrosses[q][4]];
        dir_x += (d - b) * w;
        // Tells a steady step from a thin line. Across 0, 1, 0 the ends are equal and it is 0; 0,
        // 1, 0.5 gives 0.5; a ramp 0, 0.5, 1 saturates at 1.
        const float lx = Sat(Ratio(std::abs(d - b), std::max(std::abs(d - cc), std::abs(cc - b))));
        len += lx * lx * w;
        dir_y += (e - a) * w;
        const float ly = Sat(Ratio(std::abs(e - a), std::max(std::abs(e - cc), std::abs(cc - a))));
        len += ly * ly * w;
    }
    const float d2 = dir_x * dir_x + dir_y * dir_y;
    // Too short a gradient cannot be normalised reliably, so the x axis stands in for it.
    if (d2 < 1.0f / 32768.0f) {
        dir_x = 1.0f;
        dir_y = 0.0f;
    } else {
        const float root = std::sqrt(d2);
        dir_x /= root;
        dir_y /= root;
    }
    // The sum of both axes reaches 2, so halving brings it to 0..1. Squaring then holds weak edges
    // closer to the round kernel.
    len *= 0.5f;
    len *= len;
    // For a unit direction this is 1 along an axis and about 1.41 on a diagonal.
    const float stretch = (dir_x * dir_x + dir_y * dir_y) / std::max(std::abs(dir_x), std::abs(dir_y));
    // Scaling a distance up narrows the kernel and scaling it down widens it. At full strength
    // distances along the edge count half, so the kernel reaches twice as far there.
    const float aniso_x = 1.0f + (stretch - 1.0f) * len, aniso_y = 1.0f - 0.5f * len;
    const float lobe = 0.5f - 0.29f * len;
    // The squared distance at which the window falls to zero: 2 for a flat area, about 4.8 for a
    // strong edge.
    const float clip = 1.0f / lobe;
    V3 sum;
    float weight_sum = 0;
    for (int t = 0; t < 12; ++t) {
        const float dx = static_cast<float>(kTapOffsets[t][0]) - p.tx, dy = static_cast<float>(kTapOffsets[t][1]) - p.ty;
        const float vx = (dx * dir_x + dy * dir_y) * aniso_x, vy = (-dx * dir_y + dy * dir_x) * aniso_y;
        // Past the clip distance the window would grow again, so the distance is held where the
        // weight is 0.
        const float r = std::min(vx * vx + vy * vy, clip);
        const float base = 0.4f * r - 1.0f, window = lobe * r - 1.0f;
        // The weight is 1 at r = 0, falls to 0 at r = 1 (25/16 * 0.36 = 9/16) and is negative
        // beyond that, which is what sharpens.
        const float w = (25.0f / 16.0f * base * base - 9.0f / 16.0f) * window * window;
        sum = sum + c[t] * w;
        weight_sum += w;
    }
    // The negative weights can overshoot at an edge, so the result is held within the range of the
    // four nearest texels.
    const V3 lo = Min(Min(c[F], c[G]), Min(c[J], c[K])), hi = Max(Max(c[F], c[G]), Max(c[J], c[K]));
    return Clamp(sum / weight_sum, lo, hi);
}

// Sharpens without scaling. `peak` is negative, so the four neighbours are subtracted, and green
// alone decides how much for all channels.
V3 CasSamePixel(const Image& input, int x, int y, float peak) {
    V3 n[3][3];
    for (int dy = -1; dy <= 1; ++dy) {
        for (int dx = -1; dx <= 1; ++dx) n[dy + 1][dx + 1] = Load(input, x + dx, y + dy);
    }
    const V3 b = n[0][1], d = n[1][0], e = n[1][1], f = n[1][2], h = n[2][1];
    const float cross_mn = std::min({b.g, d.g, e.g, f.g, h.g}), cross_mx = std::max({b.g, d.g, e.g, f.g, h.g});
    // The minimum of the cross and that of the whole 3 x 3 block are added, and the maxima
    // likewise. Both sums therefore run from 0 to 2, which is why the headroom below is 2 - mx.
    const float mn = cross_mn + std::min({cross_mn, n[0][0].g, n[0][2].g, n[2][0].g, n[2][2].g});
    const float mx = cross_mx + std::max({cross_mx, n[0][0].g, n[0][2].g, n[2][0].g, n[2][2].g});
    // Little room towards black or white means little sharpening. A flat 0.5 gives mn = mx = 1 and
    // the full peak, while a neighbourhood that touches 0 or 1 throughout its sums gives none.
    const float w = std::sqrt(Sat(Ratio(std::min(mn, 2.0f - mx), mx))) * peak;
    return Sat(((b + d + f + h) * w + e) / (1.0f + 4.0f * w));
}

// Sharpens at each of the four nearest texels and blends the four results in a single weighted sum
// over the twelve taps.
V3 CasScaledPixel(const Image& input, std::uint32_t ox, std::uint32_t oy, float scale_x, float scale_y, float peak) {
    const Point p = MapPoint(ox, oy, scale_x, scale_y);
    const std::array<V3, 12> c = Taps(input, p);
    std::array<float, 12> weight{};
    for (int q = 0; q < 4; ++q) {
        float mn = c[kCrosses[q][0]].g, mx = mn;
        for (const Tap t : kCrosses[q]) {
            mn = std::min(mn, c[t].g);
            mx = std::max(mx, c[t].g);
        }
        const float lobe = std::sqrt(Sat(Ratio(std::min(mn, 1.0f - mx), mx))) * peak;
        // Quadrants with less contrast count more, which keeps the blend from smearing over an
        // edge. The 1/32 bounds the factor at 32 for a flat quadrant and avoids a division by
        // zero.
        const float quadrant = p.bilinear[q] / (1.0f / 32.0f + mx - mn);
        // The crosses overlap, so one tap collects weight both as the centre of its own quadrant
        // (k == 2) and as a neighbour in others.
        for (int k = 0; k < 5; ++k) weight[kCrosses[q][k]] += k == 2 ? quadrant : quadrant * lobe;
    }
    V3 sum;
    float total = 0;
    for (int t = 0; t < 12; ++t) {
        sum = sum + c[t] * weight[t];
        total += weight[t];
    }
    return Sat(sum / total);
}

// The detail rule of the shader, compiled here with the helpers it expects.
namespace nis_rule {
using std::clamp;
inline float NisSat(float x) { return std::clamp(x, 0.0f, 1.0f); }
STAGEFIRE_NIS_DETAIL_RULE
}  // namespace nis_rule

constexpr float kLuma[3] = {0.2126f, 0.7152f, 0.0722f};
float Luma(V3 c) { return c.r * kLuma[0] + c.g * kLuma[1] + c.b * kLuma[2]; }

// One output pixel of the directional filter. A null `scaler` means equal sizes: the base colour
// is then the input pixel itself and only the sharpening table is used.
V3 NisPixel(const Image& input, const devuvo_z_avezirod::NisConstants& k, std::uint32_t ox, std::uint32_t oy,
            const devuvo_z_avezirod::NisTable* scaler, const devuvo_z_avezirod::NisTable& usm) {
    using devuvo_z_avezirod::NisTap;
    const float qx = (static_cast<float>(ox) + 0.5f) * k.kScaleX - 0.5f;
    const float qy = (static_cast<float>(oy) + 0.5f) * k.kScaleY - 0.5f;
    const int ix = static_cast<int>(std::floor(qx)), iy = static_cast<int>(std::floor(qy));
    // One of 64 phases between two texels. For a position just below 0, such as -1e-9, the
    // fraction rounds up to 1.0 and the phase to 64, which the minimum brings back to 63.
    const int phx = std::min(static_cast<int>(std::floor((qx - std::floor(qx)) * 64.0f)), 63);
    const int phy = std::min(static_cast<int>(std::floor((qy - std::floor(qy)) * 64.0f)), 63);
    V3 c[36];
    float l[36];
    for (int y = 0; y < 6; ++y) {
        for (int x = 0; x < 6; ++x) {
            c[y * 6 + x] = Load(input, ix + x - 2, iy + y - 2);
            l[y * 6 + x] = Luma(c[y * 6 + x]);
        }
    }
    // Luma relative to the texel at (ix, iy), which sits at index 2 of the window. Offsets from -2
    // to 3 are valid on both axes.
    const auto lum = [&](int dx, int dy) { return l[(dy + 2) * 6 + dx + 2]; };
    const auto scaler_tap = [&](int phase, int t) {
        return scaler ? NisTap(*scaler, static_cast<std::uint32_t>(phase), static_cast<std::uint32_t>(t))
                      : (t == 2 ? 1.0f : 0.0f);
    };
    const auto usm_tap = [&](int phase, int t) {
        return NisTap(usm, scaler ? static_cast<std::uint32_t>(phase) : 0u, static_cast<std::uint32_t>(t));
    };
    const float d0 = std::abs(lum(1, 0) - lum(-1, 0)), d90 = std::abs(lum(0, 1) - lum(0, -1));
    const float d45 = std::abs(lum(1, -1) - lum(-1, 1)), d135 = std::abs(lum(1, 1) - lum(-1, -1));
    const float strong_a = std::max(d0, d90), weak_a = std::min(d0, d90);
    const float strong_b = std::max(d45, d135), weak_b = std::min(d45, d135);
    // A direction counts as an edge if it clearly beats the one at right angles to it, passes the
    // absolute threshold, and exceeds the weaker of the other pair.
    const bool edge_a = strong_a > k.kDetectRatio * weak_a && strong_a > k.kDetectThres && strong_a > weak_b;
    const bool edge_b = strong_b > k.kDetectRatio * weak_b && strong_b > k.kDetectThres && strong_b > weak_a;
    // Without a clear edge the four directions share evenly. In each case the weights add up to 1:
    // one edge takes all, or an axis edge and a diagonal one take half each.
    float dir_w[4] = {0.25f, 0.25f, 0.25f, 0.25f};
    if (edge_a || edge_b) {
        const float share = edge_a && edge_b ? 0.5f : 1.0f;
        std::fill(std::begin(dir_w), std::end(dir_w), 0.0f);
        if (edge_a) dir_w[d0 >= d90 ? 0 : 1] = share;
        if (edge_b) dir_w[d45 >= d135 ? 2 : 3] = share;
    }
    const int phd = (phx + phy) >> 1;
    V3 base;
    float usm0 = 0, usm90 = 0, usm45 = 0, usm135 = 0;
    for (int y = 0; y < 6; ++y) {
        const float sy = scaler_tap(phy, y), uy = usm_tap(phy, y);
        for (int x = 0; x < 6; ++x) {
            const float sx = scaler_tap(phx, x), ux = usm_tap(phx, x);
            base = base + c[y * 6 + x] * (sy * sx);
            // Each response sharpens along one axis while the other axis is only interpolated.
            usm0 += sy * ux * l[y * 6 + x];
            usm90 += uy * sx * l[y * 6 + x];
        }
    }
    for (int t = 0; t < 6; ++t) {
        const float ud = usm_tap(phd, t);
        // The diagonals need just six texels each: from (-2, 3) up to (3, -2) here, and from (-2,
        // -2) down to (3, 3) below.
        usm45 += ud * lum(t - 2, 3 - t);
        usm135 += ud * lum(t - 2, t - 2);
    }
    const float response = dir_w[0] * usm0 + dir_w[1] * usm90 + dir_w[2] * usm45 + dir_w[3] * usm135;
    float local_min = lum(-1, -1), local_max = local_min;
    for (int y = -1; y <= 1; ++y) {
        for (int x = -1; x <= 1; ++x) {
            local_min = std::min(local_min, lum(x, y));
            local_max = std::max(local_max, lum(x, y));
        }
    }
    const float detail = nis_rule::NisDetail(response, Luma(base), local_min, local_max, k.kSharpStartY,
                                             k.kSharpScaleY, k.kSharpStrengthMin, k.kSharpStrengthScale,
                                             k.kSharpLimitMin, k.kSharpLimitScale, k.kMinContrastRatio, k.kRatioNorm,
                                             k.kContrastBoost, k.kEps);
    // The same amount goes to all channels, so brightness changes but the differences between
    // channels stay, up to the final clamp.
    return Sat(base + V3{detail, detail, detail});
}

}  // namespace

Image EasuReference(const Image& input, std::uint32_t width, std::uint32_t height) {
    Image out(width, height);
    const float sx = static_cast<float>(input.width) / width, sy = static_cast<float>(input.height) / height;
    for (std::uint32_t y = 0; y < height; ++y) {
        for (std::uint32_t x = 0; x < width; ++x) Store(out, x, y, EasuPixel(input, x, y, sx, sy));
    }
    return out;
}

// `stops` is how far to weaken the sharpening, each stop halving it: 0 is full strength, 1 gives
// 0.5.
Image RcasReference(const Image& input, float stops) {
    Image out(input.width, input.height);
    const float con = std::exp2(-stops);
    // With the lobe at no less than -0.1875 the divisor 4 * lobe + 1 stays at 0.25 or more.
    constexpr float kLimit = 0.25f - 1.0f / 16.0f;
    for (std::uint32_t y = 0; y < input.height; ++y) {
        for (std::uint32_t x = 0; x < input.width; ++x) {
            const int ix = static_cast<int>(x), iy = static_cast<int>(y);
            const V3 b = Load(input, ix, iy - 1), d = Load(input, ix - 1, iy), e = Load(input, ix, iy);
            const V3 f = Load(input, ix + 1, iy), h = Load(input, ix, iy + 1);
            const V3 mn = Min(Min(b, d), Min(f, h)), mx = Max(Max(b, d), Max(f, h));
            float lobe = -1e30f;
            for (int ch = 0; ch < 3; ++ch) {
                const float cmn = (&mn.r)[ch], cmx = (&mx.r)[ch], ce = (&e.r)[ch];
                // The strongest lobe that drives the result neither below 0 nor above 1. For
                // neighbours from 0.4 to 0.6 around 0.5 both limits are 0.4 / 2.4, so the lobe is
                // about -0.167. All-black or all-white neighbours make Ratio return 0, which turns
                // sharpening off.
                const float hit_min = Ratio(std::min(cmn, ce), 4.0f * cmx);
                const float hit_max = Ratio(1.0f - std::max(cmx, ce), 4.0f * cmn - 4.0f);
                // The largest value is the weakest lobe, so the channel with the least room
                // decides for all three and no colour shift arises.
                lobe = std::max(lobe, std::max(-hit_min, hit_max));
            }
            lobe = std::clamp(lobe, -kLimit, 0.0f) * con;
            Store(out, x, y, ((b + d + f + h) * lobe + e) / (4.0f * lobe + 1.0f));
        }
    }
    return out;
}

Image CasReference(const Image& input, float sharpness, std::uint32_t width, std::uint32_t height) {
    Image out(width, height);
    // Runs from -1/8 at sharpness 0 to -1/5 at 1. Four neighbours at -1/5 still leave a divisor of
    // 0.2, above zero.
    const float peak = -1.0f / (8.0f + (5.0f - 8.0f) * Sat(sharpness));
    const bool same = width == input.width && height == input.height;
    const float sx = static_cast<float>(input.width) / width, sy = static_cast<float>(input.height) / height;
    for (std::uint32_t y = 0; y < height; ++y) {
        for (std::uint32_t x = 0; x < width; ++x) {
            Store(out, x, y,
                  same ? CasSamePixel(input, static_cast<int>(x), static_cast<int>(y), peak)
                       : CasScaledPixel(input, x, y, sx, sy, peak));
        }
    }
    return out;
}

Image NisReference(const Image& input, const devuvo_z_avezirod::NisConstants& constants) {
    // Equal viewports switch to sharpening alone. The decision and the output size come from the
    // constants, not from the size of `input`, so the constants must have been made for this
    // image.
    const bool sharpen = constants.kInputViewportWidth == constants.kOutputViewportWidth &&
                         constants.kInputViewportHeight == constants.kOutputViewportHeight;
    const devuvo_z_avezirod::NisTable scaler = devuvo_z_avezirod::NisScalerCoefficients();
    const devuvo_z_avezirod::NisTable usm = devuvo_z_avezirod::NisUsmCoefficients();
    Image out(constants.kOutputViewportWidth, constants.kOutputViewportHeight);
    for (std::uint32_t y = 0; y < out.height; ++y) {
        for (std::uint32_t x = 0; x < out.width; ++x) {
            Store(out, x, y, NisPixel(input, constants, x, y, sharpen ? nullptr : &scaler, usm));
        }
    }
    return out;
}

}  // namespace postprocess_test
