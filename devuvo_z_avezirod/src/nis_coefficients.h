#pragma once
// The two coefficient tables of the NIS passes, computed rather than stored: 64 phases of 6 taps,
// each row two RGBA32F texels (taps 0-3; taps 4-5, 0, 0), 32 bytes a row.
#include <array>
#include <cstdint>

namespace devuvo_z_avezirod {

inline constexpr std::uint32_t kNisPhaseCount = 64;
inline constexpr std::uint32_t kNisTapCount = 6;
inline constexpr std::uint32_t kNisRowFloats = 8;  // two RGBA texels
inline constexpr std::uint32_t kNisRowPitch = kNisRowFloats * sizeof(float);

using NisTable = std::array<float, kNisPhaseCount * kNisRowFloats>;

// Row p: the Lanczos-3 weights of taps at -2 .. 3 for a point p/64 of a texel past tap 2, summing to
// 1; row 0 is exactly the identity.
NisTable NisScalerCoefficients();
// Row p: the scaler's row minus a Gaussian blur at the same phase: a zero-sum high-pass.
NisTable NisUsmCoefficients();

inline float NisTap(const NisTable& table, std::uint32_t phase, std::uint32_t tap) {
    return table[phase * kNisRowFloats + tap];
}

}  // namespace devuvo_z_avezirod
