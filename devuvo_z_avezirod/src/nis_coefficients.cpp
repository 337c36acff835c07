/*
 * Fills both tables row by row: a kernel is evaluated at the six tap distances of a phase, the
 * weights are divided by their sum, and only the finished row is narrowed from double to float.
 * The sharpening table computes the scaler's row again and subtracts a normalised Gaussian from
 * it.
 */
#include "nis_coefficients.h"

#include <cmath>
#include <numbers>

namespace devuvo_z_avezirod {
namespace {

constexpr double kLanczosLobes = 3.0;
constexpr double kBlurSigma = 1.0;

double Sinc(double x) {
    if (x == 0.0) return 1.0;
    const double px = std::numbers::pi * x;
    return std::sin(px) / px;
}

// The taps sit at whole texels; at phase 0 every tap but the centre falls on a zero of the kernel,
// where the sine would leave rounding noise instead of 0.
double Lanczos(double x, bool whole) {
    if (whole) return x == 0.0 ? 1.0 : 0.0;
    if (std::abs(x) >= kLanczosLobes) return 0.0;
    return Sinc(x) * Sinc(x / kLanczosLobes);
}

double Gaussian(double x) { return std::exp(-x * x / (2.0 * kBlurSigma * kBlurSigma)); }

template <typename Kernel>
std::array<double, kNisTapCount> NormalisedRow(std::uint32_t phase, Kernel kernel) {
    const double t = static_cast<double>(phase) / kNisPhaseCount;
    std::array<double, kNisTapCount> row{};
    double sum = 0.0;
    for (std::uint32_t k = 0; k < kNisTapCount; ++k) {
        // Distance from the sample point to tap k: at phase 32, t is 0.5 and the taps lie at -2.5,
        // -1.5, -0.5, 0.5, 1.5 and 2.5.
        row[k] = kernel(static_cast<double>(k) - 2.0 - t, phase == 0);
        sum += row[k];
    }
    for (double& w : row) w /= sum;
    return row;
}

void Store(NisTable& table, std::uint32_t phase, const std::array<double, kNisTapCount>& row) {
    // Floats 6 and 7 of a row keep the zeros that the table started with.
    for (std::uint32_t k = 0; k < kNisTapCount; ++k) table[phase * kNisRowFloats + k] = static_cast<float>(row[k]);
}

}  // namespace

NisTable NisScalerCoefficients() {
    NisTable table{};
    for (std::uint32_t p = 0; p < kNisPhaseCount; ++p) Store(table, p, NormalisedRow(p, Lanczos));
    return table;
}

NisTable NisUsmCoefficients() {
    NisTable table{};
    for (std::uint32_t p = 0; p < kNisPhaseCount; ++p) {
        const auto scaler = NormalisedRow(p, Lanczos);
        const auto blur = NormalisedRow(p, [](double x, bool) { return Gaussian(x); });
        std::array<double, kNisTapCount> row{};
        // Both rows sum to 1, so a flat area gives 0.
        for (std::uint32_t k = 0; k < kNisTapCount; ++k) row[k] = scaler[k] - blur[k];
        Store(table, p, row);
    }
    return table;
}

}  // namespace devuvo_z_avezirod
