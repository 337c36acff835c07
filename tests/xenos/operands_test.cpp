// Operands, results, guest memory, endian swaps and gamma of translated shaders on lavapipe: guest
// programs against the interpreter and their literal values, and single emitters run over input
// arrays in the emitter harness against the CPU formulas.

#include <bit>
#include <cmath>

#include <glslang/SPIRV/spirv.hpp>
#include <gtest/gtest.h>

#include "tests/xenos/support/gpu_test_fixture.h"
#include "tests/xenos/support/shader_fixtures.h"
#include "tests/xenos/support/ucode_interpreter.h"

namespace {

using namespace rex::graphics;
using namespace xenos_test;

// Adds no members or setup of its own, so these tests share the base fixture's behaviour and
// differ only in their suite name.
class XenosOperands : public XenosGpuTest {};

// Moves a whole constant into a register. The max of a value with itself is that value, so the
// instruction acts as a plain copy, and mask 0xF writes all four components.
ClauseInstruction CopyConstant(std::uint32_t to, std::uint32_t constant) {
    return InClause(Alu().Vector("max").VectorDest(to).VectorMask(0xF).Source(1, Const(constant)).Source(2, Const(constant)));
}

// c[n] = (n, n + 0.25, n + 0.5, n + 0.75).
GuestState NumberedConstants() {
    GuestState state;
    // Every component is a multiple of 0.25 no greater than 255.75, which a float holds exactly,
    // so tests can compare with EXPECT_EQ. Values differ between constants and between components,
    // so a wrong index or a wrong component shows up in the result.
    for (std::uint32_t n = 0; n < 256; ++n) {
        const float f = static_cast<float>(n);
        state.SetFloat(n, f, f + 0.25f, f + 0.5f, f + 0.75f);
    }
    return state;
}

// Gathers the four components into one array so that a single EXPECT_EQ covers the register and
// prints all of it on failure. It is a free function, hence the qualified calls to the fixture's
// Register.
std::array<float, 4> RegisterOf(const ShaderRun& run, std::uint32_t r) {
    return {XenosGpuTest::Register(run, 0, r, 0), XenosGpuTest::Register(run, 0, r, 1),
            XenosGpuTest::Register(run, 0, r, 2), XenosGpuTest::Register(run, 0, r, 3)};
}

// Emitter helpers: the dump takes a uint4.
struct Emit {
    DumpingTranslator& t;
    // Must stay above the type ids: default member initializers run in declaration order, and each
    // type below is made through b.
    SpirvBuilder& b = t.builder();
    spv::Id uint_type = b.makeUintType(32);
    spv::Id int_type = b.makeIntType(32);
    spv::Id float_type = b.makeFloatType(32);
    spv::Id uint4_type = b.makeVectorType(uint_type, 4);

    spv::Id Uint(std::uint32_t value) { return b.makeUintConstant(value); }
    // This and the next two helpers reinterpret the same 32 bits and convert no numbers: Float of
    // 0x3F800000 gives 1.0, not 1065353216.0.
    spv::Id Int(spv::Id uint_value) { return b.createUnaryOp(spv::OpBitcast, int_type, uint_value); }
    spv::Id Bits(spv::Id float_value) { return b.createUnaryOp(spv::OpBitcast, uint_type, float_value); }
    spv::Id Float(spv::Id uint_value) { return b.createUnaryOp(spv::OpBitcast, float_type, uint_value); }
    // An id of 0 stands for an omitted component, which works because 0 is never a valid SPIR-V
    // id. Omitted components are filled with the constant 0, so the dump has a defined value in
    // each slot.
    spv::Id Uint4(spv::Id x, spv::Id y = 0, spv::Id z = 0, spv::Id w = 0) {
        const spv::Id zero = Uint(0);
        return b.createCompositeConstruct(uint4_type, {x, y ? y : zero, z ? z : zero, w ? w : zero});
    }
};

TEST_F(XenosOperands, PackedConstantIndexMatchesTheUploadOrder) {
    UcodeAssembler a;
    // The constants are named in the order 10, 0, 3, which is not ascending. Packed in ascending
    // order they are c0, c3, c10, so a shader that counted them by first use would read the wrong
    // elements.
    a.ExecEnd({CopyConstant(0, 10), CopyConstant(1, 0), CopyConstant(2, 3)});
    const ShaderRun run = RunBoth(a.Words(), NumberedConstants());
    EXPECT_EQ(Register(run, 0, 0), 10.0f) << "c10 is element 2 of the three used constants";
    EXPECT_EQ(Register(run, 0, 1), 0.0f);
    // Component 3 is w, and c3.w is 3 + 0.75. This checks the last component of a packed element
    // as well as its position.
    EXPECT_EQ(Register(run, 0, 2, 3), 3.75f);
}

TEST_F(XenosOperands, SwizzlesModifiersAndWriteMasks) {
    struct Case {
        const char* what;
        AluSource source;
        std::uint32_t mask;
        std::array<float, 4> r1;
    };
    // Bit 0 of the mask is x, so 0x5 writes x and z, while y and w keep the 0 that r1 starts with.
    // With r2 = (-1, 2, -3, 4), the last row shows the modifier order: absolute first, then
    // negate, giving -1, -2, -3, -4 although Neg() is called before Abs().
    const Case cases[] = {
        {"yyyy into mask 0x3", Reg(0, "yyyy"), 0x3, {1.25f, 1.25f, 0.0f, 0.0f}},
        {"wzyx", Reg(0, "wzyx"), 0xF, {1.75f, 1.5f, 1.25f, 1.0f}},
        {"mask 0x5 keeps y and w", Reg(0), 0x5, {1.0f, 0.0f, 1.5f, 0.0f}},
        {"negated", Reg(2).Neg(), 0xF, {1.0f, -2.0f, 3.0f, -4.0f}},
        {"absolute", Reg(2).Abs(), 0xF, {1.0f, 2.0f, 3.0f, 4.0f}},
        {"negated absolute", Reg(2).Neg().Abs(), 0xF, {-1.0f, -2.0f, -3.0f, -4.0f}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        UcodeAssembler a;
        // r0 takes c1 and r2 takes c2 before the instruction under test. No value is set for c0,
        // which reads as zero, so the add passes the swizzled and modified source through to r1
        // unchanged.
        a.ExecEnd({CopyConstant(0, 1), CopyConstant(2, 2),
                   InClause(Alu().Vector("add").VectorDest(1).VectorMask(c.mask).Source(1, c.source).Source(2, Const(0)))});
        GuestState state;
        state.SetFloat(1, 1.0f, 1.25f, 1.5f, 1.75f);
        state.SetFloat(2, -1.0f, 2.0f, -3.0f, 4.0f);
        EXPECT_EQ(RegisterOf(RunBoth(a.Words(), state), 1), c.r1);
    }
}

TEST_F(XenosOperands, StoredResultsTakeConstantComponentsAndReplicateScalars) {
    struct Case {
        const char* what;
        std::uint32_t mask;
        // One entry per destination component. Entries whose mask bit is clear have no effect: in
        // the first case y is listed as kY, yet r0.y keeps its old 2.
        std::array<UcodeSwizzleSource, 4> components;
        bool scalar;
        std::array<float, 4> r0;
    };
    using S = UcodeSwizzleSource;
    // The vector value is (5, 6, 7, 8), but a source letter is not simply an index into it. With
    // mask 0x6, y asks for kW and expects 6, the second element: the sources in use are packed, so
    // x is element 0 and w is element 1. The constants 0 and 1 take no element.
    const Case cases[] = {
        {"mask 0x5 with (x, _, 1, _)", 0x5, {S::kX, S::kY, S::k1, S::kW}, false, {5.0f, 2.0f, 1.0f, 4.0f}},
        {"a scalar into (x, x, 0, 1)", 0xF, {S::kX, S::kX, S::k0, S::k1}, true, {9.0f, 9.0f, 0.0f, 1.0f}},
        {"only constants", 0x3, {S::k1, S::k0, S::kZ, S::kW}, false, {1.0f, 0.0f, 3.0f, 4.0f}},
        {"a saturated vector", 0xF, {S::kW, S::kZ, S::kY, S::kX}, false, {1.0f, 1.0f, 1.0f, 1.0f}},
        {"mask 0x6 with (_, w, x, _)", 0x6, {S::kX, S::kW, S::kX, S::kW}, false, {1.0f, 6.0f, 5.0f, 4.0f}},
        {"a vector into (y, 0, x, 1)", 0xF, {S::kY, S::k0, S::kX, S::k1}, false, {6.0f, 0.0f, 5.0f, 1.0f}},
        {"a scalar into mask 0xB with (x, 1, _, x)", 0xB, {S::kX, S::k1, S::kZ, S::kX}, true, {9.0f, 1.0f, 3.0f, 9.0f}},
    };
    // This guest program fills r0 with (1, 2, 3, 4) ahead of the emitter's code, so components
    // that the store must leave alone are recognisable by their old values.
    UcodeAssembler a;
    a.ExecEnd({CopyConstant(0, 0)});
    GuestState state;
    state.SetFloat(0, 1.0f, 2.0f, 3.0f, 4.0f);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Clamping is switched on by the row's label, so renaming that row turns it off and the
        // result becomes 8, 7, 6, 5 instead of four ones. The string_view makes this a comparison
        // of text; two const char pointers would compare addresses.
        const bool saturate = std::string_view(c.what) == "a saturated vector";
        auto emitter = [&](DumpingTranslator& t, spv::Id) {
            Emit e{t};
            UcodeResult result;
            result.storage_target = UcodeStorageTarget::kRegister;
            result.original_write_mask = c.mask;
            result.components = c.components;
            result.is_clamped = saturate;
            const spv::Id float4 = e.b.makeVectorType(e.float_type, 4);
            const spv::Id value =
                c.scalar ? e.b.makeFloatConstant(9.0f)
                         : e.b.makeCompositeConstant(float4, {e.b.makeFloatConstant(5.0f), e.b.makeFloatConstant(6.0f),
                                                              e.b.makeFloatConstant(7.0f), e.b.makeFloatConstant(8.0f)});
            t.StoreInstructionResult(result, value);
            // Loads r0 back after the store, so the dump shows the merge of new and old components
            // rather than the value passed in.
            const spv::Id r0 = e.b.createLoad(
                e.b.MakeAccessChain(spv::StorageClassFunction, t.registers_variable(), {e.b.makeIntConstant(0)}),
                spv::NoPrecision);
            return e.b.createUnaryOp(spv::OpBitcast, e.uint4_type, r0);
        };
        ComputeRun run;
        std::string error;
        // An assertion, not an expectation: the dump is indexed right below and is only meaningful
        // after a successful run.
        ASSERT_TRUE(RunEmitter(device(), emitter, state, 1, run, error, {}, a.Words())) << error;
        const std::array<float, 4> r0 = {std::bit_cast<float>(run.dump[0][0]), std::bit_cast<float>(run.dump[0][1]),
                                         std::bit_cast<float>(run.dump[0][2]), std::bit_cast<float>(run.dump[0][3])};
        EXPECT_EQ(r0, c.r0);
    }
}

TEST_F(XenosOperands, RelativeIndicesFollowTheLoopAndAddressRegistersAndStayInRange) {
    // Registers relative to aL: r[aL + 1] = c1 in each pass.
    struct LoopCase {
        const char* what;
        std::uint32_t count, start;
        std::int32_t step;
        std::uint32_t written;  // bit per register
    };
    // The destination is r[aL + 1], limited to r0..r7. Start 2 gives r3; start 200 gives 201,
    // which clamps to r7. In the last case the first pass writes r1, then the step makes aL -128
    // and the index -127 clamps to r0, so bits 1 and 0 are set.
    const LoopCase loop_cases[] = {
        {"aL 2", 1, 2, 0, 1u << 3},
        {"aL 200 clamps to the last register", 1, 200, 0, 1u << 7},
        {"aL 0 then -128 clamps to r0", 2, 0, -128, (1u << 1) | 1u},
    };
    for (const LoopCase& c : loop_cases) {
        SCOPED_TRACE(c.what);
        UcodeAssembler a;
        const auto body = a.NewLabel();
        const auto skip = a.NewLabel();
        // The start names the label past the loop and the end names the label of the body, so both
        // labels must be bound around the clause. Both instructions use loop constant 0, the one
        // SetLoop fills below.
        a.LoopStart(skip, 0);
        a.Bind(body);
        a.Exec({InClause(Alu().Vector("max").VectorDest(1, true).VectorMask(0xF).Source(1, Const(1)).Source(2, Const(1)))});
        a.LoopEnd(body, 0);
        a.Bind(skip);
        // Copies r4 onto itself, so the closing clause leaves the registers as the loop left them.
        a.ExecEnd({InClause(Alu().Vector("max").VectorDest(4).VectorMask(0xF).Source(1, Reg(4)).Source(2, Reg(4)))});
        GuestState state = NumberedConstants();
        state.SetLoop(0, c.count, c.start, c.step);
        ComputeOptions options;
        // Fixes the upper clamp at r7. The expected bit masks depend on this count, which is why
        // it is asserted after the run.
        options.register_count = 8;
        const ShaderRun run = RunBoth(a.Words(), state, 1, options);
        ASSERT_EQ(run.register_count, 8u);
        for (std::uint32_t r = 0; r < 8; ++r) {
            // c1.x is 1, so a register that the loop wrote reads 1 and one it did not touch reads
            // 0. Checking all eight also catches a write that landed in the wrong place.
            EXPECT_EQ(Register(run, 0, r), (c.written >> r) & 1 ? 1.0f : 0.0f) << "r" << r;
        }
    }

    // Constants relative to a0, which maxas sets from floor(x + 0.5) clamped to -256..255.
    struct A0Case {
        float x;
        std::int32_t a0;
        float read;  // c[a0 + 3].x, the index clamped to 0..255
    };
    // For 2.5, floor(3.0) is 3 and c6.x is 6. For 300.7, floor gives 301, a0 clamps to 255, and
    // 255 + 3 clamps again to c255. For -1000, a0 stops at -256, and -253 clamps to c0.
    const A0Case a0_cases[] = {{2.0f, 2, 5.0f}, {2.5f, 3, 6.0f}, {300.7f, 255, 255.0f}, {-1000.0f, -256, 0.0f}};
    for (const A0Case& c : a0_cases) {
        SCOPED_TRACE(c.x);
        UcodeAssembler a;
        // Both scalar operands are c200.x, so their max is x itself. The address register must be
        // set before the second instruction, which reads c[a0 + 3].
        a.ExecEnd({InClause(Alu().Scalar("maxas").ScalarSource(Const(200, "xx"))),
                   InClause(Alu().Vector("max").VectorDest(0).VectorMask(0xF).Source(1, Const(3).RelA0())
                                .Source(2, Const(3).RelA0()))});
        GuestState state = NumberedConstants();
        state.SetFloat(200, c.x, 0.0f, 0.0f, 0.0f);
        EXPECT_EQ(Register(RunBoth(a.Words(), state), 0, 0), c.read);
        const auto shader = AnalyzedShader(ShaderType::kVertex, a.Words());
        // The constant that was read cannot prove a0 alone: an unclamped 301 would also end at
        // c255. A separate interpreter run therefore exposes the register's own value.
        UcodeInterpreter interpreter(*shader, ShaderModification().set_vs_host_stage(8).set_vs_register_count(64).value(),
                                     state);
        std::string error;
        ASSERT_TRUE(interpreter.RunComputeInvocation(0, error)) << error;
        EXPECT_EQ(interpreter.address_register(), c.a0);
    }
}

TEST_F(XenosOperands, AluPairReadsBeforeItStoresAndKeepsThePreviousScalar) {
    UcodeAssembler a;
    // The paired adds must give 1 + 2 = 3; if the vector half stored first, it would see (11, 12)
    // and give 23. The later adds gives 5 + 6 = 11, distinct from 3, so r3 shows whether an
    // instruction without a destination still updated the previous scalar.
    a.ExecEnd({
        CopyConstant(0, 0),  // r0 = (1, 2, 3, 4)
        // The scalar half reads r0 as the vector half found it.
        InClause(Alu().Vector("add").VectorDest(0).VectorMask(0xF).Source(1, Reg(0)).Source(2, Const(1))
                     .Scalar("adds").ScalarDest(1).ScalarMask(1).ScalarSource(Reg(0, "xy"))),
        InClause(Alu().Scalar("retain_prev").ScalarDest(2).ScalarMask(1)),
        // No destination: the previous scalar still changes.
        InClause(Alu().Scalar("adds").ScalarSource(Const(2, "xy"))),
        InClause(Alu().Scalar("retain_prev").ScalarDest(3).ScalarMask(1)),
        InClause(Alu().Scalar("retain_prev").ScalarDest(3).ScalarMask(2)),
    });
    GuestState state;
    state.SetFloat(0, 1.0f, 2.0f, 3.0f, 4.0f);
    state.SetFloat(1, 10.0f, 10.0f, 10.0f, 10.0f);
    state.SetFloat(2, 5.0f, 6.0f, 0.0f, 0.0f);
    const ShaderRun run = RunBoth(a.Words(), state);
    EXPECT_EQ(RegisterOf(run, 0), (std::array<float, 4>{11.0f, 12.0f, 13.0f, 14.0f}));
    EXPECT_EQ(Register(run, 0, 1), 3.0f) << "1 + 2 from the old r0";
    EXPECT_EQ(Register(run, 0, 2), 3.0f);
    EXPECT_EQ(Register(run, 0, 3, 0), 11.0f);
    EXPECT_EQ(Register(run, 0, 3, 1), 11.0f) << "retain_prev left the previous scalar as it was";
}

TEST_F(XenosOperands, GuestMemoryBindingsAndWrapping) {
    struct Case {
        std::uint32_t range;
        std::uint32_t dword;
        std::uint32_t binding, element;
    };
    // Ranges are in bytes, indices in dwords. A range of 0x08000000 bytes holds 0x2000000 dwords,
    // so dword 0x2000001 is element 1 of binding 1. A range of 0x10000000 holds 0x4000000, which
    // again leaves element 1 of binding 1. The last range covers all the memory with one binding.
    const Case cases[] = {{0x08000000, 0x2000001, 1, 1}, {0x10000000, 0x4000001, 1, 1}, {0xFFFFFFFF, 0x1001, 0, 0x1001}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "range " << std::hex << c.range);
        GuestState state;
        state.memory[c.dword] = 0xCAFE0001;
        state.memory[c.dword + 1] = 0x12345678;
        auto emitter = [&](DumpingTranslator& t, spv::Id) {
            Emit e{t};
            const spv::Id here = e.b.makeIntConstant(static_cast<int>(c.dword));
            // The offset counts dwords: 0x08000000 of them are 512 MiB. The largest sum here is
            // 0x1C000001, which still fits a signed int.
            const spv::Id wrapped = e.b.makeIntConstant(static_cast<int>(c.dword + 0x08000000));
            const spv::Id far = e.b.makeIntConstant(static_cast<int>(c.dword + 0x18000000));
            // Writes: a whole dword, and one under a mask.
            t.WriteGuestMemoryDword(e.Uint(0x11223344), e.b.makeIntConstant(static_cast<int>(c.dword + 2)));
            // Goes through a wrapped address, so it tests wrapping for writes as well as the mask.
            // The upper half of 0x12345678 stays and the lower half becomes CCDD.
            t.WriteGuestMemoryDword(e.Uint(0xAABBCCDD), e.b.makeIntConstant(static_cast<int>(c.dword + 1 + 0x08000000)),
                                    e.Uint(0x0000FFFF));
            // The reads touch only the first dword, while the writes go to the two after it, so
            // the order of reads and writes does not affect the result.
            return e.Uint4(t.ReadGuestMemoryDword(here), t.ReadGuestMemoryDword(wrapped), t.ReadGuestMemoryDword(far));
        };
        ComputeOptions options;
        options.range = c.range;
        options.feature_flags = 0x003;  // vertex memory export: guest memory is writable
        UcodeAssembler exporting;
        exporting.Exec({InClause(Alu().Vector("mad").Export(32).VectorMask(0xF).Source(3, Const(1))),
                        InClause(Alu().Vector("add").Export(33).VectorMask(0xF).Source(1, Const(2)))});
        exporting.Alloc(UcodeAllocKind::kMemory, 1);
        exporting.ExecEnd({});
        ComputeRun run;
        std::string error;
        ASSERT_TRUE(RunEmitter(device(), emitter, state, 1, run, error, options, exporting.Words())) << error;
        // The count is 512 MiB divided by the range: four of 128 MiB or two of 256 MiB. Asserted
        // because the next line indexes the bindings.
        ASSERT_EQ(run.bindings.size(), c.range == 0xFFFFFFFF ? 1u : c.range == 0x10000000 ? 2u : 4u);
        // Checks the raw placement separately from the shader's reads, so a failure tells a wrong
        // upload from a wrong address calculation.
        EXPECT_EQ(run.bindings[c.binding][c.element], 0xCAFE0001u) << "where the harness put the dword";
        EXPECT_EQ(run.dump[0][0], 0xCAFE0001u);
        EXPECT_EQ(run.dump[0][1], 0xCAFE0001u) << "512 MiB up wraps";
        EXPECT_EQ(run.dump[0][2], 0xCAFE0001u) << "1.5 GiB up wraps";
        EXPECT_EQ(run.Memory(c.dword + 2), 0x11223344u);
        EXPECT_EQ(run.Memory(c.dword + 1), 0x1234CCDDu) << "only the masked bits change";
    }
}

TEST_F(XenosOperands, EndianSwaps) {
    // Invocation i swaps with mode i.
    auto emitter = [](DumpingTranslator& t, spv::Id invocation) {
        Emit e{t};
        const spv::Id word = t.SwapEndian32(e.Uint(0x11223344), invocation);
        const spv::Id vector = e.b.makeCompositeConstant(e.uint4_type, {e.Uint(0x00010203), e.Uint(0x04050607),
                                                                         e.Uint(0x08090A0B), e.Uint(0x0C0D0E0F)});
        const spv::Id swapped = t.SwapEndian128(vector, invocation);
        auto part = [&](unsigned c) { return e.b.createCompositeExtract(swapped, e.uint_type, c); };
        // The dump has four slots and the 32-bit swap takes one, so dword 2 of the 128-bit result
        // is left out.
        return e.Uint4(word, part(0), part(1), part(3));
    };
    ComputeRun run;
    std::string error;
    ASSERT_TRUE(RunEmitter(device(), emitter, GuestState(), 6, run, error)) << error;
    // Mode 0 changes nothing, 1 swaps the bytes inside each 16-bit half, 2 reverses all four
    // bytes, and 3 swaps the two halves.
    const std::uint32_t words[] = {0x11223344, 0x22114433, 0x44332211, 0x33441122};
    for (std::uint32_t mode = 0; mode < 4; ++mode) {
        EXPECT_EQ(run.dump[mode][0], words[mode]) << "mode " << mode;
        EXPECT_EQ(SwapEndian32(0x11223344, mode), words[mode]) << "interpreter, mode " << mode;
    }
    // Components 1-3 hold dwords 0, 1 and 3 of the 128-bit swap.
    const std::array<std::uint32_t, 4> in = {0x00010203, 0x04050607, 0x08090A0B, 0x0C0D0E0F};
    // Mode 4 reverses the bytes inside each 64-bit half, so dwords 0 and 1 trade places and are
    // byte-reversed. Mode 5 reverses all 16 bytes. These literals pin the CPU function before the
    // loop below uses it as the reference for the shader.
    const std::array<std::uint32_t, 4> mode_4 = {0x07060504, 0x03020100, 0x0F0E0D0C, 0x0B0A0908};
    const std::array<std::uint32_t, 4> mode_5 = {0x0F0E0D0C, 0x0B0A0908, 0x07060504, 0x03020100};
    EXPECT_EQ(SwapEndian128(in, 4), mode_4);
    EXPECT_EQ(SwapEndian128(in, 5), mode_5);
    for (std::uint32_t mode = 0; mode < 6; ++mode) {
        const auto expected = SwapEndian128(in, mode);
        const std::array<std::uint32_t, 3> got = {run.dump[mode][1], run.dump[mode][2], run.dump[mode][3]};
        EXPECT_EQ(got, (std::array<std::uint32_t, 3>{expected[0], expected[1], expected[3]})) << "mode " << mode;
    }
}

TEST_F(XenosOperands, GammaConversionsMatchTheFormula) {
    std::vector<float> inputs;
    for (std::uint32_t code = 0; code < 256; ++code) {
        inputs.push_back(static_cast<float>(code) / 255.0f);
    }
    const float nan = std::bit_cast<float>(0x7FC00000u);
    // These land at indices 256 to 259, and the literal checks at the end address them by those
    // numbers, so their order and the 256 codes before them must not change.
    inputs.insert(inputs.end(), {nan, 0.25f, -1.0f, 2.0f});
    GuestState state;
    for (std::uint32_t i = 0; i < inputs.size(); ++i) {
        // Inputs travel as raw bits through guest memory, one dword per invocation, which keeps
        // the NaN pattern intact.
        state.memory[i] = std::bit_cast<std::uint32_t>(inputs[i]);
    }
    auto emitter = [](DumpingTranslator& t, spv::Id invocation) {
        Emit e{t};
        const spv::Id x = e.Float(t.ReadGuestMemoryDword(e.Int(invocation)));
        // All three components carry the same input, so the vector overloads must match the scalar
        // ones. Different components are extracted for the two directions.
        const spv::Id x3 = e.b.createCompositeConstruct(e.b.makeVectorType(e.float_type, 3), {x, x, x});
        return e.Uint4(e.Bits(t.GammaPwlToLinear(x, false)), e.Bits(t.LinearToGammaPwl(x, false)),
                       e.Bits(e.b.createCompositeExtract(t.GammaPwlToLinear(x3, false), e.float_type, 1)),
                       e.Bits(e.b.createCompositeExtract(t.LinearToGammaPwl(x3, false), e.float_type, 2)));
    };
    ComputeRun run;
    std::string error;
    ASSERT_TRUE(RunEmitter(device(), emitter, state, static_cast<std::uint32_t>(inputs.size()), run, error)) << error;
    for (std::uint32_t i = 0; i < inputs.size(); ++i) {
        SCOPED_TRACE(testing::Message() << "input " << inputs[i]);
        const std::uint32_t to_linear = std::bit_cast<std::uint32_t>(GammaPwlToLinear(inputs[i]));
        const std::uint32_t to_gamma = std::bit_cast<std::uint32_t>(LinearToGammaPwl(inputs[i]));
        // Compares bit patterns, so shader and CPU must agree exactly, with no tolerance,
        // including for NaN and out-of-range inputs.
        EXPECT_EQ(run.dump[i], (Float4Bits{to_linear, to_gamma, to_linear, to_gamma}));
    }
    auto result = [&](std::size_t i, std::size_t c) { return std::bit_cast<float>(run.dump[i][c]); };
    // Column 0 is the conversion to linear and column 1 the conversion to gamma; both must keep 0
    // and 1 fixed, clamp beyond them and turn NaN into 0.
    for (std::size_t c : {0u, 1u}) {
        EXPECT_EQ(result(0, c), 0.0f);
        EXPECT_EQ(result(255, c), 1.0f);
        EXPECT_EQ(result(256, c), 0.0f) << "NaN";
        EXPECT_EQ(result(258, c), 0.0f) << "below 0";
        EXPECT_EQ(result(259, c), 1.0f) << "above 1";
    }
    // 0.25 * 255.75 is 63.9375, which truncates to 63, and 63 + 64 gives 127. The tolerance allows
    // for rounding, since a sum of two rounded quotients need not equal 127 / 255 to the last bit.
    EXPECT_NEAR(result(257, 1), 127.0f / 255.0f, 1e-7f) << "trunc(0.25 * 255.75) / 255 + 64 / 255";
}

}  // namespace
