#pragma once
// How an output size and an aspect ratio become the internal resolutions, upscaling qualities, draw
// scales and sharpness values the settings offer and the options file stores. The game's own frame
// is 1280 x 720.
#include <string>
#include <vector>

#include "launcher/options/pixel_size.h"

namespace launcher {

enum class Scaler : int { kBilinear = 0, kFsr = 1, kNis = 2 };
// 0 native, 1 ultra quality, 2 quality, 3 balanced, 4 performance, 5 ultra performance.
using UpscalingQuality = int;

// `aspect` when above 0; else 16/9 for a size without height; else the size's width over height.
double EffectiveAspect(PixelSize size, double aspect);
bool SameAspect(double a, double b);
bool IsAspect16x9(PixelSize size);
// The nearest named ratio within 4 %, else the ratio as "%.2f:1".
std::string AspectName(double aspect);
// The whole-number draw scales (1 to 3) of the largest 16:9 rectangle inside the size.
PixelSize AutoDrawScale(PixelSize size);

// The size drawn for a line count; 0 lines is the size fitted into the output.
PixelSize InternalResolution(PixelSize size, double aspect, int lines);
// The line counts offered with bilinear scaling, largest first after 0 (the output's own).
std::vector<int> ResolutionChoices(PixelSize size, double aspect, int current);
int QualityLines(PixelSize size, double aspect, UpscalingQuality quality);
PixelSize UpscaledRenderSize(PixelSize size, double aspect, UpscalingQuality quality);
// The quality steps offered for FSR 1 and NIS: each only while it still lowers the line count.
std::vector<UpscalingQuality> QualityChoices(Scaler scaler, PixelSize size, double aspect);
UpscalingQuality ValidQuality(Scaler scaler, UpscalingQuality quality, PixelSize size, double aspect);

double SharpnessValue(Scaler scaler, int level);
int SharpnessLevel(Scaler scaler, double value);

// The lines of the fitted image (F) and the fewest lines drawn (M) for an output and aspect.
int FittedLines(PixelSize size, double aspect);
int MinimumLines(PixelSize size, double aspect);

// Rounds half away from zero into the int range (NaN gives 0), so that no out-of-range double is
// ever converted.
int RoundToInt(double value);

}  // namespace launcher
