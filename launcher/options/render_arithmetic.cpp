/*
 * Turns an output size and an aspect ratio into line counts, render sizes and quality steps. FitOf
 * reduces each pair to factors of a 1280 x 720 frame, and the size and line functions build on it,
 * so they share the same limits. The offered lists and ValidQuality work from those line counts.
 * The sharpness functions stand apart and map levels to table values and back.
 */
#include "launcher/options/render_arithmetic.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>

namespace launcher {
namespace {

constexpr double k16x9 = 16.0 / 9.0;
// Indexed by quality step. The factors must not fall from step to step, since QualityChoices stops
// at the first one that saves no lines.
constexpr std::array<double, 6> kQualityFactors = {1.0, 1.3, 1.5, 1.7, 2.0, 3.0};
constexpr std::array<int, 6> kLineCandidates = {2160, 1800, 1440, 1080, 900, 720};

struct NamedAspect {
    const char* name;
    double value;
};
constexpr NamedAspect kNamedAspects[] = {
    {"4:3", 4.0 / 3.0}, {"5:4", 1.25},    {"3:2", 1.5},      {"16:10", 1.6},
    {"16:9", k16x9},    {"21:9", 2.3889}, {"32:10", 3.2},    {"32:9", 32.0 / 9.0},
};

double QualityFactor(UpscalingQuality quality) { return kQualityFactors[std::clamp(quality, 0, 5)]; }

// The terms of one output and aspect: r (aspect against 16:9), the fit f and the narrow factor g.
struct Fit {
    double r = 1;
    double f = 1;
    double g = 1;
    double Scale() const { return std::max(g, f); }
};

Fit FitOf(PixelSize size, double aspect) {
    Fit fit;
    // A ratio that is not a positive number cannot fit anything; it counts as the game's own.
    fit.r = aspect > 0 && std::isfinite(aspect) ? aspect / k16x9 : 1.0;
    // Snaps near-16:9 outputs to 16:9: 1366 x 768 gives r = 1.0005, which becomes 1.
    if (std::fabs(fit.r - 1) <= 0.01) fit.r = 1;
    const double w = size.width;
    const double h = size.height;
    fit.f = fit.r == 1 ? std::min(h / 720, w / 1280) : std::min(w / (1280 * fit.r), h / 720);
    // A frame narrower than 16:9 needs more than 720 lines to stay 1280 wide: 4:3 gives r = 0.75
    // and g = 1.333, so 1280 x 960.
    fit.g = 1 / std::min(1.0, fit.r);
    return fit;
}

}  // namespace

int RoundToInt(double value) {
    if (std::isnan(value)) return 0;
    const double rounded = std::round(value);
    if (rounded >= static_cast<double>(std::numeric_limits<int>::max())) return std::numeric_limits<int>::max();
    if (rounded <= static_cast<double>(std::numeric_limits<int>::min())) return std::numeric_limits<int>::min();
    return static_cast<int>(rounded);
}

double EffectiveAspect(PixelSize size, double aspect) {
    if (aspect > 0) return aspect;
    if (size.height == 0) return k16x9;
    return static_cast<double>(size.width) / size.height;
}

bool SameAspect(double a, double b) { return a > 0 && b > 0 && std::fabs(a / b - 1) <= 0.02; }

bool IsAspect16x9(PixelSize size) {
    // A 1 % tolerance in whole numbers, in 64 bits so the products cannot overflow. 1366 x 768
    // gives 12294 - 12288 = 6, and 600 <= 12288 holds.
    const std::int64_t difference = 9 * std::int64_t{size.width} - 16 * std::int64_t{size.height};
    return 100 * std::llabs(difference) <= 16 * std::int64_t{size.height};
}

std::string AspectName(double aspect) {
    if (aspect > 0 && std::isfinite(aspect)) {
        const NamedAspect* nearest = &kNamedAspects[0];
        for (const NamedAspect& named : kNamedAspects) {
            // The distance is relative to the asked ratio, and a tie keeps the earlier entry. 2560
            // x 1080 (2.37) is within 1 % of 21:9; 2.0 is 11 % from 16:9 and ends as "2.00:1".
            if (std::fabs(named.value / aspect - 1) < std::fabs(nearest->value / aspect - 1)) nearest = &named;
        }
        if (std::fabs(nearest->value / aspect - 1) <= 0.04) return nearest->name;
    }
    char text[64];
    std::snprintf(text, sizeof(text), "%.2f:1", aspect);
    return text;
}

PixelSize AutoDrawScale(PixelSize size) {
    const std::int64_t w = size.width;
    const std::int64_t h = size.height;
    const bool wider = 9 * w > 16 * h;
    const double width = static_cast<double>(wider ? 16 * h / 9 : w);
    const double height = static_cast<double>(wider ? h : 9 * w / 16);
    // Taking off 0.1 lets an output pass a whole scale slightly before the next is used: 1.07
    // gives 1, 1.5 gives 2.
    const auto scale = [](double ratio) { return static_cast<int>(std::clamp(std::ceil(ratio - 0.1), 1.0, 3.0)); };
    return {scale(width / 1280), scale(height / 720)};
}

int FittedLines(PixelSize size, double aspect) {
    return RoundToInt(std::floor(FitOf(size, aspect).Scale() * 720 + 0.5));
}

int MinimumLines(PixelSize size, double aspect) {
    const Fit fit = FitOf(size, aspect);
    return fit.g > 1 ? RoundToInt(std::floor(fit.g * 720 + 0.5)) : 720;
}

PixelSize InternalResolution(PixelSize size, double aspect, int lines) {
    const Fit fit = FitOf(size, aspect);
    // A requested count below the minimum is raised to it: 720 lines at 4:3 become 1280 x 960.
    const double s = lines < 1 ? fit.Scale() : std::max(fit.g, lines / 720.0);
    return {RoundToInt(std::floor(1280 * fit.r * s + 0.5)), RoundToInt(std::floor(720 * s + 0.5))};
}

std::vector<int> ResolutionChoices(PixelSize size, double aspect, int current) {
    const int fitted = FittedLines(size, aspect);
    const int minimum = MinimumLines(size, aspect);
    std::vector<int> choices;
    const auto offer = [&](int lines) {
        // The fitted count is left out because the leading 0 stands for it. 1920 x 1080 at 16:9
        // with current 800 yields 0, 900, 800, 720.
        if (lines >= minimum && lines < fitted && std::find(choices.begin(), choices.end(), lines) == choices.end()) {
            choices.push_back(lines);
        }
    };
    for (int lines : kLineCandidates) offer(lines);
    offer(minimum);
    offer(current);
    std::sort(choices.begin(), choices.end(), std::greater<>());
    // Inserted after the sort, which would otherwise put 0 last.
    choices.insert(choices.begin(), 0);
    return choices;
}

int QualityLines(PixelSize size, double aspect, UpscalingQuality quality) {
    const double fitted = FittedLines(size, aspect);
    // 1080 fitted lines give 831 at step 1 and 720 at step 2; step 3 would be 635 and is held at
    // 720.
    return std::max(MinimumLines(size, aspect), RoundToInt(fitted / QualityFactor(quality)));
}

PixelSize UpscaledRenderSize(PixelSize size, double aspect, UpscalingQuality quality) {
    const Fit fit = FitOf(size, aspect);
    const double s = fit.Scale();
    const double k = 1 / QualityFactor(quality);
    return {RoundToInt(std::floor(s * 1280 * fit.r + 0.5) * k), RoundToInt(std::floor(720 * s + 0.5) * k)};
}

std::vector<UpscalingQuality> QualityChoices(Scaler scaler, PixelSize size, double aspect) {
    std::vector<UpscalingQuality> choices;
    if (scaler != Scaler::kFsr && scaler != Scaler::kNis) return choices;
    int previous = FittedLines(size, aspect);
    for (UpscalingQuality step = 1; step <= 5; ++step) {
        const int lines = QualityLines(size, aspect, step);
        // Step 1 is kept even when it saves nothing, so FSR and NIS have at least one choice. At
        // 1920 x 1080 the lines run 831, 720, 720, which leaves steps 1 and 2.
        if (lines >= previous && !choices.empty()) break;
        choices.push_back(step);
        previous = lines;
    }
    return choices;
}

UpscalingQuality ValidQuality(Scaler scaler, UpscalingQuality quality, PixelSize size, double aspect) {
    const std::vector<UpscalingQuality> choices = QualityChoices(scaler, size, aspect);
    if (choices.empty() || std::find(choices.begin(), choices.end(), quality) != choices.end()) return quality;
    // Native is not in a list that starts at 1, so it moves to step 1; other values outside the
    // list take the last step offered.
    if (quality == 0) return 1;
    return choices.back();
}

namespace {
const std::array<double, 4>& SharpnessTable(Scaler scaler) {
    static constexpr std::array<double, 4> kFsr = {0.0, 0.5, 0.9, 1.0};
    static constexpr std::array<double, 4> kNis = {0.0, 0.25, 0.5, 0.8};
    static constexpr std::array<double, 4> kBilinear = {0.0, 0.3, 0.6, 1.0};
    switch (scaler) {
        case Scaler::kFsr: return kFsr;
        case Scaler::kNis: return kNis;
        default: return kBilinear;
    }
}
}  // namespace

double SharpnessValue(Scaler scaler, int level) { return SharpnessTable(scaler)[std::clamp(level, 0, 3)]; }

int SharpnessLevel(Scaler scaler, double value) {
    if (value < 0) return scaler == Scaler::kFsr || scaler == Scaler::kNis ? 2 : 0;
    const std::array<double, 4>& table = SharpnessTable(scaler);
    // Climbs the rising table while the next entry is strictly closer, so a tie stays on the lower
    // level. NIS 0.6 stops at level 2 (0.5), since 0.8 is farther.
    int level = 0;
    while (level < 3 && std::fabs(value - table[level + 1]) < std::fabs(value - table[level])) ++level;
    return level;
}

}  // namespace launcher
