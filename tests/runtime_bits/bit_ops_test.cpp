// Bit counts and scans, whose answers for zero the format and page arithmetic rely on.
#include <gtest/gtest.h>

#include <cstdint>

#include "runtime/bit_ops.h"

namespace {

TEST(BitOps, ZeroGivesTheWidthOrFalse) {
    EXPECT_EQ(rex::lzcnt(std::uint32_t{0}), 32u);
    EXPECT_EQ(rex::lzcnt(std::uint64_t{0}), 64u);
    EXPECT_EQ(rex::tzcnt(std::uint32_t{0}), 32u);
    EXPECT_EQ(rex::tzcnt(std::uint64_t{0}), 64u);
    // A marker value: if either failed scan below wrote to index, the last check would show it.
    std::uint32_t index = 0xDEAD;
    EXPECT_FALSE(rex::bit_scan_forward(std::uint32_t{0}, &index));
    EXPECT_FALSE(rex::bit_scan_forward(std::uint64_t{0}, &index));
    EXPECT_EQ(index, 0xDEADu) << "untouched for zero";
}

TEST(BitOps, NonZeroValues) {
    struct Case {
        std::uint64_t value;
        unsigned lzcnt64, tzcnt64;
    };
    // For 0x00F0 the set bits are 4 to 7, so 63 - 7 = 56 zeros lie above them and 4 below.
    constexpr Case kCases[] = {{1, 63, 0}, {0x80000000u, 32, 31}, {0x8000000000000000u, 0, 63}, {0x00F0, 56, 4}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(rex::lzcnt(c.value), c.lzcnt64);
        EXPECT_EQ(rex::tzcnt(c.value), c.tzcnt64);
        std::uint32_t index = 0;
        EXPECT_TRUE(rex::bit_scan_forward(c.value, &index));
        // The index of the lowest set bit equals the number of zeros below it, so tzcnt64 serves
        // for both.
        EXPECT_EQ(index, c.tzcnt64);
    }
    // The 32-bit overload counts within 32 bits: 1 gives 31 here but 63 above.
    EXPECT_EQ(rex::lzcnt(std::uint32_t{1}), 31u);
    EXPECT_EQ(rex::lzcnt(std::uint32_t{0xFFFFFFFF}), 0u);
}

}  // namespace
