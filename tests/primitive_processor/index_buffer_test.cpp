// Draws from guest index buffers: conversions of fans, loops and quad lists, reset-index replacement,
// the endian rules, the count clamp, the bounds check, the pre-swap for tessellation and the request
// to make the buffer current on the device.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "primitive_processor/test_processor.h"
#include "rex/graphics/primitive_processor_blocks.h"

namespace {

using rex::graphics::ProcessedPrimitives;
using rex::graphics::index_blocks::Swap32;
using stagefire::test::DrawRegisters;
using stagefire::test::GpuLines;
using stagefire::test::ProcessorTest;

// A multiple of 16, so any offset that a test adds is also the address's remainder in the
// co-alignment checks.
constexpr std::uint32_t kBase = 0x00100000;

// Starts each test with a processor set up for the renderer's host, which takes full 32-bit
// indices but has no fans, loops or quad lists. Tests that need another host replace the processor
// and must initialize it themselves, because SetUp runs once per test.
struct IndexBuffers : ProcessorTest {
    void SetUp() override { ASSERT_TRUE(processor->InitializeLikeRenderer()); }
    // Reads back a converted buffer as 32-bit values whatever its stored width, so 16-bit and
    // widened results compare with the same kind of list. It applies to draws with index source 2,
    // whose handle names a conversion.
    std::vector<std::uint32_t> Drawn(const ProcessedPrimitives& result) const {
        return processor->Converted(result.host_index_buffer_handle);
    }
};

// Fans become triangle lists and loops become strips, run by run between resets. The fan 0 1 2 3
// gives (1 2 0) and (2 3 0), with the run's first index last in each triangle; after the reset, 5
// 6 7 gives (6 7 5).
TEST_F(IndexBuffers, ConversionsSplitAtResets) {
    constexpr std::uint16_t R = 0x1234;
    struct Case {
        const char* name;
        std::uint32_t type;
        bool reset;
        std::vector<std::uint16_t> indices;
        std::vector<std::uint32_t> expected;
    };
    // Runs too short for a primitive add nothing: 4 5 yields no triangle and a lone 6 no line. A
    // loop run ends by repeating its first index, so 1 2 3 gives 1 2 3 1. A quad 0 1 2 3 splits
    // into (0 1 2) and (0 2 3), and the trailing 7 8 of the quad case is dropped.
    const Case kCases[] = {
        {"fan with a reset", 5, true, {0, 1, 2, 3, R, 5, 6, 7}, {1, 2, 0, 2, 3, 0, 6, 7, 5}},
        {"fan without resets in use", 5, false, {0, 1, 2, 3}, {1, 2, 0, 2, 3, 0}},
        {"fan, empty and short runs", 5, true, {R, 4, 5, R, R, 7, 8, 9, R}, {8, 9, 7}},
        {"loop with a reset", 12, true, {1, 2, 3, R, 4, 5, R, 6}, {1, 2, 3, 1, 4, 5, 4}},
        // Quad lists never restart: the reset index is an ordinary index there.
        {"quads, partial quad ignored", 13, true, {0, 1, 2, 3, 4, 5, R, 6, 7, 8}, {0, 1, 2, 0, 2, 3, 4, 5, R, 4, R, 6}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        WriteIndices(kBase, c.indices);
        ProcessedPrimitives result;
        ASSERT_TRUE(Run({.type = c.type, .source_select = 0, .count = static_cast<std::uint32_t>(c.indices.size()),
                         .base = kBase, .reset_enabled = c.reset, .reset_index = R},
                        result));
        EXPECT_EQ(result.index_source, 2u);
        // The host draws the converted indices, so its count is theirs: the first case goes from 8
        // guest indices to 9.
        EXPECT_EQ(result.host_vertex_count, c.expected.size());
        // The resets were consumed by the conversion, so the host needs no restart even when the
        // guest had it enabled.
        EXPECT_EQ(result.host_restart_enabled, 0);
        EXPECT_EQ(result.host_index_width, 0u);
        EXPECT_EQ(result.guest_index_address, kBase);
        EXPECT_EQ(Drawn(result), c.expected);
        // A conversion to another primitive type changes the number of indices, so its buffer is
        // not tied to the guest address's alignment, unlike reset replacement in SixteenBitResets.
        EXPECT_FALSE(processor->requests().back().coalign);
        // The cases share one address. Dropping the entries makes each draw convert the bytes just
        // written, and keeps the last request the one that belongs to this case.
        processor->DropCachedConversions();
    }
    EXPECT_TRUE(mirror.TakeUploads().empty());  // converted draws never read the device mirror
}

// On a host with full 32-bit indices the fan is only reordered: the raw guest words are copied and
// endian mode 2 stays for the shader. Without them the conversion swaps each word and keeps its
// low 24 bits, so 0x7F000005 becomes 5 and the reported endian mode is 0.
TEST_F(IndexBuffers, ThirtyTwoBitFanIsSwappedOnlyWithoutFull32BitIndices) {
    const std::vector<std::uint32_t> kGuest = {Swap32(0x7F000005, 2), Swap32(0x7F000006, 2), Swap32(0x7F000007, 2)};
    WriteIndices(kBase, kGuest);
    const DrawRegisters draw{.type = 5, .source_select = 0, .count = 3, .index_32bit = true, .base = kBase, .endian = 2};
    ProcessedPrimitives result;
    ASSERT_TRUE(Run(draw, result));
    EXPECT_EQ(result.host_index_endian, 2u);
    EXPECT_EQ(Drawn(result), (std::vector<std::uint32_t>{kGuest[1], kGuest[2], kGuest[0]}));

    processor = MakeProcessor();
    ASSERT_TRUE(processor->InitializeCommon(false, false, false, false, false, false));
    ASSERT_TRUE(Run(draw, result));
    EXPECT_EQ(result.host_index_endian, 0u);
    EXPECT_EQ(result.host_index_width, 1u);
    EXPECT_EQ(Drawn(result), (std::vector<std::uint32_t>{6, 7, 5}));
}

// The guest buffer can be drawn directly when the reset index is 0xFFFF or does not occur in the
// data. Otherwise each reset is replaced by the host's restart value, and the result is widened if
// a real 0xFFFF index would then be mistaken for a restart.
TEST_F(IndexBuffers, SixteenBitResets) {
    struct Case {
        const char* name;
        std::uint32_t endian;
        std::uint32_t reset_index;
        std::vector<std::uint16_t> indices;
        std::uint32_t index_source;
        std::uint8_t restart;
        std::uint32_t width;
        std::vector<std::uint32_t> expected;  // when converted
    };
    // The comparison uses the swapped value: with endian 1 a reset of 0x1000 lies in memory as
    // 0x0010. The copy keeps guest byte order, so 7 stays 7 and the endian mode is still reported;
    // 0xFFFF reads the same either way. A reset of 0x10010 cannot match a 16-bit index, so restart
    // is off and 0xFFFF is an ordinary index.
    const Case kCases[] = {
        {"reset 0xFFFF: the guest buffer", 0, 0xFFFF, {1, 2, 0xFFFF, 3}, 1, 1, 0, {}},
        {"reset 0xFFFF after the swap", 1, 0xFFFF, {1, 2, 0xFFFF, 3}, 1, 1, 0, {}},
        {"0x0010 and 0xFFFF: widened", 0, 0x0010, {1, 0x10, 2, 0xFFFF, 3}, 2, 1, 1, {1, 0xFFFFFFFF, 2, 0xFFFF, 3}},
        {"0x0010 alone: 16-bit", 0, 0x0010, {1, 0x10, 2, 3}, 2, 1, 0, {1, 0xFFFF, 2, 3}},
        {"0x1000 swapped to 0x0010", 1, 0x1000, {0x10, 7}, 2, 1, 0, {0xFFFF, 7}},
        {"reset absent from the data", 0, 0x0010, {1, 2, 3}, 1, 1, 0, {}},
        {"reset above 0xFFFF is not in use", 0, 0x10010, {1, 0x10, 0xFFFF}, 1, 0, 0, {}},
    };
    std::uint32_t address = kBase;
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // The step is even, so 16-bit alignment holds, while the remainder modulo 16 grows by 2
        // with each case.
        address += 0x1002;  // a fresh, unaligned buffer for each case
        WriteIndices(address, c.indices);
        ProcessedPrimitives result;
        ASSERT_TRUE(Run({.type = 6, .source_select = 0, .count = static_cast<std::uint32_t>(c.indices.size()),
                         .base = address, .endian = c.endian, .reset_enabled = true, .reset_index = c.reset_index},
                        result));
        EXPECT_EQ(result.index_source, c.index_source);
        EXPECT_EQ(result.host_restart_enabled, c.restart);
        EXPECT_EQ(result.host_index_width, c.width);
        EXPECT_EQ(result.host_index_endian, c.endian);
        EXPECT_EQ(result.host_vertex_count, c.indices.size());
        if (c.index_source == 2) {
            EXPECT_EQ(Drawn(result), c.expected);
            // Replacement keeps the number and order of indices, so the copy can follow the guest
            // address's alignment. The third case lies at 0x00103006 and is widened, so its
            // pointer must leave 12 modulo 16; the fourth, at 0x00104008, stays 16-bit and must
            // leave 8.
            EXPECT_TRUE(processor->requests().back().coalign);
            // Widened indices are co-aligned with twice the guest address, which keeps them 4-byte aligned.
            EXPECT_EQ(processor->requests().back().pointer % 16, (address << c.width) % 16);
        } else {
            // A draw from the guest buffer needs those bytes on the device, so it must have asked
            // the mirror for them.
            EXPECT_FALSE(mirror.TakeUploads().empty());
        }
    }
}

// Index values count by their low 24 bits, so 0x55ABCDEF matches the reset 0xABCDEF and 0x55ABCDEE
// does not. Both kinds of host go through all four endian modes, with and without a reset in the
// data.
TEST_F(IndexBuffers, ThirtyTwoBitResetsInEveryEndianMode) {
    constexpr std::uint32_t kReset = 0xABCDEF;
    for (bool full : {true, false}) {
        processor = MakeProcessor();
        ASSERT_TRUE(processor->InitializeCommon(full, false, false, false, false, false));
        for (std::uint32_t endian = 0; endian < 4; ++endian) {
            for (bool reset_in_data : {true, false}) {
                SCOPED_TRACE("full " + std::to_string(full) + " endian " + std::to_string(endian) + " in data " +
                             std::to_string(reset_in_data));
                // High bytes are garbage that the 24-bit mask drops.
                const std::vector<std::uint32_t> values = {0x7F000001, reset_in_data ? 0x55ABCDEFu : 0x55ABCDEEu,
                                                           0x01000002, 0x02FFFFFF, 0x03000003};
                std::vector<std::uint32_t> guest;
                // Swapping a value twice with the same mode restores it, so Swap32 also produces
                // the guest's byte order from the intended value.
                for (std::uint32_t v : values) guest.push_back(Swap32(v, endian));
                // Gives each combination its own address. With a reset in the data and a
                // full-index host, endian 2 lands at 0x00130004. The added 4 makes the alignment
                // check below meaningful, since a pointer aligned to 16 bytes would leave 0 and
                // not 4.
                const std::uint32_t address = kBase + 0x10000 * (endian + 1) + (full ? 0 : 0x8000) + (reset_in_data ? 4 : 0);
                WriteIndices(address, guest);
                ProcessedPrimitives result;
                ASSERT_TRUE(Run({.type = 3, .source_select = 0, .count = 5, .index_32bit = true, .base = address,
                                 .endian = endian, .reset_enabled = true, .reset_index = kReset},
                                result));
                EXPECT_EQ(result.host_restart_enabled, 1);
                EXPECT_EQ(result.host_index_width, 1u);
                // Without a match there is nothing to replace, so both hosts draw the guest buffer
                // with its own endian mode, high bytes included.
                if (!reset_in_data) {
                    EXPECT_EQ(result.index_source, 1u);
                    EXPECT_EQ(result.host_index_endian, endian);
                    continue;
                }
                EXPECT_EQ(result.index_source, 2u);
                std::vector<std::uint32_t> expected;
                for (std::uint32_t v : values) {
                    const std::uint32_t masked = v & 0xFFFFFF;
                    // The reset becomes 0xFFFFFFFF, which no swap changes. Other values lose their
                    // high byte first and are then put back into guest order if the shader is to
                    // swap them: in mode 2, 0x7F000001 becomes 1 and is stored as 0x01000000. The
                    // masked 0x00FFFFFF stays an ordinary index, distinct from the restart value.
                    expected.push_back(masked == kReset ? 0xFFFFFFFF : full ? Swap32(masked, endian) : masked);
                }
                EXPECT_EQ(result.host_index_endian, full ? endian : 0u);
                EXPECT_EQ(Drawn(result), expected);
                EXPECT_EQ(processor->requests().back().pointer % 16, address % 16);
            }
        }
    }
}

// Type 4 needs no change of primitive type and no resets are in use, so the missing 32-bit index
// support alone causes this conversion. The copy holds swapped values cut to 24 bits, 0x11000001
// becoming 1, and endian 0 keeps the shader from swapping them again.
TEST_F(IndexBuffers, TessellatedThirtyTwoBitIndicesArePreSwappedWithoutFull32BitIndices) {
    const std::vector<std::uint32_t> values = {0x11000001, 0x22000002, 0x33000003};
    std::vector<std::uint32_t> guest;
    for (std::uint32_t v : values) guest.push_back(Swap32(v, 2));
    WriteIndices(kBase, guest);
    const DrawRegisters draw{.type = 4, .source_select = 0, .count = 3, .index_32bit = true, .base = kBase,
                             .endian = 2, .path_select = 1, .tessellation_bits = 1};
    ProcessedPrimitives result;
    ASSERT_TRUE(Run(draw, result));  // full 32-bit indices: the vertex shader swaps
    EXPECT_EQ(result.index_source, 1u);
    EXPECT_EQ(result.host_index_endian, 2u);

    processor = MakeProcessor();
    ASSERT_TRUE(processor->InitializeCommon(false, false, false, false, false, false));
    ASSERT_TRUE(Run(draw, result));
    EXPECT_EQ(result.index_source, 2u);
    EXPECT_EQ(result.host_index_endian, 0u);
    // The pre-swap leaves the choice of shader variant alone: this is still the tessellated
    // triangle list.
    EXPECT_EQ(result.host_vertex_shader_type, 3u);
    EXPECT_EQ(Drawn(result), (std::vector<std::uint32_t>{1, 2, 3}));
    // The second draw of the frame takes the swapped copy from the cache.
    const std::size_t requests = processor->requests().size();
    ASSERT_TRUE(Run(draw, result));
    EXPECT_EQ(processor->requests().size(), requests);
    EXPECT_EQ(result.index_source, 2u);
}

// These draws succeed with corrected values instead of failing. A count of 100 over a buffer of 60
// is cut to 60. On 16-bit indices endian mode 2 becomes 1 and mode 3 becomes 0, for expanded
// points as well as for ordinary lists.
TEST_F(IndexBuffers, WarningsCorrectTheDraw) {
    WriteIndices<std::uint16_t>(kBase, std::vector<std::uint16_t>(100, 1));
    struct Case {
        const char* name;
        DrawRegisters draw;
        std::string warning;
        std::uint32_t count;
        std::uint32_t endian;
    };
    const Case kCases[] = {
        {"count above the buffer",
         {.type = 4, .source_select = 0, .count = 100, .base = kBase, .buffer_count = 60},
         "Primitive processor: 100 vertices attempted to be drawn with an index buffer only containing 60. Should be "
         "fetching zero indices instead of overflowing ones, but this is a rare situation, so not handled yet. Report "
         "the game to Kestrel developers!",
         60, 0},
        {"8-in-32 on 16-bit indices", {.type = 4, .source_select = 0, .count = 6, .base = kBase, .endian = 2},
         "Primitive processor: 32-bit endian swap mode 2 is used for 16-bit indices. This shouldn't normally be "
         "happening, but report the game to Kestrel developers for investigation of the intended behavior (ignore or "
         "actually swap across adjacent indices)! Currently disabling the swap for 16-and-32 and replacing 8-in-32 "
         "with 8-in-16.",
         6, 1},
        {"16-in-32 on 16-bit indices", {.type = 4, .source_select = 0, .count = 6, .base = kBase, .endian = 3},
         "Primitive processor: 32-bit endian swap mode 3 is used for 16-bit indices. This shouldn't normally be "
         "happening, but report the game to Kestrel developers for investigation of the intended behavior (ignore or "
         "actually swap across adjacent indices)! Currently disabling the swap for 16-and-32 and replacing 8-in-32 "
         "with 8-in-16.",
         6, 0},
        {"16-in-32 on expanded points", {.type = 1, .source_select = 0, .count = 6, .base = kBase, .endian = 3},
         "Primitive processor: 32-bit endian swap mode 3 is used for 16-bit indices. This shouldn't normally be "
         "happening, but report the game to Kestrel developers for investigation of the intended behavior (ignore or "
         "actually swap across adjacent indices)! Currently disabling the swap for 16-and-32 and replacing 8-in-32 "
         "with 8-in-16.",
         6, 0},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        GpuLines lines;
        ProcessedPrimitives result;
        ASSERT_TRUE(Run(c.draw, result));
        // Exactly one line per case, so a correction must not set off a further warning.
        EXPECT_EQ(lines.Take(), std::vector<std::string>{c.warning});
        EXPECT_EQ(result.guest_vertex_count, c.count);
        EXPECT_EQ(result.host_index_endian, c.endian);
    }
}

// The shader fetches the indices itself, so no converted buffer exists and the handle is 0, yet
// the guest buffer must still be requested from the mirror. The odd base is rounded down to the
// 2-byte index size. Three points take 14 host indices, four for each point and one between
// neighbours: 3 * 4 + 2.
TEST_F(IndexBuffers, ExpandedPointsReadTheGuestBufferInTheVertexShader) {
    WriteIndices<std::uint16_t>(kBase, {4, 5, 6});
    ProcessedPrimitives result;
    ASSERT_TRUE(Run({.type = 1, .source_select = 0, .count = 3, .base = kBase + 1, .endian = 1}, result));
    EXPECT_EQ(result.index_source, 4u);
    EXPECT_EQ(result.guest_index_address, kBase);
    EXPECT_EQ(result.host_vertex_count, 14u);
    EXPECT_EQ(result.host_index_width, 1u);
    EXPECT_EQ(result.host_index_endian, 1u);
    EXPECT_EQ(result.host_index_buffer_handle, 0u);
    EXPECT_EQ(mirror.TakeUploads().size(), 1u);
}

// Every failure has to leave the caller's record as it was, so nothing may be stored in it before
// the last check has passed.
TEST_F(IndexBuffers, FailuresLogOnceAndLeaveTheRecordUntouched) {
    struct Case {
        const char* name;
        DrawRegisters draw;
        std::string error;
    };
    // Physical memory ends at 0x20000000. Two 16-bit indices at 0x1FFFFFFE need 4 bytes and run 2
    // past it. The 32-bit base 0x20000003 is first rounded down to 0x20000000, where not even one
    // index fits.
    const Case kCases[] = {
        {"past the physical end", {.type = 4, .source_select = 0, .count = 2, .base = 0x1FFFFFFE},
         "Primitive processor: Index buffer at 0x1FFFFFFE, 0x4 bytes required, is out of the physical memory bounds"},
        {"32-bit past the physical end",
         {.type = 4, .source_select = 0, .count = 1, .index_32bit = true, .base = 0x20000003},
         "Primitive processor: Index buffer at 0x20000000, 0x4 bytes required, is out of the physical memory bounds"},
        {"mirror request fails", {.type = 4, .source_select = 0, .count = 3, .base = 0x00200000},
         "PrimitiveProcessor: Failed to request index buffer 0x00200000, 0x6 bytes needed, in the shared memory"},
    };
    // Applies to the first two cases too: their message is still the bounds error, so the bounds
    // check comes before the mirror request.
    mirror.upload_result = false;
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        GpuLines lines;
        ProcessedPrimitives result;
        // Fills every byte with a known pattern, so the comparison afterwards notices a write to
        // any field, even one that stores zero.
        std::memset(&result, 0xA5, sizeof(result));
        const ProcessedPrimitives before = result;
        c.draw.WriteTo(*registers);
        EXPECT_FALSE(processor->Process(result));
        EXPECT_EQ(lines.Take(), std::vector<std::string>{c.error});
        EXPECT_EQ(std::memcmp(&result, &before, sizeof(result)), 0);
    }
    // The processor stays usable.
    mirror.upload_result = true;
    ProcessedPrimitives result;
    // The same draw as the last case, now with a working mirror: the failed request must leave
    // nothing behind that makes a later one fail.
    EXPECT_TRUE(Run({.type = 4, .source_select = 0, .count = 3, .base = 0x00200000}, result));
}

// Unlike a failed mirror request, a refused buffer for the conversion fails the draw without a
// line of its own.
TEST_F(IndexBuffers, FailedConvertedRequestFailsTheDrawSilently) {
    WriteIndices<std::uint16_t>(kBase, {0, 1, 2, 3});
    processor->fail_requests = true;
    GpuLines lines;
    ProcessedPrimitives result;
    EXPECT_FALSE(Run({.type = 5, .source_select = 0, .count = 4, .base = kBase}, result));
    EXPECT_TRUE(lines.Take().empty());
    // Nothing was cached: the next draw converts.
    processor->fail_requests = false;
    ASSERT_TRUE(Run({.type = 5, .source_select = 0, .count = 4, .base = kBase}, result));
    EXPECT_EQ(Drawn(result), (std::vector<std::uint32_t>{1, 2, 0, 2, 3, 0}));
}

}  // namespace
