// What a motion draw is drawn with, without a device: its description derived from the draw's, and
// the motion pixel shader's GLSL.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>

#include "glsl.h"
#include "motion_draw.h"

namespace devuvo_z_avezirod {
namespace {

TEST(MotionDrawRules, TheDescriptionDiffersFromTheDrawsOnlyWhereMotionNeedsIt) {
    // Every byte of the draw's description distinct and not zero, so that a byte moved, kept or
    // cleared by mistake shows.
    GamePipelineDescription draw;
    auto* draw_bytes = reinterpret_cast<std::uint8_t*>(&draw);
    for (std::size_t i = 0; i < sizeof draw; ++i) draw_bytes[i] = static_cast<std::uint8_t>(0x80 + i);
    auto* vertex = reinterpret_cast<gfx::Shader*>(std::uintptr_t{0x1122334455667788});
    auto* pixel = reinterpret_cast<gfx::Shader*>(std::uintptr_t{0x99AABBCCDDEEFF01});

    const GamePipelineDescription motion = MotionDescription(draw, vertex, pixel);
    std::map<std::size_t, std::uint8_t> changed;
    for (std::size_t i = 0; i < 8; ++i) changed[i] = static_cast<std::uint8_t>(0x88 - 0x11 * i);  // the motion VS
    for (std::size_t i = 0; i < 8; ++i) changed[8 + i] = static_cast<std::uint8_t>(std::uintptr_t{0x99AABBCCDDEEFF01} >> (8 * i));
    changed[16] = 34;  // RG16_FLOAT, then no targets 1 to 3
    for (std::size_t i = 17; i < 24; ++i) changed[i] = 0;
    changed[26] = 1;  // one target
    changed[34] = 0;  // no depth write
    changed[35] = 3;  // equal
    for (std::size_t i = 36; i <= 46; ++i) changed[i] = 0;  // no stencil
    for (std::size_t i = 60; i < 92; ++i) changed[i] = 0;   // no blending
    changed[67] = 3;  // target 0 writes red and green

    const auto* motion_bytes = reinterpret_cast<const std::uint8_t*>(&motion);
    for (std::size_t i = 0; i < sizeof motion; ++i) {
        const auto found = changed.find(i);
        const std::uint8_t expected = found != changed.end() ? found->second : draw_bytes[i];
        EXPECT_EQ(motion_bytes[i], expected) << "byte " << i;
    }
}

TEST(MotionDrawRules, TheMotionPixelShaderIsTheseLinesAndCompiles) {
    const char* const lines[] = {
        "#version 450",
        "layout(set = 0, binding = 0) uniform XeMotionConstants {",
        "  vec4 ndc_to_pixels;  // half the viewport's width, minus half its height",
        "};",
        "layout(location = 30) in vec4 previous_position;",
        "layout(location = 31) in vec4 current_position;",
        "layout(location = 0) out vec2 out_motion;",
        "void main() {",
        "  out_motion = (previous_position.xy / previous_position.w - current_position.xy / current_position.w) *",
        "               ndc_to_pixels.xy;",
        "}",
    };
    std::string expected;
    for (const char* line : lines) expected += std::string(line) + "\n";
    const std::string source = MotionPixelShaderSource();
    EXPECT_EQ(source, expected);
    EXPECT_FALSE(CompileGlsl(1, source, "DevuvoZAvezirod motion PS").empty());
}

}  // namespace
}  // namespace devuvo_z_avezirod
