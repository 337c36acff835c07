#pragma once
// CPU references of the scaling filters, written from the same rules as their shaders, in the same
// order of operations: EASU, RCAS, CAS (with and without scaling) and our NIS. Inputs are whole images
// (the texture is the image); outputs are opaque.
#include <cstdint>

#include "image.h"
#include "nis_coefficients.h"
#include "scaling.h"

namespace postprocess_test {

Image EasuReference(const Image& input, std::uint32_t width, std::uint32_t height);
Image RcasReference(const Image& input, float stops);
Image CasReference(const Image& input, float sharpness, std::uint32_t width, std::uint32_t height);
// One NIS pass with `constants` (its scales and viewports give the sizes); equal sizes sharpen.
Image NisReference(const Image& input, const devuvo_z_avezirod::NisConstants& constants);

}  // namespace postprocess_test
