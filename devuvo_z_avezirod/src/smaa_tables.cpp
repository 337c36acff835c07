/*
 * Computes the two lookup tables that the SMAA weights pass reads, and the GLSL constants that
 * tell the shader where to find each entry. The area table turns the two distances and end
 * patterns of an edge run into the coverage on each side of the edge; the search table turns a
 * filtered edge fetch into the pixels to step back. Each is built from the geometry on first use
 * and then kept. The layout here and the texel arithmetic in the shader must change together.
 */
#include "smaa_tables.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

namespace devuvo_z_avezirod::smaa {
namespace {

// Adds the parts of a linear function (fa at a, fb at b) above and below zero over [a, b].
void AddLinear(float a, float b, float fa, float fb, std::array<float, 2>& area) {
    if (b <= a) return;
    if (fa >= 0.0f && fb >= 0.0f) {
        area[0] += (fa + fb) * 0.5f * (b - a);
    } else if (fa <= 0.0f && fb <= 0.0f) {
        area[1] -= (fa + fb) * 0.5f * (b - a);
    } else {
        // The signs differ here, so the divisor is not zero. From 0.5 to -0.5 over one pixel the
        // crossing is at 0.5 and each side gets 0.125. Both halves have a zero end, so the
        // recursion stops at the next level.
        const float zero = a + fa / (fa - fb) * (b - a);
        AddLinear(a, zero, fa, 0.0f, area);
        AddLinear(zero, b, 0.0f, fb, area);
    }
}

std::uint8_t Unorm8(float value) {
    return static_cast<std::uint8_t>(std::lround(std::clamp(value, 0.0f, 1.0f) * 255.0f));
}

std::vector<std::uint8_t> MakeAreaTable() {
    std::vector<std::uint8_t> table(std::size_t{kAreaPitch} * kAreaHeight, 0);
    for (int p1 = 0; p1 < 5; ++p1) {
        for (int p2 = 0; p2 < 5; ++p2) {
            for (std::uint32_t i = 0; i < kAreaBlock; ++i) {
                for (std::uint32_t j = 0; j < kAreaBlock; ++j) {
                    // Columns and rows hold squared distances because the shader looks up the
                    // square root: distance 9 is in column 3. This keeps long runs in a small
                    // block.
                    const std::array<float, 2> area =
                        OrthogonalArea(p1, p2, static_cast<float>(i * i), static_cast<float>(j * j));
                    const std::size_t x = p1 * kAreaBlock + i, y = p2 * kAreaBlock + j;
                    table[y * kAreaPitch + x * 2] = Unorm8(area[0]);
                    table[y * kAreaPitch + x * 2 + 1] = Unorm8(area[1]);
                }
            }
        }
    }
    for (int p1 = 0; p1 < 4; ++p1) {
        for (int p2 = 0; p2 < 4; ++p2) {
            for (std::uint32_t i = 0; i < kAreaDiagonalBlock; ++i) {
                for (std::uint32_t j = 0; j < kAreaDiagonalBlock; ++j) {
                    // Diagonal distances are stored unsquared, as the shader adds its whole pixel
                    // counts directly.
                    const std::array<float, 2> area =
                        DiagonalArea(p1, p2, static_cast<float>(i), static_cast<float>(j));
                    const std::size_t x = kAreaDiagonalColumn + p1 * kAreaDiagonalBlock + i;
                    const std::size_t y = p2 * kAreaDiagonalBlock + j;
                    table[y * kAreaPitch + x * 2] = Unorm8(area[0]);
                    table[y * kAreaPitch + x * 2 + 1] = Unorm8(area[1]);
                }
            }
        }
    }
    return table;
}

std::vector<std::uint8_t> MakeSearchTable() {
    std::vector<std::uint8_t> table(std::size_t{kSearchPitch} * kSearchHeight, 0);
    // A fetched value is 0.75 far + 0.25 near, so round(4 value) = 3 far + near.
    for (int along = 0; along < 5; ++along) {
        // 3 means the far pixel alone and 1 the near one alone. With 3 the line has already broken
        // at the near pixel, so the step back is 2, as with 0. The value across the line does not
        // change the result, but it is part of the shader's address, so each of its rows is
        // filled.
        const int step_back = CountedStepBack(along >= 3, along == 1 || along == 4);
        for (int across = 0; across < 5; ++across) {
            const int x = kSearchStepX * along + kSearchBaseX, y = kSearchStepY * across + kSearchBaseY;
            table[static_cast<std::size_t>(y) * kSearchPitch + x] =
                static_cast<std::uint8_t>(step_back * kSearchValueScale);
        }
    }
    return table;
}

}  // namespace

// Patterns 3 and 1 are a crossing edge on the first or second side of the line. With 4 both sides
// have one and neither wins, so the end stays flat as with 0.
float EndHeight(int pattern) {
    if (pattern == 3) return 0.5f;
    if (pattern == 1) return -0.5f;
    return 0.0f;
}

std::array<float, 2> OrthogonalArea(int pattern1, int pattern2, float d1, float d2) {
    const float h1 = EndHeight(pattern1), h2 = EndHeight(pattern2);
    const float left = -d1, right = d2 + 1.0f;
    std::array<float, 2> area{0.0f, 0.0f};
    if (h1 != 0.0f && h1 == h2) {
        // Both ends on one side: the line climbs from each end to the middle of the run.
        const float middle = (left + right) * 0.5f;
        const auto first = [&](float x) { return h1 * (middle - x) / (middle - left); };
        const auto second = [&](float x) { return h2 * (x - middle) / (right - middle); };
        // When the middle lies outside this pixel, one of the two spans becomes empty and
        // AddLinear drops it. For distances 0 and 3 the middle is 2, so the first slope alone
        // counts, from 0.5 to 0.25, giving 0.375.
        const float split = std::clamp(middle, 0.0f, 1.0f);
        AddLinear(0.0f, split, first(0.0f), first(split), area);
        AddLinear(split, 1.0f, second(split), second(1.0f), area);
        return area;
    }
    // With a crossing at one end the line falls to zero at the other. Pattern 3 then 0 with
    // distances 1 and 0 runs from 0.25 to 0 over the pixel: area 0.125 on the first side.
    const auto line = [&](float x) { return h1 + (h2 - h1) * (x - left) / (right - left); };
    AddLinear(0.0f, 1.0f, line(0.0f), line(1.0f), area);
    return area;
}

std::array<float, 2> DiagonalArea(int pattern1, int pattern2, float d1, float d2) {
    // The line through the middles of the steps cuts an eighth off the pixel on each side of the
    // edge; towards an end with nothing beyond it the line turns into the end's corner.
    const auto taper = [](int pattern, float d) { return pattern == 0 ? std::min(1.0f, (d + 0.5f) * 0.5f) : 1.0f; };
    // An open end at distance 0 scales the eighth by 0.25, at 1 by 0.75, and from 2 on leaves it
    // whole.
    const float area = 0.125f * taper(pattern1, d1) * taper(pattern2, d2);
    return {area, area};
}

int CountedStepBack(bool far_has_edge, bool near_has_edge) {
    if (far_has_edge && near_has_edge) return 0;  // the search went on: the far pixel is the end
    return near_has_edge ? 1 : 2;
}

// Repeats the shader's table lookup on the CPU, including its rounding and scaling, so the stored
// bytes can be checked against CountedStepBack. A value of 0.25 along the line gives 1.
int SearchStepBack(const std::vector<std::uint8_t>& search, float along, float across) {
    const float tx = kSearchStepX * std::round(4.0f * along) + kSearchBaseX;
    const float ty = kSearchStepY * std::round(4.0f * across) + kSearchBaseY;
    // The point sampler reads the texel under the normalised coordinate of the texel's centre.
    const float u = (tx + 0.5f) / kSearchWidth, v = (ty + 0.5f) / kSearchHeight;
    const auto x = std::clamp(static_cast<int>(std::floor(u * kSearchWidth)), 0, static_cast<int>(kSearchWidth) - 1);
    const auto y = std::clamp(static_cast<int>(std::floor(v * kSearchHeight)), 0, static_cast<int>(kSearchHeight) - 1);
    const float value = search[static_cast<std::size_t>(y) * kSearchPitch + x] / 255.0f;
    return static_cast<int>(std::round(value * 255.0f / kSearchValueScale));
}

const std::vector<std::uint8_t>& AreaTable() {
    static const std::vector<std::uint8_t> table = MakeAreaTable();
    return table;
}

const std::vector<std::uint8_t>& SearchTable() {
    static const std::vector<std::uint8_t> table = MakeSearchTable();
    return table;
}

// The ".0" makes float literals of the constants, so they must stay whole numbers.
std::string SmaaTableConstantsGlsl() {
    return fmt::format(
        "#define SMAA_AREA_SIZE vec2({}.0, {}.0)\n"
        "#define SMAA_AREA_BLOCK {}.0\n"
        "#define SMAA_AREA_DIAGONAL_COLUMN {}.0\n"
        "#define SMAA_AREA_DIAGONAL_BLOCK {}.0\n"
        "#define SMAA_SEARCH_SIZE vec2({}.0, {}.0)\n"
        "#define SMAA_SEARCH_STEP vec2({}.0, {}.0)\n"
        "#define SMAA_SEARCH_BASE vec2({}.0, {}.0)\n"
        "#define SMAA_SEARCH_VALUE_SCALE {}.0\n",
        kAreaWidth, kAreaHeight, kAreaBlock, kAreaDiagonalColumn, kAreaDiagonalBlock, kSearchWidth, kSearchHeight, kSearchStepX, kSearchStepY, kSearchBaseX,
        kSearchBaseY, kSearchValueScale);
}

}  // namespace devuvo_z_avezirod::smaa
