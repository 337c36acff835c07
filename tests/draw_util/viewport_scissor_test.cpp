// The host viewport with its device-coordinate transform, and the scissor rectangle.
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "rex/graphics/cvar_cache.h"
#include "rex/graphics/draw_util.h"
#include "runtime/cvar.h"

namespace {

using rex::graphics::GpuRegisterFile;
namespace du = rex::graphics::draw_util;
namespace reg = rex::graphics::draw_util::reg;

std::uint32_t Bits(float value) { return std::bit_cast<std::uint32_t>(value); }

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInfinity = std::numeric_limits<float>::infinity();

// Two signed 15-bit fields, x at bit 0 and y at bit 16.
constexpr std::uint32_t XY(std::int32_t x, std::int32_t y) {
    // The cast to unsigned and the mask keep the low 15 bits of the two's complement form, so -40
    // is stored as 0x7FD8. Bits 15 and 31 stay clear, which lets a caller add a flag in bit 31.
    return (static_cast<std::uint32_t>(x) & 0x7FFF) | ((static_cast<std::uint32_t>(y) & 0x7FFF) << 16);
}

// Holds half_pixel_offset at a chosen value for one scope. The destructor sets it to true whatever
// it was before, so these objects should not be nested.
class HalfPixelOffsetSetting {
public:
    explicit HalfPixelOffsetSetting(bool on) { Apply(on ? "true" : "false"); }
    ~HalfPixelOffsetSetting() { Apply("true"); }

private:
    static void Apply(const char* text) {
        rex::cvar::SetFlagByName("half_pixel_offset", text);
        // Setting the key is not enough: a value this thread has already cached would still be
        // returned until the invalidation.
        rex::cvar::InvalidateCachedValues();
    }
};

// A row names only the fields that matter to it. The defaults leave clipping on, with depth clip
// space -w..w and no window offset.
struct Viewport {
    float x_scale = 1, x_offset = 0, y_scale = 1, y_offset = 0, z_scale = 1, z_offset = 0;
    std::uint32_t vte = 0x3F;  // all six values enabled
    std::uint32_t clip = 0;
    std::uint32_t mode = 0;  // PA_SU_SC_MODE_CNTL
    std::uint32_t window_offset = 0;
    std::uint32_t vertex_control = 1;  // pixel centres at half pixels: no extra offset
};

GpuRegisterFile ViewportRegisters(const Viewport& v) {
    GpuRegisterFile registers;
    registers[reg::PA_CL_VPORT_XSCALE] = Bits(v.x_scale);
    registers[reg::PA_CL_VPORT_XOFFSET] = Bits(v.x_offset);
    registers[reg::PA_CL_VPORT_YSCALE] = Bits(v.y_scale);
    registers[reg::PA_CL_VPORT_YOFFSET] = Bits(v.y_offset);
    registers[reg::PA_CL_VPORT_ZSCALE] = Bits(v.z_scale);
    registers[reg::PA_CL_VPORT_ZOFFSET] = Bits(v.z_offset);
    registers[reg::PA_CL_VTE_CNTL] = v.vte;
    registers[reg::PA_CL_CLIP_CNTL] = v.clip;
    registers[reg::PA_SU_SC_MODE_CNTL] = v.mode;
    registers[reg::PA_SC_WINDOW_OFFSET] = v.window_offset;
    registers[reg::PA_SU_VTX_CNTL] = v.vertex_control;
    return registers;
}

struct Expected {
    std::uint32_t x, y, width, height;
    float depth_min, depth_max;
    float ndc_scale[3];
    float ndc_offset[3];
};

// Positions and sizes must match exactly. The float values allow a few units in the last place,
// because quotients such as 200.0f / 150 may be rounded differently along another path.
void ExpectViewport(const du::HostViewportParams& p, const Expected& e) {
    EXPECT_EQ(p.x, e.x);
    EXPECT_EQ(p.y, e.y);
    EXPECT_EQ(p.width, e.width);
    EXPECT_EQ(p.height, e.height);
    EXPECT_FLOAT_EQ(p.depth_min, e.depth_min);
    EXPECT_FLOAT_EQ(p.depth_max, e.depth_max);
    for (int i = 0; i < 3; ++i) {
        EXPECT_FLOAT_EQ(p.ndc_scale[i], e.ndc_scale[i]) << "scale " << i;
        EXPECT_FLOAT_EQ(p.ndc_offset[i], e.ndc_offset[i]) << "offset " << i;
    }
}

// This and kWindowOffsetOnVertices are both bit 16 but belong to different registers: this one
// goes into Viewport::clip, the other into Viewport::mode.
constexpr std::uint32_t kClippingOff = 1u << 16;
constexpr std::uint32_t kDepthZeroToW = 1u << 19;
constexpr std::uint32_t kWindowOffsetOnVertices = 1u << 16;

// The edges are offset minus and plus scale, cut to 0 and the limit. The transform then makes up
// for the cut. Offset 50 with scale 100 spans -50 to 150 and is cut to 0 to 150, so the scale is
// 200 / 150 and the offset is 2 * (50 - 75) / 150, from the old centre to the new one. Host y runs
// the other way, so a positive y scale gives a negative ndc_scale[1].
TEST(HostViewport, ClippedAndUnclippedViewports) {
    HalfPixelOffsetSetting half_pixel(false);
    struct Case {
        std::string name;
        Viewport viewport;
        std::uint32_t x_limit, y_limit;
        Expected expected;
    };
    // With depth in 0..w the range runs from z_offset to z_offset + z_scale: 0.25 to 0.75 for 0.25
    // and 0.5. With -w..w it starts at z_offset - z_scale, here -0.25, which is clamped to 0, and
    // the z transform of 0.5 and 0.5 maps -1..1 to 0..1. With clipping off the viewport covers the
    // whole limit and the depth range is 0 to 1, so the guest scale and offset move into the
    // transform: x scale 100 over a width of 1000 becomes 2 * 100 / 1000 = 0.2.
    const Case kCases[] = {
        {"full screen, depth clip space -w..w",
         {.x_scale = 640, .x_offset = 640, .y_scale = -360, .y_offset = 360, .z_scale = 0.5f, .z_offset = 0.5f},
         1280, 720, {0, 0, 1280, 720, 0, 1, {1, 1, 0.5f}, {0, 0, 0.5f}}},
        {"partly left of 0",
         {.x_scale = 100, .x_offset = 50, .y_scale = 100, .y_offset = 100}, 1280, 720,
         {0, 0, 150, 200, 0, 1, {200.0f / 150, -1, 0.5f}, {2 * (50 - 75.0f) / 150, 0, 0.5f}}},
        {"wholly left of 0", {.x_scale = 100, .x_offset = -500, .y_scale = 100, .y_offset = 100}, 1280, 720,
         {0, 0, 0, 200, 0, 1, {1, -1, 0.5f}, {0, 0, 0.5f}}},
        {"cut at the limits", {.x_scale = 100, .x_offset = 1250, .y_scale = 50, .y_offset = 700}, 1280, 720,
         {1150, 650, 130, 70, 0, 1, {200.0f / 130, -100.0f / 70, 0.5f}, {2 * (1250 - 1215.0f) / 130,
          -2 * (700 - 685.0f) / 70, 0.5f}}},
        {"values not enabled read as scale 1 and offset 0",
         {.x_scale = 100, .x_offset = 500, .y_scale = 100, .y_offset = 500, .vte = 0}, 1280, 720,
         {0, 0, 1, 1, 0, 1, {2, -2, 0.5f}, {-1, 1, 0.5f}}},
        {"depth clip space 0..w", {.z_scale = 0.5f, .z_offset = 0.25f, .clip = kDepthZeroToW}, 1280, 720,
         {0, 0, 1, 1, 0.25f, 0.75f, {2, -2, 1}, {-1, 1, 0}}},
        {"depth range clamped to 0..1", {.z_scale = 0.5f, .z_offset = 0.25f}, 1280, 720,
         {0, 0, 1, 1, 0, 0.75f, {2, -2, 0.5f}, {-1, 1, 0.5f}}},
        {"a reversed depth range stays reversed", {.z_scale = -1, .z_offset = 1, .clip = kDepthZeroToW}, 1280, 720,
         {0, 0, 1, 1, 1, 0, {2, -2, 1}, {-1, 1, 0}}},
        {"clipping off: the limit up to 8,192",
         {.x_scale = 4096, .x_offset = 4096, .y_scale = 360, .y_offset = 360, .z_scale = 0.5f, .z_offset = 0.25f,
          .clip = kClippingOff}, 10000, 720, {0, 0, 8192, 720, 0, 1, {1, -1, 0.5f}, {0, 0, 0.25f}}},
        {"clipping off with a window offset",
         {.x_scale = 100, .x_offset = 200, .y_scale = 100, .y_offset = 200, .clip = kClippingOff,
          .mode = kWindowOffsetOnVertices, .window_offset = XY(50, -40)}, 1000, 500,
         {0, 0, 1000, 500, 0, 1, {0.2f, -0.4f, 1}, {2 * (200 - 500.0f + 50) / 1000, -2 * (200 - 250.0f - 40) / 500, 0}}},
        {"window offset moves the viewport",
         {.x_scale = 50, .x_offset = 50, .y_scale = 50, .y_offset = 70, .mode = kWindowOffsetOnVertices,
          .window_offset = XY(100, -20)}, 1280, 720, {100, 0, 100, 100, 0, 1, {1, -1, 0.5f}, {0, 0, 0.5f}}},
        {"window offset ignored without mode bit 16",
         {.x_scale = 50, .x_offset = 50, .y_scale = 50, .y_offset = 70, .window_offset = XY(100, -20)}, 1280, 720,
         {0, 20, 100, 100, 0, 1, {1, -1, 0.5f}, {0, 0, 0.5f}}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        du::HostViewportParams params;
        du::HostViewport(ViewportRegisters(c.viewport), c.x_limit, c.y_limit, params);
        ExpectViewport(params, c.expected);
    }
}

TEST(HostViewport, HalfPixelOffsetForIntegerPixelCentres) {
    struct Case {
        std::string name;
        bool setting;
        std::uint32_t vertex_control;
        float ndc_offset_x;
    };
    // The offset is half a pixel in device units: 2 * 0.5 / 100 = 0.01 for a viewport 100 wide. It
    // needs both the setting and a vertex_control of 0.
    const Case kCases[] = {
        {"integer centres with the setting on", true, 0, 2 * 0.5f / 100},
        {"integer centres with the setting off", false, 0, 0},
        {"half-pixel centres need nothing", true, 1, 0},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // Built anew for each row, so the key is back at true before the next row applies its own
        // choice.
        HalfPixelOffsetSetting half_pixel(c.setting);
        // Without the extra offset the edges are 0 and 100 on both axes. With it they truncate to
        // the same pixels, so the half pixel shows up only in ndc_offset.
        Viewport viewport{.x_scale = 50, .x_offset = 50, .y_scale = 50, .y_offset = 50};
        viewport.vertex_control = c.vertex_control;
        du::HostViewportParams params;
        du::HostViewport(ViewportRegisters(viewport), 1280, 720, params);
        EXPECT_EQ(params.x, 0u);
        EXPECT_EQ(params.width, 100u) << "edges 0.5 and 100.5 truncate to 0 and 100";
        EXPECT_FLOAT_EQ(params.ndc_offset[0], c.ndc_offset_x);
        // The sign is opposite to x because the y axis is flipped.
        EXPECT_FLOAT_EQ(params.ndc_offset[1], -c.ndc_offset_x);
    }
}

TEST(HostViewport, EdgesThatAreNotNumbersGiveAnEmptyViewport) {
    HalfPixelOffsetSetting half_pixel(false);
    struct Case {
        std::string name;
        Viewport viewport;
        bool x_empty, y_empty;
    };
    // Each axis is judged by itself, so a bad x value must leave the height alone. In the last row
    // the left edge is infinity minus infinity, which is NaN, although the right edge is still
    // infinite.
    const Case kCases[] = {
        {"NaN x scale", {.x_scale = kNaN, .x_offset = 50, .y_scale = 50, .y_offset = 50}, true, false},
        {"NaN y offset", {.x_scale = 50, .x_offset = 50, .y_scale = 50, .y_offset = kNaN}, false, true},
        {"infinite centre and scale", {.x_scale = kInfinity, .x_offset = kInfinity, .y_scale = 50, .y_offset = 50},
         true, false},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        du::HostViewportParams params;
        du::HostViewport(ViewportRegisters(c.viewport), 1280, 720, params);
        // Comparing the two conditions checks both ways: a bad axis must be empty, and a good one
        // must not be.
        EXPECT_EQ(params.width == 0, c.x_empty);
        EXPECT_EQ(params.height == 0, c.y_empty);
        if (c.x_empty) {
            EXPECT_EQ(params.x, 0u);
        }
        if (c.y_empty) {
            EXPECT_EQ(params.y, 0u);
        }
        // Position plus size must stay within the limits even when an edge cannot be converted to
        // an integer.
        EXPECT_LE(params.x + params.width, 1280u);
        EXPECT_LE(params.y + params.height, 720u);
    }
}

// The default screen scissor and pitch reach beyond every window rectangle in the table, so they
// narrow nothing unless a row changes them.
struct Scissor {
    std::uint32_t window_tl, window_br, screen_tl = XY(0, 0), screen_br = XY(8191, 8191), window_offset = 0;
    std::uint32_t pitch = 1280;
};

TEST(ScissorRect, WindowOffsetScreenScissorAndPitch) {
    struct Case {
        std::string name;
        Scissor scissor;
        du::ScissorBox expected;
    };
    // The flag shares the window_tl register with the corner and lies just above the y field, so
    // it can be combined with XY without changing either coordinate.
    constexpr std::uint32_t kNoWindowOffset = 1u << 31;
    // The right and bottom edges are exclusive, so 10 to 300 is 290 wide. An offset of -20 moves
    // these edges to -10 and 280; the left is clamped to 0 after the move, which leaves 280. A
    // pitch of 100 limits both edges: 10 to 300 becomes 90 wide, and 150 to 300 becomes an empty
    // box at 100. Inverted corners keep their left and top, and the size is 0 where an unsigned 10
    // - 300 would wrap to a huge number.
    const Case kCases[] = {
        {"window scissor", {.window_tl = XY(10, 20), .window_br = XY(300, 200)}, {10, 20, 290, 180}},
        {"window offset added", {.window_tl = XY(10, 20), .window_br = XY(300, 200), .window_offset = XY(5, 7)},
         {15, 27, 290, 180}},
        {"bit 31: window offset not applied",
         {.window_tl = XY(10, 20) | kNoWindowOffset, .window_br = XY(300, 200), .window_offset = XY(5, 7)},
         {10, 20, 290, 180}},
        {"negative window offset stops at 0",
         {.window_tl = XY(10, 20), .window_br = XY(300, 200), .window_offset = XY(-20, -30)}, {0, 0, 280, 170}},
        {"screen scissor narrows",
         {.window_tl = XY(10, 20), .window_br = XY(300, 200), .screen_tl = XY(50, 30), .screen_br = XY(200, 150)},
         {50, 30, 150, 120}},
        {"a negative screen scissor corner", {.window_tl = XY(10, 20), .window_br = XY(300, 200),
         .screen_tl = XY(-100, -100)}, {10, 20, 290, 180}},
        {"right clamped to the pitch", {.window_tl = XY(10, 20), .window_br = XY(300, 200), .pitch = 100},
         {10, 20, 90, 180}},
        {"left past the pitch", {.window_tl = XY(150, 20), .window_br = XY(300, 200), .pitch = 100},
         {100, 20, 0, 180}},
        {"inverted corners are empty", {.window_tl = XY(300, 200), .window_br = XY(10, 20)}, {300, 200, 0, 0}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        GpuRegisterFile registers;
        registers[reg::PA_SC_WINDOW_SCISSOR_TL] = c.scissor.window_tl;
        registers[reg::PA_SC_WINDOW_SCISSOR_BR] = c.scissor.window_br;
        registers[reg::PA_SC_SCREEN_SCISSOR_TL] = c.scissor.screen_tl;
        registers[reg::PA_SC_SCREEN_SCISSOR_BR] = c.scissor.screen_br;
        registers[reg::PA_SC_WINDOW_OFFSET] = c.scissor.window_offset;
        // The pitch is the low field of this register, so a small number can be stored without
        // shifting.
        registers[reg::RB_SURFACE_INFO] = c.scissor.pitch;
        du::ScissorBox box;
        du::ScissorRect(registers, box);
        EXPECT_EQ(box.left, c.expected.left);
        EXPECT_EQ(box.top, c.expected.top);
        EXPECT_EQ(box.width, c.expected.width);
        EXPECT_EQ(box.height, c.expected.height);
    }
}

}  // namespace
