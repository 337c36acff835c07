#pragma once
// A CPU model of the guest's EDRAM as the translator's emulation of it handles samples: the colour
// formats by their format word, and the blend equation.

#include <array>
#include <cstdint>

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
