// The test assembler itself: layout of its output and refusal of fields that do not fit.

#include <functional>
#include <stdexcept>

#include <gtest/gtest.h>

#include "tests/xenos/support/ucode_assembler.h"

namespace {

using namespace rex::graphics;
using namespace xenos_test;

// Each case must throw std::out_of_range; returning normally or throwing another type fails it.
// Many of the values are the first one past the limit, such as register 64 or stride 256, so a
// limit that is off by one shows up.
TEST(XenosUcodeAssembler, RefusesFieldsOutsideTheirRange) {
    struct Case {
        const char* what;
        // The build is stored as a function so that it runs inside EXPECT_THROW. Built directly in
        // the table, the first bad field would throw before any check was in place.
        std::function<void()> build;
    };
    const Case kCases[] = {
        {"register 64", [] { Alu().Vector("add").Source(1, Reg(64)).Encode(); }},
        {"constant 256", [] { Alu().Vector("add").Source(1, Const(256)).Encode(); }},
        {"swizzle letter", [] { Alu().Vector("add").Source(1, Reg(1, "xyzq")).Encode(); }},
        {"swizzle length", [] { Alu().Vector("add").Source(1, Reg(1, "xy")).Encode(); }},
        {"operand the operation lacks", [] { Alu().Vector("frc").Source(2, Reg(1)).Encode(); }},
        {"write mask 16", [] { Alu().VectorMask(16).Encode(); }},
        {"export number 64", [] { Alu().Export(64).Encode(); }},
        {"a0-relative register", [] { Alu().Vector("add").Source(1, Reg(1).RelA0()).Encode(); }},
        {"constants disagree on absolute value",
         [] { Alu().Vector("add").Source(1, Const(1).Abs()).Source(2, Const(2)).Encode(); }},
        {"constants in one slot disagree on addressing",
         [] { Alu().Vector("mad").Source(1, Const(0)).Source(2, Const(1).RelA0()).Source(3, Const(2)).Encode(); }},
        {"operand 3 read two ways", [] { Alu().Vector("mad").Source(3, Reg(1)).Scalar("frcs").ScalarSource(Reg(2, "x")).Encode(); }},
        {"unknown operation", [] { Alu().Vector("madd").Encode(); }},
        {"vertex exponent adjust 32", [] { VertexFetch f; f.exp_adjust = 32; f.Encode(); }},
        {"vertex offset 2^22", [] { VertexFetch f; f.offset = 1 << 22; f.Encode(); }},
        {"vertex stride 256", [] { VertexFetch f; f.stride = 256; f.Encode(); }},
        {"vertex constant entry 4", [] { VertexFetch f; f.constant_sub = 4; f.Encode(); }},
        {"LOD bias 4", [] { TextureFetch f; f.lod_bias = 4.0f; f.Encode(); }},
        {"LOD bias not in sixteenths", [] { TextureFetch f; f.lod_bias = 0.01f; f.Encode(); }},
        {"texture offset 8", [] { TextureFetch f; f.offset_x = 8.0f; f.Encode(); }},
        {"texture constant 32", [] { TextureFetch f; f.constant = 32; f.Encode(); }},
        {"coordinate swizzle of 4", [] { TextureFetch f; f.coord_swizzle = "xyzw"; f.Encode(); }},
        {"loop constant 32",
         [] {
             // The label is bound so that the constant is the only thing wrong. The index has five
             // bits, 16-20 of the instruction, so 31 is the largest that fits.
             UcodeAssembler a;
             auto l = a.NewLabel();
             a.Bind(l);
             a.LoopStart(l, 32);
         }},
        {"bool constant 256", [] {
             ExecOptions options;
             options.bool_constant = 256;
             UcodeAssembler().Exec(UcodeCfOpcode::kCondExec, {}, options);
         }},
        {"exec of 8", [] {
             // An explicit count stands in for the length of the clause, so an empty clause is
             // enough to test it.
             ExecOptions options;
             options.count = 8;
             UcodeAssembler().Exec(std::vector<ClauseInstruction>{}, options);
         }},
        {"seventh instruction a fetch",
         [] {
             // The sequence field has 12 bits, two for each instruction, which covers six. The
             // seventh, at index 6, has no bits left to mark it as a fetch.
             std::vector<ClauseInstruction> clause(7);
             clause[6].is_fetch = true;
             UcodeAssembler().Exec(clause);
         }},
        {"alloc size 8", [] { UcodeAssembler().Alloc(UcodeAllocKind::kMemory, 8); }},
        {"unbound label",
         [] {
             // A jump may name a label that is bound later, so a missing one can be known only
             // when the program is finished; hence the call to Words.
             UcodeAssembler a;
             a.Jump(a.NewLabel());
             a.Words();
         }},
        {"two instructions in one slot",
         [] {
             // Both clauses ask for slot 4 with different contents, and Words has to refuse rather
             // than let one overwrite the other.
             UcodeAssembler a;
             ExecOptions at_4;
             at_4.address = 4;
             a.Exec({RawAlu({1, 2, 3})}, at_4);
             a.Exec({RawAlu({4, 5, 6})}, at_4);
             a.Words();
         }},
        {"raw control flow of 49 bits", [] { UcodeAssembler().RawCf(UcodeCfInstruction{1} << 48); }},
    };
    for (const Case& c : kCases) {
        // Names the failing case in the test output, which the shared EXPECT_THROW line could not
        // do.
        SCOPED_TRACE(c.what);
        EXPECT_THROW(c.build(), std::out_of_range);
    }
}

TEST(XenosUcodeAssembler, LaysOutPairsClausesAndBytes) {
    // Two execs after one loop: three control-flow instructions in two pairs, clauses from slot 2.
    UcodeAssembler a;
    const auto body = a.NewLabel();
    const auto skip = a.NewLabel();
    a.LoopStart(skip, 1);
    a.Bind(body);
    a.Exec({RawFetch({0x11, 0x12, 0x13}, true), RawAlu({0x21, 0x22, 0x23})});
    // Binding marks the next control-flow instruction. Two have been added so far, so skip becomes
    // index 2, the value in the low bits of kLoop.
    a.Bind(skip);
    a.ExecEnd({RawAlu({0x31, 0x32, 0x33})});
    const std::vector<std::uint32_t> words = a.Words();
    // Instruction 0: loop start, opcode 7 in bits 44-47, constant 1 in bits 16-20, skip to index 2.
    // Instruction 1: exec (opcode 1) with predicate clean (bit 41), sequence 0b0011 (a serialised
    // fetch, then ALU) in bits 16-27, count 2, address 2. Instruction 2: exece, address 4, count 1.
    constexpr UcodeCfInstruction kLoop = 0x700000010002ull, kExec = 0x120000032002ull, kExecEnd = 0x220000001004ull;
    // Two 48-bit instructions share three words: the low 32 bits of the first, then its high 16
    // bits below the low 16 of the second, then the rest of the second. The odd third instruction
    // is padded with a zero one, making six words, or two slots, before the clauses.
    const std::vector<std::uint32_t> expected = {
        std::uint32_t(kLoop), std::uint32_t(kLoop >> 32) | std::uint32_t(kExec << 16), std::uint32_t(kExec >> 16),
        std::uint32_t(kExecEnd), std::uint32_t(kExecEnd >> 32), 0,
        0x11, 0x12, 0x13, 0x21, 0x22, 0x23, 0x31, 0x32, 0x33};
    // Checks the packing formula above against a value worked out by hand: 0x7000 from the loop
    // start, with 0x2002 from the exec shifted above it.
    EXPECT_EQ(expected[1], 0x20027000u);
    EXPECT_EQ(words, expected);

    // The first word is 0x00010002, so its bytes come out as 00 01 00 02; in little-endian order
    // they would be 02 00 01 00.
    const std::vector<std::uint8_t> bytes = a.BigEndianBytes();
    ASSERT_EQ(bytes.size(), 4 * words.size());
    EXPECT_EQ(bytes[0], 0x00);
    EXPECT_EQ(bytes[1], 0x01);
    EXPECT_EQ(bytes[2], 0x00);
    EXPECT_EQ(bytes[3], 0x02);

    // A clause at a fixed address that runs past the end: count 5, one instruction given.
    UcodeAssembler past;
    ExecOptions past_options;
    past_options.address = 3;
    past_options.count = 5;
    past.ExecEnd({RawAlu({7, 8, 9})}, past_options);
    const std::vector<std::uint32_t> past_words = past.Words();
    // Four slots of three words: the control-flow pair in slot 0, two unused slots, and the
    // instruction in slot 3, which starts at word 9. The output ends with the instruction given
    // and is not extended to the count of 5, which appears only in the first word above address 3.
    ASSERT_EQ(past_words.size(), 12u);
    EXPECT_EQ(past_words[0], 0x00005003u);
    EXPECT_EQ(past_words[9], 7u);
}

TEST(XenosUcodeAssembler, EncodesKnownAluWords) {
    struct Case {
        const char* what;
        UcodeSlot slot;
        UcodeSlot expected;
    };
    // The two mulsc cases differ only in the lowest bit of the register number, and that bit lands
    // in the top six bits of the first word: 42 for r22 and 43 for r23. In the export case the
    // scalar mask 6 and vector mask 3 can be read off as the digits 63.
    const Case kCases[] = {
        {"default is the no-op", Alu().Encode(), {0xC8000000, 0x00000000, 0xC2000000}},
        {"mulsc c0.w, r22.x", Alu().Scalar("mulsc").ScalarConstantAndRegister(Const(0, "w"), 22, 'x').Encode(),
         {0xA8000000, 0x00000014, 0xE2000000}},
        {"mulsc c0.w, r23.x", Alu().Scalar("mulsc").ScalarConstantAndRegister(Const(0, "w"), 23, 'x').Encode(),
         {0xAC000000, 0x00000014, 0xE2000000}},
        {"export to oC0 with the zero fill",
         Alu().Vector("add").Source(1, Const(0)).Source(2, Const(0)).Scalar("adds").Export(0).VectorMask(3).ScalarMask(6)
             .ExportZeroFill().Encode(),
         {0x0063C000, 0x00000000, 0x00000000}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.slot, c.expected);
    }
}

}  // namespace
