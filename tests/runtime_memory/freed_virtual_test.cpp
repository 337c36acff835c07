// Room given back to the virtual heap is handed out again, split and joined as the allocations need,
// and reads 0 as fresh room does: a host thread that takes a guest stack for its life (the audio
// worker) can come and go without the heap running out.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "runtime/memory.h"

namespace {

using rex::memory::Memory;

std::uint8_t* HostOf(Memory& memory, std::uint32_t guest) { return rex::memory::GuestToHost(memory.virtual_membase(), guest); }

TEST(FreedVirtual, FreedRoomIsReusedSplitJoinedAndReadsZero) {
    std::string why;
    const std::unique_ptr<Memory> memory = Memory::Create(&why);
    ASSERT_TRUE(memory) << why;
    const std::uint32_t a = memory->AllocateVirtual(0x10000, 4096);
    const std::uint32_t b = memory->AllocateVirtual(0x1000, 4096);
    const std::uint32_t c = memory->AllocateVirtual(0x100, 16);
    ASSERT_NE(a, 0u);
    ASSERT_EQ(b, a + 0x10000);
    ASSERT_EQ(c, b + 0x1000);
    std::memset(HostOf(*memory, a), 0xAB, 0x11000);

    // The stack and the block after it, given back in either order, are one range again.
    memory->FreeVirtual(b, 0x1000);
    memory->FreeVirtual(a, 0x10000);
    memory->FreeVirtual(a, 0x10000);  // twice: ignored
    EXPECT_EQ(memory->AllocateVirtual(0x11000, 4096), a) << "the two freed neighbours were not joined";
    for (std::uint32_t offset : {0u, 0x7FFu, 0x10FFFu}) {
        SCOPED_TRACE(offset);
        EXPECT_EQ(*HostOf(*memory, a + offset), 0) << "reused room does not read 0";
    }

    // A small aligned request out of a freed range takes its middle; both ends stay free.
    memory->FreeVirtual(a, 0x11000);
    EXPECT_EQ(memory->AllocateVirtual(0x100, 16), a);
    EXPECT_EQ(memory->AllocateVirtual(0x20, 0x8000), a + 0x8000);
    EXPECT_EQ(memory->AllocateVirtual(0x7F00, 16), a + 0x100);
    EXPECT_EQ(memory->AllocateVirtual(0x9000 - 0x20, 16), a + 0x8020);

    // The last allocation given back lowers the heap's end: the next one takes its place.
    memory->FreeVirtual(c, 0x100);
    EXPECT_EQ(memory->AllocateVirtual(0x40, 16), c);
    // What was never allocated is not handed out.
    memory->FreeVirtual(c + 0x1000, 0x100);
    EXPECT_EQ(memory->AllocateVirtual(0x100, 16), c + 0x40);
}

}  // namespace
