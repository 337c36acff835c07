// Raw inflate of streams that zlib's own deflate made, and of broken ones.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/inflate_raw.h"
#include "support/raw_deflate.h"

namespace {

using stagefire::test::RawDeflate;

// Text with repeats, so that dynamic codes and copies appear.
std::vector<std::uint8_t> Sample(std::size_t size) {
    std::vector<std::uint8_t> data(size);
    std::uint32_t state = 7;
    for (std::size_t i = 0; i < size; ++i) {
        state = state * 1103515245u + 12345u;
        data[i] = (i % 97) < 60 ? std::uint8_t('a' + i % 13) : std::uint8_t(state >> 24);
    }
    return data;
}

TEST(InflateRaw, InflatesEveryBlockKindExactly) {
    struct Case {
        std::string name;
        std::vector<std::uint8_t> data;
        int level;
        int strategy;
    };
    const Case kCases[] = {
        {"stored", Sample(70000), 0, Z_DEFAULT_STRATEGY},  // more than one stored block
        {"fixed", Sample(5000), 6, Z_FIXED},
        {"dynamic", Sample(200000), 9, Z_DEFAULT_STRATEGY},
        {"one byte", {0x42}, 6, Z_DEFAULT_STRATEGY},
        {"empty", {}, 6, Z_DEFAULT_STRATEGY},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const std::vector<std::uint8_t> stream = RawDeflate(c.data, c.level, c.strategy);
        // The stream ends in the last byte of its input: nothing pads it.
        const auto inflated = platform::InflateRaw(stream, c.data.size());
        ASSERT_TRUE(inflated.has_value());
        EXPECT_EQ(*inflated, c.data);
    }
}

TEST(InflateRaw, LastCodeInTheFinalBitsNeedsNoPadding) {
    // Streams whose final codes sit in their last two bytes, across many lengths: some decoders
    // refuse these unless zero bytes follow.
    for (std::size_t size = 1; size < 400; size += 7) {
        SCOPED_TRACE(size);
        const std::vector<std::uint8_t> data = Sample(size);
        const auto inflated = platform::InflateRaw(RawDeflate(data), size);
        ASSERT_TRUE(inflated.has_value());
        EXPECT_EQ(*inflated, data);
    }
}

TEST(InflateRaw, RefusesBrokenStreamsAndWrongSizes) {
    const std::vector<std::uint8_t> data = Sample(20000);
    const std::vector<std::uint8_t> stream = RawDeflate(data);
    std::vector<std::uint8_t> truncated(stream.begin(), stream.end() - 1);
    std::vector<std::uint8_t> half(stream.begin(), stream.begin() + stream.size() / 2);
    std::vector<std::uint8_t> reserved_block = stream;
    reserved_block[0] |= 0x06;  // block type 3 does not exist
    struct Case {
        std::string name;
        std::vector<std::uint8_t> input;
        std::size_t output_size;
    };
    const Case kCases[] = {
        {"last byte missing", truncated, data.size()},
        {"half the input", half, data.size()},
        {"no input", {}, data.size()},
        {"reserved block type", reserved_block, data.size()},
        {"output one short", stream, data.size() - 1},
        {"output one long", stream, data.size() + 1},
        {"output empty", stream, 0},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(platform::InflateRaw(c.input, c.output_size).has_value());
    }
}

}  // namespace
