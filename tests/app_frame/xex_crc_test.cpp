// The synthetic default.xex carries the supported build's CRC-32, so the game-file check accepts it.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "support/xex2_header_writer.h"

namespace {

// Checks that four appended bytes can bring data to a chosen CRC-32, both through the helper alone
// and through the header writer, with zlib's crc32 as the independent measure.
std::uint32_t Crc(const std::vector<std::uint8_t>& bytes) {
    return std::uint32_t(crc32(0, bytes.data(), uInt(bytes.size())));
}

TEST(XexCrc, FourAppendedBytesGiveAnyWantedCrc) {
    constexpr std::uint32_t kWanted[] = {0x5B1E0A37, 0x00000000, 0xFFFFFFFF, 0xCBF43926, 0x80000001};
    // With the empty input the four appended bytes are the whole message.
    const std::vector<std::vector<std::uint8_t>> inputs = {{}, {0x41}, std::vector<std::uint8_t>(4097, 0xA5)};
    for (const auto& input : inputs) {
        for (std::uint32_t wanted : kWanted) {
            SCOPED_TRACE(::testing::Message() << input.size() << " bytes, " << std::hex << wanted);
            std::vector<std::uint8_t> bytes = input;
            stagefire::test::ForceCrc32(bytes, wanted);
            // Has to stop the test on failure, since the comparison below reads input.size() bytes
            // from the result.
            ASSERT_EQ(bytes.size(), input.size() + 4);
            EXPECT_TRUE(std::equal(input.begin(), input.end(), bytes.begin()));
            EXPECT_EQ(Crc(bytes), wanted);
        }
    }
}

TEST(XexCrc, HeaderWriterForcesItsCrcAfterTheBody) {
    stagefire::test::Xex2Header header;
    header.entry_point = 0x82160010;
    header.body_size = 100;
    const std::vector<std::uint8_t> plain = stagefire::test::WriteXex2Header(header);
    // Only this field changes between the two writes, so any difference in the output comes from
    // forcing the CRC.
    header.forced_crc32 = 0x5B1E0A37;
    const std::vector<std::uint8_t> forced = stagefire::test::WriteXex2Header(header);
    ASSERT_EQ(forced.size(), plain.size() + 4);
    EXPECT_TRUE(std::equal(plain.begin(), plain.end(), forced.begin()));  // the header itself is unchanged
    EXPECT_EQ(Crc(forced), 0x5B1E0A37u);
}

}  // namespace
