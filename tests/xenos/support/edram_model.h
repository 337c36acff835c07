#pragma once
// A CPU model of the guest's EDRAM as the translator's emulation of it handles samples: the colour
// formats by their format word, and the blend equation.

#include <array>
#include <cstdint>
#include <vector>

#include "rex/graphics/xe_system_constants.h"

namespace xenos_test::edram {

using Color = std::array<float, 4>;

struct SampleWords {
    std::uint32_t low = 0;
    std::uint32_t high = 0;  // 64-bit formats only
};

// Format words (code, bit 4 64-bit, bit 5 fixed-point colour, bit 6 fixed-point alpha).
inline constexpr std::uint32_t kFormat8888 = 96;
inline constexpr std::uint32_t kFormat8888Gamma = 97;
inline constexpr std::uint32_t kFormat2101010 = 98;
inline constexpr std::uint32_t kFormat2101010As10101010 = 106;
inline constexpr std::uint32_t kFormat2101010Float = 67;
inline constexpr std::uint32_t kFormat2101010FloatAs16161616 = 76;
inline constexpr std::uint32_t kFormat1616 = 100;
inline constexpr std::uint32_t kFormat16161616 = 117;
inline constexpr std::uint32_t kFormat1616Float = 6;
inline constexpr std::uint32_t kFormat16161616Float = 23;
inline constexpr std::uint32_t kFormat32Float = 14;
inline constexpr std::uint32_t kFormat3232Float = 31;

SampleWords PackColor(const Color& color, std::uint32_t format);
Color UnpackColor(SampleWords words, std::uint32_t format);

// The 7e3 code of `value` (clamped to [0, 31.875], NaN as 0), to nearest even.
std::uint32_t FloatTo7e3(float value);
float Float7e3ToFloat(std::uint32_t code);

struct BlendTarget {
    std::uint32_t format = kFormat8888;
    std::uint32_t control = 0x00010001;  // no blending
    // Colour minimum, alpha minimum, colour maximum, alpha maximum.
    Color clamp = {0.0f, 0.0f, 1.0f, 1.0f};
    Color constant = {};
};

// The blended colour of `source` (after the exponent bias) over the unpacked `destination`, not
// clamped (packing clamps fixed-point formats).
Color Blend(const BlendTarget& target, const Color& source, const Color& destination);

}  // namespace xenos_test::edram

namespace xenos_test::edram {

// The settings of an EDRAM draw the model reads besides the system constants.
struct DrawSettings {
    std::uint32_t scale_x = 1, scale_y = 1;
    bool two_samples_on_two = true;  // msaa2_on_two_samples_edram
};

inline std::uint32_t EdramDwords(const DrawSettings& settings) {
    return 0x280000u * settings.scale_x * settings.scale_y;
}
// The guest coverage (bits 0-3) of a host sample mask for the sample count code.
std::uint32_t GuestCoverage(std::uint32_t host_mask, std::uint32_t code, const DrawSettings& settings);
// Sample 0's depth dword of pixel (x, y), and its colour offset for 32- or 64-bit formats.
std::uint32_t DepthAddress(std::uint32_t x, std::uint32_t y, std::uint32_t code, std::uint32_t pitch,
                           std::uint32_t depth_base, const DrawSettings& settings);
std::uint32_t ColorOffset(std::uint32_t x, std::uint32_t y, std::uint32_t code, std::uint32_t pitch, bool wide,
                          const DrawSettings& settings);
std::uint32_t SampleAddress(std::uint32_t address, std::uint32_t sample, bool wide, const DrawSettings& settings);

// What one pixel's shader hands the EDRAM: its colours (before the exponent bias) and depth.
struct PixelOutput {
    std::array<Color, 4> colors{};
    std::uint32_t targets = 0;  // bit i: colour target i exported
    float z = 0.0f;             // gl_FragCoord.z, constant over the draw
    bool front = true;
    bool writes_depth = false;  // the shader exports `depth`
    float depth = 0.0f;
};

// Applies pixel (x, y) of a draw of a shader that does not kill, with `constants`, to `edram`: the
// coverage, the depth and stencil test with its writes (before the body, or after it for a shader
// that writes depth), the alpha test and alpha to coverage, and each target's write-back.
void DrawPixel(const rex::graphics::XeSystemConstants& constants, const DrawSettings& settings, std::uint32_t x,
               std::uint32_t y, std::uint32_t host_mask, const PixelOutput& output, std::vector<std::uint32_t>& edram);

}  // namespace xenos_test::edram
