// Decoding checked against words written by hand from the bit layouts.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "rex/graphics/ucode.h"
#include "tests/xenos/support/log_capture.h"

namespace {

using namespace rex::graphics;

// Builds shader instruction words from shifted bit fields, runs the Parse functions on them and
// compares the decoded fields with expected values. The four tests take control flow instructions,
// ALU instructions, query methods on decoded records, and vertex and texture fetches. A control
// flow instruction is one 48-bit value, with Cf putting the opcode at bit 44 and At putting a
// value at a given bit; ALU and fetch instructions are slots of three 32-bit words. Much of the
// checking is done by tables whose rows run in a loop, with SCOPED_TRACE labelling the row in a
// failure.
constexpr UcodeCfInstruction Cf(std::uint32_t opcode) { return UcodeCfInstruction{opcode} << 44; }
// The value is 64 bits wide so that shifts past bit 31 keep their bits. It is not masked to a
// field width, so a value that is too large spills into the next field: At(41, 4) would set bit
// 43.
constexpr UcodeCfInstruction At(unsigned bit, std::uint64_t value = 1) { return value << bit; }

// The last argument of the exec, call, jump and loop parsers, such as 4, 6 or 7, comes back as
// cf_index. The position of an instruction is not encoded in its bits, so the caller has to supply
// it.
TEST(XenosUcodeDecode, ControlFlow) {
    // The pair layout: instruction 0 from word 0 and the low half of word 1, instruction 1 from the
    // high half of word 1 and word 2.
    const UcodeSlot pair = {0x00001002, 0x10031000, 0x20000000};
    // Joined, instruction 0 is 0x100000001002: opcode 1 in bits 44-47, count 1 in bits 12-14,
    // address 2 in the low bits.
    const UcodeExec first = ParseExec(UcodeCfInstructionOfPair(pair, 0), 0);
    // Instruction 1 is 0x1003 from the high half of word 1 with word 2 shifted up by 16, which
    // gives 0x200000001003: opcode 2, count 1, address 3.
    const UcodeExec second = ParseExec(UcodeCfInstructionOfPair(pair, 1), 1);
    EXPECT_EQ(first.opcode, UcodeCfOpcode::kExec);
    EXPECT_EQ(first.opcode_name, "exec");
    EXPECT_EQ(first.instruction_address, 2u);
    EXPECT_EQ(first.instruction_count, 1u);
    EXPECT_FALSE(first.is_end);
    EXPECT_EQ(second.opcode, UcodeCfOpcode::kExecEnd);
    EXPECT_EQ(second.opcode_name, "exece");
    EXPECT_EQ(second.instruction_address, 3u);
    EXPECT_EQ(second.instruction_count, 1u);
    EXPECT_EQ(second.cf_index, 1u);
    EXPECT_TRUE(second.is_end);
    // An instruction is 48 bits in a 64-bit value; nothing of the neighbouring instruction may be
    // left above bit 47.
    EXPECT_EQ(UcodeCfInstructionOfPair(pair, 1) >> 48, 0u);

    // Rows are filled by position, and the four bools stand side by side, so two swapped flags
    // still compile. The name alone does not identify an instruction: opcodes 1 and 5 are both
    // "exec", and 3 and 13 both "cexec"; kind tells them apart.
    struct ExecCase {
        const char* what;
        UcodeCfInstruction bits;
        UcodeExecKind kind;
        std::string_view name;
        bool is_end, predicate_clean, condition, yield;
        std::uint32_t count, bool_constant, sequence;
    };
    // Bit 41 marks opcodes 1 and 5 as predicate clean, while for the conditional forms the opcode
    // itself says so: 3 and 4 are not clean, 13 and 14 are, with bit 41 clear in all four rows.
    // Bit 42 is the condition, bit 15 the yield flag, and bits 34 up hold the bool constant.
    const ExecCase kExecs[] = {
        {"count 0", Cf(1) | At(41) | 5, UcodeExecKind::kUnconditional, "exec", false, true, false, false, 0, 0, 0},
        // Bits 28-29 would be the seventh instruction's sequence bits; there are none.
        {"count 7, full sequence", Cf(1) | At(12, 7) | At(16, 0xFFF) | At(28, 3), UcodeExecKind::kUnconditional,
         "exec", false, false, false, false, 7, 0, 0xFFF},
        {"yield", Cf(2) | At(15), UcodeExecKind::kUnconditional, "exece", true, false, false, true, 0, 0, 0},
        {"conditional, b255, true", Cf(3) | At(34, 255) | At(42), UcodeExecKind::kConditional, "cexec", false,
         false, true, false, 0, 255, 0},
        {"conditional end", Cf(4) | At(34, 7), UcodeExecKind::kConditional, "cexece", true, false, false, false, 0, 7,
         0},
        {"conditional, predicate clean", Cf(13) | At(34, 1), UcodeExecKind::kConditional, "cexec", false, true, false,
         false, 0, 1, 0},
        {"conditional end, predicate clean", Cf(14) | At(42), UcodeExecKind::kConditional, "cexece", true, true, true,
         false, 0, 0, 0},
        {"predicated, p0 true", Cf(5) | At(42) | At(41), UcodeExecKind::kPredicated, "exec", false, true, true, false,
         0, 0, 0},
        {"predicated end, p0 false", Cf(6), UcodeExecKind::kPredicated, "exece", true, false, false, false, 0, 0, 0},
    };
    for (const ExecCase& c : kExecs) {
        SCOPED_TRACE(c.what);
        const auto opcode = UcodeCfOpcodeOf(c.bits);
        // The opcode picks the parser, as a caller of the decoder must do. Whatever is neither a
        // plain nor a predicated exec falls through to ParseCondExec, so a row with some other
        // opcode would be decoded as conditional.
        const UcodeExec exec = opcode == UcodeCfOpcode::kExec || opcode == UcodeCfOpcode::kExecEnd
                                   ? ParseExec(c.bits, 4)
                                   : (opcode == UcodeCfOpcode::kPredExec || opcode == UcodeCfOpcode::kPredExecEnd
                                          ? ParsePredExec(c.bits, 4)
                                          : ParseCondExec(c.bits, 4));
        EXPECT_EQ(exec.kind, c.kind);
        EXPECT_EQ(exec.opcode_name, c.name);
        EXPECT_EQ(exec.is_end, c.is_end);
        EXPECT_EQ(exec.is_predicate_clean, c.predicate_clean);
        EXPECT_EQ(exec.condition, c.condition);
        EXPECT_EQ(exec.is_yield, c.yield);
        EXPECT_EQ(exec.instruction_count, c.count);
        EXPECT_EQ(exec.bool_constant_index, c.bool_constant);
        EXPECT_EQ(exec.sequence, c.sequence);
        EXPECT_EQ(exec.cf_index, 4u);
    }

    struct CallCase {
        const char* what;
        UcodeCfInstruction bits;
        UcodeExecKind kind;
        std::uint32_t target, bool_constant;
        bool condition;
    };
    // Bit 13 wins over bit 14, and bit 14 over the bool constant. The first row sets all of these
    // fields, yet expects constant 0 and condition false; the second reads the condition from bit
    // 42 but still ignores the 200 at bit 34. The target is 13 bits wide, so 0x1FFF is its largest
    // value.
    const CallCase kCalls[] = {
        {"bit 13: nothing else read", At(13) | At(14) | At(34, 200) | At(42) | 0x1FFF, UcodeExecKind::kUnconditional,
         0x1FFF, 0, false},
        {"bit 14: predicated", At(14) | At(34, 200) | At(42) | 12, UcodeExecKind::kPredicated, 12, 0, true},
        {"neither: bool constant", At(34, 200) | 3, UcodeExecKind::kConditional, 3, 200, false},
        {"neither, condition", At(34, 1) | At(42), UcodeExecKind::kConditional, 0, 1, true},
    };
    // The same bits go in under opcode 9 and opcode 11, because calls and jumps share one layout
    // and must decode alike.
    for (const CallCase& c : kCalls) {
        SCOPED_TRACE(c.what);
        const UcodeCall call = ParseCall(Cf(9) | c.bits, 6);
        const UcodeJump jump = ParseJump(Cf(11) | c.bits, 7);
        EXPECT_EQ(call.kind, c.kind);
        EXPECT_EQ(call.target_address, c.target);
        EXPECT_EQ(call.bool_constant_index, c.bool_constant);
        EXPECT_EQ(call.condition, c.condition);
        EXPECT_EQ(jump.kind, c.kind);
        EXPECT_EQ(jump.target_address, c.target);
        EXPECT_EQ(jump.bool_constant_index, c.bool_constant);
        EXPECT_EQ(jump.condition, c.condition);
        EXPECT_EQ(call.cf_index, 6u);
        EXPECT_EQ(jump.cf_index, 7u);
    }

    for (std::uint32_t kind = 0; kind < 4; ++kind) {
        SCOPED_TRACE(kind);
        // The low byte is 5 | 0xF8 = 0xFD, and size must still be 5, so only bits 0-2 count. The
        // kind is the two bits at 41. The vertex shader flag comes from the argument, not from the
        // bits, and is therefore set for one kind only to see it passed through.
        const UcodeAlloc alloc = ParseAlloc(Cf(12) | At(41, kind) | 5 | At(3, 0x1F), 2, kind == 2);
        EXPECT_EQ(alloc.kind, static_cast<UcodeAllocKind>(kind));
        EXPECT_EQ(alloc.size, 5u);
        EXPECT_EQ(alloc.is_vertex_shader, kind == 2);
    }

    // 0x1ABC fits in 13 bits, so the repeat flag at bit 13 sits directly above the address and
    // must not leak into it. The loop constant has five bits from bit 16, and 31 fills them.
    const UcodeLoopStart start = ParseLoopStart(Cf(7) | 0x1ABC | At(13) | At(16, 31), 8);
    EXPECT_EQ(start.skip_address, 0x1ABCu & 0x1FFF);
    EXPECT_TRUE(start.is_repeat);
    EXPECT_EQ(start.loop_constant_index, 31u);
    // Bit 21 makes the loop end a predicated break, and bit 42 is the predicate value it is
    // compared with. The loop constant stays at bit 16, as in the loop start.
    const UcodeLoopEnd end = ParseLoopEnd(Cf(8) | 0x0123 | At(16, 9) | At(21) | At(42), 9);
    EXPECT_EQ(end.body_address, 0x0123u);
    EXPECT_EQ(end.loop_constant_index, 9u);
    EXPECT_TRUE(end.is_predicated_break);
    EXPECT_TRUE(end.condition);
}

TEST(XenosUcodeDecode, Alu) {
    // mulsc: the constant from operand 3's selector, the register from the opcode's low bit, word 2
    // bit 29 and operand 3's swizzle bits 2-5.
    struct PairCase {
        UcodeSlot slot;
        std::uint32_t scalar_opcode, reg;
    };
    // The scalar opcode is the top six bits of word 0: 0xA8000000 >> 26 is 42. The register is the
    // opcode's low bit, plus 2 for word 2 bit 29, plus 0x14 & 0x3C = 20, so opcode 42 gives 22 and
    // opcode 43 gives 23.
    const PairCase kPairs[] = {{{0xA8000000, 0x00000014, 0x20000000}, 42, 22},
                               {{0xAC000000, 0x00000014, 0x20000000}, 43, 23}};
    for (const PairCase& c : kPairs) {
        SCOPED_TRACE(c.scalar_opcode);
        const UcodeAlu alu = ParseAluInstruction(c.slot, ShaderType::kVertex);
        EXPECT_EQ(alu.scalar_opcode, c.scalar_opcode);
        EXPECT_EQ(alu.scalar_opcode_name, "mulsc");
        // ASSERT rather than EXPECT: the lines below read operands 0 and 1, which mean nothing if
        // fewer were decoded.
        ASSERT_EQ(alu.scalar_operand_count, 2u);
        // Operand 1 is a constant even though word 2 bit 29, which elsewhere selects a register
        // for operand 3, is set; here that bit is part of the register number.
        EXPECT_EQ(alu.scalar_operands[0].storage_source, UcodeStorageSource::kConstantFloat);
        EXPECT_EQ(alu.scalar_operands[0].storage_index, 0u);
        EXPECT_EQ(alu.scalar_operands[0].component_count, 1u);
        // The constant's component comes from swizzle bits 6-7: (0 + 3) & 3 = 3, which is w. The
        // register's comes from bits 0-1, which are 0, so x.
        EXPECT_EQ(alu.scalar_operands[0].components[0], UcodeSwizzleSource::kW);
        EXPECT_EQ(alu.scalar_operands[1].storage_source, UcodeStorageSource::kRegister);
        EXPECT_EQ(alu.scalar_operands[1].storage_index, c.reg);
        EXPECT_EQ(alu.scalar_operands[1].component_count, 1u);
        EXPECT_EQ(alu.scalar_operands[1].components[0], UcodeSwizzleSource::kX);
    }

    // An export with vector mask 0b0011, scalar mask 0b0110 and the zero fill.
    const UcodeAlu colour = ParseAluInstruction({0x0063C000, 0, 0}, ShaderType::kPixel);
    EXPECT_EQ(colour.vector_and_constant_result.storage_target, UcodeStorageTarget::kColor);
    // The component rules for an export, in order: x is in the vector mask only and takes the
    // vector result; y is in both masks and becomes constant 1; z is in the scalar mask only and
    // is left to the scalar result; w is in neither and becomes 0 through bit 14. The vector side
    // thus writes x, y and w.
    EXPECT_EQ(colour.vector_and_constant_result.original_write_mask, 0b1011u);
    EXPECT_EQ(colour.vector_and_constant_result.components[0], UcodeSwizzleSource::kX);
    EXPECT_EQ(colour.vector_and_constant_result.components[1], UcodeSwizzleSource::k1);
    EXPECT_EQ(colour.vector_and_constant_result.components[3], UcodeSwizzleSource::k0);
    EXPECT_EQ(colour.scalar_result.storage_target, UcodeStorageTarget::kColor);
    // The scalar mask field was 0b0110, but y has gone to the constant 1 on the vector side, so
    // the two results never write the same component.
    EXPECT_EQ(colour.scalar_result.original_write_mask, 0b0100u);
    // Without the zero fill, w is not written.
    const UcodeAlu no_fill = ParseAluInstruction({0x00638000, 0, 0}, ShaderType::kPixel);
    EXPECT_EQ(no_fill.vector_and_constant_result.original_write_mask, 0b0011u);

    struct ExportCase {
        ShaderType type;
        std::uint32_t v;
        UcodeStorageTarget target;
        std::uint32_t index;
    };
    // Rows sit at the edges of the export ranges, and the index counts from the start of a range:
    // export 37 is data 37 - 33 = 4, while 38 is already unknown. The meaning depends on the
    // shader type as well: 0 is a colour in a pixel shader and an interpolator in a vertex shader,
    // and 61 is depth only in a pixel shader.
    const ExportCase kExports[] = {
        {ShaderType::kVertex, 32, UcodeStorageTarget::kExportAddress, 0},
        {ShaderType::kPixel, 32, UcodeStorageTarget::kExportAddress, 0},
        {ShaderType::kVertex, 33, UcodeStorageTarget::kExportData, 0},
        {ShaderType::kPixel, 37, UcodeStorageTarget::kExportData, 4},
        {ShaderType::kVertex, 38, UcodeStorageTarget::kNone, 0},
        {ShaderType::kPixel, 61, UcodeStorageTarget::kDepth, 0},
        {ShaderType::kVertex, 61, UcodeStorageTarget::kNone, 0},
        {ShaderType::kPixel, 62, UcodeStorageTarget::kNone, 0},
        {ShaderType::kVertex, 62, UcodeStorageTarget::kPosition, 0},
        {ShaderType::kVertex, 63, UcodeStorageTarget::kPointSizeEdgeFlagKillVertex, 0},
        {ShaderType::kPixel, 63, UcodeStorageTarget::kNone, 0},
        {ShaderType::kPixel, 0, UcodeStorageTarget::kColor, 0},
        {ShaderType::kPixel, 3, UcodeStorageTarget::kColor, 3},
        {ShaderType::kPixel, 4, UcodeStorageTarget::kNone, 0},
        {ShaderType::kVertex, 0, UcodeStorageTarget::kInterpolator, 0},
        {ShaderType::kVertex, 15, UcodeStorageTarget::kInterpolator, 15},
        {ShaderType::kVertex, 16, UcodeStorageTarget::kNone, 0},
    };
    for (const ExportCase& c : kExports) {
        SCOPED_TRACE(testing::Message() << "type " << static_cast<int>(c.type) << " export " << c.v);
        // Declared inside the loop and before the parse, so that the lines compared below belong
        // to this row alone.
        const xenos_test::LogCapture log;
        // Vector mask x, scalar opcode retain_prev, destination bits 8-13 set to show they are not read.
        const UcodeAlu alu = ParseAluInstruction({0x8000u | c.v | (0x3Fu << 8) | (1u << 16) | (50u << 26), 0, 0},
                                                 c.type);
        EXPECT_EQ(alu.vector_and_constant_result.storage_target, c.target);
        EXPECT_EQ(alu.vector_and_constant_result.storage_index, c.index);
        // In an export the scalar result shares the vector destination. Had bits 8-13 been read,
        // the scalar index would come from 63 instead.
        EXPECT_EQ(alu.scalar_result.storage_target, c.target);
        EXPECT_EQ(alu.scalar_result.storage_index, c.index);
        // An unknown export is reported once per instruction, although both the vector and the
        // scalar result end up with no target. Known exports must log nothing.
        const std::vector<std::string> expected_log =
            c.target == UcodeStorageTarget::kNone
                ? std::vector<std::string>{"ShaderTranslator::ParseAluInstruction: Unsupported write to export " +
                                           std::to_string(c.v)}
                : std::vector<std::string>{};
        EXPECT_EQ(log.Lines(), expected_log);
    }

    // Register destinations: indices and aL addressing from their own fields.
    const UcodeAlu registers = ParseAluInstruction({5u | (1u << 6) | (9u << 8) | (1u << 14), 0, 0}, ShaderType::kPixel);
    // Bit 15 is clear, so this is no export. Bit 14 then makes the scalar destination relative to
    // aL, whereas in an export the same bit is the zero fill.
    EXPECT_EQ(registers.vector_and_constant_result.storage_target, UcodeStorageTarget::kRegister);
    EXPECT_EQ(registers.vector_and_constant_result.storage_index, 5u);
    EXPECT_EQ(registers.vector_and_constant_result.addressing, UcodeAddressing::kLoopRelative);
    EXPECT_EQ(registers.scalar_result.storage_index, 9u);
    EXPECT_EQ(registers.scalar_result.addressing, UcodeAddressing::kLoopRelative);

    // Constant slots: operand 1 uses slot 0; operand 2 slot 0 after a register, else 1; operand 3 slot
    // 0 after two registers, else 1. "mad" reads three operands; constants c10, c20, c30.
    constexpr std::uint32_t kMad = 11u << 24, kReg1 = 1u << 31, kReg2 = 1u << 30, kReg3 = 1u << 29;
    // These flags belong in word 1, although they have the same bit positions as the register
    // flags above, which belong in word 2. Without kA0 a relative slot uses aL.
    constexpr std::uint32_t kSlot0Relative = 1u << 31, kSlot1Relative = 1u << 30, kA0 = 1u << 29;
    // All three numbers are below 64, so bits 6 and 7 are clear. When a row turns an operand into
    // a register, its selector byte then asks for neither aL addressing nor an absolute value.
    constexpr std::uint32_t kSelectors = (10u << 16) | (20u << 8) | 30u;
    constexpr auto S = UcodeAddressing::kStatic, A0 = UcodeAddressing::kA0Relative,
                   AL = UcodeAddressing::kLoopRelative;
    struct SlotCase {
        const char* what;
        std::uint32_t word1, word2;
        UcodeAddressing addressing[3];  // of the constant operands; registers stay static
    };
    // Two constants can share a slot: in "c c c" operands 2 and 3 both use slot 1, so one flag
    // makes both relative. In "r r c" operand 3 moves to slot 0, so a flag for slot 1 has no
    // effect and all three stay static.
    const SlotCase kSlots[] = {
        {"c c c, slot 0 rel a0", kSlot0Relative | kA0, kMad | kSelectors, {A0, S, S}},
        {"c c c, slot 1 rel aL", kSlot1Relative, kMad | kSelectors, {S, AL, AL}},
        {"r c c, slot 0", kSlot0Relative, kMad | kSelectors | kReg1, {S, AL, S}},
        {"r c c, slot 1", kSlot1Relative | kA0, kMad | kSelectors | kReg1, {S, S, A0}},
        {"r r c, slot 0", kSlot0Relative | kA0, kMad | kSelectors | kReg1 | kReg2, {S, S, A0}},
        {"r r c, slot 1", kSlot1Relative, kMad | kSelectors | kReg1 | kReg2, {S, S, S}},
        {"c r c, slot 1", kSlot1Relative, kMad | kSelectors | kReg2, {S, S, AL}},
        {"c c r, slot 1", kSlot1Relative | kA0, kMad | kSelectors | kReg3, {S, A0, S}},
    };
    for (const SlotCase& c : kSlots) {
        SCOPED_TRACE(c.what);
        const UcodeAlu alu = ParseAluInstruction({0, c.word1, c.word2}, ShaderType::kVertex);
        ASSERT_EQ(alu.vector_operand_count, 3u);
        for (int i = 0; i < 3; ++i) {
            // Counted from 1 to match the operand numbers in the row labels and the comment above.
            SCOPED_TRACE(i + 1);
            EXPECT_EQ(alu.vector_operands[i].addressing, c.addressing[i]);
        }
    }

    // Register operands: index, aL and absolute value from the selector byte, negate per operand.
    const UcodeAlu operands =
        ParseAluInstruction({0, (1u << 26) | (1u << 24), kMad | kReg1 | kReg3 | (0xC5u << 16) | (0x80u << 8) | 0x47u},
                            ShaderType::kVertex);
    // 0xC5 splits into index 5, bit 6 for aL and bit 7 for absolute value; 0x47 is index 7 with aL
    // only. Word 1 bits 26 and 24 negate operands 1 and 3.
    EXPECT_EQ(operands.vector_operands[0].storage_index, 5u);
    EXPECT_EQ(operands.vector_operands[0].addressing, UcodeAddressing::kLoopRelative);
    EXPECT_TRUE(operands.vector_operands[0].is_absolute_value);
    EXPECT_TRUE(operands.vector_operands[0].is_negated);
    EXPECT_EQ(operands.vector_operands[1].storage_source, UcodeStorageSource::kConstantFloat);
    // For a constant all eight selector bits are the index, so 0x80 is c128, not c0 with an
    // absolute value.
    EXPECT_EQ(operands.vector_operands[1].storage_index, 0x80u);
    EXPECT_FALSE(operands.vector_operands[1].is_absolute_value);
    EXPECT_FALSE(operands.vector_operands[1].is_negated);
    EXPECT_EQ(operands.vector_operands[2].storage_index, 7u);
    EXPECT_EQ(operands.vector_operands[2].addressing, UcodeAddressing::kLoopRelative);
    EXPECT_FALSE(operands.vector_operands[2].is_absolute_value);
    EXPECT_TRUE(operands.vector_operands[2].is_negated);

    // Swizzles of 4, 2 and 1 components: 4: ((sw >> 2i) + i) & 3; 1: ((sw >> 6) + 3) & 3;
    // 2: that, then sw & 3. "adds" reads two components of operand 3, "frcs" one.
    using Sw = UcodeSwizzleSource;
    struct SwizzleCase {
        const char* what;
        std::uint32_t scalar_opcode;
        std::uint32_t swizzle;
        std::uint32_t count;
        Sw components[4];
    };
    // Worked through: 0xFF has 3 in each pair of bits, so component i is (3 + i) & 3, giving 3, 0,
    // 1, 2 or wxyz. 0x41 as two components is (1 + 3) & 3 = 0, then 0x41 & 3 = 1, so x and y. 0x80
    // as one component is (2 + 3) & 3 = 1, y.
    const SwizzleCase kSwizzles[] = {
        {"4: 0 is xyzw", 50, 0x00, 4, {Sw::kX, Sw::kY, Sw::kZ, Sw::kW}},
        {"4: 0xFF is wxyz", 50, 0xFF, 4, {Sw::kW, Sw::kX, Sw::kY, Sw::kZ}},
        {"4: zzzz", 50, (2u << 0) | (1u << 2) | (0u << 4) | (3u << 6), 4, {Sw::kZ, Sw::kZ, Sw::kZ, Sw::kZ}},
        {"2: 0x41 is x then y", 0, 0x41, 2, {Sw::kX, Sw::kY}},
        {"1: 0 is w", 11, 0x00, 1, {Sw::kW}},
        {"1: 0x80 is y", 11, 0x80, 1, {Sw::kY}},
    };
    for (const SwizzleCase& c : kSwizzles) {
        SCOPED_TRACE(c.what);
        // Vector "mad" (three operands) so that operand 3 is decoded with four components too.
        const UcodeAlu alu = ParseAluInstruction({c.scalar_opcode << 26, c.swizzle, kMad}, ShaderType::kVertex);
        // One slot holds both operations, and both read operand 3. The vector side sees it with
        // four components, the scalar side with the one or two its opcode needs, so count decides
        // where to look.
        const UcodeOperand& operand = c.count == 4 ? alu.vector_operands[2] : alu.scalar_operands[0];
        EXPECT_EQ(operand.component_count, c.count);
        for (std::uint32_t i = 0; i < c.count; ++i) {
            EXPECT_EQ(operand.components[i], c.components[i]) << "component " << i;
        }
    }
    // Three components (not produced by any operation) fill as four do.
    const UcodeOperand three = ParseAluOperand({0, 0xFF, 0}, 3, 3);
    EXPECT_EQ(three.component_count, 3u);
    EXPECT_EQ(three.components[0], Sw::kW);
    // (3 + 2) & 3 = 1, which is y.
    EXPECT_EQ(three.components[2], Sw::kY);
}

TEST(XenosUcodeDecode, Queries) {
    const UcodeAlu nop = ParseAluInstruction({0xC8000000, 0x00000000, 0xC2000000}, ShaderType::kPixel);
    // The slot has vector opcode 2 on r0 and r0 with an empty mask, and scalar opcode 50,
    // retain_prev, also with an empty mask.
    EXPECT_TRUE(nop.IsVectorNop());
    EXPECT_TRUE(nop.IsScalarNop());
    EXPECT_TRUE(nop.IsNop());

    struct NopCase {
        const char* what;
        UcodeSlot slot;
        bool vector_nop, scalar_nop, nop;
    };
    // IsNop is not simply the other two combined. IsVectorNop wants the exact plain encoding, so a
    // clamp flag or another register makes it false, while IsNop asks whether the instruction has
    // an effect and stays true. The kill row writes no component either, but it is no nop, since
    // it can end the pixel.
    const NopCase kNops[] = {
        {"vector writes x", {0xC8010000, 0, 0xC2000000}, false, true, false},
        {"scalar adds", {0x00000000, 0, 0xC2000000}, true, false, false},
        {"vector clamped", {0xC9000000, 0, 0xC2000000}, false, true, true},
        {"vector destination r1", {0xC8000001, 0, 0xC2000000}, false, true, true},
        {"operand 2 is r1", {0xC8000000, 0, 0xC2000100}, false, true, true},
        {"kill_eq changes state", {0xC8000000, 0, 0xD8000000}, false, true, false},
    };
    for (const NopCase& c : kNops) {
        SCOPED_TRACE(c.what);
        const UcodeAlu alu = ParseAluInstruction(c.slot, ShaderType::kPixel);
        EXPECT_EQ(alu.IsVectorNop(), c.vector_nop);
        EXPECT_EQ(alu.IsScalarNop(), c.scalar_nop);
        EXPECT_EQ(alu.IsNop(), c.nop);
    }

    // mad eA, r0, r0, c3 in a vertex shader, and each condition broken in turn.
    constexpr std::uint32_t kExportEa = 0x8000u | 32u | (0xFu << 16) | (50u << 26);
    // Operands 1 and 2 are registers and operand 3 is constant 3, the number the query is to
    // return.
    constexpr std::uint32_t kMadRegRegConst3 = (11u << 24) | (1u << 31) | (1u << 30) | 3u;
    struct StreamCase {
        const char* what;
        UcodeSlot slot;
        std::uint32_t expected;
    };
    // Only the first row matches the pattern; 0xFFFFFFFF stands for no match. Some rows reach
    // operand 3 indirectly: after two registers it uses constant slot 0, so word 1 bit 31 makes it
    // relative, word 1 bit 24 negates it, and word 0 bit 7 takes the absolute value of constants.
    // Swizzle 0x01 turns its first component from x into y.
    const StreamCase kStreams[] = {
        {"mad to eA", {kExportEa, 0, kMadRegRegConst3}, 3},
        {"not mad", {kExportEa, 0, (kMadRegRegConst3 & ~(31u << 24)) | (12u << 24)}, 0xFFFFFFFF},
        {"clamped", {kExportEa | (1u << 24), 0, kMadRegRegConst3}, 0xFFFFFFFF},
        {"xyz only", {kExportEa & ~(8u << 16), 0, kMadRegRegConst3}, 0xFFFFFFFF},
        {"to eM0", {(kExportEa & ~0x3Fu) | 33u, 0, kMadRegRegConst3}, 0xFFFFFFFF},
        {"register operand", {kExportEa, 0, kMadRegRegConst3 | (1u << 29)}, 0xFFFFFFFF},
        {"relative", {kExportEa, 1u << 31, kMadRegRegConst3}, 0xFFFFFFFF},
        {"negated", {kExportEa, 1u << 24, kMadRegRegConst3}, 0xFFFFFFFF},
        {"absolute", {kExportEa | (1u << 7), 0, kMadRegRegConst3}, 0xFFFFFFFF},
        {"swizzled", {kExportEa, 0x01, kMadRegRegConst3}, 0xFFFFFFFF},
    };
    for (const StreamCase& c : kStreams) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(ParseAluInstruction(c.slot, ShaderType::kVertex).MemExportStreamConstant(), c.expected);
    }

    // Non-zero components of texture instructions, then masked by the used result components.
    constexpr std::uint32_t kXyzw = 0 | (1u << 3) | (2u << 6) | (3u << 9);
    struct TextureCase {
        const char* what;
        std::uint32_t opcode, dimension, mip_filter, dest_swizzle, expected;
    };
    // The expected mask has bit 0 for x up to bit 3 for w. For the weights, the dimension decides
    // among x, y and z, and w drops out with mip filter 0 or 2 but stays with 1 and 3: the 1D row
    // gives x and w, 0x9, and the cube row x, y and w, 0xB.
    const TextureCase kTextures[] = {
        {"tfetch", 1, 1, 3, kXyzw, 0xF},
        {"getGradients", 18, 1, 3, kXyzw, 0xF},
        {"getBCF", 16, 1, 3, kXyzw, 0x1},
        {"getCompTexLOD", 17, 2, 3, kXyzw, 0x1},
        {"getWeights1D", 19, 0, 1, kXyzw, 0x9},
        {"getWeights2D, basemap", 19, 1, 2, kXyzw, 0x3},
        {"getWeights2D, point", 19, 1, 0, kXyzw, 0x3},
        {"getWeights3D", 19, 2, 3, kXyzw, 0xF},
        {"getWeightsCube", 19, 3, 1, kXyzw, 0xB},
        {"setTexLOD", 24, 1, 3, kXyzw, 0},
        {"tfetch writing x only", 1, 1, 3, 0 | (7u << 3) | (7u << 6) | (7u << 9), 0x1},
        {"tfetch, every component from y", 1, 1, 3, 1 | (1u << 3) | (1u << 6) | (1u << 9), 0x2},
    };
    for (const TextureCase& c : kTextures) {
        SCOPED_TRACE(c.what);
        UcodeTextureFetch fetch;
        // The destination swizzle has three bits per component, so kXyzw is 0x688. The mask
        // describes source components, not written ones: four destinations all fed from y still
        // give 0x2.
        ParseTextureFetch({c.opcode, c.dest_swizzle | (c.mip_filter << 16), c.dimension << 14}, fetch);
        EXPECT_EQ(fetch.NonZeroResultComponents(), c.expected);
    }

    struct UsedCase {
        UcodeStorageTarget target;
        std::uint32_t mask;
        std::uint32_t used;
    };
    // Targets narrower than four components cut the mask: depth keeps x, the point size target
    // keeps x, y and z, and no target keeps nothing. A colour takes the mask as it is.
    const UsedCase kUsed[] = {{UcodeStorageTarget::kDepth, 0xF, 0x1},
                              {UcodeStorageTarget::kPointSizeEdgeFlagKillVertex, 0xF, 0x7},
                              {UcodeStorageTarget::kNone, 0xF, 0x0},
                              {UcodeStorageTarget::kColor, 0xA, 0xA}};
    for (const UsedCase& c : kUsed) {
        SCOPED_TRACE(static_cast<int>(c.target));
        UcodeResult result;
        result.storage_target = c.target;
        result.original_write_mask = c.mask;
        EXPECT_EQ(result.UsedWriteMask(), c.used);
    }
    // Used components: the sources of the used written components; constants count for nothing.
    UcodeResult swizzled;
    swizzled.storage_target = UcodeStorageTarget::kRegister;
    swizzled.original_write_mask = 0xF;
    swizzled.components = {UcodeSwizzleSource::kW, UcodeSwizzleSource::k1, UcodeSwizzleSource::kW,
                           UcodeSwizzleSource::kY};
    // The written sources are w, 1, w and y. Counting w once and skipping the constant leaves bits
    // 3 and 1.
    EXPECT_EQ(swizzled.UsedComponents(), 0b1010u);
}

TEST(XenosUcodeDecode, Fetch) {
    // Serves as the preceding full fetch for calls where nothing should be inherited; it decodes
    // as r0.x, constant 0 and stride 0.
    const UcodeSlot zero = {0, 0, 0};
    // A mini fetch carries index, constant and stride bits of its own; they are not read.
    const UcodeSlot mini = {(7u << 5) | (9u << 20) | (2u << 25) | (3u << 30), (1u << 30) | (3u << 24), 40u};
    UcodeVertexFetch fetch;
    // The result is true for a full fetch and false for a mini one. It tells the caller whether
    // this slot is the one to pass as the second argument for the mini fetches that follow.
    EXPECT_FALSE(ParseVertexFetch(mini, zero, fetch));
    EXPECT_TRUE(fetch.is_mini);
    EXPECT_EQ(fetch.opcode_name, "vfetch_mini");
    EXPECT_EQ(fetch.operands[0].storage_index, 0u);
    EXPECT_EQ(fetch.operands[0].components[0], UcodeSwizzleSource::kX);
    EXPECT_EQ(fetch.operands[1].storage_index, 0u);
    EXPECT_EQ(fetch.attributes.stride, 0u);
    // The exponent adjustment, unlike the index and stride, is read from the mini fetch itself.
    EXPECT_EQ(fetch.attributes.exp_adjust, 3);

    // A full fetch: r7.w relative to aL, fetch constant register 9 entry 2 (index 29), stride 40,
    // rounded index, prefetch 5, format 38, signed, integer, signed-RF, predicated on true.
    const UcodeSlot full = {(7u << 5) | (1u << 11) | (4u << 12) | (1u << 18) | (9u << 20) | (2u << 25) | (5u << 27) |
                                (3u << 30),
                            (0x688u) | (1u << 12) | (1u << 13) | (1u << 14) | (1u << 15) | (38u << 16) |
                                (1u << 31),
                            40u | (1u << 31)};
    UcodeVertexFetch from_full;
    EXPECT_TRUE(ParseVertexFetch(full, zero, from_full));
    EXPECT_EQ(from_full.opcode_name, "vfetch_full");
    EXPECT_EQ(from_full.operand_count, 2u);
    EXPECT_EQ(from_full.operands[0].storage_source, UcodeStorageSource::kRegister);
    EXPECT_EQ(from_full.operands[0].storage_index, 7u);
    EXPECT_EQ(from_full.operands[0].addressing, UcodeAddressing::kLoopRelative);
    EXPECT_EQ(from_full.operands[0].component_count, 1u);
    EXPECT_EQ(from_full.operands[0].components[0], UcodeSwizzleSource::kW);
    EXPECT_EQ(from_full.operands[1].storage_source, UcodeStorageSource::kVertexFetchConstant);
    // Each fetch constant register holds three vertex entries, so register 9 entry 2 is 9 * 3 + 2
    // = 29.
    EXPECT_EQ(from_full.operands[1].storage_index, 29u);
    EXPECT_EQ(from_full.result.storage_index, 4u);
    EXPECT_EQ(from_full.result.addressing, UcodeAddressing::kLoopRelative);
    EXPECT_EQ(from_full.result.original_write_mask, 0xFu);
    EXPECT_EQ(from_full.attributes.stride, 40u);
    EXPECT_TRUE(from_full.attributes.is_index_rounded);
    EXPECT_EQ(from_full.attributes.prefetch_count, 5u);
    EXPECT_EQ(from_full.attributes.data_format, 38u);
    EXPECT_TRUE(from_full.attributes.is_signed);
    EXPECT_TRUE(from_full.attributes.is_integer);
    EXPECT_EQ(from_full.attributes.signed_rf_mode, 1u);
    EXPECT_TRUE(from_full.is_predicated);
    EXPECT_TRUE(from_full.predicate_condition);
    // The next mini fetch takes index, constant and stride from it.
    UcodeVertexFetch after_full;
    // The mini slot is the same as above; only the second argument differs, so the changed index,
    // constant and stride can come only from the full fetch.
    EXPECT_FALSE(ParseVertexFetch(mini, full, after_full));
    EXPECT_EQ(after_full.operands[0].storage_index, 7u);
    EXPECT_EQ(after_full.operands[1].storage_index, 29u);
    EXPECT_EQ(after_full.attributes.stride, 40u);
    // Rounding goes with the inherited index: the mini slot has bit 15 of word 1 clear.
    EXPECT_TRUE(after_full.attributes.is_index_rounded);
    // The prefetch count is not inherited; the full fetch had 5 here.
    EXPECT_EQ(after_full.attributes.prefetch_count, 0u);

    // Register 31, entry 3: one past the 96 constants, kept as decoded.
    UcodeVertexFetch past_end;
    // 31 * 3 + 3 = 96. The decoder does not clamp or reject it, so code that uses the index on a
    // table of 96 entries has to check the range itself.
    ParseVertexFetch({(31u << 20) | (3u << 25), 0, 0}, zero, past_end);
    EXPECT_EQ(past_end.operands[1].storage_index, 96u);

    using Sw = UcodeSwizzleSource;
    struct SwizzleCase {
        const char* what;
        std::uint32_t swizzle;
        std::uint32_t mask;
        Sw components[4];
    };
    // Each component has a three-bit selector: 0-3 pick a source component, 4 and 6 give 0, 5
    // gives 1, and 7 skips the write. A skipped component also holds k0, so only the mask tells it
    // from a written zero.
    const SwizzleCase kSwizzles[] = {
        {"all 7s", 0xFFF, 0, {Sw::k0, Sw::k0, Sw::k0, Sw::k0}},
        {"4, 5, 6, then x", 4u | (5u << 3) | (6u << 6), 0xF, {Sw::k0, Sw::k1, Sw::k0, Sw::kX}},
        {"wzyx", 3u | (2u << 3) | (1u << 6), 0xF, {Sw::kW, Sw::kZ, Sw::kY, Sw::kX}},
        {"y, skip, skip, z", 1u | (7u << 3) | (7u << 6) | (2u << 9), 0x9, {Sw::kY, Sw::k0, Sw::k0, Sw::kZ}},
    };
    for (const SwizzleCase& c : kSwizzles) {
        SCOPED_TRACE(c.what);
        const UcodeResult result = ParseFetchResult(3, c.swizzle, false);
        EXPECT_EQ(result.original_write_mask, c.mask);
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(result.components[i], c.components[i]) << "component " << i;
        }
    }

    struct SignedCase {
        const char* what;
        UcodeSlot slot;
        std::int32_t offset, exp_adjust;
    };
    // The offset is a 23-bit two's complement field at bit 8 of word 2, so 0x7FFFFF is -1 and
    // 0x400000 is -2^22. The exponent adjustment has six bits at bit 24 of word 1, which puts its
    // sign at bit 29, just below the mini fetch flag at bit 30.
    const SignedCase kSigned[] = {
        {"offset -1", {0, 0, 0x7FFFFFu << 8}, -1, 0},
        {"offset most negative", {0, 0, 0x400000u << 8}, -(1 << 22), 0},
        {"offset most positive", {0, 0, 0x3FFFFFu << 8}, (1 << 22) - 1, 0},
        {"exp adjust -32", {0, 0x20u << 24, 0}, 0, -32},
        {"exp adjust 31", {0, 0x1Fu << 24, 0}, 0, 31},
    };
    for (const SignedCase& c : kSigned) {
        SCOPED_TRACE(c.what);
        UcodeVertexFetch signed_fetch;
        ParseVertexFetch(c.slot, zero, signed_fetch);
        EXPECT_EQ(signed_fetch.attributes.offset, c.offset);
        EXPECT_EQ(signed_fetch.attributes.exp_adjust, c.exp_adjust);
    }

    struct TextureCase {
        const char* what;
        std::uint32_t word2;
        float lod_bias, offset_x, offset_y, offset_z;
    };
    // The LOD bias is a signed seven-bit count of sixteenths: 0x40 is -64, and -64 / 16 = -4. The
    // offsets are signed five-bit counts of halves: 0x10 is -16, so -8, and 0x1F is -1, so -0.5.
    const TextureCase kTextures[] = {
        {"LOD bias -64", 0x40u << 2, -4.0f, 0, 0, 0},
        {"LOD bias 63", 0x3Fu << 2, 63.0f / 16.0f, 0, 0, 0},
        {"LOD bias 8", 8u << 2, 0.5f, 0, 0, 0},
        {"offsets -16, 15, -1", (0x10u << 16) | (0xFu << 21) | (0x1Fu << 26), 0, -8.0f, 7.5f, -0.5f},
    };
    for (const TextureCase& c : kTextures) {
        SCOPED_TRACE(c.what);
        UcodeTextureFetch texture;
        ParseTextureFetch({1, 0, c.word2}, texture);
        // Exact comparison works because sixteenths and halves of such small integers are exact in
        // a float.
        EXPECT_EQ(texture.lod_bias, c.lod_bias);
        EXPECT_EQ(texture.offset_x, c.offset_x);
        EXPECT_EQ(texture.offset_y, c.offset_y);
        EXPECT_EQ(texture.offset_z, c.offset_z);
    }

    // Every field of a texture fetch: tfetch3D r5.zyx relative to aL into r6 (aL), constant 17.
    UcodeTextureFetch texture;
    ParseTextureFetch({1u | (5u << 5) | (1u << 11) | (6u << 12) | (1u << 18) | (17u << 20) | (1u << 25) |
                           (2u << 26) | (1u << 28) | (0u << 30),
                       0x688u | (1u << 12) | (2u << 14) | (0u << 16) | (4u << 18) | (1u << 24) | (2u << 26) |
                           (1u << 29) | (1u << 31),
                       1u | (2u << 14)},
                      texture);
    // The name depends on the dimension field in word 2 as well as on the opcode; dimension 2 also
    // makes the coordinate three components wide.
    EXPECT_EQ(texture.opcode_name, "tfetch3D");
    EXPECT_EQ(texture.dimension, 2u);
    EXPECT_EQ(texture.operand_count, 2u);
    EXPECT_EQ(texture.operands[0].storage_index, 5u);
    EXPECT_EQ(texture.operands[0].addressing, UcodeAddressing::kLoopRelative);
    EXPECT_EQ(texture.operands[0].component_count, 3u);
    // The source swizzle has two bits per component from bit 26 of word 0 and holds 2, 1, 0. No
    // offset is added per component here, unlike the ALU swizzles.
    EXPECT_EQ(texture.operands[0].components[0], UcodeSwizzleSource::kZ);
    EXPECT_EQ(texture.operands[0].components[1], UcodeSwizzleSource::kY);
    EXPECT_EQ(texture.operands[0].components[2], UcodeSwizzleSource::kX);
    EXPECT_EQ(texture.operands[1].storage_source, UcodeStorageSource::kTextureFetchConstant);
    EXPECT_EQ(texture.operands[1].storage_index, 17u);
    EXPECT_EQ(texture.result.storage_index, 6u);
    EXPECT_EQ(texture.result.addressing, UcodeAddressing::kLoopRelative);
    // Bit 19 of word 0 is clear. The default of this field is true, so false shows that it was
    // really read.
    EXPECT_FALSE(texture.fetch_valid_only);
    EXPECT_TRUE(texture.unnormalized_coordinates);
    EXPECT_EQ(texture.mag_filter, 1u);
    EXPECT_EQ(texture.min_filter, 2u);
    EXPECT_EQ(texture.mip_filter, 0u);
    EXPECT_EQ(texture.aniso_filter, 4u);
    EXPECT_EQ(texture.vol_mag_filter, 1u);
    EXPECT_EQ(texture.vol_min_filter, 2u);
    EXPECT_FALSE(texture.use_computed_lod);
    EXPECT_TRUE(texture.use_register_lod);
    EXPECT_TRUE(texture.use_register_gradients);
    EXPECT_TRUE(texture.is_predicated);
    // The predicate flag is word 1 bit 31 and its wanted value word 2 bit 31, which is clear here:
    // the fetch is predicated on false.
    EXPECT_FALSE(texture.predicate_condition);

    // Texture-state instructions: no result, one operand, the other fields keep their defaults.
    struct StateCase {
        std::uint32_t opcode;
        std::string_view name;
        std::uint32_t components;
    };
    const StateCase kStates[] = {{24, "setTexLOD", 1}, {25, "setGradientH", 3}, {26, "setGradientV", 3},
                                 {18, "getGradients", 2}};
    for (const StateCase& c : kStates) {
        SCOPED_TRACE(c.name);
        UcodeTextureFetch state;
        // Constant 3 is encoded for every row, so the rows without a second operand show that it
        // is ignored there. Words 1 and 2 are zero.
        ParseTextureFetch({c.opcode | (3u << 20), 0, 0}, state);
        EXPECT_EQ(state.opcode_name, c.name);
        EXPECT_EQ(state.operands[0].component_count, c.components);
        // Opcode 18 is in the table as a contrast: it yields a result and reads a fetch constant.
        if (c.opcode != 18) {
            EXPECT_EQ(state.result.storage_target, UcodeStorageTarget::kNone);
            EXPECT_EQ(state.operand_count, 1u);
            // The filter bits in word 1 are zero, so 3 can only be the default of the record. The
            // same holds for fetch_valid_only below.
            EXPECT_EQ(state.mag_filter, 3u);
            EXPECT_TRUE(state.fetch_valid_only);
        } else {
            EXPECT_EQ(state.operand_count, 2u);
            EXPECT_EQ(state.operands[1].storage_index, 3u);
        }
    }

    // An opcode that is no texture instruction leaves the record as the caller made it.
    UcodeTextureFetch untouched;
    // Values that differ from what the words passed in would decode to, so that any write to the
    // record shows up.
    untouched.opcode_name = "sentinel";
    untouched.dimension = 3;
    untouched.lod_bias = 1.25f;
    // Opcode 2 is the unknown one; register 5 and the words of all ones would fill the record if
    // decoding went on. A caller that reuses a record therefore still sees the previous
    // instruction after such an opcode.
    ParseTextureFetch({2u | (5u << 5), 0xFFFFFFFF, 0xFFFFFFFF}, untouched);
    EXPECT_EQ(untouched.opcode_name, "sentinel");
    EXPECT_EQ(untouched.dimension, 3u);
    EXPECT_EQ(untouched.lod_bias, 1.25f);
    EXPECT_EQ(untouched.operand_count, 0u);
    EXPECT_EQ(untouched.operands[0].storage_index, 0u);
}

}  // namespace
