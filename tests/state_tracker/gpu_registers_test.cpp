// The register table's names and types, and the register file's shape.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>

#include "rex/graphics/gpu_register_file.h"
#include "rex/graphics/gpu_register_info.h"

namespace {

using rex::graphics::GpuRegisterInfo;
using rex::graphics::GpuRegisterInfoOf;
using Type = GpuRegisterInfo::Type;

// Looks up single registers by number. The numbers sit at the edges of the named ranges and just
// past them, where an off-by-one in the table would show.
TEST(GpuRegisterInfo, NamesAndTypes) {
    struct Case {
        std::uint32_t number;
        const char* name;  // empty: no name
        Type type;
    };
    // The constant names follow from the number. Float constants take four registers each: 511 * 4
    // + 3 = 0x7FF, so 0x47FF is 511_W. Fetch constants take six: 31 * 6 + 5 = 0xBF gives 0x48BF. A
    // bool register holds 32 flags, so 0x4907, the eighth, starts at 224. A number without a name
    // still gets an entry, of integer type.
    constexpr Case kCases[] = {
        {0x2000, "RB_SURFACE_INFO", Type::kInteger},
        {0x2005, "RB_COLOR3_INFO", Type::kInteger},
        {0x200F, "PA_SC_SCREEN_SCISSOR_BR", Type::kInteger},
        {0x2010, "", Type::kInteger},
        {0x2105, "RB_BLEND_RED", Type::kFloat},
        {0x2106, "", Type::kInteger},
        {0x2110, "PA_CL_VPORT_XOFFSET", Type::kFloat},
        {0x2114, "PA_CL_VPORT_ZOFFSET", Type::kFloat},
        {0x2182, "SQ_INTERPOLATOR_CNTL", Type::kInteger},
        {0x21FC, "VGT_DRAW_INITIATOR", Type::kInteger},
        {0x220B, "RB_BLENDCONTROL3", Type::kInteger},
        {0x2325, "RB_SAMPLE_COUNT_ADDR", Type::kInteger},
        {0x2383, "PA_SU_POLY_OFFSET_BACK_OFFSET", Type::kFloat},
        {0x2387, "PA_CL_POINT_CULL_RAD", Type::kInteger},
        {0x4000, "SHADER_CONSTANT_000_X", Type::kFloat},
        {0x4004, "SHADER_CONSTANT_001_X", Type::kFloat},
        {0x47FF, "SHADER_CONSTANT_511_W", Type::kFloat},
        {0x4800, "SHADER_CONSTANT_FETCH_00_0", Type::kInteger},
        {0x4806, "SHADER_CONSTANT_FETCH_01_0", Type::kInteger},
        {0x48BF, "SHADER_CONSTANT_FETCH_31_5", Type::kInteger},
        {0x48C0, "", Type::kInteger},
        {0x4900, "SHADER_CONSTANT_BOOL_000_031", Type::kInteger},
        {0x4901, "SHADER_CONSTANT_BOOL_032_063", Type::kInteger},
        {0x4907, "SHADER_CONSTANT_BOOL_224_255", Type::kInteger},
        {0x4908, "SHADER_CONSTANT_LOOP_00", Type::kInteger},
        {0x4927, "SHADER_CONSTANT_LOOP_31", Type::kInteger},
        {0x4928, "", Type::kInteger},
        {0x5000, "SHADER_CONSTANT_FLUSH_FETCH_0", Type::kInteger},
        {0x5002, "", Type::kInteger},
        {0x5003, "", Type::kInteger},  // past the file
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.number);
        const GpuRegisterInfo& info = GpuRegisterInfoOf(c.number);
        EXPECT_EQ(info.name, c.name);
        EXPECT_EQ(info.empty(), std::string(c.name).empty());
        EXPECT_EQ(info.type, c.type);
    }
}

TEST(GpuRegisterFile, StartsZeroedAndCopiesByValue) {
    // On the heap, as the file takes about 80 KiB.
    auto file = std::make_unique<rex::graphics::GpuRegisterFile>();
    // The first register, one in the middle and the last.
    for (std::uint32_t n : {0u, 0x2000u, 0x5002u}) EXPECT_EQ((*file)[n], 0u);
    (*file)[0x5002] = 7;
    // Copied between the two writes: a copy that shared storage would read 8 below.
    const auto copy = std::make_unique<rex::graphics::GpuRegisterFile>(*file);
    (*file)[0x5002] = 8;
    EXPECT_EQ((*copy)[0x5002], 7u);
    // Registers 0 to 0x5002 are 20483 values of four bytes, with no room for another member.
    static_assert(sizeof(rex::graphics::GpuRegisterFile) == 20483 * 4);
}

}  // namespace
