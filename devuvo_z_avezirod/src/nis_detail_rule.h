#pragma once
// How much of the NIS passes' high-pass response reaches the picture, written once in the syntax GLSL
// and C++ share: the shader text takes it as a string, the CPU reference compiles the same body (with
// `NisSat`, `min` and `clamp` of its own in scope). The strength and the limit grow with the luma
// above kSharpStartY; the local contrast of the 3 x 3 luma fades the detail out on flat areas, where
// it is exactly 0.
#define STAGEFIRE_NIS_DETAIL_RULE                                                                          \
    float NisDetail(float usm, float luma, float local_min, float local_max, float start_y, float scale_y,     \
                    float strength_min, float strength_scale, float limit_min, float limit_scale,               \
                    float min_contrast_ratio, float ratio_norm, float contrast_boost, float eps) {              \
        float factor = NisSat((luma - start_y) * scale_y);                                                     \
        float strength = strength_min + strength_scale * factor;                                               \
        float limit = limit_min + limit_scale * factor;                                                        \
        float contrast = (local_max - local_min) * min_contrast_ratio;                                         \
        float shape = NisSat(contrast_boost * contrast / (contrast + ratio_norm + eps));                       \
        return clamp(strength * usm * shape, -limit, limit);                                                   \
    }

#define STAGEFIRE_NIS_TEXT_OF(...) #__VA_ARGS__
#define STAGEFIRE_NIS_TEXT(rule) STAGEFIRE_NIS_TEXT_OF(rule)
