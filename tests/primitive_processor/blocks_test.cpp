// The 16-byte block scans and reset replacements equal a scalar reference at every source alignment
// the guest can produce (its indices are aligned to their width) and at lengths around the block edges,
// writing into destinations co-aligned with the source.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "rex/graphics/primitive_processor_blocks.h"

namespace {

namespace blocks = rex::graphics::index_blocks;
using blocks::Swap32;

// Checks the index block functions against plain loops that handle one index at a time. Shapes
// lists the offsets and lengths, Placed puts source and output at those offsets, and Fill mixes
// resets, all-ones and random values. Each test derives its expectation from the data actually
// generated, so a reset that turns up by chance is still counted correctly. The fixed seeds make a
// failing shape repeatable. The bytes of both reset values differ from one another, so a wrong
// byte swap cannot go unnoticed.
constexpr std::uint16_t kReset16 = 0x0123;
constexpr std::uint32_t kReset32 = 0x00456789;

// Storage with room to place an array at any offset modulo 16.
template <typename T>
struct Placed {
    // The 32 spare bytes cover up to 15 lost to rounding up and an offset below 16. A base ending
    // in 8 with offset 4 puts data 12 bytes in. Since data points into bytes, a Placed must not be
    // copied: the copy would point at the original's storage.
    std::vector<std::uint8_t> bytes;
    T* data;
    Placed(std::uint32_t count, std::uint32_t offset) : bytes(count * sizeof(T) + 32) {
        auto base = reinterpret_cast<std::uintptr_t>(bytes.data());
        data = reinterpret_cast<T*>(((base + 15) & ~std::uintptr_t{15}) + offset);
    }
    std::vector<T> Values(std::uint32_t count) const { return std::vector<T>(data, data + count); }
};

// Indices where about one in five is the reset value and one in seven all ones.
template <typename T>
void Fill(T* data, std::uint32_t count, T reset, std::mt19937& random) {
    for (std::uint32_t i = 0; i < count; ++i) {
        // Of 35 equally likely picks, 7 give the reset (one in five) and 5 give all ones (one in
        // seven). The cast is needed because ~ on a 16-bit value yields an int.
        const std::uint32_t pick = random() % 35;
        data[i] = pick < 7 ? reset : pick < 12 ? static_cast<T>(~T{0}) : static_cast<T>(random());
    }
}

struct Shape {
    std::uint32_t offset;
    std::uint32_t count;
    std::string Name() const { return "offset " + std::to_string(offset) + " count " + std::to_string(count); }
};

template <typename T>
std::vector<Shape> Shapes() {
    std::vector<Shape> shapes;
    // Offsets step by the index width, giving eight for 16-bit and four for 32-bit indices. Count
    // 0 is included: the scans must then find nothing.
    for (std::uint32_t offset = 0; offset < 16; offset += sizeof(T)) {
        for (std::uint32_t count = 0; count <= 40; ++count) shapes.push_back({offset, count});
        for (std::uint32_t count : {63u, 64u, 65u, 1000u}) shapes.push_back({offset, count});
    }
    return shapes;
}

TEST(IndexBlocks, SixteenBitScansAndReplacements) {
    std::mt19937 random(16);
    for (const Shape& shape : Shapes<std::uint16_t>()) {
        SCOPED_TRACE(shape.Name());
        for (bool with_resets : {true, false}) {
            Placed<std::uint16_t> source(shape.count, shape.offset);
            // The second round fills with 7 where the reset would go, so the scans mostly have to
            // run to the end without a hit.
            Fill<std::uint16_t>(source.data, shape.count, with_resets ? kReset16 : 7, random);
            bool has_reset = false, has_all_ones = false;
            std::vector<std::uint16_t> expected16;
            std::vector<std::uint32_t> expected32;
            for (std::uint32_t i = 0; i < shape.count; ++i) {
                const std::uint16_t v = source.data[i];
                has_reset |= v == kReset16;
                has_all_ones |= v == 0xFFFF;
                expected16.push_back(v == kReset16 ? 0xFFFF : v);
                // Widening keeps an ordinary 0xFFFF as 0x0000FFFF, distinct from the reset's
                // 0xFFFFFFFF. In the 16-bit output the two become equal, which is why
                // Find16WithAllOnes reports all-ones values separately.
                expected32.push_back(v == kReset16 ? 0xFFFFFFFF : v);
            }
            EXPECT_EQ(blocks::Contains16(source.data, shape.count, kReset16), has_reset);
            const blocks::Found16 found = blocks::Find16WithAllOnes(source.data, shape.count, kReset16);
            EXPECT_EQ(found.value, has_reset);
            EXPECT_EQ(found.all_ones, has_all_ones);

            Placed<std::uint16_t> out16(shape.count, shape.offset);
            blocks::ReplaceReset16(source.data, out16.data, shape.count, kReset16);
            EXPECT_EQ(out16.Values(shape.count), expected16);
            // Each index doubles in size, so doubling the offset makes both arrays reach a 16-byte
            // boundary at the same index. With source offset 10 the output starts at 20 % 16 = 4;
            // three indices later they stand at 16 and 16.
            Placed<std::uint32_t> out32(shape.count, (2 * shape.offset) % 16);
            blocks::ReplaceReset16To32(source.data, out32.data, shape.count, kReset16);
            EXPECT_EQ(out32.Values(shape.count), expected32);
        }
    }
}

TEST(IndexBlocks, ThirtyTwoBitScansAndReplacementsInEveryEndianMode) {
    // Each mask is 0x00FFFFFF put through Swap32 in that mode, so it drops the byte that becomes
    // the top one after swapping.
    constexpr std::uint32_t kMasks[4] = {0x00FFFFFF, 0xFF00FFFF, 0xFFFFFF00, 0xFFFF00FF};
    std::mt19937 random(32);
    for (const Shape& shape : Shapes<std::uint32_t>()) {
        for (std::uint32_t endian = 0; endian < 4; ++endian) {
            SCOPED_TRACE(shape.Name() + " endian " + std::to_string(endian));
            const std::uint32_t mask = kMasks[endian];
            // Comparison happens before swapping, so the reset is brought into the source's byte
            // order. In mode 2, 0x00456789 becomes 0x89674500, and Fill stores it as 0x896745FF
            // with the ignored byte set.
            const std::uint32_t reset = Swap32(kReset32, endian);
            Placed<std::uint32_t> source(shape.count, shape.offset);
            // Garbage in the byte the mask drops must not hide a reset.
            Fill<std::uint32_t>(source.data, shape.count, reset | ~mask, random);
            bool has_reset = false;
            std::vector<std::uint32_t> replaced, replaced_unswapped, swapped;
            for (std::uint32_t i = 0; i < shape.count; ++i) {
                const std::uint32_t masked = source.data[i] & mask;
                has_reset |= masked == reset;
                // A reset becomes all ones without a swap; other indices are masked first and then
                // swapped.
                replaced.push_back(masked == reset ? 0xFFFFFFFF : Swap32(masked, endian));
                replaced_unswapped.push_back(masked == reset ? 0xFFFFFFFF : masked);
                swapped.push_back(Swap32(source.data[i], endian) & 0x00FFFFFF);
            }
            EXPECT_EQ(blocks::ContainsMasked32(source.data, shape.count, mask, reset), has_reset);
            EXPECT_EQ(blocks::ContainsMasked32By16(source.data, shape.count, mask, reset), has_reset);
            Placed<std::uint32_t> out(shape.count, shape.offset);
            blocks::ReplaceReset32(source.data, out.data, shape.count, mask, reset, endian);
            EXPECT_EQ(out.Values(shape.count), replaced);
            // Mode 0 turns off only the output swap. Mask and reset stay in the source's byte
            // order, or the comparison would miss.
            blocks::ReplaceReset32(source.data, out.data, shape.count, mask, reset, 0);
            EXPECT_EQ(out.Values(shape.count), replaced_unswapped);
            blocks::SwapMask32(source.data, out.data, shape.count, endian);
            EXPECT_EQ(out.Values(shape.count), swapped);
        }
    }
}

TEST(IndexBlocks, ALoneResetIsFoundAtEveryPosition) {
    // The filler values 0 to 74 lie below both resets, so the planted one is the only match.
    constexpr std::uint32_t kCount = 75;  // past two steps of either width: 64 bytes of 16-bit, 128 of 32-bit
    for (std::uint32_t offset = 0; offset < 16; offset += 4) {
        Placed<std::uint16_t> narrow(kCount, offset);
        Placed<std::uint32_t> wide(kCount, offset);
        // The last round has at equal to kCount, which plants nothing and expects every scan to
        // say no.
        for (std::uint32_t at = 0; at <= kCount; ++at) {
            SCOPED_TRACE("offset " + std::to_string(offset) + " at " + std::to_string(at));
            for (std::uint32_t i = 0; i < kCount; ++i) {
                narrow.data[i] = i == at ? kReset16 : static_cast<std::uint16_t>(i);
                wide.data[i] = i == at ? (kReset32 | 0xFF000000) : i;
            }
            EXPECT_EQ(blocks::Contains16(narrow.data, kCount, kReset16), at < kCount);
            EXPECT_EQ(blocks::Find16WithAllOnes(narrow.data, kCount, kReset16).value, at < kCount);
            EXPECT_EQ(blocks::ContainsMasked32(wide.data, kCount, 0x00FFFFFF, kReset32), at < kCount);
            EXPECT_EQ(blocks::ContainsMasked32By16(wide.data, kCount, 0x00FFFFFF, kReset32), at < kCount);
        }
    }
}

TEST(IndexBlocks, SwapModes) {
    // The references above call Swap32 themselves, so its modes are pinned to literals here: none,
    // bytes within each half, all four bytes, and the two halves.
    EXPECT_EQ(Swap32(0x11223344, 0), 0x11223344u);
    EXPECT_EQ(Swap32(0x11223344, 1), 0x22114433u);
    EXPECT_EQ(Swap32(0x11223344, 2), 0x44332211u);
    EXPECT_EQ(Swap32(0x11223344, 3), 0x33441122u);
}

}  // namespace
