// Which guest ranges host code may read without a fault: the answer must hold for every byte, so each
// case also reads the range's first and last byte where the answer is yes.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>

#include "runtime/memory.h"

namespace {

TEST(CommittedRanges, TheHeapTheViewsAndCommittedSpansOnly) {
    std::string why;
    std::unique_ptr<rex::memory::Memory> memory = rex::memory::Memory::Create(&why);
    ASSERT_TRUE(memory) << why;
    ASSERT_TRUE(memory->Commit(0x82000100, 0x3000, &why)) << why;  // rounded to 0x82000000-0x82004000
    struct Case {
        std::uint32_t guest;
        std::uint32_t size;
        bool committed;
    };
    constexpr Case kCases[] = {
        {0x40000000, 4, true},           {0x7EFFFFFC, 4, true},  {0x7EFFFFFD, 4, false},
        {0x3FFFFFFC, 4, false},          {0x7F000000, 4, false}, {0x00000000, 4, false},
        {0x82000000, 4, true},           {0x82003FFC, 4, true},  {0x82003FFE, 4, false},
        {0x82004000, 4, false},          {0x81FFFFFC, 4, false}, {0xA0000000, 4, true},
        {0xBFFFFFFC, 4, true},           {0xC0000000, 0x1000, true}, {0xDFFFFFFC, 8, false},
        {0xE0000000, 4, true},           {0xFFFFEFFC, 4, true},  {0xFFFFEFFE, 4, false},
        {0xFFFFF000, 4, false},          {0xFFFFFFFC, 4, false}, {0x40000000, 0, true},
        {0x40000000, 0x3F000000, true},  {0x40000000, 0x3F000001, false},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.guest << "+" << c.size);
        EXPECT_EQ(memory->IsCommitted(c.guest, c.size), c.committed);
        if (c.committed && c.size != 0) {
            volatile std::uint8_t* first = rex::memory::GuestToHost(memory->virtual_membase(), c.guest);
            volatile std::uint8_t* last = rex::memory::GuestToHost(memory->virtual_membase(), c.guest + c.size - 1);
            (void)*first;
            (void)*last;
        }
    }
}

}  // namespace
