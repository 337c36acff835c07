/*
 * Turns decoded shader microcode records into assembly text, appended to a caller's StringBuffer.
 * Control-flow records and fetches end their own line, while results and operands are fragments
 * that the instruction printers join with commas. An ALU record can give two lines, as its vector
 * and scalar halves are printed separately. Small helpers supply the shared pieces: the predicate
 * column, indices with relative addressing, swizzle letters, and format and filter names. Nothing
 * is kept between calls, so the text depends on the record alone, and attributes at their usual
 * value are left out to keep lines short.
 */
#include "rex/graphics/ucode_disasm.h"

#include <algorithm>
#include <cmath>
#include <span>

namespace rex::graphics {
namespace {

using rex::string::StringBuffer;

// Indexed by the numeric value of UcodeSwizzleSource, so the order of the letters must match that
// enum: 0 to 3 give x, y, z, w, and 4 and 5 give the constants 0 and 1.
constexpr char kSwizzleLetters[] = "xyzw01";

char SwizzleLetter(UcodeSwizzleSource source) {
    const auto index = static_cast<std::uint32_t>(source);
    // The bound is 6 and not the array size, which also counts the terminating NUL; a value
    // outside the table shows as '?'.
    return index < 6 ? kSwizzleLetters[index] : '?';
}

// Each of the three prefixes is six characters wide, so opcode names line up whether or not the
// instruction is predicated. The condition is ignored when there is no predicate.
void AppendPredicatePrefix(StringBuffer& out, bool is_predicated, bool condition) {
    if (!is_predicated) {
        out.Append("      ");
    } else {
        out.Append(condition ? " (p0) " : "(!p0) ");
    }
}

// Index 5 reads "5" when static, "[5+a0]" relative to the address register and "[5+aL]" relative
// to the loop counter.
void AppendIndex(StringBuffer& out, UcodeAddressing addressing, std::uint32_t index) {
    switch (addressing) {
        case UcodeAddressing::kA0Relative: out.AppendFormat("[{}+a0]", index); break;
        case UcodeAddressing::kLoopRelative: out.AppendFormat("[{}+aL]", index); break;
        default: out.AppendFormat("{}", index); break;
    }
}

// An empty view means the number has no name here; the vertex fetch printer then shows the number
// itself.
std::string_view VertexFormatName(std::uint32_t format) {
    switch (format) {
        case 6: return "FMT_8_8_8_8";
        case 7: return "FMT_2_10_10_10";
        case 16: return "FMT_10_11_11";
        case 17: return "FMT_11_11_10";
        case 25: return "FMT_16_16";
        case 26: return "FMT_16_16_16_16";
        case 31: return "FMT_16_16_FLOAT";
        case 32: return "FMT_16_16_16_16_FLOAT";
        case 33: return "FMT_32";
        case 34: return "FMT_32_32";
        case 35: return "FMT_32_32_32_32";
        case 36: return "FMT_32_FLOAT";
        case 37: return "FMT_32_32_FLOAT";
        case 38: return "FMT_32_32_32_32_FLOAT";
        case 57: return "FMT_32_32_32_FLOAT";
        default: return {};
    }
}

// Position is the encoded filter value. Value 3 is the one the texture fetch printer leaves out,
// so "keep" does not reach its output.
constexpr std::string_view kFilterNames[] = {"point", "linear", "basemap", "keep"};
constexpr std::string_view kAnisoFilterNames[] = {"disabled", "max1to1", "max2to1", "max4to1",
                                                  "max8to1",  "max16to1", "keep"};

std::string_view FilterName(std::uint32_t filter) { return filter < 4 ? kFilterNames[filter] : "?"; }

std::string_view AnisoFilterName(std::uint32_t filter) {
    return filter < std::size(kAnisoFilterNames) ? kAnisoFilterNames[filter] : "?";
}

// A NaN is not 0 either.
bool IsNonZero(float value) { return !(value == 0.0f); }

// Serves both calls and jumps, which only need to share the field names used here. A conditional
// jump to address 12 on boolean constant 3 being false reads "cjmp !b3, L12" after the blank
// column.
template <typename CallOrJump>
void PrintCallOrJump(StringBuffer& out, const CallOrJump& record, std::string_view name) {
    switch (record.kind) {
        case UcodeExecKind::kPredicated:
            // The kind already says the record is predicated, so true is passed and only the
            // condition picks between (p0) and (!p0).
            AppendPredicatePrefix(out, true, record.condition);
            out.AppendFormat("{} ", name);
            break;
        case UcodeExecKind::kConditional:
            out.AppendFormat("      c{} {}b{}, ", name, record.condition ? "" : "!", record.bool_constant_index);
            break;
        default:
            out.AppendFormat("      {} ", name);
            break;
    }
    out.AppendFormat("L{}\n", record.target_address);
}

// One line of an ALU instruction: the vector or the scalar operation.
void PrintAluPart(StringBuffer& out, std::string_view lead, const UcodeAlu& alu, std::string_view name,
                  const UcodeResult& result, std::span<const UcodeOperand> operands) {
    // The lead sets the indent, or the "+" that ties a scalar line to the vector line above it.
    // The predicate is repeated after it because both halves carry the same one.
    out.Append(lead);
    AppendPredicatePrefix(out, alu.is_predicated, alu.predicate_condition);
    out.Append(name);
    // Clamping belongs to the result but is written as a suffix of the opcode name, so it has to
    // come before the space and the destination.
    if (result.is_clamped) {
        out.Append("_sat");
    }
    out.Append(' ');
    PrintUcode(out, result);
    for (const UcodeOperand& operand : operands) {
        out.Append(", ");
        PrintUcode(out, operand);
    }
    out.Append('\n');
}

}  // namespace

// Writes a destination as name, index and write mask, for example "r3.x_z_". A target outside the
// list, such as kNone, gets no name and no index.
void PrintUcode(StringBuffer& out, const UcodeResult& result) {
    switch (result.storage_target) {
        case UcodeStorageTarget::kRegister: out.Append('r'); break;
        case UcodeStorageTarget::kInterpolator: out.Append('o'); break;
        case UcodeStorageTarget::kColor: out.Append("oC"); break;
        case UcodeStorageTarget::kExportData: out.Append("eM"); break;
        case UcodeStorageTarget::kPosition: out.Append("oPos"); break;
        case UcodeStorageTarget::kPointSizeEdgeFlagKillVertex: out.Append("oPts"); break;
        case UcodeStorageTarget::kExportAddress: out.Append("eA"); break;
        case UcodeStorageTarget::kDepth: out.Append("oDepth"); break;
        default: break;
    }
    // Only these four targets are numbered; the others, such as oPos and oDepth, stand alone, so
    // their storage index is not shown.
    switch (result.storage_target) {
        case UcodeStorageTarget::kRegister:
        case UcodeStorageTarget::kInterpolator:
        case UcodeStorageTarget::kColor:
        case UcodeStorageTarget::kExportData:
            AppendIndex(out, result.addressing, result.storage_index);
            break;
        default:
            break;
    }
    if (result.IsStandardSwizzle()) {
        return;
    }
    // An empty mask gets the single mark "._" instead of four underscores, so an instruction that
    // writes nothing stands out.
    if (result.original_write_mask == 0) {
        out.Append("._");
        return;
    }
    out.Append('.');
    for (std::uint32_t i = 0; i < 4; ++i) {
        // Position i in the text is destination component i, so masked components keep their place
        // as '_'. With mask 0b0101 and components x, y, z, w, bits 0 and 2 are set and the suffix
        // is ".x_z_". A written component may also be the constant 0 or 1.
        out.Append((result.original_write_mask & (1u << i)) ? SwizzleLetter(result.components[i]) : '_');
    }
}

// Builds a source from the outside in: sign, register file letter, "_abs", index, swizzle. A
// negated absolute constant 5 reads "-c_abs[5]", and without the absolute value it reads "-c5".
void PrintUcode(StringBuffer& out, const UcodeOperand& operand) {
    if (operand.is_negated) {
        out.Append('-');
    }
    if (operand.storage_source == UcodeStorageSource::kRegister) {
        out.Append('r');
    } else if (operand.storage_source == UcodeStorageSource::kConstantFloat) {
        out.Append('c');
    }
    if (operand.is_absolute_value) {
        out.Append("_abs");
    }
    // A static index is normally bare, which would run into the suffix as "_abs5". Relative
    // indices already bring their own brackets from AppendIndex.
    if (operand.addressing == UcodeAddressing::kStatic && operand.is_absolute_value) {
        out.AppendFormat("[{}]", operand.storage_index);
    } else {
        AppendIndex(out, operand.addressing, operand.storage_index);
    }
    if (operand.IsStandardSwizzle()) {
        return;
    }
    out.Append('.');
    // Prints only as many letters as the operand has components, and at most four, so a scalar
    // source shows a shorter suffix.
    for (std::uint32_t i = 0; i < operand.component_count && i < 4; ++i) {
        out.Append(SwizzleLetter(operand.components[i]));
    }
}

// The opcode name comes from the record and is printed as it is; no "c" is added for the
// conditional form, unlike in PrintCallOrJump.
void PrintUcode(StringBuffer& out, const UcodeExec& exec) {
    switch (exec.kind) {
        case UcodeExecKind::kPredicated:
            AppendPredicatePrefix(out, true, exec.condition);
            out.Append(exec.opcode_name);
            break;
        case UcodeExecKind::kConditional:
            out.AppendFormat("      {} {}b{}", exec.opcode_name, exec.condition ? "" : "!", exec.bool_constant_index);
            break;
        default:
            out.AppendFormat("      {}", exec.opcode_name);
            break;
    }
    if (exec.is_yield) {
        // Only the conditional form has printed an operand, the boolean constant, so only there
        // does a comma have to separate it from the attribute.
        if (exec.kind == UcodeExecKind::kConditional) {
            out.Append(',');
        }
        out.Append(" Yield=true");
    }
    if (!exec.is_predicate_clean) {
        out.Append("    // PredicateClean=false");
    }
    out.Append('\n');
}

void PrintUcode(StringBuffer& out, const UcodeLoopStart& loop) {
    // The L address is where control goes when the loop is skipped; the matching endloop prints
    // the address of the body instead.
    out.AppendFormat("      loop i{}, L{}", loop.loop_constant_index, loop.skip_address);
    if (loop.is_repeat) {
        out.Append(", Repeat=true");
    }
    out.Append('\n');
}

void PrintUcode(StringBuffer& out, const UcodeLoopEnd& loop) {
    // Without a predicated break this yields the blank column, and the stored condition has no
    // effect on the text.
    AppendPredicatePrefix(out, loop.is_predicated_break, loop.condition);
    out.AppendFormat("endloop i{}, L{}\n", loop.loop_constant_index, loop.body_address);
}

void PrintUcode(StringBuffer& out, const UcodeCall& call) { PrintCallOrJump(out, call, "call"); }

void PrintUcode(StringBuffer& out, const UcodeReturn&) { out.Append("      ret\n"); }

void PrintUcode(StringBuffer& out, const UcodeJump& jump) { PrintCallOrJump(out, jump, "jmp"); }

void PrintUcode(StringBuffer& out, const UcodeAlloc& alloc) {
    out.Append("      alloc ");
    switch (alloc.kind) {
        case UcodeAllocKind::kMemory: out.AppendFormat("export = {}", alloc.size); break;
        // The same allocation kind covers both shader stages: a vertex shader exports
        // interpolators, a pixel shader colors.
        case UcodeAllocKind::kInterpolators: out.Append(alloc.is_vertex_shader ? "interpolators" : "colors"); break;
        case UcodeAllocKind::kPosition: out.Append("position"); break;
        default: break;
    }
    out.Append('\n');
}

// A mini fetch leaves out the source register, the fetch constant, RoundIndex and Stride, and
// prints only its own result and format attributes. Fetch constants count down from 95: storage
// index 0 reads vf95 and index 95 reads vf0. The three leading blanks indent instructions below
// the control-flow lines.
void PrintUcode(StringBuffer& out, const UcodeVertexFetch& fetch) {
    const UcodeVertexAttributes& attributes = fetch.attributes;
    out.Append("   ");
    AppendPredicatePrefix(out, fetch.is_predicated, fetch.predicate_condition);
    out.Append(fetch.opcode_name);
    out.Append(' ');
    PrintUcode(out, fetch.result);
    if (!fetch.is_mini) {
        out.Append(", ");
        PrintUcode(out, fetch.operands[0]);
        // Signed, so that the malformed index 96 reads "vf-1" rather than a wrapped number.
        out.AppendFormat(", vf{}", 95 - static_cast<std::int64_t>(fetch.operands[1].storage_index));
        if (attributes.is_index_rounded) {
            out.Append(", RoundIndex=true");
        }
    }
    if (attributes.exp_adjust != 0) {
        out.AppendFormat(", ExpAdjust={}", attributes.exp_adjust);
    }
    if (attributes.offset != 0) {
        out.AppendFormat(", Offset={}", attributes.offset);
    }
    // Format 0 is left out altogether. Format 57 prints as FMT_32_32_32_FLOAT, while one without a
    // name, such as 5, prints as DataFormat=5.
    if (attributes.data_format != 0) {
        const std::string_view name = VertexFormatName(attributes.data_format);
        if (name.empty()) {
            out.AppendFormat(", DataFormat={}", attributes.data_format);
        } else {
            out.AppendFormat(", DataFormat={}", name);
        }
    }
    if (!fetch.is_mini && attributes.stride != 0) {
        out.AppendFormat(", Stride={}", attributes.stride);
    }
    if (attributes.is_signed) {
        out.Append(", Signed=true");
    }
    if (attributes.is_integer) {
        out.Append(", NumFormat=integer");
    }
    if (attributes.prefetch_count != 0) {
        // The stored count is one less than the count shown: a stored 3 prints PrefetchCount=4,
        // and a stored 0 is left out.
        out.AppendFormat(", PrefetchCount={}", attributes.prefetch_count + 1);
    }
    out.Append('\n');
}

void PrintUcode(StringBuffer& out, const UcodeTextureFetch& fetch) {
    out.Append("   ");
    AppendPredicatePrefix(out, fetch.is_predicated, fetch.predicate_condition);
    out.Append(fetch.opcode_name);
    out.Append(' ');
    // An instruction with no destination, so with storage target kNone, prints just its first
    // operand; the fetch constant "tf" is shown only beside a result.
    if (fetch.result.storage_target != UcodeStorageTarget::kNone) {
        PrintUcode(out, fetch.result);
        out.Append(", ");
        PrintUcode(out, fetch.operands[0]);
        if (fetch.operand_count >= 2) {
            out.AppendFormat(", tf{}", fetch.operands[1].storage_index);
        }
    } else {
        PrintUcode(out, fetch.operands[0]);
    }
    // This attribute is normally true, so it is the false value that gets printed; UseComputedLOD
    // below follows the same rule.
    if (!fetch.fetch_valid_only) {
        out.Append(", FetchValidOnly=false");
    }
    if (fetch.unnormalized_coordinates) {
        out.Append(", UnnormalizedTextureCoords=true");
    }
    // For the mag, min, mip and volume filters 3 is the value left out; the anisotropic filter
    // leaves out 7 instead.
    if (fetch.mag_filter != 3) {
        out.AppendFormat(", MagFilter={}", FilterName(fetch.mag_filter));
    }
    if (fetch.min_filter != 3) {
        out.AppendFormat(", MinFilter={}", FilterName(fetch.min_filter));
    }
    if (fetch.mip_filter != 3) {
        out.AppendFormat(", MipFilter={}", FilterName(fetch.mip_filter));
    }
    if (fetch.aniso_filter != 7) {
        out.AppendFormat(", AnisoFilter={}", AnisoFilterName(fetch.aniso_filter));
    }
    if (fetch.vol_mag_filter != 3) {
        out.AppendFormat(", VolMagFilter={}", FilterName(fetch.vol_mag_filter));
    }
    if (fetch.vol_min_filter != 3) {
        out.AppendFormat(", VolMinFilter={}", FilterName(fetch.vol_min_filter));
    }
    if (!fetch.use_computed_lod) {
        out.Append(", UseComputedLOD=false");
    }
    if (fetch.use_register_lod) {
        out.Append(", UseRegisterLOD=true");
    }
    if (fetch.use_register_gradients) {
        out.Append(", UseRegisterGradients=true");
    }
    // Zero of either sign is left out, since -0.0 compares equal to 0.0, while a NaN is printed.
    if (IsNonZero(fetch.lod_bias)) {
        out.AppendFormat(", LODBias={:g}", fetch.lod_bias);
    }
    if (IsNonZero(fetch.offset_x)) {
        out.AppendFormat(", OffsetX={:g}", fetch.offset_x);
    }
    // OffsetX applies to every dimension, but Y needs a dimension value of at least 1 and Z at
    // least 2, so leftover offsets on unused axes stay hidden.
    if (fetch.dimension >= 1 && IsNonZero(fetch.offset_y)) {
        out.AppendFormat(", OffsetY={:g}", fetch.offset_y);
    }
    if (fetch.dimension >= 2 && IsNonZero(fetch.offset_z)) {
        out.AppendFormat(", OffsetZ={:g}", fetch.offset_z);
    }
    out.Append('\n');
}

// Prints one line per half that does something, the vector half first. If both halves are idle, a
// single "nop" keeps the instruction visible, with its predicate.
void PrintUcode(StringBuffer& out, const UcodeAlu& alu) {
    const bool vector_nop = alu.IsVectorNop();
    const bool scalar_nop = alu.IsScalarNop();
    if (vector_nop && scalar_nop) {
        out.Append("   ");
        AppendPredicatePrefix(out, alu.is_predicated, alu.predicate_condition);
        out.Append("nop\n");
        return;
    }
    if (!vector_nop) {
        // The cap of 3 comes before first(), whose count must not exceed the span's length; the
        // scalar half does the same with 2.
        PrintAluPart(out, "   ", alu, alu.vector_opcode_name, alu.vector_and_constant_result,
                     std::span(alu.vector_operands).first(std::min<std::uint32_t>(alu.vector_operand_count, 3)));
    }
    if (!scalar_nop) {
        // The "+" marks a scalar operation issued together with the vector line just above. When
        // the vector half is idle there is no such line, and the scalar one takes the plain
        // indent.
        PrintAluPart(out, vector_nop ? "   " : "              + ", alu, alu.scalar_opcode_name, alu.scalar_result,
                     std::span(alu.scalar_operands).first(std::min<std::uint32_t>(alu.scalar_operand_count, 2)));
    }
}

}  // namespace rex::graphics
