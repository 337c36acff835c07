// The 24-bit float depth encoding: 4-bit exponent biased by 15, 20-bit mantissa, no sign.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>

#include "rex/graphics/texture_formats.h"

namespace {

using rex::graphics::Float20e4To32;
using rex::graphics::Float32To20e4;

// Pins the conversion between 32-bit floats and the 24-bit depth encoding in both directions.
// Literal codes come first, then the choice between truncating and rounding, and finally a pass
// over all 2^24 codes against a value computed independently in double. The second argument of
// Float32To20e4 selects rounding to the nearest code, with ties going to the even one.
TEST(Float20e4, EncodesLiteralValues) {
    struct Case {
        float value;
        std::uint32_t code;
    };
    // An exponent field of 15 means 2^0, so 1.0 is 0xF00000. Field 0 marks denormals, which count
    // in steps of 2^-34: 2^-15 is 2^19 steps, hence 0x080000. Negative values and NaN become 0.
    const Case kCases[] = {
        {2.0f, 0xFFFFFF},  // at or above 2 saturates
        {1000.0f, 0xFFFFFF},
        {std::numeric_limits<float>::infinity(), 0xFFFFFF},
        {-1.0f, 0},
        {-0.0f, 0},
        {0.0f, 0},
        {std::numeric_limits<float>::quiet_NaN(), 0},
        {1.0f, 0xF00000},
        {0.5f, 0xE00000},
        {std::ldexp(1.0f, -14), 0x100000},  // the smallest normal code
        {std::ldexp(1.0f, -34), 0x000001},  // the smallest denormal code
        {std::ldexp(1.0f, -15), 0x080000},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(Float32To20e4(c.value, false), c.code);
        // Rounding makes no difference here, since these inputs either have an exact code or are
        // replaced by a limit.
        EXPECT_EQ(Float32To20e4(c.value, true), c.code);
    }
}

TEST(Float20e4, RoundingTakesTheNearestEvenCode) {
    // Just below 2 saturates with and without rounding.
    const float below_two = std::nextafter(2.0f, 0.0f);
    EXPECT_EQ(Float32To20e4(below_two, false), 0xFFFFFFu);
    // 1 + 2^-21 lies halfway between the codes 0xF00000 and 0xF00001: the even one wins.
    const float halfway_even = 1.0f + std::ldexp(1.0f, -21);
    EXPECT_EQ(Float32To20e4(halfway_even, false), 0xF00000u);
    EXPECT_EQ(Float32To20e4(halfway_even, true), 0xF00000u);
    // 1 + 3 × 2^-21 lies halfway between 0xF00001 and 0xF00002.
    const float halfway_odd = 1.0f + 3.0f * std::ldexp(1.0f, -21);
    EXPECT_EQ(Float32To20e4(halfway_odd, false), 0xF00001u);
    // The value lies 1.5 steps of 2^-20 above 1.0: truncation keeps step 1, rounding goes to the
    // even step 2.
    EXPECT_EQ(Float32To20e4(halfway_odd, true), 0xF00002u);
    // Above halfway rounds up, below it down.
    EXPECT_EQ(Float32To20e4(1.0f + std::ldexp(1.0f, -21) + std::ldexp(1.0f, -22), true), 0xF00001u);
    // A quarter of a step above 1.0, so rounding falls back.
    EXPECT_EQ(Float32To20e4(1.0f + std::ldexp(1.0f, -22), true), 0xF00000u);
}

TEST(Float20e4, DecodesTheSmallestNormal) {
    EXPECT_EQ(Float20e4To32(0x100000), std::ldexp(1.0f, -14));
    EXPECT_EQ(Float20e4To32(0), 0.0f);
    EXPECT_EQ(Float20e4To32(0xFF000000u), 0.0f) << "only the low 24 bits count";
}

TEST(Float20e4, EveryCodeDecodesToItsValueAndEncodesBack) {
    std::uint32_t failures = 0;
    // The limit of 8 failures keeps a systematic error from printing millions of messages.
    for (std::uint32_t code = 0; code < (1u << 24) && failures < 8; ++code) {
        const std::uint32_t exponent = code >> 20;
        const std::uint32_t mantissa = code & 0xFFFFF;
        // Code 0xF80000 has exponent 15 and mantissa 0x80000, so it stands for 1.5. Double holds
        // these values exactly, which permits comparing without a tolerance.
        const double expected = exponent == 0
                                    ? std::ldexp(static_cast<double>(mantissa), -34)
                                    : std::ldexp(1.0 + std::ldexp(static_cast<double>(mantissa), -20),
                                                 static_cast<int>(exponent) - 15);
        const float value = Float20e4To32(code);
        if (static_cast<double>(value) != expected || Float32To20e4(value, false) != code ||
            Float32To20e4(value, true) != code) {
            ++failures;
            ADD_FAILURE() << std::hex << "code 0x" << code << " decodes to " << value << ", expected " << expected
                          << "; encodes back to 0x" << Float32To20e4(value, false) << " / 0x"
                          << Float32To20e4(value, true);
        }
    }
    EXPECT_EQ(failures, 0u);
}

}  // namespace
