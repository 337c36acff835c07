// The assembly text of each record, exactly as shader dumps show it.

#include <cmath>
#include <functional>
#include <limits>

#include <gtest/gtest.h>

#include "rex/graphics/ucode_disasm.h"

namespace {

using namespace rex::graphics;
using rex::string::StringBuffer;
using Sw = UcodeSwizzleSource;

// Overload resolution on the record's type picks the PrintUcode to run, and a fresh buffer per
// call keeps the text of one record out of the next. Operands and results come back bare, while
// control-flow, fetch and ALU records come back as whole lines with their newline.
template <typename Record>
std::string Print(const Record& record) {
    StringBuffer out;
    PrintUcode(out, record);
    return out.to_string();
}

// Sign, absolute value and components stay at their defaults, which print no swizzle, as the c3
// case shows. A case that wants fewer components or another order changes them afterwards.
UcodeOperand Operand(UcodeStorageSource source, std::uint32_t index, UcodeAddressing addressing = UcodeAddressing::kStatic) {
    UcodeOperand operand;
    operand.storage_source = source;
    operand.storage_index = index;
    operand.addressing = addressing;
    return operand;
}

// Bit 0 of the mask stands for x and bit 3 for w: 0b0011 prints as .xy__, 0xF with the identity
// swizzle prints no suffix, and 0 prints a single underscore. Cases for other targets start from a
// register and then overwrite storage_target, keeping the index and the mask.
UcodeResult Register(std::uint32_t index, std::uint32_t mask, std::array<Sw, 4> components = kUcodeIdentitySwizzle) {
    UcodeResult result;
    result.storage_target = UcodeStorageTarget::kRegister;
    result.storage_index = index;
    result.original_write_mask = mask;
    result.components = components;
    return result;
}

// Each expected text is paired with a lambda, so a record is built and printed inside the loop at
// the end, where the trace already names the case.
TEST(XenosUcodePrint, OperandsAndResults) {
    struct Case {
        const char* expected;
        std::function<std::string()> print;
    };
    const Case kCases[] = {
        {"-r_abs[4]",
         [] {
             // The minus sign goes in front of the whole operand and _abs between the letter and
             // the index. With _abs the index is bracketed even though it is static; plain c3 has
             // no brackets.
             UcodeOperand o = Operand(UcodeStorageSource::kRegister, 4);
             o.is_negated = true;
             o.is_absolute_value = true;
             return Print(o);
         }},
        {"c3", [] { return Print(Operand(UcodeStorageSource::kConstantFloat, 3)); }},
        {"c[3+a0]", [] { return Print(Operand(UcodeStorageSource::kConstantFloat, 3, UcodeAddressing::kA0Relative)); }},
        {"c_abs[7+aL]",
         [] {
             UcodeOperand o = Operand(UcodeStorageSource::kConstantFloat, 7, UcodeAddressing::kLoopRelative);
             o.is_absolute_value = true;
             return Print(o);
         }},
        {"r[2+aL].zzzz",
         [] {
             UcodeOperand o = Operand(UcodeStorageSource::kRegister, 2, UcodeAddressing::kLoopRelative);
             // A repeated letter is written out four times. Shortened to .z it would read as a
             // one-component operand.
             o.components = {Sw::kZ, Sw::kZ, Sw::kZ, Sw::kZ};
             return Print(o);
         }},
        {"r9.wx",
         [] {
             UcodeOperand o = Operand(UcodeStorageSource::kRegister, 9);
             o.component_count = 2;
             // Just the first component_count entries are printed, so the trailing z and w must
             // not reach the text.
             o.components = {Sw::kW, Sw::kX, Sw::kZ, Sw::kW};
             return Print(o);
         }},
        {"r5.x",
         [] {
             UcodeOperand o = Operand(UcodeStorageSource::kRegister, 5);
             // The components keep their default order, x first. An operand with fewer than four
             // components prints its swizzle even when the letters are in identity order.
             o.component_count = 1;
             return Print(o);
         }},
        {"r1.xy__", [] { return Print(Register(1, 0b0011)); }},
        {"r1", [] { return Print(Register(1, 0xF)); }},
        {"r1.yxwz", [] { return Print(Register(1, 0xF, {Sw::kY, Sw::kX, Sw::kW, Sw::kZ})); }},
        {"r1._", [] { return Print(Register(1, 0)); }},
        {"r[6+aL].x1_0",
         [] {
             // Mask 0b1011 has bit 2 clear, so the third place prints an underscore whatever its
             // source is. The other places print their sources x, 1 and 0.
             UcodeResult r = Register(6, 0b1011, {Sw::kX, Sw::k1, Sw::kZ, Sw::k0});
             r.addressing = UcodeAddressing::kLoopRelative;
             return Print(r);
         }},
        {"oPos",
         [] {
             // The position target prints no index, whereas eM4 and o15 below append storage_index
             // to their prefix.
             UcodeResult r = Register(0, 0xF);
             r.storage_target = UcodeStorageTarget::kPosition;
             return Print(r);
         }},
        {"oPts.x___",
         [] {
             UcodeResult r = Register(0, 0x1);
             r.storage_target = UcodeStorageTarget::kPointSizeEdgeFlagKillVertex;
             return Print(r);
         }},
        {"eA",
         [] {
             UcodeResult r = Register(0, 0xF);
             r.storage_target = UcodeStorageTarget::kExportAddress;
             return Print(r);
         }},
        {"eM4",
         [] {
             UcodeResult r = Register(4, 0xF);
             r.storage_target = UcodeStorageTarget::kExportData;
             return Print(r);
         }},
        {"o15",
         [] {
             UcodeResult r = Register(15, 0xF);
             r.storage_target = UcodeStorageTarget::kInterpolator;
             return Print(r);
         }},
        {"oDepth.x___",
         [] {
             UcodeResult r = Register(0, 0x1);
             r.storage_target = UcodeStorageTarget::kDepth;
             return Print(r);
         }},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.expected);
        EXPECT_EQ(c.print(), c.expected);
    }
}

// The records are filled in by hand, so a failure here points at the printer and not at a parser.
// Each line starts with a six-character column that is blank, " (p0) " or "(!p0) ", which keeps
// the mnemonics aligned.
TEST(XenosUcodePrint, ControlFlow) {
    UcodeExec exec;
    exec.opcode_name = "exec";
    exec.is_yield = true;
    exec.is_predicate_clean = false;

    // The condition is left at its default, which prints as !b12; a true condition drops the
    // exclamation mark, as cjmp b1 shows.
    UcodeExec conditional;
    conditional.opcode_name = "cexece";
    conditional.kind = UcodeExecKind::kConditional;
    conditional.bool_constant_index = 12;
    conditional.is_yield = true;

    UcodeExec predicated;
    predicated.opcode_name = "exec";
    predicated.kind = UcodeExecKind::kPredicated;
    predicated.condition = true;

    UcodeLoopStart loop_start;
    loop_start.loop_constant_index = 3;
    loop_start.skip_address = 9;
    loop_start.is_repeat = true;
    UcodeLoopEnd loop_end;
    loop_end.loop_constant_index = 3;
    loop_end.body_address = 2;
    // The copy differs from loop_end just in the break flag. That flag makes the predicate column
    // appear, and the untouched condition prints as !p0.
    UcodeLoopEnd loop_break = loop_end;
    loop_break.is_predicated_break = true;

    UcodeCall call;
    call.target_address = 7;
    UcodeCall ccall = call;
    ccall.kind = UcodeExecKind::kConditional;
    ccall.bool_constant_index = 5;
    // A predicated jump keeps the plain mnemonic and shows its condition in the column. A
    // conditional one gets a leading c and names its bool constant before the label.
    UcodeJump pjump;
    pjump.target_address = 11;
    pjump.kind = UcodeExecKind::kPredicated;
    pjump.condition = true;
    UcodeJump cjump = pjump;
    cjump.kind = UcodeExecKind::kConditional;
    cjump.bool_constant_index = 1;

    // The size is the same for each kind, yet it shows up only for the memory export. The shader
    // type decides between "interpolators" and "colors" for the same kind, and kNone leaves the
    // space after "alloc" in place.
    auto alloc = [](UcodeAllocKind kind, bool vertex) {
        UcodeAlloc record;
        record.kind = kind;
        record.size = 4;
        record.is_vertex_shader = vertex;
        return Print(record);
    };

    struct Case {
        std::string expected, text;
    };
    // The texts are computed while the array is built, so a record has to be complete before this
    // point.
    const Case kCases[] = {
        {"      exec Yield=true    // PredicateClean=false\n", Print(exec)},
        {"      cexece !b12, Yield=true\n", Print(conditional)},
        {" (p0) exec\n", Print(predicated)},
        {"      loop i3, L9, Repeat=true\n", Print(loop_start)},
        {"      endloop i3, L2\n", Print(loop_end)},
        {"(!p0) endloop i3, L2\n", Print(loop_break)},
        {"      call L7\n", Print(call)},
        {"      ccall !b5, L7\n", Print(ccall)},
        {" (p0) jmp L11\n", Print(pjump)},
        {"      cjmp b1, L11\n", Print(cjump)},
        {"      ret\n", Print(UcodeReturn{})},
        {"      alloc export = 4\n", alloc(UcodeAllocKind::kMemory, true)},
        {"      alloc interpolators\n", alloc(UcodeAllocKind::kInterpolators, true)},
        {"      alloc colors\n", alloc(UcodeAllocKind::kInterpolators, false)},
        {"      alloc position\n", alloc(UcodeAllocKind::kPosition, true)},
        {"      alloc \n", alloc(UcodeAllocKind::kNone, false)},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.expected);
        EXPECT_EQ(c.text, c.expected);
    }
}

// The constant is the raw index, and the text counts down from 95: index 0 prints as vf95, 10 as
// vf85 and 95 as vf0.
UcodeVertexFetch FullFetch(std::uint32_t constant) {
    UcodeVertexFetch fetch;
    fetch.opcode_name = "vfetch_full";
    fetch.result = Register(1, 0xF);
    fetch.operands[0] = Operand(UcodeStorageSource::kRegister, 0);
    fetch.operands[0].component_count = 1;
    fetch.operands[1] = Operand(UcodeStorageSource::kVertexFetchConstant, constant);
    return fetch;
}

// The mnemonic stays tfetch2D whatever dimension is passed, since name and dimension are separate
// fields. The dimension decides which offsets are printed.
UcodeTextureFetch TextureFetch(std::uint32_t dimension) {
    UcodeTextureFetch fetch;
    fetch.opcode = 1;
    fetch.opcode_name = "tfetch2D";
    fetch.dimension = dimension;
    fetch.result = Register(2, 0xF);
    fetch.operand_count = 2;
    fetch.operands[0] = Operand(UcodeStorageSource::kRegister, 3);
    fetch.operands[0].component_count = 2;
    fetch.operands[1] = Operand(UcodeStorageSource::kTextureFetchConstant, 4);
    return fetch;
}

TEST(XenosUcodePrint, Fetches) {
    UcodeVertexFetch every = FullFetch(10);
    every.is_predicated = true;
    // PrefetchCount prints as the stored value plus one, so 1 comes out as 2. The predicate
    // condition keeps its default and gives (!p0).
    every.attributes = {.data_format = 26, .offset = -3, .stride = 8, .exp_adjust = 2, .prefetch_count = 1,
                        .signed_rf_mode = 0, .is_index_rounded = true, .is_signed = true, .is_integer = true};
    // A mini fetch prints its result and its own attributes. The index register, the constant and
    // the stride of 8 are set here to check that they are left out.
    UcodeVertexFetch mini = FullFetch(10);
    mini.opcode_name = "vfetch_mini";
    mini.is_mini = true;
    mini.attributes.stride = 8;
    mini.attributes.data_format = 6;
    // Format 12 prints as a bare number, whereas 6 and 26 above print as names.
    UcodeVertexFetch unnamed = FullFetch(0);
    unnamed.attributes.data_format = 12;

    UcodeTextureFetch lod = TextureFetch(1);
    lod.lod_bias = 0.5f;
    // With dimension 0 just the x offset is printed, so the nonzero y and z values must vanish.
    UcodeTextureFetch one_d = TextureFetch(0);
    one_d.offset_x = 1.5f;
    one_d.offset_y = 2.0f;
    one_d.offset_z = -1.0f;
    // Dimension 2 prints y and z as well; x is missing from the text because it is zero. Dimension
    // 1, used by two_d below, drops a nonzero z.
    UcodeTextureFetch three_d = TextureFetch(2);
    three_d.offset_y = -0.5f;
    three_d.offset_z = 7.5f;
    UcodeTextureFetch two_d = TextureFetch(1);
    two_d.offset_z = 3.0f;
    // NaN compares unequal to zero, so it must not be dropped the way a zero bias is.
    UcodeTextureFetch nan_bias = TextureFetch(1);
    nan_bias.lod_bias = std::numeric_limits<float>::quiet_NaN();
    // Each setting here differs from what the plain fetches above carry, because those print none
    // of them. The expected line therefore also pins the order of the attributes.
    UcodeTextureFetch filters = TextureFetch(1);
    filters.is_predicated = true;
    filters.fetch_valid_only = false;
    filters.unnormalized_coordinates = true;
    filters.mag_filter = 0;
    filters.min_filter = 1;
    filters.mip_filter = 2;
    filters.aniso_filter = 6;
    filters.vol_mag_filter = 1;
    filters.vol_min_filter = 0;
    filters.use_computed_lod = false;
    filters.use_register_lod = true;
    filters.use_register_gradients = true;
    // Built without TextureFetch, so it has neither a result nor a fetch constant, and the
    // register is the whole operand list.
    UcodeTextureFetch set_lod;
    set_lod.opcode = 24;
    set_lod.opcode_name = "setTexLOD";
    set_lod.operand_count = 1;
    set_lod.operands[0] = Operand(UcodeStorageSource::kRegister, 6);
    set_lod.operands[0].component_count = 1;

    struct Case {
        std::string expected, text;
    };
    const Case kCases[] = {
        {"         vfetch_full r1, r0.x, vf95\n", Print(FullFetch(0))},
        {"         vfetch_full r1, r0.x, vf0\n", Print(FullFetch(95))},
        // The malformed constant 96 (two sub-index bits hold 3) prints below zero, never wrapped.
        {"         vfetch_full r1, r0.x, vf-1\n", Print(FullFetch(96))},
        {"   (!p0) vfetch_full r1, r0.x, vf85, RoundIndex=true, ExpAdjust=2, Offset=-3, "
         "DataFormat=FMT_16_16_16_16, Stride=8, Signed=true, NumFormat=integer, PrefetchCount=2\n",
         Print(every)},
        {"         vfetch_mini r1, DataFormat=FMT_8_8_8_8\n", Print(mini)},
        {"         vfetch_full r1, r0.x, vf95, DataFormat=12\n", Print(unnamed)},
        {"         tfetch2D r2, r3.xy, tf4, LODBias=0.5\n", Print(lod)},
        {"         tfetch2D r2, r3.xy, tf4, OffsetX=1.5\n", Print(one_d)},
        {"         tfetch2D r2, r3.xy, tf4, OffsetY=-0.5, OffsetZ=7.5\n", Print(three_d)},
        {"         tfetch2D r2, r3.xy, tf4\n", Print(two_d)},
        {"         tfetch2D r2, r3.xy, tf4, LODBias=nan\n", Print(nan_bias)},
        {"   (!p0) tfetch2D r2, r3.xy, tf4, FetchValidOnly=false, UnnormalizedTextureCoords=true, "
         "MagFilter=point, MinFilter=linear, MipFilter=basemap, AnisoFilter=keep, VolMagFilter=linear, "
         "VolMinFilter=point, UseComputedLOD=false, UseRegisterLOD=true, UseRegisterGradients=true\n",
         Print(filters)},
        {"         setTexLOD r6.x\n", Print(set_lod)},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.expected);
        EXPECT_EQ(c.text, c.expected);
    }
}

// These records come from raw words, so decoder and printer are checked together. In word 0, bits
// 16-19 are the vector write mask and bits 20-23 the scalar one: 3 prints as xy__ and 4 as __z_.
// With both masks zero, as in the first case, the line is a nop.
TEST(XenosUcodePrint, Alu) {
    const UcodeAlu nop = ParseAluInstruction({0xC8000000, 0x00000000, 0xC2000000}, ShaderType::kPixel);
    // Vector no-op (max r0 writing nothing) with a scalar operation: rcp r3.x, r5.w (operand 3 register 5,
    // one component from swizzle bits 6-7: 0 gives w).
    const UcodeAlu scalar_only =
        ParseAluInstruction({(19u << 26) | (3u << 8) | (1u << 20), 0, 0xC2000000u | (1u << 29) | 5u}, ShaderType::kVertex);
    // mul_sat r2.xy__, r1, -c7 with maxs_sat r4.__z_, r1.zw (predicated on p0 true).
    const UcodeAlu both = ParseAluInstruction(
        {2u | (4u << 8) | (0x3u << 16) | (0x4u << 20) | (1u << 24) | (1u << 25) | (5u << 26),
         (1u << 28) | (1u << 27) | (1u << 25) | 0xC3u,
         (1u << 24) | (1u << 31) | (1u << 29) | (1u << 16) | (7u << 8) | 1u},
        ShaderType::kVertex);
    // The masks in 0x63 are 3 for the vector part and 6 for the scalar part. x belongs to the
    // vector alone; y is in both and prints as 1; z is left to the scalar; w is in neither and
    // prints as 0.
    const UcodeAlu colour = ParseAluInstruction({0x0063C000, 0, 0}, ShaderType::kPixel);

    // When both parts print, the scalar one goes on a second line behind this prefix, followed by
    // its own six-character predicate column. A scalar part alone takes the first line, as rcp
    // does.
    const std::string kContinuation = std::string(14, ' ') + "+ ";
    struct Case {
        std::string expected, text;
    };
    const Case kCases[] = {
        {"         nop\n", Print(nop)},
        {"         rcp r3.x___, r5.w\n", Print(scalar_only)},
        {"    (p0) mul_sat r2.xy__, r1, -c7\n" + kContinuation + " (p0) maxs_sat r4.__z_, r1.zw\n", Print(both)},
        {"         add oC0.x1_0, c0, c0\n" + kContinuation + "      adds oC0.__z_, c0.wx\n", Print(colour)},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.expected);
        EXPECT_EQ(c.text, c.expected);
    }
}

}  // namespace
