/*
 * Pins the offsets, sizes and values of the structures that generated code and runtime share. Both
 * sides must agree on them byte for byte, so moving, adding or resizing a field shows up here as a
 * failed number. The last test also walks the title's mapping table up to its end marker.
 */
#include <gtest/gtest.h>

#include <cstddef>

#include "generated/default/stagefire_pch.h"

namespace {

TEST(Layout, ContextFieldsSitWhereTheRuntimeReadsThem) {
    struct Case {
        const char* field;
        std::size_t offset, expected;
    };
    // r3 comes first, which pushes r0 to r2 up by one place. From r4 on, a register sits at 8
    // times its number, as r13 does at 104. The f registers take 8 bytes and the v registers 16,
    // so v127 is at 592 + 127 * 16 = 2624.
    const Case kCases[] = {
        {"r3", offsetof(PPCContext, r3), 0},         {"r0", offsetof(PPCContext, r0), 8},
        {"r1", offsetof(PPCContext, r1), 16},        {"r2", offsetof(PPCContext, r2), 24},
        {"r4", offsetof(PPCContext, r4), 32},        {"r13", offsetof(PPCContext, r13), 104},
        {"r14", offsetof(PPCContext, r14), 112},     {"r31", offsetof(PPCContext, r31), 248},
        {"lr", offsetof(PPCContext, lr), 256},       {"msr", offsetof(PPCContext, msr), 288},
        {"fpu_mode", offsetof(PPCContext, fpu_mode), 324},
        {"indirect_target", offsetof(PPCContext, indirect_target), 332},
        {"f0", offsetof(PPCContext, f0), 336},       {"f13", offsetof(PPCContext, f13), 440},
        {"f31", offsetof(PPCContext, f31), 584},     {"v0", offsetof(PPCContext, v0), 592},
        {"v1", offsetof(PPCContext, v1), 608},       {"v127", offsetof(PPCContext, v127), 2624},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.field);
        EXPECT_EQ(c.offset, c.expected);
    }
    // v127 ends the structure: 2624 + 16 = 2640, already a multiple of 16, so no padding follows.
    EXPECT_EQ(sizeof(PPCContext), 2640u);
    EXPECT_EQ(alignof(PPCContext), 16u);
}

TEST(Layout, ImageRecordAndMappingEntries) {
    const std::size_t offsets[] = {offsetof(PPCImageInfo, code_base),      offsetof(PPCImageInfo, code_size),
                                   offsetof(PPCImageInfo, image_base),     offsetof(PPCImageInfo, image_size),
                                   offsetof(PPCImageInfo, mappings),       offsetof(PPCImageInfo, sets_up_heap),
                                   offsetof(PPCImageInfo, kernel_callback), offsetof(PPCImageInfo, options),
                                   offsetof(PPCImageInfo, zero_48)};
    const std::size_t expected[] = {0, 4, 8, 12, 16, 24, 32, 40, 48};
    // The two arrays are matched by position, so a new field needs its entry at the same index in
    // both.
    for (std::size_t i = 0; i < std::size(offsets); ++i) EXPECT_EQ(offsets[i], expected[i]) << "field " << i;
    EXPECT_EQ(sizeof(PPCImageInfo), 56u);
    EXPECT_EQ(sizeof(PPCFuncMapping), 16u);
    EXPECT_EQ(offsetof(PPCFuncMapping, host), 8u);
}

TEST(Layout, StandInImageRecordHoldsTheTitlesValues) {
    const PPCImageInfo& info = TitleImageInfo();
    EXPECT_EQ(info.code_base, 0x82160000u);
    EXPECT_EQ(info.code_size, 0x0097B478u);
    EXPECT_EQ(info.image_base, 0x82000000u);
    EXPECT_EQ(info.image_size, 0x01080000u);
    EXPECT_EQ(info.sets_up_heap, 0);
    EXPECT_EQ(info.kernel_callback, nullptr);
    const std::uint8_t options[] = {0, 1, 1, 1, 0, 1, 0, 1};
    EXPECT_TRUE(std::equal(std::begin(options), std::end(options), info.options));
    ASSERT_NE(info.mappings, nullptr);
    EXPECT_EQ(info.mappings[0].guest, 0x82160010u);
    // Starting from 0 lets the first entry pass the same test as the others. The strict comparison
    // refuses duplicates as well as entries out of order.
    std::uint64_t previous = 0;
    std::size_t count = 0;
    // Nothing but a guest address of 0 stops this walk, so the table must end with that entry,
    // whose host pointer must be null too.
    for (; info.mappings[count].guest != 0; ++count) {
        EXPECT_GT(info.mappings[count].guest, previous);
        previous = info.mappings[count].guest;
    }
    EXPECT_EQ(info.mappings[count].host, nullptr);
}

}  // namespace
