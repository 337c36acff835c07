// The command packet walk over packets laid out in real guest memory by the stand-in's writer.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <utility>
#include <vector>

#include "devuvo_z_avezirod/src/state.h"
#include "generated/default/stagefire_pch.h"
#include "generated/standin/pm4_writer.h"

namespace {

using devuvo_z_avezirod::CapturedPackets;
using devuvo_z_avezirod::ReadPackets;
using devuvo_z_avezirod::RegisterWrite;
using standin::Pm4Writer;
using Type = Pm4Writer::ConstantType;
using Writes = std::vector<std::pair<std::uint32_t, std::uint32_t>>;

constexpr std::uint32_t kStream = 0x40010000;        // in the virtual heap
constexpr std::uint32_t kPhysical = 0x00020000;      // a physical address the packets name
constexpr std::uint32_t kUncached = 0xA0020000;      // the same through the uncached view
// The top view lies one page further into physical memory: guest 0xE0000000 + a is physical a + 0x1000.
constexpr std::uint32_t kHighView = 0xE0000000 + kPhysical - 0x1000;
constexpr std::uint32_t kHeapEnd = 0x7F000000;       // device registers above: no access

// Keeps order and duplicates, so a comparison with the result also checks the sequence in which
// the walk recorded the writes.
Writes Pairs(const std::vector<RegisterWrite>& writes) {
    Writes pairs;
    for (const RegisterWrite& write : writes) pairs.emplace_back(write.register_number, write.value);
    return pairs;
}

// Gives each test guest memory of its own, so packets left by one test cannot be read by another.
// Tests write a stream with Writer and walk it with Read, which returns a new record each time.
class CommandPackets : public testing::Test {
protected:
    void SetUp() override {
        std::string why;
        memory_ = rex::memory::Memory::Create(&why);
        // A fatal check: without the mapping, base_ would stay null and the test body must not
        // run.
        ASSERT_TRUE(memory_) << why;
        base_ = memory_->virtual_membase();
    }

    Pm4Writer Writer(std::uint32_t at = kStream) { return Pm4Writer(base_, at); }

    // Reads [start, end) into a fresh record.
    CapturedPackets Read(std::uint32_t start, std::uint32_t end, bool skip_constants = false,
                         bool copy_microcode = false) {
        CapturedPackets packets;
        ReadPackets(base_, start, end, packets, false, skip_constants, copy_microcode);
        return packets;
    }
    // The walk starts at kStream, not where the writer began, so this form fits only writers made
    // with the default address.
    CapturedPackets Read(const Pm4Writer& writer, bool skip_constants = false, bool copy_microcode = false) {
        return Read(kStream, writer.position(), skip_constants, copy_microcode);
    }

    // Owns the mapping that base_ points into; base_ is valid only as long as this lives.
    std::unique_ptr<rex::memory::Memory> memory_;
    std::uint8_t* base_ = nullptr;
};

// ---- Walk basics ----------------------------------------------------------------------------------

TEST_F(CommandPackets, EmptyRangeLeavesTheRecordAsItWas) {
    // Real packets lie at the start address, so a walk that read even one packet before comparing
    // start with end would add writes.
    Writer().Type1(0x10, 1, 0x20, 2);
    CapturedPackets packets;
    // The entry made beforehand shows that ReadPackets appends to the record and does not clear
    // it.
    packets.writes.push_back({0x123, 4});
    ReadPackets(base_, kStream, kStream, packets, false, false, false);
    EXPECT_EQ(Pairs(packets.writes), (Writes{{0x123, 4}}));
    EXPECT_TRUE(packets.complete);
}

TEST_F(CommandPackets, RunPastTheEndIsCutAndEarlierRecordsStay) {
    Pm4Writer w = Writer();
    w.Type1(0x10, 1, 0x20, 2);
    w.Type0(0x2000, std::vector<std::uint32_t>{1, 2, 3, 4});
    // The type 0 packet takes five dwords, a header and four values. Taking 8 bytes off the end
    // leaves its header and two values in range, yet none of its values is recorded: a packet that
    // is cut gives nothing, not a part.
    const CapturedPackets packets = Read(kStream, w.position() - 8);
    EXPECT_EQ(Pairs(packets.writes), (Writes{{0x10, 1}, {0x20, 2}}));
    EXPECT_FALSE(packets.complete);
}

TEST_F(CommandPackets, RegisterPacketsAndFillers) {
    Pm4Writer w = Writer();
    // The flag sends the three values to 0x2100 one after the other; without it they would go to
    // 0x2100, 0x2101 and 0x2102.
    w.Type0(0x2100, std::vector<std::uint32_t>{5, 6, 7}, true);  // same register
    // Read as a type 0 header, a zero dword would mean one value for register 0 and would swallow
    // the type 2 packet behind it. The expected list has no such write.
    w.Zero();
    w.Type2();
    w.Type1(0x7FF, 0xA, 0x123, 0xB);
    // An opcode the walk does not read, whose data look like register packets.
    w.Type3(0x10, std::vector<std::uint32_t>{0x00002000, 0x00002001, 0x40000000});
    // This packet is found only if the walk steps over the unread opcode by its count; its two
    // values also show the register number going up.
    w.Type0(0x2200, std::vector<std::uint32_t>{8, 9});
    const CapturedPackets packets = Read(w);
    EXPECT_EQ(Pairs(packets.writes),
              (Writes{{0x2100, 5}, {0x2100, 6}, {0x2100, 7}, {0x7FF, 0xA}, {0x123, 0xB}, {0x2200, 8}, {0x2201, 9}}));
    EXPECT_TRUE(packets.complete);
    EXPECT_EQ(packets.draws, 0u);
}

// ---- Draws ----------------------------------------------------------------------------------------

TEST_F(CommandPackets, DrawPacketsYieldTheirInitiatorAndIndexBuffer) {
    struct Case {
        const char* what;
        void (*write)(Pm4Writer&);
        Writes writes;
    };
    // The initiator is recorded first, as register 0x21FC, then the index buffer's two dwords as
    // 0x21FA and 0x21FB. They are left out when the initiator selects auto-index (0x84 against
    // 0x04) or when the packet does not hold both of them.
    const Case kCases[] = {
        {"indices from memory", [](Pm4Writer& w) { w.DrawIndx(0x00000004, {0x1000, 0x60}); },
         {{0x21FC, 0x4}, {0x21FA, 0x1000}, {0x21FB, 0x60}}},
        {"second form, auto-index", [](Pm4Writer& w) { w.DrawIndx2(0x00000084, {0x11, 0x22}); }, {{0x21FC, 0x84}}},
        {"second form, indices from memory", [](Pm4Writer& w) { w.DrawIndx2(0x00000004, {0x2000, 0x30}); },
         {{0x21FC, 0x4}, {0x21FA, 0x2000}, {0x21FB, 0x30}}},
        {"index buffer outside the packet", [](Pm4Writer& w) { w.DrawIndx(0x00000004, {0x1000}); }, {{0x21FC, 0x4}}},
        {"initiator outside the packet",
         [](Pm4Writer& w) {
             // A count field of 0 means one data dword, and in this packet the initiator comes
             // after the first one.
             w.Type3Header(Pm4Writer::kDrawIndx, 0);
             w.Dword(0);
         },
         {}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        Pm4Writer w = Writer();
        c.write(w);
        // The packet behind the draw must be read as usual. Its header also lies where a draw with
        // missing dwords would find them if it read past its own end.
        w.Type0(0x2300, std::vector<std::uint32_t>{1});
        const CapturedPackets packets = Read(w);
        Writes expected = c.writes;
        expected.emplace_back(0x2300, 1);
        EXPECT_EQ(Pairs(packets.writes), expected);
        // The draw is counted even where its initiator is missing and no write comes of it.
        EXPECT_EQ(packets.draws, 1u);
    }
}

// ---- Shader loads ---------------------------------------------------------------------------------

TEST_F(CommandPackets, ShaderLoadsFromMemoryAndFromThePacket) {
    const std::uint32_t microcode[] = {0x11223344, 0x55667788, 0x99AABBCC};
    // Stored through the uncached view, because that is where the walk looks for physical
    // addresses named by packets.
    for (std::uint32_t i = 0; i < 4; ++i) ppc::StoreU32(base_, kUncached + 4 * i, 0xC0DE0000 + i);
    Pm4Writer w = Writer();
    // 0xE0020003 loses its top bits and its low two bits, leaving 0x00020000, which is then read
    // at 0xA0020000.
    w.ImLoad(1, 0xE0000000 | kPhysical | 3, 4);  // the view bits and the low bits go
    const std::uint32_t immediate_packet = w.position();
    w.ImLoadImmediate(0, 0x40, microcode);  // the size field asks for more than the packet holds
    for (const bool copy : {false, true}) {
        SCOPED_TRACE(copy ? "copied" : "not copied");
        const CapturedPackets packets = Read(w, false, copy);
        ASSERT_EQ(packets.shader_loads.size(), 2u);
        const auto& from_memory = packets.shader_loads[0];
        EXPECT_EQ(from_memory.shader_type, 1u);
        EXPECT_EQ(from_memory.address, kUncached);
        EXPECT_EQ(from_memory.size, 4u);
        EXPECT_EQ(from_memory.packet, kStream);
        EXPECT_FALSE(from_memory.immediate);
        const auto& in_packet = packets.shader_loads[1];
        EXPECT_EQ(in_packet.shader_type, 0u);
        // The microcode follows three dwords, the header and two data dwords, hence 12 bytes into
        // the packet.
        EXPECT_EQ(in_packet.address, immediate_packet + 12);
        // Cut from the 0x40 of the size field to the three dwords the packet really holds.
        EXPECT_EQ(in_packet.size, 3u);
        EXPECT_EQ(in_packet.packet, immediate_packet);
        EXPECT_TRUE(in_packet.immediate);
        if (!copy) {
            // This index means that no copy was made; 0 could not serve, as it is the valid index
            // of the first copy.
            EXPECT_EQ(from_memory.microcode_index, 0xFFFFFFFFu);
            EXPECT_EQ(in_packet.microcode_index, 0xFFFFFFFFu);
            EXPECT_TRUE(packets.microcode.empty());
            continue;
        }
        EXPECT_EQ(from_memory.microcode_index, 0u);
        // Copies share one list in load order: four dwords from memory at 0 to 3, then the three
        // from the packet at 4 to 6, seven in all.
        EXPECT_EQ(in_packet.microcode_index, 4u);
        ASSERT_EQ(packets.microcode.size(), 7u);
        for (std::uint32_t i = 0; i < 4; ++i) {  // as it lies: guest byte order
            // The host reads the big-endian guest dwords as little-endian, so the expected values
            // are swapped.
            EXPECT_EQ(packets.microcode[i], __builtin_bswap32(0xC0DE0000 + i));
        }
        for (std::uint32_t i = 0; i < 3; ++i) EXPECT_EQ(packets.microcode[4 + i], microcode[i]);
    }
}

// ---- Constants ------------------------------------------------------------------------------------

TEST_F(CommandPackets, SetConstantTypesChooseTheBaseRegister) {
    struct Case {
        std::uint32_t type;
        std::uint32_t first;
    };
    // Each expected register is a base plus the index 5. Type 3, for instance, starts at 0x4908,
    // so its first value goes to 0x490D; type 7 starts at 0, so the index is the register number
    // itself.
    constexpr Case kCases[] = {{0, 0x4005}, {1, 0x4805}, {2, 0x4905}, {3, 0x490D}, {4, 0x2005}, {7, 0x0005}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.type);
        Pm4Writer w = Writer();
        w.SetConstant(c.type, 5, std::vector<std::uint32_t>{0xAA, 0xBB});
        EXPECT_EQ(Pairs(Read(w).writes), (Writes{{c.first, 0xAA}, {c.first + 1, 0xBB}}));
    }
}

// With skip_constants set, a run is left out only if it lies wholly within 0x4000 to 0x47FF or
// within 0x4900 to 0x4927. A run that reaches outside is kept whole, not trimmed, and the rule is
// the same for the four kinds of packet tried here.
TEST_F(CommandPackets, DrawsDropRunsOfShaderConstantsOnly) {
    const std::vector<std::uint32_t> sixteen(16, 7);
    struct Case {
        const char* what;
        void (*write)(Pm4Writer&, const std::vector<std::uint32_t>&);
        bool dropped;
    };
    // The edges come from sixteen values at a time. Loop constants start at 0x4908, so index 0x10
    // covers 0x4918 to 0x4927 and is dropped, while index 0x11 ends at 0x4928 and is kept. ALU
    // index 0x7F8 covers 0x47F8 to 0x4807. Seventeen values from 0x47F0 end at 0x4800, one past
    // the range. The same-register run at 0x47FF never leaves that register, so it is dropped.
    const Case kCases[] = {
        {"ALU constants from 0x4010",
         [](Pm4Writer& w, const auto& v) { w.SetConstant(Type::kAlu, 0x10, v); }, true},
        {"fetch constants", [](Pm4Writer& w, const auto& v) { w.SetConstant(Type::kFetch, 0, v); }, false},
        {"boolean constants", [](Pm4Writer& w, const auto&) { w.SetConstant(Type::kBool, 0, std::vector<std::uint32_t>{1, 2}); },
         true},
        {"loop constants up to 0x4927",
         [](Pm4Writer& w, const auto& v) { w.SetConstant(Type::kLoop, 0x10, v); }, true},
        {"loop constants past 0x4927",
         [](Pm4Writer& w, const auto& v) { w.SetConstant(Type::kLoop, 0x11, v); }, false},
        {"a run straddling 0x47FF and 0x4800",
         [](Pm4Writer& w, const auto& v) { w.SetConstant(Type::kAlu, 0x7F8, v); }, false},
        {"registers", [](Pm4Writer& w, const auto& v) { w.SetConstant(Type::kRegisters, 0, v); }, false},
        {"type 0 of ALU constants", [](Pm4Writer& w, const auto& v) { w.Type0(0x4400, v); }, true},
        {"type 0 straddling", [](Pm4Writer& w, const auto& v) { w.Type0(0x47F8, v); }, false},
        {"type 0 same-register at 0x47FF", [](Pm4Writer& w, const auto& v) { w.Type0(0x47FF, v, true); }, true},
        {"SET_CONSTANT2 of boolean constants", [](Pm4Writer& w, const auto& v) { w.SetConstant2(0x4910, v); }, true},
        {"SET_CONSTANT2 of registers", [](Pm4Writer& w, const auto& v) { w.SetConstant2(0x2100, v); }, false},
        {"SET_SHADER_CONSTANTS of ALU constants",
         [](Pm4Writer& w, const auto& v) { w.SetShaderConstants(0x4000, v); }, true},
        {"SET_SHADER_CONSTANTS straddling",
         [](Pm4Writer& w, const auto&) { w.SetShaderConstants(0x47F0, std::vector<std::uint32_t>(17, 1)); }, false},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        Pm4Writer w = Writer();
        c.write(w, sixteen);
        const std::size_t all = Read(w, false).writes.size();
        // Guards the comparison below: if a packet gave no writes at all, 0 would equal 0 and a
        // kept run could not be told from a dropped one.
        EXPECT_GT(all, 0u);
        EXPECT_EQ(Read(w, true).writes.size(), c.dropped ? 0u : all);
    }
}

TEST_F(CommandPackets, LoadAluConstantReadsItsSourceEvenForDraws) {
    // The packet holds only an address and a count; the values themselves must be in memory before
    // the walk.
    for (std::uint32_t i = 0; i < 3; ++i) ppc::StoreU32(base_, kUncached + 4 * i, 0x3F800000 + i);
    for (const bool skip : {false, true}) {
        SCOPED_TRACE(skip);
        Pm4Writer w = Writer();
        // The view bits are replaced here too, so 0x40020000 is read at 0xA0020000. Index 0x20 of
        // the ALU constants is register 0x4020.
        w.LoadAluConstant(0x40000000 | kPhysical, Type::kAlu, 0x20, 3);
        w.LoadAluConstant(kPhysical, Type::kFetch, 0, 0);  // no values
        const CapturedPackets packets = Read(w, skip);
        EXPECT_EQ(Pairs(packets.loaded_constants),
                  (Writes{{0x4020, 0x3F800000}, {0x4021, 0x3F800001}, {0x4022, 0x3F800002}}));
        // Loaded values have a list of their own, and skip_constants does not touch it.
        EXPECT_TRUE(packets.writes.empty());
    }
}

// ---- Predication ----------------------------------------------------------------------------------

TEST_F(CommandPackets, PredicatedPacketsReadOnlyDrawsAndConstants) {
    // Both the shader load and the indirect buffer below point here. If the buffer were followed,
    // its two dwords would read as a type 0 packet that writes 0x1234 to register 0x1234, and the
    // check on writes would show it.
    for (std::uint32_t i = 0; i < 2; ++i) ppc::StoreU32(base_, kUncached + 4 * i, 0x1234);
    Pm4Writer w = Writer();
    w.DrawIndx2(0x84, {}, true);
    w.SetConstant(Type::kAlu, 0, std::vector<std::uint32_t>{0x55}, true);  // kept even for a draw
    // A count field of 1 stands for the two data dwords written next.
    w.Type3Header(Pm4Writer::kSetConstant2, 1, true);
    w.Dwords(std::vector<std::uint32_t>{0x2100, 9});
    w.Type3Header(Pm4Writer::kImLoad, 1, true);
    w.Dwords(std::vector<std::uint32_t>{kPhysical, 2});
    w.Type3Header(Pm4Writer::kIndirectBuffer, 1, true);
    w.Dwords(std::vector<std::uint32_t>{kPhysical, 2});
    const CapturedPackets packets = Read(w, true);
    // The draw's initiator counts as an ordinary write even under predication, while the 9 for
    // register 0x2100 is not recorded.
    EXPECT_EQ(Pairs(packets.writes), (Writes{{0x21FC, 0x84}}));
    // Kept apart from the ordinary writes.
    EXPECT_EQ(Pairs(packets.predicated_constants), (Writes{{0x4000, 0x55}}));
    EXPECT_TRUE(packets.shader_loads.empty());
    EXPECT_EQ(packets.indirect_buffers, 0u);
    EXPECT_EQ(packets.draws, 1u);
    // Counts the five predicated packets, whether or not their contents were read.
    EXPECT_EQ(packets.predicated_packets, 5u);
}

// ---- Indirect buffers -----------------------------------------------------------------------------

TEST_F(CommandPackets, IndirectBuffersAreFollowedOneLevelDeep) {
    // Written through the top view, read through the uncached one.
    Pm4Writer inner(base_, kHighView);
    // The top view's 0xE001F000 is physical 0x20000, the address the outer packet names.
    inner.Type0(0x2000, std::vector<std::uint32_t>{0x77});
    inner.IndirectBuffer(kPhysical, 2);  // would loop on itself if it were followed
    // Comes after the nested buffer on purpose: it is recorded only if the walk steps over that
    // packet and goes on.
    inner.ImLoad(0, kPhysical + 0x100, 1);
    // Eight dwords: two for the register packet and three each for the nested buffer and the
    // shader load.
    const std::uint32_t inner_dwords = (inner.position() - kHighView) / 4;

    Pm4Writer w = Writer();
    w.Type0(0x2001, std::vector<std::uint32_t>{0x66});
    w.IndirectBuffer(0xC0000000 | kPhysical, inner_dwords);  // the view bits are replaced
    w.Type0(0x2002, std::vector<std::uint32_t>{0x88});
    const CapturedPackets packets = Read(w, false, true);
    // The inner write stands between the outer two, so a buffer is walked at the point where its
    // packet occurs.
    EXPECT_EQ(Pairs(packets.writes), (Writes{{0x2001, 0x66}, {0x2000, 0x77}, {0x2002, 0x88}}));
    // The nested buffer is counted although it is not followed.
    EXPECT_EQ(packets.indirect_buffers, 2u);
    ASSERT_EQ(packets.shader_loads.size(), 1u);
    // The load's header is the sixth dword of the inner buffer, after 2 + 3 others, and its
    // address is given in the uncached view.
    EXPECT_EQ(packets.shader_loads[0].packet, kUncached + 4 * 5);
    EXPECT_TRUE(packets.complete);
}

// ---- Short and oversized packets ------------------------------------------------------------------

TEST_F(CommandPackets, HugeCountNearTheTopEndsTheWalkWithoutWrapping) {
    // Both types claim 16384 data dwords, which is 0x10000 bytes, so the same end address serves
    // for both.
    for (const std::uint32_t type : {0u, 3u}) {
        SCOPED_TRACE(type);
        // The last mapped bytes of the top view (its last page lies past physical memory).
        constexpr std::uint32_t kTop = 0xFFFFEFE0;
        Pm4Writer w = Writer(kTop);
        w.Type1(0x10, 1, 0x20, 2);
        if (type == 0) {
            w.Dword(0x3FFF0000 | 0x2000);  // 16384 values
        } else {
            w.Type3Header(Pm4Writer::kSetConstant2, 0x3FFF);
        }
        w.Dword(0x2000);
        // A position kept in 32 bits would wrap to 0xEFF0, where nothing is mapped.
        const CapturedPackets packets = Read(kTop, kTop + 0x1C);
        // The packet in front stays recorded, and the oversized one gives nothing although one of
        // its dwords is in range.
        EXPECT_EQ(Pairs(packets.writes), (Writes{{0x10, 1}, {0x20, 2}}));
        EXPECT_FALSE(packets.complete);
    }
}

TEST_F(CommandPackets, PacketsTooShortForTheirOpcodeAreSteppedOver) {
    struct Case {
        const char* what;
        std::uint32_t opcode;
        std::uint32_t count;  // count field: count + 1 data dwords
    };
    constexpr Case kCases[] = {
        {"IM_LOAD_IMMEDIATE with no room for its size", Pm4Writer::kImLoadImmediate, 0},
        {"IM_LOAD with one dword", Pm4Writer::kImLoad, 0},
        {"LOAD_ALU_CONSTANT with two dwords", Pm4Writer::kLoadAluConstant, 1},
        {"INDIRECT_BUFFER with one dword", Pm4Writer::kIndirectBuffer, 0},
    };
    // The address in the packets is readable, so a load or a buffer followed by mistake would
    // leave something in the record for the checks below.
    for (std::uint32_t i = 0; i < 4; ++i) ppc::StoreU32(base_, kUncached + 4 * i, 0x0000FFFF);
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        Pm4Writer w = Writer();
        w.Type3Header(c.opcode, c.count);
        // One dword more than the count field, as the header promises, so the packet is well
        // formed and merely too short for its opcode.
        for (std::uint32_t k = 0; k <= c.count; ++k) w.Dword(kPhysical);
        // The next packet's header, which a reader running on would take for a size or a count.
        w.Type0(0x2000, std::vector<std::uint32_t>{0x5});
        const CapturedPackets packets = Read(w, false, true);
        // The walk goes on at the right place, having passed the short packet by its own length.
        EXPECT_EQ(Pairs(packets.writes), (Writes{{0x2000, 0x5}}));
        EXPECT_TRUE(packets.shader_loads.empty());
        EXPECT_TRUE(packets.loaded_constants.empty());
        EXPECT_TRUE(packets.microcode.empty());
        // Too short for its opcode is not the same as cut by the range: only the latter clears
        // this flag.
        EXPECT_TRUE(packets.complete);
    }
}

// ---- Random streams -------------------------------------------------------------------------------

// One random packet, well formed: every count matches the dwords written, and an indirect buffer
// points at nothing, so a cut is only ever the range's own.
void RandomPacket(Pm4Writer& w, std::mt19937& random) {
    const auto next = [&random] { return static_cast<std::uint32_t>(random()); };
    const auto data = [&](std::uint32_t n) {
        std::vector<std::uint32_t> values(n);
        for (auto& value : values) value = next();
        return values;
    };
    constexpr std::uint32_t kOpcodes[] = {0x22, 0x36, 0x27, 0x2B, 0x2D, 0x2F, 0x3F, 0x55, 0x56, 0x10, 0x48};
    // Two results in five, 3 and 4, give a type 3 packet; register packets and fillers share the
    // rest.
    switch (next() % 5) {
        // The mask keeps the register number to 15 bits, so that random bits cannot spill into the
        // rest of the header.
        case 0: w.Type0(next() & 0x7FFF, data(1 + next() % 40), (next() & 1) != 0); break;
        case 1: w.Type1(next(), next(), next(), next()); break;
        case 2: (next() & 1) ? w.Type2() : w.Zero(); break;
        default: {
            const std::uint32_t opcode = kOpcodes[next() % std::size(kOpcodes)];
            std::vector<std::uint32_t> values = data(1 + next() % 8);
            // Clears the low 20 bits of the second dword, where the buffer's length is. A random
            // length would lead the walk into unrelated memory and could end it as incomplete.
            // With a single dword the packet is too short to be followed.
            if (opcode == Pm4Writer::kIndirectBuffer && values.size() > 1) values[1] &= 0xFFF00000;
            w.Type3(opcode, values, (next() & 3) == 0);
        }
    }
}

TEST_F(CommandPackets, RandomStreamsEndingAtTheHeapsEndNeverFault) {
    // A fixed seed lets a failing round be run again; the trace in the loop names the round.
    std::mt19937 random(20261219);
    constexpr std::uint32_t kScratch = 0x50000000;
    for (int round = 0; round < 300; ++round) {
        SCOPED_TRACE(round);
        // Laid out in scratch memory, then moved to end where the device registers begin.
        Pm4Writer scratch(base_, kScratch);
        const int count = 1 + static_cast<int>(random() % 20);
        std::uint32_t last = kScratch;
        for (int i = 0; i < count; ++i) {
            // Holds the start of the packet about to be written, so after the loop it is the start
            // of the last one.
            last = scratch.position();
            RandomPacket(scratch, random);
        }
        const std::uint32_t size = scratch.position() - kScratch;
        // The size is known only once the packets are written. Ending the stream at kHeapEnd means
        // that one dword read too far hits memory without access and faults.
        const std::uint32_t start = kHeapEnd - size;
        std::memcpy(rex::memory::GuestToHost(base_, start), rex::memory::GuestToHost(base_, kScratch), size);

        const std::uint32_t last_dwords = (scratch.position() - last) / 4;
        // Cuts at least one dword less than the last packet holds, so its header stays in range.
        // With three dwords the cut is 0, 4 or 8 bytes; 12 would end exactly between two packets
        // and read as complete. A packet of one dword is never cut.
        const std::uint32_t cut = last_dwords > 1 ? 4 * static_cast<std::uint32_t>(random() % last_dwords) : 0;
        CapturedPackets packets;
        ReadPackets(base_, start, kHeapEnd - cut, packets, false, (random() & 1) != 0, (random() & 1) != 0);
        // The packets are well formed, so the walk is incomplete exactly when the range was cut.
        EXPECT_EQ(packets.complete, cut == 0);
    }
    // Pure noise: the walk may make nothing of it, but must stay inside guest memory.
    for (int round = 0; round < 300; ++round) {
        const std::uint32_t dwords = 1 + random() % 64;
        // Again flush with the end of the heap, so that random counts near the end would fault if
        // they were followed beyond it.
        const std::uint32_t start = kHeapEnd - 4 * dwords;
        for (std::uint32_t i = 0; i < dwords; ++i) ppc::StoreU32(base_, start + 4 * i, static_cast<std::uint32_t>(random()));
        CapturedPackets packets;
        ReadPackets(base_, start, kHeapEnd, packets, false, false, true);
        // Even from noise, a load's size must fit in 16 bits, which bounds how much microcode one
        // packet can have copied.
        for (const auto& load : packets.shader_loads) EXPECT_LE(load.size, 0xFFFFu);
    }
}

}  // namespace
