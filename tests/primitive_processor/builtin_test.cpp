// The built-in index buffer's layout and contents, and auto-indexed draws that use its ranges.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "primitive_processor/test_processor.h"

namespace {

using rex::graphics::ProcessedPrimitives;
using stagefire::test::ProcessorTest;

// Reads indices straight out of the built-in buffer's bytes and checks which part of it each
// auto-indexed draw uses. The buffer holds up to three ranges in a fixed order: 32-bit sprite
// expansion, 16-bit fan triangles and 16-bit quad triangles. Initialisation decides which are
// present, and a missing range has offset -1. A draw takes the start of its range, so one copy
// serves every vertex count, and its buffer handle is a byte offset into the same bytes. The
// processor must be initialised before offsets or draws are checked.
template <typename T>
T At(const std::vector<std::uint8_t>& bytes, std::size_t offset) {
    T value;
    std::memcpy(&value, bytes.data() + offset, sizeof(T));
    return value;
}

using BuiltinBuffer = ProcessorTest;

TEST_F(BuiltinBuffer, RangesSitBackToBackWhenEveryConversionIsOn) {
    ASSERT_TRUE(processor->InitializeLikeRenderer());
    EXPECT_EQ(processor->builtin_expansion_offset(), 0);
    EXPECT_EQ(processor->builtin_fan_offset(), 1310696);
    EXPECT_EQ(processor->builtin_quad_offset(), 1703894);
    const std::vector<std::uint8_t>& bytes = processor->builtin();
    // The sizes follow from 65535 vertices: (5 x 65535 - 1) x 4 = 1310696 bytes of expansion,
    // 65533 triangles x 6 = 393198 of fans, and 16383 quads x 12 = 196596.
    ASSERT_EQ(bytes.size(), 1703894u + 196596u);

    // Expansion: 0 1 2 3, then for each further sprite a restart and its four corners.
    for (std::uint32_t i = 0; i < 4; ++i) EXPECT_EQ(At<std::uint32_t>(bytes, 4 * i), i);
    for (std::uint32_t sprite : {1u, 2u, 65534u}) {
        // Each sprite after the first takes five indices, restart included, so sprite 1 has its
        // restart at byte 16 and its corners from byte 20. Sprite 65534 ends at 1310696, exactly
        // where the fans begin.
        const std::size_t at = (5 * sprite - 1) * 4;
        EXPECT_EQ(At<std::uint32_t>(bytes, at), 0xFFFFFFFFu) << sprite;
        for (std::uint32_t corner = 0; corner < 4; ++corner) {
            EXPECT_EQ(At<std::uint32_t>(bytes, at + 4 + 4 * corner), 4 * sprite + corner) << sprite;
        }
    }
    // Vertex 0 comes last in each triangle. The last one is 65533, 65534, 0, so the fan range
    // never contains 0xFFFF.
    for (std::uint32_t k : {0u, 1u, 65532u}) {
        const std::size_t at = 1310696 + 6 * k;
        EXPECT_EQ(At<std::uint16_t>(bytes, at), k + 1);
        EXPECT_EQ(At<std::uint16_t>(bytes, at + 2), k + 2);
        EXPECT_EQ(At<std::uint16_t>(bytes, at + 4), 0);
    }
    for (std::uint32_t q : {0u, 1u, 16382u}) {
        const std::size_t at = 1703894 + 12 * q;
        // A quad is split along the diagonal from its first to its third corner.
        const std::uint32_t expected[6] = {4 * q, 4 * q + 1, 4 * q + 2, 4 * q, 4 * q + 2, 4 * q + 3};
        for (std::uint32_t i = 0; i < 6; ++i) EXPECT_EQ(At<std::uint16_t>(bytes, at + 2 * i), expected[i]) << q;
    }
}

TEST_F(BuiltinBuffer, OnlyTheNeededRangesArePresent) {
    struct Case {
        const char* name;
        // True means the primitive needs no conversion, so a range appears only where its flag is
        // false.
        bool fans, quads, points, rectangles;
        std::int64_t expansion, fan, quad;
        std::size_t size;
    };
    const Case kCases[] = {
        {"rectangles only", true, true, true, false, 0, -1, -1, 436896},
        {"fans only", false, true, true, true, -1, 0, -1, 393198},
        {"quads only", true, false, true, true, -1, -1, 0, 196596},
        {"nothing", true, true, true, true, -1, -1, -1, 0},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        processor = MakeProcessor();
        ASSERT_TRUE(processor->InitializeCommon(true, c.fans, true, c.quads, c.points, c.rectangles));
        EXPECT_EQ(processor->builtin_expansion_offset(), c.expansion);
        EXPECT_EQ(processor->builtin_fan_offset(), c.fan);
        EXPECT_EQ(processor->builtin_quad_offset(), c.quad);
        EXPECT_EQ(processor->builtin().size(), c.size);
    }
    processor = MakeProcessor();
    ASSERT_TRUE(processor->InitializeCommon(true, true, true, true, true, false));
    // With only rectangles to expand, three vertices make one sprite, so 65535 vertices give
    // 21845. This is the restart before the last of them, 20 bytes before the end at 436896.
    EXPECT_EQ(At<std::uint32_t>(processor->builtin(), (5 * 21844 - 1) * 4), 0xFFFFFFFFu);
}

TEST_F(BuiltinBuffer, FailedCreationFailsInitialisation) {
    processor->fail_builtin = true;
    EXPECT_FALSE(processor->InitializeLikeRenderer());
}

using AutoIndexed = ProcessorTest;

TEST_F(AutoIndexed, HostCountsAndRanges) {
    ASSERT_TRUE(processor->InitializeLikeRenderer());
    struct Case {
        const char* name;
        std::uint32_t type;
        std::uint32_t count;
        // Fans give 3 x (n - 2) indices and quads 6 for each complete four, so 7 vertices make one
        // quad. Expanded sprites give 5s - 1: 14 for 3 points, 9 for the two whole rectangles in 7
        // vertices. Inputs too small to draw give 0, not a negative count.
        std::uint32_t host_count;
        std::uint32_t index_source;
        std::uint64_t handle;
        // A loop is drawn without an index buffer and with one extra vertex: for 5 vertices,
        // position 5 closes it back to the start.
        std::uint32_t closing_index;
        std::uint32_t width;
        std::uint8_t restart;
    };
    const Case kCases[] = {
        {"fan of 65535", 5, 65535, 65533 * 3, 3, 1310696, 0, 0, 0},
        {"fan of 2", 5, 2, 0, 3, 1310696, 0, 0, 0},
        {"quads of 7", 13, 7, 6, 3, 1703894, 0, 0, 0},
        {"quads of 65535", 13, 65535, 16383 * 6, 3, 1703894, 0, 0, 0},
        {"loop of 5", 12, 5, 6, 0, 0, 5, 0, 0},
        {"loop of 1", 12, 1, 0, 0, 0, 0, 0, 0},
        {"3 points", 1, 3, 14, 3, 0, 0, 1, 1},
        {"no points", 1, 0, 0, 3, 0, 0, 1, 1},
        {"rectangles of 7", 8, 7, 9, 3, 0, 0, 1, 1},
        {"strip of 9", 6, 9, 9, 0, 0, 0, 0, 0},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        ProcessedPrimitives result;
        ASSERT_TRUE(Run({.type = c.type, .source_select = 2, .count = c.count}, result));
        EXPECT_EQ(result.guest_vertex_count, c.count);
        EXPECT_EQ(result.host_vertex_count, c.host_count);
        EXPECT_EQ(result.index_source, c.index_source);
        EXPECT_EQ(result.host_index_buffer_handle, c.handle);
        EXPECT_EQ(result.line_loop_closing_index, c.closing_index);
        EXPECT_EQ(result.host_index_width, c.width);
        EXPECT_EQ(result.host_restart_enabled, c.restart);
        EXPECT_EQ(result.host_index_endian, 0u);
    }
    // These draws only refer to the built-in buffer, so they must request no index memory and
    // upload nothing.
    EXPECT_TRUE(processor->requests().empty());
    EXPECT_TRUE(mirror.TakeUploads().empty());
}

TEST_F(AutoIndexed, ThreeExpandedPointsDrawTheirCornersWithRestarts) {
    ASSERT_TRUE(processor->InitializeLikeRenderer());
    ProcessedPrimitives result;
    ASSERT_TRUE(Run({.type = 1, .count = 3}, result));
    const std::vector<std::uint32_t> kExpected = {0, 1, 2, 3, 0xFFFFFFFF, 4, 5, 6, 7, 0xFFFFFFFF, 8, 9, 10, 11};
    // The count of 14 stops right after the last corner, so no restart trails the draw.
    std::vector<std::uint32_t> drawn(result.host_vertex_count);
    std::memcpy(drawn.data(), processor->builtin().data() + result.host_index_buffer_handle, drawn.size() * 4);
    EXPECT_EQ(drawn, kExpected);
}

}  // namespace
