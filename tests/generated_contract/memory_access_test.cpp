/*
 * Checks how guest addresses become host pointers and in what byte order the ppc load and store
 * helpers move data. Tests that touch memory build their own guest from the fixtures and stop
 * early if its memory could not be made. Values go in through one helper and are read back both
 * through its counterpart and as raw host bytes, so an error that cancels out in a round trip
 * still shows.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "fixtures.h"

namespace {

using rex::memory::GuestToHost;

TEST(AddressRule, HighViewIsOnePageFurtherIn) {
    auto guest = fixtures::MakeGuest();
    ASSERT_TRUE(guest.memory);
    std::uint8_t* base = guest.base;
    struct Case {
        std::uint32_t guest;
        std::uint64_t offset;
    };
    // Offsets equal the address below 0xE0000000 and are 0x1000 larger from there on. The field is
    // 64 bits wide because the top page lands past 4 GiB: 0xFFFFFFFC + 0x1000 = 0x100000FFC.
    constexpr Case kCases[] = {{0, 0},
                               {0xDFFFFFFC, 0xDFFFFFFC},
                               {0xE0000000, 0xE0001000},
                               {0xFFFFFFFC, 0x100000FFC},
                               {0xFFFFFFFCu + 8u, 4}};  // effective addresses wrap in 32 bits first
    for (const Case& c : kCases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.guest);
        EXPECT_EQ(GuestToHost(base, c.guest) - base, static_cast<std::ptrdiff_t>(c.offset));
    }
}

TEST(AddressRule, PhysicalViewsAliasTheSamePages) {
    auto guest = fixtures::MakeGuest();
    ASSERT_TRUE(guest.memory);
    // The extra page of the high view shows in the aliases: 0xE0000010 is physical offset 0x1010,
    // so the other two views see the word at 0xA0001010 and 0xC0001010.
    ppc::StoreU32(guest.base, 0xE0000010, 0xCAFEF00D);
    EXPECT_EQ(ppc::LoadU32(guest.base, 0xA0001010), 0xCAFEF00Du);
    EXPECT_EQ(ppc::LoadU32(guest.base, 0xC0001010), 0xCAFEF00Du);
    EXPECT_EQ(guest.memory->physical_membase() + 0x1010, GuestToHost(guest.base, 0xA0001010));
    ppc::StoreU8(guest.base, 0xA0000000, 0x5A);
    EXPECT_EQ(ppc::LoadU8(guest.base, 0xC0000000), 0x5A);
}

TEST(ByteOrder, ScalarsAreBigEndianInMemory) {
    auto guest = fixtures::MakeGuest();
    ASSERT_TRUE(guest.memory);
    std::uint8_t* base = guest.base;
    const std::uint32_t at = guest.memory->AllocateVirtual(64);
    // Copies raw host bytes without going through a load helper, so the order in memory is what
    // gets compared.
    const auto bytes = [&](std::uint32_t ea, std::size_t count) {
        const std::uint8_t* host = GuestToHost(base, ea);
        return std::vector<std::uint8_t>(host, host + count);
    };
    ppc::StoreU16(base, at, 0x1234);
    EXPECT_EQ(bytes(at, 2), (std::vector<std::uint8_t>{0x12, 0x34}));
    EXPECT_EQ(ppc::LoadU16(base, at), 0x1234);
    ppc::StoreU32(base, at, 0x12345678);
    EXPECT_EQ(bytes(at, 4), (std::vector<std::uint8_t>{0x12, 0x34, 0x56, 0x78}));
    EXPECT_EQ(ppc::LoadU32(base, at), 0x12345678u);
    ppc::StoreU64(base, at, 0x0102030405060708);
    EXPECT_EQ(bytes(at, 8), (std::vector<std::uint8_t>{1, 2, 3, 4, 5, 6, 7, 8}));
    EXPECT_EQ(ppc::LoadU64(base, at), 0x0102030405060708u);
    ppc::StoreF64(base, at, 1.0);
    EXPECT_EQ(bytes(at, 8), (std::vector<std::uint8_t>{0x3F, 0xF0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(ppc::LoadF64(base, at), 1.0);

    // The double 0.1 is rounded to single precision on the way in (0x3DCCCCCD). The load widens
    // that single back to double, which gives the long decimal rather than 0.1.
    ppc::StoreF32(base, at, 0.1);
    EXPECT_EQ(bytes(at, 4), (std::vector<std::uint8_t>{0x3D, 0xCC, 0xCC, 0xCD}));
    EXPECT_EQ(ppc::LoadF32(base, at), 0.100000001490116119384765625);

    // A word load zero-extends into the register.
    PPCRegister r;
    // All ones beforehand make stale upper bits visible. A sign-extending load would give
    // 0xFFFFFFFF80000000 instead.
    r.s64 = -1;
    ppc::StoreU32(base, at, 0x80000000);
    r.u64 = ppc::LoadU32(base, at);
    EXPECT_EQ(r.u64, 0x80000000u);

    // The reversed forms take the lowest address as the least significant byte. The 16-bit load
    // sees just the first two bytes, 0x78 0x56, hence 0x5678.
    const std::uint8_t reversed[] = {0x78, 0x56, 0x34, 0x12};
    std::memcpy(GuestToHost(base, at), reversed, 4);
    EXPECT_EQ(ppc::LoadU32Reversed(base, at), 0x12345678u);
    EXPECT_EQ(ppc::LoadU16Reversed(base, at), 0x5678u);
    ppc::StoreU32Reversed(base, at, 0xAABBCCDD);
    EXPECT_EQ(bytes(at, 4), (std::vector<std::uint8_t>{0xDD, 0xCC, 0xBB, 0xAA}));
}

TEST(ByteOrder, VectorsAreReversedInTheRegisterOnly) {
    auto guest = fixtures::MakeGuest();
    ASSERT_TRUE(guest.memory);
    const std::uint32_t at = guest.memory->AllocateVirtual(64, 16);
    std::uint8_t* host = GuestToHost(guest.base, at);
    for (int i = 0; i < 32; ++i) host[i] = static_cast<std::uint8_t>(i);

    PPCVRegister v{};
    ppc::LoadVector(v, guest.base, at);
    // Guest byte i sits in register byte 15 - i. Word 3 covers register bytes 12 to 15, which hold
    // 3, 2, 1, 0, and so reads 0x00010203 on a little-endian host.
    for (int i = 0; i < 16; ++i) EXPECT_EQ(v.u8[i], 15 - i) << i;
    EXPECT_EQ(v.u32[3], 0x00010203u);  // the guest's word element 0

    ppc::LoadVector(v, guest.base, at + 0x1F);  // the low 4 bits are ignored: the block at +0x10
    EXPECT_EQ(v.u8[15], 0x10);
    EXPECT_EQ(v.u8[0], 0x1F);

    // The loop above filled 32 bytes, so the values 0x10 to 0x1F expected at +0x20 can come only
    // from this store.
    ppc::StoreVector(v, guest.base, at + 0x2F);  // stored at +0x20 in guest order
    for (int i = 0; i < 16; ++i) EXPECT_EQ(host[0x20 + i], 0x10 + i) << i;
}

TEST(ByteOrder, LeftAndRightVectorLoadsSplitAtTheAddress) {
    auto guest = fixtures::MakeGuest();
    ASSERT_TRUE(guest.memory);
    const std::uint32_t at = guest.memory->AllocateVirtual(32, 16);
    std::uint8_t* host = GuestToHost(guest.base, at);
    for (int i = 0; i < 16; ++i) host[i] = static_cast<std::uint8_t>(0xA0 + i);
    for (std::uint32_t shift : {0u, 3u, 15u}) {
        SCOPED_TRACE(shift);
        PPCVRegister left{}, right{};
        ppc::LoadVectorLeft(left, guest.base, at + shift);
        ppc::LoadVectorRight(right, guest.base, at + shift);
        for (std::uint32_t j = 0; j < 16; ++j) {  // guest element byte j is register byte 15 - j
            // With shift 3, the left load puts 0xA3 to 0xAF in elements 0 to 12 and zeros in 13 to
            // 15, while the right load puts 0xA0 to 0xA2 in 13 to 15 and zeros before them. With
            // shift 0 the left load is the whole block and the right one is all zeros.
            const std::uint8_t want_left = j + shift < 16 ? static_cast<std::uint8_t>(0xA0 + j + shift) : 0;
            const std::uint8_t want_right = j >= 16 - shift ? static_cast<std::uint8_t>(0xA0 + j - (16 - shift)) : 0;
            EXPECT_EQ(left.u8[15 - j], want_left) << "left byte " << j;
            EXPECT_EQ(right.u8[15 - j], want_right) << "right byte " << j;
        }
    }
}

}  // namespace
