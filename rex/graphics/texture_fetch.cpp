/*
 * Turns the six raw words of a texture fetch constant into the values that keys, bindings and
 * samplers are built from. FromRegisters copies the words out of the register file, and the
 * decoders then work on that copy alone, keeping no state between calls, so they can run in any
 * order. The dimension field steers most of the decoding: it selects which layout of the size word
 * applies and which clamp fields count. The sign modes depend on the swizzle instead.
 */
#include "rex/graphics/texture_fetch.h"

#include <algorithm>

#include "runtime/bit_ops.h"

namespace rex::graphics {

namespace field = texture_fetch_field;

std::string_view TextureDimensionName(TextureDimension dimension) {
    switch (dimension) {
        case TextureDimension::k1D:
            return "1D";
        case TextureDimension::k2D:
            return "2D";
        case TextureDimension::k3D:
            return "3D";
        case TextureDimension::kCube:
            return "cube";
    }
    // Reached only by a value outside the enum; the two-bit dimension field cannot produce one.
    return "2D";
}

TextureFetchConstant TextureFetchConstant::FromRegisters(const GpuRegisterFile& registers, std::uint32_t index) {
    TextureFetchConstant fetch;
    // The index wraps at 32, so 33 reads constant 1, whose words start at register 0x4806.
    const std::uint32_t first = kFirstRegister + kWordCount * (index % kCount);
    for (std::uint32_t i = 0; i < kWordCount; ++i) fetch.words[i] = registers[first + i];
    return fetch;
}

void DecodeTextureFetchExtent(const TextureFetchConstant& fetch, std::uint32_t* width_minus_1,
                              std::uint32_t* height_minus_1, std::uint32_t* depth_or_array_size_minus_1,
                              std::uint32_t* base_page, std::uint32_t* mip_page, std::uint32_t* min_level,
                              std::uint32_t* max_level) {
    std::uint32_t width = 0, height = 0, depth = 0;
    const TextureDimension dimension = fetch.dimension();
    switch (dimension) {
        case TextureDimension::k1D:
            width = fetch.Get(field::kSize1DWidth);
            break;
        case TextureDimension::k2D:
            width = fetch.Get(field::kSize2DWidth);
            height = fetch.Get(field::kSize2DHeight);
            // The stack depth bits count only with the stacked flag set; otherwise 0 stands for a
            // single slice.
            depth = fetch.Get(field::kStacked) ? fetch.Get(field::kSize2DStackDepth) : 0;
            break;
        case TextureDimension::k3D:
            width = fetch.Get(field::kSize3DWidth);
            height = fetch.Get(field::kSize3DHeight);
            depth = fetch.Get(field::kSize3DDepth);
            break;
        case TextureDimension::kCube:
            width = fetch.Get(field::kSize2DWidth);
            height = fetch.Get(field::kSize2DHeight);
            // Six faces, stored minus 1 like the other sizes.
            depth = 5;
            break;
    }
    if (width_minus_1) *width_minus_1 = width;
    if (height_minus_1) *height_minus_1 = height;
    if (depth_or_array_size_minus_1) *depth_or_array_size_minus_1 = depth;

    // Array slices and cube faces do not shrink from level to level, so only a 3D depth can
    // lengthen the mip chain.
    std::uint32_t largest = std::max(width, height);
    if (dimension == TextureDimension::k3D) largest = std::max(largest, depth);
    // Floor of log2 of the largest size: 1280x720 gives largest 1279, then 31 - lzcnt(1280) = 10.
    // Adding 1 also keeps the lzcnt argument above zero.
    const std::uint32_t size_max_level = 31 - rex::lzcnt(largest + 1);

    std::uint32_t base = fetch.Get(field::kBaseAddressPage);
    std::uint32_t mips = fetch.Get(field::kMipAddressPage);
    // Without a mip page both levels stay 0 and the base is kept, whatever the level fields say.
    std::uint32_t lowest = 0, highest = 0;
    if (mips != 0) {
        lowest = std::min(fetch.Get(field::kMinMipLevel), size_max_level);
        // Raising the maximum to the minimum keeps the range ordered: a minimum of 3 with a
        // maximum of 1 gives levels 3 to 3.
        highest = std::max(std::min(fetch.Get(field::kMaxMipLevel), size_max_level), lowest);
        // Only level 0 is left, so the mip page is dropped and constants differing only in that
        // unused address decode alike.
        if (highest == 0) {
            mips = 0;
            lowest = 0;
        } else {
            // Without a base the first level comes from the mips; a minimum above 0 never reads the base.
            if (base == 0) lowest = std::max(lowest, 1u);
            // With base page 0, minimum 0 and maximum 4, the result is levels 1 to 4, read from
            // the mips alone.
            if (lowest != 0) base = 0;
        }
    }
    if (base_page) *base_page = base;
    if (mip_page) *mip_page = mips;
    if (min_level) *min_level = lowest;
    if (max_level) *max_level = highest;
}

std::uint8_t SwizzledSignModes(const TextureFetchConstant& fetch) {
    const std::uint32_t swizzle = fetch.Get(field::kSwizzle);
    const std::uint32_t signs = fetch.words[0];
    std::uint32_t result = 0;
    std::uint32_t constant_components = 0;
    bool any_fetched = false;
    bool all_fetched_signed = true;
    for (std::uint32_t i = 0; i < 4; ++i) {
        const std::uint32_t selector = (swizzle >> (3 * i)) & 7;
        if (selector & 4) {
            constant_components |= 1u << i;
            continue;
        }
        // The source sign fields start at bit 2, two bits each: selector 2 reads bits 6 and 7. The
        // mode is then stored at the output component's position, not the source's.
        const std::uint32_t sign = (signs >> (2 + 2 * (selector & 3))) & 3;
        result |= sign << (2 * i);
        any_fetched = true;
        all_fetched_signed = all_fetched_signed && sign == 1;
    }
    // Mask 0x3FC covers the four source sign fields, and 0x154 is mode 1 in each. This decides
    // only when the swizzle fetches no component at all.
    const bool all_source_signs_signed = (signs & 0x3FC) == 0x154;
    const bool constants_signed = any_fetched ? all_fetched_signed : all_source_signs_signed;
    if (constants_signed) {
        for (std::uint32_t i = 0; i < 4; ++i) {
            // The loop above left these bits 0, so the OR sets mode 1. With x, y and z fetched as
            // signed and w constant, 0x15 becomes 0x55.
            if (constant_components & (1u << i)) result |= 1u << (2 * i);
        }
    }
    return static_cast<std::uint8_t>(result);
}

void ClampModesForDimension(const TextureFetchConstant& fetch, std::uint32_t& clamp_x, std::uint32_t& clamp_y,
                            std::uint32_t& clamp_z) {
    clamp_x = clamp_y = clamp_z = 2;
    // The cases fall through from the most coordinates to the fewest, so 3D reads z, y and x, 2D
    // reads y and x, and 1D only x.
    switch (fetch.dimension()) {
        case TextureDimension::k3D:
            clamp_z = fetch.Get(field::kClampZ);
            [[fallthrough]];
        case TextureDimension::k2D:
            clamp_y = fetch.Get(field::kClampY);
            [[fallthrough]];
        case TextureDimension::k1D:
            clamp_x = fetch.Get(field::kClampX);
            break;
        case TextureDimension::kCube:
            break;
    }
}

}  // namespace rex::graphics
