/*
 * Checks the function table in guest memory that leads from a guest code address to a host
 * function. Good tables must fill the slots that indirect calls go through, and bad ones must be
 * refused with a message naming the offending entry. The last test covers the step before that,
 * reserving the address space, when the process is not allowed enough of it.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "fixtures.h"
#include "runtime/function_table.h"
#include "support/address_space_limit.h"

namespace {

using rex::runtime::FillFunctionTable;
using rex::runtime::FunctionSlotAddress;

// Copies the slot's 8 bytes as they lie in memory, in host order, because a slot holds a host
// pointer and not a big-endian guest value.
std::uint64_t Slot(std::uint8_t* base, const PPCImageInfo& info, std::uint32_t guest) {
    std::uint64_t value = 0;
    std::memcpy(&value, rex::memory::GuestToHost(base, FunctionSlotAddress(info, guest)), sizeof value);
    return value;
}

TEST(Setup, EveryMappingFillsItsSlot) {
    auto guest = fixtures::MakeGuest();
    ASSERT_TRUE(guest.memory);
    const PPCImageInfo info = fixtures::ImageInfo();
    for (const PPCFuncMapping* entry = fixtures::kMappings; entry->guest != 0; ++entry) {
        EXPECT_EQ(Slot(guest.base, info, static_cast<std::uint32_t>(entry->guest)),
                  reinterpret_cast<std::uintptr_t>(entry->host));
    }
    // 0x82160014 has no mapping, so its slot stays 0. The slot address below follows from 8-byte
    // slots for 4-byte instructions: 0x10 past the code start 0x82160000 is instruction 4, and 4 *
    // 8 = 0x20.
    EXPECT_EQ(Slot(guest.base, info, 0x82160014), 0u);
    EXPECT_EQ(FunctionSlotAddress(info, 0x82160010), 0x83080020u);
    // The image itself is committed and reads 0.
    EXPECT_EQ(ppc::LoadU32(guest.base, 0x82000000), 0u);
}

TEST(Setup, StandInModuleFillsItsEntry) {
    auto memory = rex::memory::Memory::Create();
    ASSERT_TRUE(memory);
    ASSERT_EQ(FillFunctionTable(*memory, TitleImageInfo()), rex::runtime::kStatusSuccess);
    auto ctx = std::make_unique<PPCContext>();
    ppc::CallIndirect(*ctx, memory->virtual_membase(), 0x82160010, 0);
    EXPECT_EQ(ctx->indirect_target, 0u);
    EXPECT_NE(Slot(memory->virtual_membase(), TitleImageInfo(), 0x82160010), 0u);
}

TEST(Setup, BadMappingTablesFailNamingTheEntry) {
    PPCFunc* f = fixtures::First;
    struct Case {
        const char* name;
        std::vector<PPCFuncMapping> table;
        const char* reason;
    };
    // Reasons give the zero-based index and the address in upper-case hex. For order errors it is
    // the later entry that is named. The code's end is exclusive: 0x82160000 + 0x0097B478 =
    // 0x82ADB478 is already outside.
    const Case kCases[] = {
        {"unsorted", {{0x82160020, f}, {0x82160010, f}, {0, nullptr}}, "entry 1 (82160010)"},
        {"duplicate", {{0x82160010, f}, {0x82160010, f}, {0, nullptr}}, "entry 1 (82160010)"},
        {"misaligned", {{0x82160012, f}, {0, nullptr}}, "entry 0 (82160012)"},
        {"below the code", {{0x82000000, f}, {0, nullptr}}, "entry 0 (82000000)"},
        {"at the code's end", {{0x82160000 + 0x0097B478, f}, {0, nullptr}}, "entry 0 (82ADB478)"},
        {"no host function", {{0x82160010, nullptr}, {0, nullptr}}, "entry 0 (82160010)"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        auto memory = rex::memory::Memory::Create();
        ASSERT_TRUE(memory);
        PPCImageInfo info = TitleImageInfo();
        // The info borrows the pointer, and the vector in kCases outlives the call. Other fields
        // stay the title's, so the mapping table is the sole difference from a good setup.
        info.mappings = c.table.data();
        std::string why;
        EXPECT_EQ(FillFunctionTable(*memory, info, &why), rex::runtime::kStatusUnsuccessful);
        EXPECT_NE(why.find(c.reason), std::string::npos) << why;
    }
}

TEST(Setup, ReservationBeyondTheAddressSpaceLimitFailsWithAMessage) {
    // The headroom is 256 MiB, while the message must name 4295032832 bytes, which is 4 GiB plus
    // 64 KiB. The callback returns 0 when Create fails, so exit code 0 is the expected refusal.
    const stagefire::test::CommandResult child =
        stagefire::test::RunWithAddressSpaceHeadroom(256u << 20, [](std::string& why) {
            return rex::memory::Memory::Create(&why) != nullptr ? 1 : 0;
        });
    EXPECT_EQ(child.exit_code, 0);
    EXPECT_NE(child.output.find("4295032832 bytes"), std::string::npos) << child.output;
}

}  // namespace
