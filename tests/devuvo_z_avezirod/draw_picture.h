#pragma once
// The draw tests' triangles and what they should look like: guest registers for a 64x64 colour and
// depth target with the vertex shader's transform in c0-c3, and a CPU rasteriser that the readback is
// compared with.
#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "rex/graphics/draw_util.h"
#include "rex/graphics/gpu_register_file.h"
#include "rex/graphics/gpu_register_info.h"

namespace devuvo_z_avezirod::test {

inline constexpr std::uint32_t kPictureSize = 64;

inline std::uint32_t FloatBits(float value) { return std::bit_cast<std::uint32_t>(value); }

struct Vertex {
    float x, y, z;
};

// The vertex shader's c0-c3: x halved and moved right by a quarter of the target.
inline constexpr float kTransform[4][4] = {{0.5f, 0, 0, 0.25f}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};

// A near red triangle over the left and a far green one over the right, overlapping in the middle.
inline const std::vector<Vertex> kNear = {{-1.0f, -0.8f, 0.25f}, {0.3f, -0.8f, 0.25f}, {-0.3f, 0.9f, 0.25f}};
inline const std::vector<Vertex> kFar = {{-0.6f, 0.7f, 0.75f}, {0.9f, 0.8f, 0.75f}, {0.6f, -0.9f, 0.75f}};

// Colour and depth into 64x64 targets, depth tested (less) and written, the guest viewport mapping
// -1..1 onto the target, the transform in the vertex constants c0-c3.
inline void SetPictureRegisters(rex::graphics::GpuRegisterFile& r) {
    namespace regs = rex::graphics::registers;
    namespace reg = rex::graphics::draw_util::reg;
    r[reg::RB_MODECONTROL] = rex::graphics::draw_util::kEdramModeColorDepth;
    r[reg::RB_SURFACE_INFO] = kPictureSize;
    r[reg::RB_COLOR_MASK] = 0xF;
    r[0x2201] = 1u << 16 | 1u;  // RB_BLENDCONTROL0, one and zero: the colour replaces what is there
    r[reg::RB_DEPTHCONTROL] = 1u << 1 | 1u << 2 | 1u << 4;  // test, write, less
    r[reg::PA_CL_VTE_CNTL] = 0x43F;
    r[reg::PA_CL_VPORT_XSCALE] = FloatBits(32);
    r[reg::PA_CL_VPORT_XOFFSET] = FloatBits(32);
    r[reg::PA_CL_VPORT_YSCALE] = FloatBits(-32);
    r[reg::PA_CL_VPORT_YOFFSET] = FloatBits(32);
    r[reg::PA_CL_VPORT_ZSCALE] = FloatBits(1);
    r[reg::PA_CL_VPORT_ZOFFSET] = FloatBits(0);
    r[reg::PA_CL_CLIP_CNTL] = 1u << 19;
    r[reg::PA_SU_VTX_CNTL] = 1;  // pixel centres at .5, no half-pixel offset
    r[regs::VGT_MAX_VTX_INDX] = 0xFFFFFF;  // vertex indices are clamped to it
    r[reg::PA_SC_WINDOW_SCISSOR_TL] = 1u << 31;
    r[reg::PA_SC_WINDOW_SCISSOR_BR] = kPictureSize | kPictureSize << 16;
    r[reg::PA_SC_SCREEN_SCISSOR_BR] = kPictureSize | kPictureSize << 16;
    for (int row = 0; row < 4; ++row) {
        for (int c = 0; c < 4; ++c) r[regs::SHADER_CONSTANT_000_X + 4 * row + c] = FloatBits(kTransform[row][c]);
    }
}

// The pixel shader's c0.
inline void SetPixelColour(rex::graphics::GpuRegisterFile& r, const float rgba[4]) {
    for (int c = 0; c < 4; ++c) r[rex::graphics::registers::SHADER_CONSTANT_256_X + c] = FloatBits(rgba[c]);
}

// The target as the GPU should draw it: pixel centres inside a triangle take its colour where its
// depth is less than the depth there; centres within a pixel of an edge are unknown (-1).
struct Picture {
    static constexpr std::uint32_t kSize = kPictureSize;
    std::vector<int> colour = std::vector<int>(kSize * kSize, 0);  // 0 cleared, 1 red, 2 green, -1 unknown
    std::vector<float> depth = std::vector<float>(kSize * kSize, 1.0f);

    void Draw(const std::vector<Vertex>& triangles, int value) {
        for (std::size_t t = 0; t + 2 < triangles.size(); t += 3) {
            std::array<std::array<double, 2>, 3> p{};
            for (int i = 0; i < 3; ++i) {
                const Vertex& v = triangles[t + i];
                const double x = kTransform[0][0] * v.x + kTransform[0][3];
                // Guest viewport: x * 32 + 32, y * -32 + 32.
                p[i] = {x * 32 + 32, -v.y * 32 + 32};
            }
            const double z = triangles[t].z;
            const double area = (p[1][0] - p[0][0]) * (p[2][1] - p[0][1]) - (p[1][1] - p[0][1]) * (p[2][0] - p[0][0]);
            for (std::uint32_t py = 0; py < kSize; ++py) {
                for (std::uint32_t px = 0; px < kSize; ++px) {
                    const double cx = px + 0.5, cy = py + 0.5;
                    // The smallest distance of the centre inside each edge, negative outside it.
                    double inside = 1e9;
                    for (int e = 0; e < 3; ++e) {
                        const auto& a = p[e];
                        const auto& b = p[(e + 1) % 3];
                        const double cross = (b[0] - a[0]) * (cy - a[1]) - (b[1] - a[1]) * (cx - a[0]);
                        inside = std::min(inside, (area > 0 ? cross : -cross) / std::hypot(b[0] - a[0], b[1] - a[1]));
                    }
                    const std::size_t at = py * kSize + px;
                    if (inside <= -1.0 || z >= depth[at]) continue;
                    if (inside < 1.0) {
                        colour[at] = -1;
                    } else if (colour[at] != -1) {
                        colour[at] = value;
                    }
                    if (inside > -1.0) depth[at] = static_cast<float>(z);
                }
            }
        }
    }

    // Pixels where both pictures know the colour and `other` shows `value` while this one shows `over`.
    int Covered(const Picture& other, int value, int over) const {
        int count = 0;
        for (std::uint32_t at = 0; at < kSize * kSize; ++at) count += other.colour[at] == value && colour[at] == over;
        return count;
    }
};

// The readback of an RGBA8 target against the picture: 0 is (0, 0, 0, 0), 1 opaque red, 2 opaque green.
struct PictureComparison {
    int compared = 0;
    int wrong = 0;
    std::string first_wrong;  // up to eight, for the failure message
};
inline PictureComparison ComparePicture(const Picture& expected, const std::vector<std::uint8_t>& pixels) {
    PictureComparison result;
    if (pixels.size() != Picture::kSize * Picture::kSize * 4) {
        result.wrong = 1;
        result.first_wrong = "the readback has " + std::to_string(pixels.size()) + " bytes";
        return result;
    }
    constexpr std::uint8_t kColours[3][4] = {{0, 0, 0, 0}, {255, 0, 0, 255}, {0, 255, 0, 255}};
    std::ostringstream text;
    for (std::uint32_t at = 0; at < Picture::kSize * Picture::kSize; ++at) {
        const int want = expected.colour[at];
        if (want < 0) continue;
        ++result.compared;
        const std::uint8_t* got = &pixels[4 * at];
        if (std::memcmp(got, kColours[want], 4) == 0) continue;
        if (result.wrong++ < 8) {
            text << "pixel " << at % Picture::kSize << "," << at / Picture::kSize << ": " << int(got[0]) << " "
                 << int(got[1]) << " " << int(got[2]) << " " << int(got[3]) << ", expected colour " << want << "; ";
        }
    }
    result.first_wrong = text.str();
    return result;
}

}  // namespace devuvo_z_avezirod::test
