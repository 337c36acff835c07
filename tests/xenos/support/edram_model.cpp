/*
 * Works out on the CPU what one pixel of a draw does to a buffer of EDRAM dwords. DrawPixel drives
 * the rest: it turns the host sample mask into guest coverage, finds the depth and colour dwords
 * through the tile arithmetic, and runs the tests that narrow the coverage. For each sample left
 * it unpacks and blends the stored colour if the target blends, packs the result and merges it
 * under the keep masks. Packing and unpacking must agree on each format's bit layout. The buffer
 * carries state from one pixel to the next, so overlapping pixels must be applied in draw order.
 */
#include "tests/xenos/support/edram_model.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

#include "tests/xenos/support/ucode_interpreter.h"

namespace xenos_test::edram {

namespace {

// NaN as the minimum, as the shader's NClamp.
float NClamp(float value, float minimum, float maximum) {
    // The NaN test has to come first: std::clamp only compares, every comparison with NaN is
    // false, and the NaN would come back out.
    return std::isnan(value) ? minimum : std::clamp(value, minimum, maximum);
}
// Unlike NClamp this yields zero, so with a range such as [-32, 32] a NaN lands in the middle and
// not at the lower end.
float WithoutNan(float value) {
    return std::isnan(value) ? 0.0f : value;
}

// Rounds half up by adding 0.5 and truncating. With a scale of 255, 0.5 becomes 127.5, then 128.0,
// so code 128; 1.0 gives 255.5 and so 255. NaN and negatives give 0, and no code exceeds the
// scale, so callers can shift and OR the fields without a mask.
std::uint32_t UnormCode(float value, float scale) {
    const float scaled = NClamp(value, 0.0f, 1.0f) * scale;
    return static_cast<std::uint32_t>(scaled + 0.5f);
}
// The multiplier comes as the bit pattern of a float, which pins it to the last bit; dividing by
// the largest code can round differently.
float UnormValue(std::uint32_t code, std::uint32_t scale_bits) {
    return static_cast<float>(code) * std::bit_cast<float>(scale_bits);
}

// Half floats, to nearest even; the callers keep values within the finite range.
std::uint32_t FloatToHalf(float value) {
    const std::uint32_t f = std::bit_cast<std::uint32_t>(value);
    const std::uint32_t sign = (f >> 16) & 0x8000;
    const float magnitude = std::fabs(value);
    // Anything below half the smallest subnormal becomes a signed zero. This also keeps zero
    // itself out of the exponent arithmetic below.
    if (magnitude < std::ldexp(1.0f, -24) / 2) {
        return sign;
    }
    int exponent = 0;
    std::frexp(magnitude, &exponent);                        // magnitude = m * 2^exponent, m in [0.5, 1)
    // Eleven significant bits put a normal value between 1024 and 2048 steps, and -24 is the fixed
    // step of the subnormals. For 1.0 frexp gives exponent 1, so a step is 2^-10 and there are
    // 1024 of them.
    const int unit_exponent = std::max(exponent - 11, -24);  // the value of one mantissa step
    // The scaling is exact in double, so nearbyint is the only rounding; it goes to even in the
    // default rounding mode.
    const double steps = std::nearbyint(std::ldexp(static_cast<double>(magnitude), -unit_exponent));
    std::uint32_t code;
    if (unit_exponent == -24) {
        code = static_cast<std::uint32_t>(steps);  // subnormal, or the smallest normal after rounding
    } else {
        const std::uint32_t mantissa_steps = static_cast<std::uint32_t>(steps);  // 1024..2048
        const int biased = unit_exponent + 10 + 15;
        // Adding, not OR-ing, lets a round-up to 2048 steps carry into the exponent: a value just
        // under 2.0 gives (15 << 10) + 1024 = 0x4000, which is 2.0. 1.0 gives 0x3C00.
        code = (static_cast<std::uint32_t>(biased) << 10) + (mantissa_steps - 1024);
    }
    return sign | code;
}
float HalfToFloat(std::uint32_t half) {
    const std::uint32_t exponent = (half >> 10) & 0x1F;
    const std::uint32_t mantissa = half & 0x3FF;
    if (exponent == 0x1F) {
        const float special =
            mantissa != 0 ? std::numeric_limits<float>::quiet_NaN() : std::numeric_limits<float>::infinity();
        return (half & 0x8000) ? -special : special;
    }
    // Exponent 0 has no implied leading one, so 0x0001 is 2^-24. 0x3C00 has exponent 15 and
    // mantissa 0 and gives 1.0.
    const float magnitude =
        exponent == 0 ? std::ldexp(static_cast<float>(mantissa), -24)
                      : std::ldexp(1.0f + static_cast<float>(mantissa) / 1024.0f, static_cast<int>(exponent) - 15);
    return (half & 0x8000) ? -magnitude : magnitude;
}

std::uint32_t Snorm16Code(float value) {
    const float v = std::clamp(WithoutNan(value), -32.0f, 32.0f) * (32767.0f / 32.0f);
    // The half takes the sign of the value because the cast below truncates towards zero; ties
    // thus round away from zero on both sides.
    const float rounded = v + (v < 0.0f ? -0.5f : 0.5f);
    // The cast passes through a signed integer since converting a negative float to an unsigned
    // type is undefined. -32 becomes -32767 and is stored as 0x8001.
    return static_cast<std::uint32_t>(static_cast<std::int32_t>(rounded)) & 0xFFFF;
}
float Snorm16Value(std::uint32_t word, int offset) {
    const auto field = static_cast<std::int16_t>((word >> offset) & 0xFFFF);
    // 0x8000 would come out slightly below -32, so the maximum folds it onto the value of 0x8001.
    return std::max(static_cast<float>(field) * std::bit_cast<float>(0x3A800100u), -32.0f);
}

}  // namespace

std::uint32_t FloatTo7e3(float value) {
    const std::uint32_t f = std::bit_cast<std::uint32_t>(NClamp(value, 0.0f, 31.875f));
    std::uint32_t t;
    if (f < 0x3E800000u) {
        // Below 0.25 the code has no exponent, so the mantissa with its leading one is shifted
        // into place. 0.125 shifts by 1 and ends as code 64, or 64/512. The cap of 24 already
        // clears all the bits and keeps the shift under the word's width.
        t = ((f & 0x7FFFFFu) | 0x800000u) >> std::min(125u - (f >> 23), 24u);
    } else {
        // Rebases the exponent so that 0.25 gets exponent 1. 1.0 is 0x3F800000, which leaves
        // 0x01800000 and so code 0x180.
        t = f - 0x3E000000u;
    }
    // Drops 16 bits, rounding to nearest. Adding the lowest kept bit makes an exact half carry
    // only when that bit is odd.
    return ((t + 0x7FFFu + ((t >> 16) & 1u)) >> 16) & 0x3FFu;
}

float Float7e3ToFloat(std::uint32_t code) {
    const std::uint32_t m = code & 0x7F;
    const std::uint32_t e = (code >> 7) & 7;
    if (e == 0) {
        // Exponent 0 uses the same step as exponent 1, 1/512, so the codes run on evenly across
        // the boundary at 0.25.
        return static_cast<float>(m) / 512.0f;
    }
    return std::ldexp(1.0f + static_cast<float>(m) / 128.0f, static_cast<int>(e) - 3);
}

// Channel 0 takes the lowest bits in every layout. The 16-bit formats fill both words even when
// the target is 32-bit; DrawPixel stores the high word for wide formats only.
SampleWords PackColor(const Color& color, std::uint32_t format) {
    switch (format) {
        case kFormat8888:
        case kFormat8888Gamma: {
            std::uint32_t low = 0;
            for (int i = 0; i < 4; ++i) {
                float value = color[i];
                if (format == kFormat8888Gamma) {
                    // The clamp runs before the curve, so the curve sees neither NaN nor a value
                    // outside [0, 1]. Alpha stays linear.
                    value = i < 3 ? LinearToGammaPwl(NClamp(value, 0.0f, 1.0f)) : NClamp(value, 0.0f, 1.0f);
                }
                low |= UnormCode(value, 255.0f) << (8 * i);
            }
            return {low, 0};
        }
        case kFormat2101010:
        case kFormat2101010As10101010:
            return {UnormCode(color[0], 1023.0f) | (UnormCode(color[1], 1023.0f) << 10) |
                        (UnormCode(color[2], 1023.0f) << 20) | (UnormCode(color[3], 3.0f) << 30),
                    0};
        case kFormat2101010Float:
        case kFormat2101010FloatAs16161616:
            return {FloatTo7e3(color[0]) | (FloatTo7e3(color[1]) << 10) | (FloatTo7e3(color[2]) << 20) |
                        (UnormCode(color[3], 3.0f) << 30),
                    0};
        case kFormat1616:
        case kFormat16161616:
            return {Snorm16Code(color[0]) | (Snorm16Code(color[1]) << 16),
                    Snorm16Code(color[2]) | (Snorm16Code(color[3]) << 16)};
        case kFormat1616Float:
        case kFormat16161616Float: {
            // The clamp holds FloatToHalf to finite codes: 65504 is 2047 steps of 32 and packs as
            // 0x7BFF.
            auto half = [](float value) { return FloatToHalf(std::clamp(WithoutNan(value), -65504.0f, 65504.0f)); };
            return {half(color[0]) | (half(color[1]) << 16), half(color[2]) | (half(color[3]) << 16)};
        }
        default:
            // The 32-bit floats are stored bit for bit, with no clamp, so infinities and NaNs
            // survive.
            return {std::bit_cast<std::uint32_t>(color[0]), std::bit_cast<std::uint32_t>(color[1])};
    }
}

// Channels a format does not store read as 0, and a missing alpha as 1, so destination-alpha
// factors see an opaque pixel there.
Color UnpackColor(SampleWords words, std::uint32_t format) {
    const std::uint32_t low = words.low;
    const std::uint32_t high = words.high;
    const float alpha2 = UnormValue(low >> 30, 0x3EAAAAABu);
    switch (format) {
        case kFormat8888:
        case kFormat8888Gamma: {
            Color c;
            for (int i = 0; i < 4; ++i) {
                c[i] = UnormValue((low >> (8 * i)) & 0xFF, 0x3B808081u);
                if (format == kFormat8888Gamma && i < 3) {
                    // Undoes the curve PackColor applied, so blending works on linear values.
                    c[i] = GammaPwlToLinear(c[i]);
                }
            }
            return c;
        }
        case kFormat2101010:
        case kFormat2101010As10101010:
            return {UnormValue(low & 0x3FF, 0x3A802008u), UnormValue((low >> 10) & 0x3FF, 0x3A802008u),
                    UnormValue((low >> 20) & 0x3FF, 0x3A802008u), alpha2};
        case kFormat2101010Float:
        case kFormat2101010FloatAs16161616:
            return {Float7e3ToFloat(low & 0x3FF), Float7e3ToFloat((low >> 10) & 0x3FF),
                    Float7e3ToFloat((low >> 20) & 0x3FF), alpha2};
        case kFormat1616:
            return {Snorm16Value(low, 0), Snorm16Value(low, 16), 0.0f, 1.0f};
        case kFormat16161616:
            return {Snorm16Value(low, 0), Snorm16Value(low, 16), Snorm16Value(high, 0), Snorm16Value(high, 16)};
        case kFormat1616Float:
            return {HalfToFloat(low & 0xFFFF), HalfToFloat(low >> 16), 0.0f, 1.0f};
        case kFormat16161616Float:
            return {HalfToFloat(low & 0xFFFF), HalfToFloat(low >> 16), HalfToFloat(high & 0xFFFF),
                    HalfToFloat(high >> 16)};
        case kFormat3232Float:
            return {std::bit_cast<float>(low), std::bit_cast<float>(high), 0.0f, 1.0f};
        default:
            return {std::bit_cast<float>(low), 0.0f, 0.0f, 1.0f};
    }
}

namespace {

struct Operands {
    bool fixed;
    float minimum, maximum;
    // Only fixed-point targets are limited; for floats the value passes unchanged, NaN included. A
    // NaN becomes 0 first and is then moved into the range if 0 lies outside it.
    float Prepared(float value) const { return fixed ? std::clamp(WithoutNan(value), minimum, maximum) : value; }
};

// What the factor code multiplies channel `c` of a colour (c < 3) or the alpha (c == 3) by; false
// when the code multiplies by nothing (one).
bool Factor(std::uint32_t code, int c, const Color& source, const Color& destination, const Color& constant,
            float& factor) {
    const bool alpha = c == 3;
    switch (code) {
        case 4:
            factor = alpha ? source[3] : source[c];
            return true;
        case 5:
            factor = 1.0f - (alpha ? source[3] : source[c]);
            return true;
        case 6:
            factor = source[3];
            return true;
        case 7:
            factor = 1.0f - source[3];
            return true;
        case 8:
            factor = alpha ? destination[3] : destination[c];
            return true;
        case 9:
            factor = 1.0f - (alpha ? destination[3] : destination[c]);
            return true;
        case 10:
            factor = destination[3];
            return true;
        case 11:
            factor = 1.0f - destination[3];
            return true;
        case 12:
            factor = alpha ? constant[3] : constant[c];
            return true;
        case 13:
            factor = 1.0f - (alpha ? constant[3] : constant[c]);
            return true;
        case 14:
            factor = constant[3];
            return true;
        case 15:
            factor = 1.0f - constant[3];
            return true;
        case 16:
            factor = std::fmin(source[3], 1.0f - destination[3]);
            return true;
        default:
            return false;
    }
}

}  // namespace

Color Blend(const BlendTarget& target, const Color& source, const Color& destination) {
    const Operands color_operands{(target.format & 32) != 0, target.clamp[0], target.clamp[2]};
    const Operands alpha_operands{(target.format & 64) != 0, target.clamp[1], target.clamp[3]};
    Color src, constant;
    for (int c = 0; c < 4; ++c) {
        const Operands& operands = c < 3 ? color_operands : alpha_operands;
        // The constant is limited by the same range as the source, so factors built from either,
        // such as 1 - alpha, start from representable values.
        src[c] = operands.Prepared(source[c]);
        constant[c] = operands.Prepared(target.constant[c]);
    }
    Color result;
    for (int c = 0; c < 4; ++c) {
        const std::uint32_t shift = c < 3 ? 0 : 16;
        // Each half of the control word holds the source factor in bits 0-4, the operation in 5-7
        // and the destination factor in 8-12; alpha uses the upper half. 0x0706 thus gives source
        // * alpha + destination * (1 - alpha).
        const std::uint32_t source_factor = (target.control >> shift) & 0x1F;
        const std::uint32_t operation = (target.control >> (shift + 5)) & 7;
        const std::uint32_t destination_factor = (target.control >> (shift + 8)) & 0x1F;
        const Operands& operands = c < 3 ? color_operands : alpha_operands;
        // Minimum and maximum ignore the factors. With one NaN operand, fmin and fmax return the
        // other one.
        if (operation == 2 || operation == 3) {
            result[c] = operation == 2 ? std::fmin(src[c], destination[c]) : std::fmax(src[c], destination[c]);
            continue;
        }
        auto term = [&](float value, std::uint32_t code) {
            // A zero factor returns 0 without multiplying, because infinity or NaN times zero
            // would be NaN.
            if (code == 0) {
                return 0.0f;
            }
            float factor = 1.0f;
            const float product = Factor(code, c, src, destination, constant, factor) ? value * factor : value;
            return operands.Prepared(product);
        };
        const float s = term(src[c], source_factor);
        const float d = term(destination[c], destination_factor);
        result[c] = operation == 1 ? s - d : operation == 4 ? d - s : s + d;
    }
    return result;
}

}  // namespace xenos_test::edram

namespace xenos_test::edram {

std::uint32_t GuestCoverage(std::uint32_t m, std::uint32_t code, const DrawSettings& settings) {
    switch (code) {
        case 1:
            // Guest sample 1 lies below sample 0, while Vulkan's standard two-sample pattern has
            // sample 0 as the lower one, hence the swap. Otherwise host samples 0 and 3 of a
            // four-sample pattern stand for the pair.
            return settings.two_samples_on_two ? ((m >> 1) & 1) | ((m & 1) << 1) : (m & 1) | (((m >> 3) & 1) << 1);
        case 2:
            // Guest sample 1 is below and 2 to the right; Vulkan's standard pattern has them the
            // other way round. A host mask of 0b0010 becomes 0b0100.
            return (m & 9) | ((m & 2) << 1) | ((m & 4) >> 1);
        default:
            return m & 1;
    }
}

namespace {
// An address split into parts, as depth, 32-bit and 64-bit colour put them together differently.
// Despite its name tile_x counts half tiles, and odd says which half of a tile the pixel is in.
struct Tiled {
    std::uint32_t sample_0, odd, pitch_offset, tile_x, row_offset, x_in;
};
Tiled Tile(std::uint32_t x, std::uint32_t y, std::uint32_t code, std::uint32_t pitch, const DrawSettings& s) {
    // Columns and rows count samples: four samples double both, two double only the rows.
    const std::uint32_t column = x << (code >= 2 ? 1 : 0), row = y << (code >= 1 ? 1 : 0);
    const std::uint32_t half = 40 * s.scale_x, width = 80 * s.scale_x, height = 16 * s.scale_y;
    Tiled t;
    t.tile_x = column / half;
    t.x_in = column % half;
    t.row_offset = (row % height) * width;
    t.pitch_offset = pitch * (row / height);
    // At scale 1 with one sample, pixel (100, 20) has tile_x 2, x_in 20 and row_offset 4 * 80 =
    // 320, so sample_0 is pitch + 1280 + 320 + 20. The half within the tile is left for the
    // callers to add.
    t.sample_0 = t.pitch_offset + width * height * (t.tile_x >> 1) + t.row_offset + t.x_in;
    t.odd = t.tile_x & 1;
    return t;
}
}  // namespace

std::uint32_t DepthAddress(std::uint32_t x, std::uint32_t y, std::uint32_t code, std::uint32_t pitch,
                           std::uint32_t depth_base, const DrawSettings& settings) {
    const Tiled t = Tile(x, y, code, pitch, settings);
    // Depth swaps the two halves of each tile relative to colour: x = 50 is at 10 here but at 50
    // for 32-bit colour. The modulo wraps addresses past the end of EDRAM.
    return (depth_base + t.sample_0 + (t.odd ? 0 : 40 * settings.scale_x)) % EdramDwords(settings);
}

std::uint32_t ColorOffset(std::uint32_t x, std::uint32_t y, std::uint32_t code, std::uint32_t pitch, bool wide,
                          const DrawSettings& settings) {
    const Tiled t = Tile(x, y, code, pitch, settings);
    const std::uint32_t tile = 80 * settings.scale_x * 16 * settings.scale_y;
    // At 64 bits a half tile of pixels fills a whole tile of dwords, so tile_x counts full tiles
    // and the pitch doubles. At scale 1, x = 50 in row 0 gives 1280 + 2 * 10 = 1300. The result is
    // not wrapped; the caller adds the base first.
    return wide ? 2 * t.pitch_offset + tile * t.tile_x + t.row_offset + 2 * t.x_in
                : t.sample_0 + (t.odd ? 40 * settings.scale_x : 0);
}

// Where a pixel has several samples its doubled row, and with four its doubled column, is even, so
// the neighbours stay in the same half tile and plain offsets suffice.
std::uint32_t SampleAddress(std::uint32_t address, std::uint32_t sample, bool wide, const DrawSettings& settings) {
    const std::uint32_t below = (sample & 1) ? 80 * settings.scale_x : 0;
    const std::uint32_t right = (sample & 2) ? (wide ? 2 : 1) : 0;
    return address + below + right;
}

namespace {

// `old` is the whole depth and stencil dword, and some results carry bits above the low eight. The
// caller's 8-bit write mask removes them, which also makes the plain increment wrap from 255 to 0.
std::uint32_t StencilOperation(std::uint32_t operation, std::uint32_t old, std::uint32_t reference) {
    switch (operation) {
        case 1:
            return 0;
        case 2:
            return reference;
        case 3:
            return std::min(old & 255, 254u) + 1;
        case 4:
            return std::max(old & 255, 1u) - 1;
        case 5:
            return ~old;
        case 6:
            return old + 1;
        case 7:
            return old - 1;
        default:
            return old;
    }
}

// Bit 0 accepts less, bit 1 equal and bit 2 greater, so 0 always fails, 7 always passes and 3 is
// less-or-equal. Higher bits are ignored, which lets callers pass a shifted word unmasked.
bool Compares(std::uint32_t function, std::uint32_t a, std::uint32_t b) {
    return ((function & 1) && a < b) || ((function & 2) && a == b) || ((function & 4) && a > b);
}

}  // namespace

void DrawPixel(const rex::graphics::XeSystemConstants& c, const DrawSettings& settings, std::uint32_t x,
               std::uint32_t y, std::uint32_t host_mask, const PixelOutput& output, std::vector<std::uint32_t>& edram) {
    const std::uint32_t flags = c.flags;
    const std::uint32_t code = (flags >> 13) & 3;
    const std::uint32_t samples = code >= 2 ? 4 : code == 1 ? 2 : 1;
    // Bits 0-3 hold the samples still alive. Bits 4-7 are added by the depth test for samples
    // whose depth or stencil write is waiting in `deferred`.
    std::uint32_t coverage = GuestCoverage(host_mask, code, settings) & ((1u << samples) - 1);
    std::array<std::uint32_t, 4> deferred{};
    const std::uint32_t depth_address =
        DepthAddress(x, y, code, c.edram_32bpp_tile_pitch_dwords_scaled, c.edram_depth_base_dwords_scaled, settings);
    auto depth_test = [&]() {
        if (flags & (1u << 23)) {
            const float offset = output.front ? c.edram_poly_offset_front_offset : c.edram_poly_offset_back_offset;
            // A constant depth: no slope, every sample alike; an exported depth takes no offset.
            const float z = output.writes_depth ? output.depth : output.z + offset;
            const std::uint32_t* stencil = output.front ? c.edram_stencil_front : c.edram_stencil_back;
            const std::uint32_t reference = stencil[0] & 255, read_mask = (stencil[0] >> 8) & 255;
            const std::uint32_t write_mask = (stencil[0] >> 16) & 255;
            for (std::uint32_t s = 0; s < samples; ++s) {
                if (!(coverage & (1u << s))) {
                    continue;
                }
                std::uint32_t& word = edram[SampleAddress(depth_address, s, false, settings)];
                const std::uint32_t old = word;
                const float zs = NClamp(z, 0.0f, 1.0f);
                std::uint32_t depth;
                if (flags & (1u << 15)) {
                    // The same scheme as FloatTo7e3 with a 4-bit exponent and 20-bit mantissa.
                    // Three bits are dropped, half to even; 1.0 becomes 0x07800000 and then
                    // 0xF00000.
                    const std::uint32_t f = std::bit_cast<std::uint32_t>(zs);
                    std::uint32_t t = f < 0x38800000u ? ((f & 0x7FFFFFu) | 0x800000u) >> std::min(113u - (f >> 23), 24u)
                                                      : f - 0x38000000u;
                    t = t + 3 + ((t >> 3) & 1);
                    depth = (t >> 3) & 0xFFFFFF;
                } else {
                    depth = static_cast<std::uint32_t>(std::nearbyint(zs * 16777215.0f));
                }
                const bool depth_passes = Compares(flags >> 24, depth, old >> 8);
                bool stencil_passes = true;
                std::uint32_t result = old;
                if (flags & (1u << 28)) {
                    // The reference is the left operand, so "less" means reference below stored
                    // value. Both sides go through the read mask.
                    stencil_passes = Compares(stencil[1], reference & read_mask, old & read_mask);
                    // The operation for a stencil failure sits at bit 3, for a full pass at bit 6
                    // and for a depth failure at bit 9.
                    const std::uint32_t operation = (stencil[1] >> (stencil_passes ? (depth_passes ? 6 : 9) : 3)) & 7;
                    result = (StencilOperation(operation, old, reference) & write_mask) | (old & ~write_mask);
                }
                const bool passes = depth_passes && stencil_passes;
                if (!passes) {
                    // A failed sample loses its colour write, but its stencil result may still
                    // differ and is stored below.
                    coverage &= ~(1u << s);
                }
                if (passes && (flags & (1u << 27))) {
                    result = (result & 0xFF) | (depth << 8);
                }
                // Before the shader body: written at once with the early write, else once it has run.
                if (result != old && (output.writes_depth || (flags & (1u << 29)))) {
                    word = result;
                } else if (result != old) {
                    coverage |= 1u << (4 + s);
                    deferred[s] = result;
                }
            }
        }
    };
    auto alpha_test = [&]() {
        // The alpha test and alpha to coverage on colour target 0.
        if (output.targets & 1) {
            const float alpha = output.colors[0][3];
            const std::uint32_t function = (flags >> 16) & 7;
            if (function != 7) {
                const float reference = c.alpha_test_reference;
                // Function 5 is tested as "not equal", so a NaN alpha passes it, while the ordered
                // comparisons all reject NaN.
                const bool passes = function == 5 ? !(alpha == reference)
                                                  : ((function & 1) && alpha < reference) ||
                                                        ((function & 2) && alpha == reference) ||
                                                        ((function & 4) && alpha > reference);
                if (!passes) {
                    coverage = 0;
                }
            }
            if (c.alpha_to_mask != 0) {
                // Each pixel of a 2x2 block has its own two bits of offset; x and y both odd read
                // bits 6-7.
                const float dither = static_cast<float>((c.alpha_to_mask >> (2 * ((x & 1) + 2 * (y & 1)))) & 3);
                static const float kThresholds[3][4] = {{1.0f}, {0.5f, 1.0f}, {0.75f, 0.25f, 0.5f, 1.0f}};
                static const float kSteps[3] = {0.25f, 0.125f, 0.0625f};
                const std::uint32_t row = code >= 2 ? 2 : code;
                for (std::uint32_t s = 0; s < samples; ++s) {
                    // With four samples and a dither of 2 the thresholds drop by 0.125 to 0.625,
                    // 0.125, 0.375 and 0.875, so alpha 0.5 keeps samples 1 and 2. The negated
                    // comparison drops every sample for NaN.
                    if (!(alpha >= kThresholds[row][s] - dither * kSteps[row])) {
                        // 0x11 clears the sample together with its pending depth write.
                        coverage &= ~(0x11u << s);
                    }
                }
            }
        }
    };
    // A shader that writes depth runs the test after its body, writing at once.
    if (output.writes_depth) {
        alpha_test();
        depth_test();
    } else {
        depth_test();
        alpha_test();
    }
    // Only now are the deferred writes final, since the alpha test may have cancelled them. Writes
    // already made in the depth test stay.
    for (std::uint32_t s = 0; s < samples; ++s) {
        if (coverage & (1u << (4 + s))) {
            edram[SampleAddress(depth_address, s, false, settings)] = deferred[s];
        }
    }

    const std::uint32_t size = EdramDwords(settings);
    for (std::uint32_t i = 0; i < 4; ++i) {
        if (!(output.targets & (1u << i))) {
            continue;
        }
        // Each row of the mask array serves two targets, two words apiece: target 3 reads [1][2]
        // and [1][3]. A set bit keeps the stored one.
        const std::uint32_t keep_low = c.edram_rt_keep_mask[i >> 1][2 * (i & 1)];
        const std::uint32_t keep_high = c.edram_rt_keep_mask[i >> 1][2 * (i & 1) + 1];
        if (keep_low == ~0u && keep_high == ~0u) {
            continue;
        }
        const std::uint32_t format = c.edram_rt_format_flags[i];
        const bool wide = (format & 16) != 0;
        const std::uint32_t address =
            (c.edram_rt_base_dwords_scaled[i] +
             ColorOffset(x, y, code, c.edram_32bpp_tile_pitch_dwords_scaled, wide, settings)) %
            size;
        Color color;
        for (int k = 0; k < 4; ++k) {
            color[k] = output.colors[i][k] * c.color_exp_bias[i];
        }
        BlendTarget target{format, c.edram_rt_blend_factors_ops[i], {}, {}};
        for (int k = 0; k < 4; ++k) {
            target.clamp[k] = c.edram_rt_clamp[i][k];
            target.constant[k] = c.edram_blend_constant[k];
        }
        for (std::uint32_t s = 0; s < samples; ++s) {
            if (!(coverage & (1u << s))) {
                continue;
            }
            const std::uint32_t a = SampleAddress(address, s, wide, settings);
            SampleWords old{edram[a], wide ? edram[a + 1] : 0};
            // This control word means source * 1 + destination * 0, so the stored colour need not
            // be unpacked.
            const SampleWords fresh = target.control == 0x00010001
                                          ? PackColor(color, format)
                                          : PackColor(Blend(target, color, UnpackColor(old, format)), format);
            // The masks act on packed bits, so a channel that is not written keeps its exact
            // stored code.
            edram[a] = (fresh.low & ~keep_low) | (old.low & keep_low);
            if (wide) {
                edram[a + 1] = (fresh.high & ~keep_high) | (old.high & keep_high);
            }
        }
    }
}

}  // namespace xenos_test::edram
