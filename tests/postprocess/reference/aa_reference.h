#pragma once
// CPU references of the antialiasing passes, step for step what their shaders compute, on float
// images (edges: left in red, top in green, alpha 1 as an RG8 readback decodes them; weights: above, below, left, right of a pixel's top and
// left edges).
#include "image.h"

namespace postprocess_test {

Image FxaaReference(const Image& scene);

Image SmaaEdgesReference(const Image& scene);
// `diagonals` off runs the orthogonal search alone.
Image SmaaWeightsReference(const Image& edges, bool diagonals = true);
Image SmaaBlendingReference(const Image& scene, const Image& weights);
// The three passes in a row.
Image SmaaReference(const Image& scene);

}  // namespace postprocess_test
