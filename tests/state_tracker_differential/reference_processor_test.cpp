// The reference command processor over packet streams laid out by hand in guest memory.
#include <gtest/gtest.h>
#include <xxhash.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "generated/default/stagefire_pch.h"
#include "generated/standin/pm4_writer.h"
#include "tests/state_tracker_differential/reference_processor.h"

namespace {

using differential::ReferenceProcessor;
using standin::Pm4Writer;
using Type = Pm4Writer::ConstantType;
using Writes = std::vector<std::pair<std::uint32_t, std::uint32_t>>;

constexpr std::uint32_t kStream = 0x40010000;
constexpr std::uint32_t kPhysical = 0x00020000;  // what packets name; the same memory at 0xA0020000
constexpr std::uint32_t kUncached = 0xA0000000 | kPhysical;

// The tests share one guest memory and lay their streams at the same address, so dwords of an
// earlier stream can still lie past the end of a shorter one. Execution is therefore bounded by
// the writer's position, and register state is kept apart by a processor built in the test.
class DifferentialReference : public testing::Test {
protected:
    static void SetUpTestSuite() {
        std::string why;
        memory_ = rex::memory::Memory::Create(&why);
        ASSERT_TRUE(memory_) << why;
    }
    static void TearDownTestSuite() { memory_.reset(); }
    // Stops the test when the suite got no memory, before base() would go through a null pointer.
    void SetUp() override { ASSERT_TRUE(memory_); }

    std::uint8_t* base() const { return memory_->virtual_membase(); }
    Pm4Writer Writer(std::uint32_t at = kStream) const { return Pm4Writer(base(), at); }

    // The dwords from `from` to `to` as they lie, executed by `processor`.
    void Execute(ReferenceProcessor& processor, std::uint32_t from, std::uint32_t to) const {
        // LoadRaw leaves the dwords unswapped, the big-endian form Execute expects; `to` is
        // exclusive.
        std::vector<std::uint32_t> raw;
        for (std::uint32_t a = from; a < to; a += 4)
            raw.push_back(ppc::LoadRaw<std::uint32_t>(base(), a));
        processor.Execute(from, raw);
    }
    // Fits only a writer that began at kStream; one begun elsewhere needs the overload with
    // explicit bounds.
    void Execute(ReferenceProcessor& processor, const Pm4Writer& writer) const {
        Execute(processor, kStream, writer.position());
    }

    // The registers that are not 0, as (register, value).
    static Writes NonZero(const std::vector<std::uint32_t>& registers) {
        // Pairs come out in ascending register order whatever order the packets wrote them in, so
        // expected lists must be sorted too. A register written with 0 looks the same as one left
        // alone.
        Writes set;
        for (std::uint32_t r = 0; r < registers.size(); ++r) {
            if (registers[r] != 0)
                set.emplace_back(r, registers[r]);
        }
        return set;
    }

    static std::unique_ptr<rex::memory::Memory> memory_;
};

std::unique_ptr<rex::memory::Memory> DifferentialReference::memory_;

TEST_F(DifferentialReference, RegisterPacketsWriteTheirRegistersAndNothingElse) {
    struct Case {
        const char* name;
        std::function<void(Pm4Writer&, std::uint8_t*)> write;
        Writes registers;
    };
    const std::vector<std::uint32_t> three = {1, 2, 3};
    const Case cases[] = {
        {"type 0 run",
         [&](Pm4Writer& w, std::uint8_t*) { w.Type0(0x2000, three); },
         {{0x2000, 1}, {0x2001, 2}, {0x2002, 3}}},
        {"type 0 same register, last value stays",
         [&](Pm4Writer& w, std::uint8_t*) { w.Type0(0x2100, three, true); },
         {{0x2100, 3}}},
        {"type 1 pair", [](Pm4Writer& w, std::uint8_t*) { w.Type1(0x10, 5, 0x7FF, 6); }, {{0x10, 5}, {0x7FF, 6}}},
        {"SET_CONSTANT of each type from its base",
         [](Pm4Writer& w, std::uint8_t*) {
             // The index counts from the type's own base: 0x410 from 0x4000 gives 0x4410, fetch 6
             // from 0x4800 gives 0x4806, and loop 2 from 0x4908 gives 0x490A. Type 7 has no base
             // here, so 0x123 is the register itself.
             const std::uint32_t v[] = {7};
             w.SetConstant(Type::kAlu, 0x410, v);
             w.SetConstant(Type::kFetch, 6, v);
             w.SetConstant(Type::kBool, 1, v);
             w.SetConstant(Type::kLoop, 2, v);
             w.SetConstant(Type::kRegisters, 0x200, v);
             w.SetConstant(7, 0x123, v);
         },
         {{0x0123, 7}, {0x2200, 7}, {0x4410, 7}, {0x4806, 7}, {0x4901, 7}, {0x490A, 7}}},
        {"SET_CONSTANT2 and SET_SHADER_CONSTANTS from their first register",
         [&](Pm4Writer& w, std::uint8_t*) {
             // These two packets take the register number as it is, with no base added.
             w.SetConstant2(0x2380, three);
             w.SetShaderConstants(0x4100, std::vector<std::uint32_t>{9});
         },
         {{0x2380, 1}, {0x2381, 2}, {0x2382, 3}, {0x4100, 9}}},
        {"LOAD_ALU_CONSTANT reads its values from memory",
         [](Pm4Writer& w, std::uint8_t* base) {
             // The values are stored through the 0xA0000000 view while the packet names the
             // physical address, so the executor has to map one to the other to find them.
             ppc::StoreU32(base, kUncached, 0x11);
             ppc::StoreU32(base, kUncached + 4, 0x22);
             w.LoadAluConstant(kPhysical, Type::kFetch, 12, 2);
         },
         {{0x480C, 0x11}, {0x480D, 0x22}}},
        {"writes past the register file are dropped",
         [](Pm4Writer& w, std::uint8_t*) {
             // 0x5002 is the last register: the 1 lands there, the 2 meant for 0x5003 is dropped,
             // and the stream still counts as complete.
             w.Type0(0x5002, std::vector<std::uint32_t>{1, 2});
         },
         {{0x5002, 1}}},
        {"zero dwords and type-2 fillers are stepped over",
         [](Pm4Writer& w, std::uint8_t*) {
             w.Zero();
             w.Type2();
             // The final write lands only if the executor steps over both payload dwords by the
             // packet's length; 5 must not reach 0x2000.
             w.Type3(0x10, std::vector<std::uint32_t>{0x2000, 5});  // an opcode it does not execute
             w.Type0(0x2000, std::vector<std::uint32_t>{4});
         },
         {{0x2000, 4}}},
        {"an indirect buffer is executed where it stands",
         [](Pm4Writer& w, std::uint8_t* base) {
             // Both registers are needed to pin the order. Run too early, the buffer would leave
             // 0x2201 at 1; run too late, it would leave 0x2200 at 0x11.
             Pm4Writer buffer(base, kUncached);
             buffer.Type0(0x2200, std::vector<std::uint32_t>{0x11});
             buffer.Type0(0x2201, std::vector<std::uint32_t>{0x12});
             w.Type0(0x2201, std::vector<std::uint32_t>{1});
             // Four dwords: two packets of a header and one value.
             w.IndirectBuffer(kPhysical, 4);
             w.Type0(0x2200, std::vector<std::uint32_t>{2});
         },
         {{0x2200, 2}, {0x2201, 0x12}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Pm4Writer writer = Writer();
        c.write(writer, base());
        // A new processor for the case, since registers carry over from one Execute to the next.
        ReferenceProcessor processor(base());
        Execute(processor, writer);
        EXPECT_TRUE(processor.complete());
        EXPECT_EQ(NonZero(processor.registers()), c.registers);
        EXPECT_EQ(processor.draws(), 0u);
    }
}

TEST_F(DifferentialReference, DrawPacketsSetTheirRegistersAndTakeASnapshot) {
    Pm4Writer w = Writer();
    w.Type0(0x2000, std::vector<std::uint32_t>{5});
    w.DrawIndx((7u << 16) | 4, {0x1000, 7});  // index source 0: base and size follow
    const std::uint32_t first_end = w.position();
    w.Type0(0x2000, std::vector<std::uint32_t>{6});
    ReferenceProcessor processor(base());
    Execute(processor, w);
    ASSERT_TRUE(processor.last_draw());
    const differential::DrawSnapshot first = *processor.last_draw();
    EXPECT_EQ(first.packet_end, first_end);
    // The draw packet itself sets three registers: base in 0x21FA, size in 0x21FB and the
    // initiator in 0x21FC.
    EXPECT_EQ(NonZero(first.registers), (Writes{{0x2000, 5}, {0x21FA, 0x1000}, {0x21FB, 7}, {0x21FC, (7u << 16) | 4}}));
    EXPECT_EQ(processor.registers()[0x2000], 6u);  // after the draw; the snapshot keeps what it saw

    // Auto-indexed (source 2): only the initiator; the index base and size stay as they were.
    Pm4Writer second = Writer(w.position());
    // The two extra dwords must not land in 0x21FA and 0x21FB, yet they belong to the packet, so
    // packet_end lies after them.
    second.DrawIndx2((3u << 16) | (2u << 6) | 1, {0xDEAD, 0xBEEF});
    Execute(processor, w.position(), second.position());
    // The count runs on across Execute calls on the same processor.
    EXPECT_EQ(processor.draws(), 2u);
    EXPECT_EQ(processor.last_draw()->packet_end, second.position());
    EXPECT_EQ(NonZero(processor.last_draw()->registers),
              (Writes{{0x2000, 6}, {0x21FA, 0x1000}, {0x21FB, 7}, {0x21FC, (3u << 16) | (2u << 6) | 1}}));
}

TEST_F(DifferentialReference, ShaderLoadsKeepTheLastMicrocodeOfEachStage) {
    const auto hash = [](std::vector<std::uint32_t> values) {
        // StoreU32 puts values into guest memory big-endian, so the host values are swapped before
        // hashing to give the same bytes.
        for (std::uint32_t& v : values)
            v = __builtin_bswap32(v);  // as they lie in guest memory
        return XXH3_64bits(values.data(), 4 * values.size());
    };
    for (std::uint32_t i = 0; i < 3; ++i)
        ppc::StoreU32(base(), kUncached + 4 * i, 0x100 + i);
    Pm4Writer w = Writer();
    w.ImLoad(0, kPhysical, 3);                                            // vertex, from memory
    // The size reported below is 2, what the packet carries, not the 10 it declares.
    w.ImLoadImmediate(1, 10, std::vector<std::uint32_t>{0x11223344, 5});  // pixel; holds 2 of the 10
    // Had this load replaced the pixel shader, the size checked below would be 1.
    w.ImLoadImmediate(2, 1, std::vector<std::uint32_t>{9});               // another type: bound nowhere
    w.DrawIndx2((1u << 16) | (2u << 6) | 4);
    // Replaces the vertex shader between the draws, while the pixel shader carries over to the
    // second snapshot.
    w.ImLoadImmediate(0, 1, std::vector<std::uint32_t>{7});  // the next vertex shader
    w.DrawIndx2((1u << 16) | (2u << 6) | 4);

    // Microcode travels as it lies: the immediate loads' words were stored raw by the writer.
    ReferenceProcessor processor(base());
    Execute(processor, w);
    ASSERT_EQ(processor.draws(), 2u);
    const differential::DrawSnapshot& last = *processor.last_draw();
    ASSERT_TRUE(last.vertex_shader && last.pixel_shader);
    EXPECT_EQ(last.vertex_shader->dwords, 1u);
    // Hashed without a swap, as the writer stored these words raw. The temporary vector lives
    // until the end of the full expression, so its data stays valid for the call.
    EXPECT_EQ(last.vertex_shader->hash, XXH3_64bits(std::vector<std::uint32_t>{7}.data(), 4));
    EXPECT_EQ(last.pixel_shader->dwords, 2u);
    EXPECT_EQ(last.pixel_shader->hash, XXH3_64bits(std::vector<std::uint32_t>{0x11223344, 5}.data(), 8));

    // At the first draw the vertex shader was the one from memory.
    Pm4Writer only_first = Writer();
    // last_draw() holds just the latest snapshot, so the first draw is checked by running its
    // packets alone on a new processor.
    only_first.ImLoad(0, kPhysical, 3);
    only_first.DrawIndx2((1u << 16) | (2u << 6) | 4);
    ReferenceProcessor first(base());
    Execute(first, only_first);
    ASSERT_TRUE(first.last_draw()->vertex_shader);
    EXPECT_EQ(first.last_draw()->vertex_shader->hash, hash({0x100, 0x101, 0x102}));
    EXPECT_FALSE(first.last_draw()->pixel_shader);
}

TEST_F(DifferentialReference, PacketCutByTheStreamEndIsNotExecuted) {
    Pm4Writer w = Writer();
    w.Type1(0x10, 1, 0x20, 2);
    w.Type0(0x2000, std::vector<std::uint32_t>{1, 2, 3, 4});
    ReferenceProcessor processor(base());
    // The stream is 8 dwords, 3 for type 1 and 5 for type 0. Cutting 8 bytes leaves the type-0
    // header with two of its four values, and even those two must not be written.
    Execute(processor, kStream, w.position() - 8);
    EXPECT_FALSE(processor.complete());
    EXPECT_EQ(NonZero(processor.registers()), (Writes{{0x10, 1}, {0x20, 2}}));
}

}  // namespace
