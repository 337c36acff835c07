/*
 * Turns symbolic ALU, fetch and control-flow instructions into bit-exact microcode. The ALU and
 * fetch encoders each yield one three-word slot, which InClause wraps with its sequence bits and
 * Exec stores as part of a clause. The assembler only records control-flow entries, clauses,
 * labels and raw slots. Words() then resolves labels, gives clauses their addresses after the
 * control-flow pairs and lays everything out, since those addresses depend on the final number of
 * entries. Each value that goes through the Put helpers is range-checked, and errors leave through
 * Fail as exceptions.
 */
#include "tests/xenos/support/ucode_assembler.h"

#include <cmath>
#include <map>
#include <stdexcept>

#include <fmt/format.h>

namespace xenos_test {

using namespace rex::graphics;

namespace {

// Marked noreturn so that non-void functions and switch defaults can end in a call to it without a
// return value. The message is copied into the exception, so a temporary from fmt::format may be
// passed.
[[noreturn]] void Fail(std::string_view what) { throw std::out_of_range(std::string(what)); }

std::uint32_t SwizzleComponent(char letter, std::string_view field) {
    switch (letter) {
        case 'x': return 0;
        case 'y': return 1;
        case 'z': return 2;
        case 'w': return 3;
        default: Fail(fmt::format("{}: '{}' is not one of x, y, z, w", field, letter));
    }
}

// The position in the table is the opcode itself, so the table order is part of the encoding. The
// first entry wins where several share a name; for operations with a constant and register pair,
// Alu::Encode replaces the low opcode bit later.
std::uint32_t FindScalarOpcode(std::string_view name) {
    for (std::uint32_t i = 0; i < kUcodeScalarOpInfo.size(); ++i) {
        if (kUcodeScalarOpInfo[i].name == name) {
            return i;
        }
    }
    Fail(fmt::format("no scalar operation \"{}\"", name));
}

std::uint32_t FindVectorOpcode(std::string_view name) {
    for (std::uint32_t i = 0; i < kUcodeVectorOpInfo.size(); ++i) {
        if (kUcodeVectorOpInfo[i].name == name) {
            return i;
        }
    }
    Fail(fmt::format("no vector operation \"{}\"", name));
}

// The 8-bit operand swizzle that decodes to `letters` with `count` components.
std::uint32_t EncodeOperandSwizzle(std::string_view letters, std::uint32_t count) {
    if (letters.size() != count) {
        Fail(fmt::format("swizzle \"{}\" needs {} letters", letters, count));
    }
    // A lone letter sits in bits 6-7, the place of the fourth component, and is stored relative to
    // it: letter - 3 equals letter + 1 modulo 4. So "x" gives 0x40 and "w" gives 0.
    if (count == 1) {
        return ((SwizzleComponent(letters[0], "swizzle") + 1) & 3) << 6;
    }
    // The first letter goes where a single one would, the second into bits 0-1, where the offset
    // is zero. "zw" gives 0xC0 | 3 = 0xC3.
    if (count == 2) {
        return (((SwizzleComponent(letters[0], "swizzle") + 1) & 3) << 6) | SwizzleComponent(letters[1], "swizzle");
    }
    std::uint32_t swizzle = 0;
    // Each two-bit field holds the letter's distance from its own position, modulo 4, so the
    // identity "xyzw" encodes as 0. The unsigned subtraction may wrap, which the mask makes
    // harmless: "xxxx" gives fields 0, 3, 2, 1, that is 0x6C.
    for (std::uint32_t i = 0; i < 4; ++i) {
        swizzle |= ((SwizzleComponent(letters[i], "swizzle") - i) & 3) << (2 * i);
    }
    return swizzle;
}

// The shared bits that constant operands of one instruction must agree on.
struct ConstantBits {
    // Both members stay empty until a constant operand commits them; from then on, later operands
    // must match.
    std::optional<bool> absolute;
    std::optional<AluSource::Relative> slot_relative[2];

    // Commits one constant operand to the shared bits, or fails if an earlier one chose otherwise.
    // The sharing exists because a constant's index fills its whole 8-bit selector, leaving no
    // room there for the absolute and relative flags that a register operand carries in bits 6 and
    // 7.
    void Take(UcodeSlot& slot, const AluSource& constant, std::uint32_t constant_slot) {
        if (absolute && *absolute != constant.absolute) {
            Fail("constant operands of one instruction share their absolute-value bit");
        }
        absolute = constant.absolute;
        std::optional<AluSource::Relative>& relative = slot_relative[constant_slot];
        if (relative && *relative != constant.relative) {
            Fail("constant operands in one constant slot share its addressing");
        }
        relative = constant.relative;
        PutBits(slot[0], 7, 1, constant.absolute ? 1 : 0, "constant absolute");
        if (constant.relative == AluSource::Relative::kNone) {
            return;
        }
        // Constant slot 0 is flagged relative in bit 31 and slot 1 in bit 30, while bit 29 holds a
        // single a0/aL choice for both. One slot may therefore be absolute and the other relative,
        // but two relative slots must use the same address register.
        slot[1] |= 1u << (constant_slot == 0 ? 31 : 30);
        const bool a0 = constant.relative == AluSource::Relative::kA0;
        for (const auto& other : slot_relative) {
            if (other && *other != AluSource::Relative::kNone && *other != constant.relative) {
                Fail("relative constants of one instruction share the a0/aL choice");
            }
        }
        if (a0) {
            slot[1] |= 1u << 29;
        }
    }
};

// Operands 1, 2 and 3 have their register flags in bits 31, 30 and 29. The answer is meaningful
// only once that operand has been encoded; before that the bit reads as a constant.
bool IsRegisterOperand(const UcodeSlot& slot, std::uint32_t number) { return (slot[2] >> (32 - number)) & 1; }

// Picks which of the two addressing flags covers a constant operand. With constants in all three
// operands, the first uses slot 0 and the other two share slot 1, so operands 2 and 3 must then
// agree on addressing. It reads the register flags of the lower-numbered operands, so operands
// must be encoded in ascending order. An operand 2 that the vector operation does not read counts
// as a constant here.
std::uint32_t ConstantSlot(const UcodeSlot& slot, std::uint32_t number) {
    if (number == 1) {
        return 0;
    }
    if (number == 2) {
        return IsRegisterOperand(slot, 1) ? 0 : 1;
    }
    return IsRegisterOperand(slot, 1) && IsRegisterOperand(slot, 2) ? 0 : 1;
}

// Encodes operand `number` with `count` components into `slot`.
void EncodeOperand(UcodeSlot& slot, ConstantBits& constants, std::uint32_t number, const AluSource& source,
                   std::uint32_t count) {
    // Operand 1 takes bits 16-23 of the swizzle and selector words, operand 2 bits 8-15 and
    // operand 3 bits 0-7. The fields are ORed in below, so they must still be zero on entry.
    const unsigned shift = 8 * (3 - number);
    std::uint32_t swizzle = EncodeOperandSwizzle(source.swizzle, count);
    std::uint32_t selector = 0;
    if (source.is_register) {
        if (source.index > 63) {
            Fail(fmt::format("register r{} is outside 0..63", source.index));
        }
        if (source.relative == AluSource::Relative::kA0) {
            Fail("registers are relative to aL only");
        }
        // A register index needs six bits, which leaves bit 6 for aL addressing and bit 7 for the
        // absolute value. r5 with both becomes 0x05 | 0x40 | 0x80 = 0xC5.
        selector = source.index | (source.relative == AluSource::Relative::kLoop ? 0x40 : 0) |
                   (source.absolute ? 0x80 : 0);
        slot[2] |= 1u << (32 - number);
    } else {
        if (source.index > 255) {
            Fail(fmt::format("constant c{} is outside 0..255", source.index));
        }
        selector = source.index;
        constants.Take(slot, source, ConstantSlot(slot, number));
    }
    slot[1] |= swizzle << shift;
    slot[2] |= selector << shift;
    if (source.negate) {
        // The negate flags run downwards like the register flags: bits 26, 25 and 24 for operands
        // 1, 2 and 3.
        slot[1] |= 1u << (27 - number);
    }
}

// The bits of operand 3, to compare the vector and scalar operations' uses of it.
struct Operand3Bits {
    std::uint32_t swizzle, selector, negate, is_register, absolute;
    bool operator==(const Operand3Bits&) const = default;
};

// Relative addressing is left out of the comparison because ConstantBits::Take already rejects a
// mismatch within a constant slot.
Operand3Bits Operand3Of(const UcodeSlot& slot) {
    return {slot[1] & 0xFF, slot[2] & 0xFF, (slot[1] >> 24) & 1, (slot[2] >> 29) & 1, (slot[0] >> 7) & 1};
}

// An empty predicate leaves both bits clear. The flag and the condition have separate word
// positions because fetches keep them in different words, whereas ALU instructions keep both in
// the second word.
void PutPredicate(UcodeSlot& slot, const std::optional<bool>& predicate, unsigned word, unsigned bit,
                  unsigned condition_word, unsigned condition_bit) {
    if (!predicate) {
        return;
    }
    slot[word] |= 1u << bit;
    if (*predicate) {
        slot[condition_word] |= 1u << condition_bit;
    }
}

std::int64_t ScaledField(float value, float scale, std::string_view field) {
    const float scaled = value * scale;
    // The finite test comes before the cast, whose result is undefined for NaN and infinity. An
    // exact multiple is required instead of rounding: an offset of 1.5 with scale 2 gives 3, while
    // 1.25 gives 2.5 and fails.
    if (!std::isfinite(scaled) || scaled != std::floor(scaled)) {
        Fail(fmt::format("{} = {} is not a multiple of 1/{}", field, value, scale));
    }
    return static_cast<std::int64_t>(scaled);
}

}  // namespace

// Replaces the field instead of ORing into it, so a repeated call overwrites the earlier value and
// the neighbouring bits survive. The limit is computed in 64 bits so that a count of 32 does not
// overflow the shift.
void PutBits(std::uint32_t& word, unsigned first, unsigned count, std::uint64_t value, std::string_view field) {
    const std::uint64_t limit = std::uint64_t{1} << count;
    if (value >= limit) {
        Fail(fmt::format("{} = {} does not fit {} bits", field, value, count));
    }
    const std::uint32_t mask = static_cast<std::uint32_t>(limit - 1) << first;
    word = (word & ~mask) | (static_cast<std::uint32_t>(value) << first);
}

// Stores two's complement cut to the field width. With five bits the range is -16..15, and -3
// becomes 29. The range must be tested before masking, because after it -17 would look like 15.
void PutSignedBits(std::uint32_t& word, unsigned first, unsigned count, std::int64_t value, std::string_view field) {
    const std::int64_t half = std::int64_t{1} << (count - 1);
    if (value < -half || value >= half) {
        Fail(fmt::format("{} = {} does not fit {} signed bits", field, value, count));
    }
    PutBits(word, first, count, static_cast<std::uint64_t>(value) & ((std::uint64_t{1} << count) - 1), field);
}

// The 64-bit counterpart of PutBits, needed because control-flow fields reach up to bit 47.
void PutCfBits(UcodeCfInstruction& instruction, unsigned first, unsigned count, std::uint64_t value,
               std::string_view field) {
    if (value >= (std::uint64_t{1} << count)) {
        Fail(fmt::format("{} = {} does not fit {} bits", field, value, count));
    }
    const std::uint64_t mask = ((std::uint64_t{1} << count) - 1) << first;
    instruction = (instruction & ~mask) | (value << first);
}

// The swizzle is kept as a view, so its text must stay alive until the operand has been encoded.
// String literals satisfy this.
AluSource Reg(std::uint32_t index, std::string_view swizzle) {
    AluSource source;
    source.is_register = true;
    source.index = index;
    source.swizzle = swizzle;
    return source;
}

AluSource Const(std::uint32_t index, std::string_view swizzle) {
    AluSource source;
    source.is_register = false;
    source.index = index;
    source.swizzle = swizzle;
    return source;
}

// An unknown name fails here, but whether the operands suit the operation is checked in Encode, so
// the setters may be called in any order. A repeated call replaces the earlier choice.
Alu& Alu::Vector(std::string_view name) {
    vector_opcode_ = FindVectorOpcode(name);
    return *this;
}
Alu& Alu::Scalar(std::string_view name) {
    scalar_opcode_ = FindScalarOpcode(name);
    return *this;
}
Alu& Alu::VectorDest(std::uint32_t reg, bool loop_relative) {
    vector_dest_ = reg;
    vector_dest_relative_ = loop_relative;
    return *this;
}
Alu& Alu::ScalarDest(std::uint32_t reg, bool loop_relative) {
    scalar_dest_ = reg;
    scalar_dest_relative_ = loop_relative;
    return *this;
}
Alu& Alu::Export(std::uint32_t number) {
    export_ = number;
    return *this;
}
Alu& Alu::ExportZeroFill() {
    export_zero_fill_ = true;
    return *this;
}
Alu& Alu::VectorMask(std::uint32_t mask) {
    vector_mask_ = mask;
    return *this;
}
Alu& Alu::ScalarMask(std::uint32_t mask) {
    scalar_mask_ = mask;
    return *this;
}
Alu& Alu::VectorClamp() {
    vector_clamp_ = true;
    return *this;
}
Alu& Alu::ScalarClamp() {
    scalar_clamp_ = true;
    return *this;
}
Alu& Alu::Predicated(bool condition) {
    predicate_ = condition;
    return *this;
}
Alu& Alu::Source(std::uint32_t number, const AluSource& source) {
    // Checked at once, since the number indexes a three-element array.
    if (number < 1 || number > 3) {
        Fail(fmt::format("operand {} is not 1-3", number));
    }
    sources_[number - 1] = source;
    return *this;
}
Alu& Alu::ScalarSource(const AluSource& source) {
    scalar_source_ = source;
    return *this;
}
Alu& Alu::ScalarConstantAndRegister(const AluSource& constant, std::uint32_t reg, char reg_component) {
    constant_and_register_ = ConstantAndRegister{constant, reg, reg_component};
    return *this;
}

// Builds the slot in three stages: destinations and flags, then the vector operands, then the
// scalar operand. The order matters, as the scalar stage depends on the register flags and shared
// constant bits left by the vector stage. The builder itself is not changed, so it can be adjusted
// and encoded again.
UcodeSlot Alu::Encode() const {
    UcodeSlot slot{};
    PutBits(slot[2], 24, 5, vector_opcode_, "vector opcode");
    if (export_) {
        // An export reuses the destination fields: its number takes the vector destination's bits
        // 0-5, and the zero fill takes bit 14, which otherwise marks the scalar destination as
        // relative.
        if (scalar_dest_ != 0 || scalar_dest_relative_ || vector_dest_ != 0 || vector_dest_relative_) {
            Fail("an export names no register destination");
        }
        PutBits(slot[0], 0, 6, *export_, "export number");
        slot[0] |= 1u << 15;
        if (export_zero_fill_) {
            slot[0] |= 1u << 14;
        }
    } else {
        if (export_zero_fill_) {
            Fail("the zero fill applies to exports only");
        }
        PutBits(slot[0], 0, 6, vector_dest_, "vector destination");
        PutBits(slot[0], 6, 1, vector_dest_relative_, "vector destination relative");
        PutBits(slot[0], 8, 6, scalar_dest_, "scalar destination");
        PutBits(slot[0], 14, 1, scalar_dest_relative_, "scalar destination relative");
    }
    PutBits(slot[0], 16, 4, vector_mask_, "vector write mask");
    PutBits(slot[0], 20, 4, scalar_mask_, "scalar write mask");
    PutBits(slot[0], 24, 1, vector_clamp_, "vector clamp");
    PutBits(slot[0], 25, 1, scalar_clamp_, "scalar clamp");
    PutPredicate(slot, predicate_, 1, 28, 1, 27);

    ConstantBits constants;
    const std::uint32_t vector_count = kUcodeVectorOpInfo[vector_opcode_].OperandCount();
    for (std::uint32_t number = 1; number <= 3; ++number) {
        if (number > vector_count) {
            // An operand that the operation does not read is an error instead of being dropped, so
            // a test cannot believe it encoded something it did not.
            if (sources_[number - 1]) {
                Fail(fmt::format("\"{}\" reads no operand {}", kUcodeVectorOpInfo[vector_opcode_].name, number));
            }
            continue;
        }
        // An operand that was not given becomes r0 with the identity swizzle, which sets its
        // register flag and leaves its other bits zero.
        EncodeOperand(slot, constants, number, sources_[number - 1].value_or(Reg(0)), 4);
    }

    const UcodeScalarOpInfo& scalar = kUcodeScalarOpInfo[scalar_opcode_];
    std::uint32_t scalar_opcode = scalar_opcode_;
    if (scalar.operand_kind != 1 && scalar_source_) {
        Fail(fmt::format("\"{}\" takes no single operand", scalar.name));
    }
    if (scalar.operand_kind != 2 && constant_and_register_) {
        Fail(fmt::format("\"{}\" takes no constant and register", scalar.name));
    }
    // A single scalar operand that is not given reads operand 3 as it stands.
    if ((scalar.operand_kind == 1 && scalar_source_) || scalar.operand_kind == 2) {
        UcodeSlot scalar_slot = slot;
        // The masks clear operand 3's swizzle and negate flag in the second word, and its selector
        // and register flag in the third. Without this the scalar bits would be ORed onto the
        // vector ones and the comparison would prove nothing.
        if (vector_count == 3) {
            // Operand 3 is shared: encode the scalar use on its own bits and compare.
            scalar_slot[1] &= ~0x010000FFu;
            scalar_slot[2] &= ~0x200000FFu;
        }
        // Starts from the vector operands' commitments, so a scalar constant that disagrees with
        // them about the absolute or addressing bits is still rejected.
        ConstantBits scalar_constants = constants;
        if (scalar.operand_kind == 1) {
            // The scalar operation shares operand 3's place in the slot, with one or two letters
            // instead of four.
            EncodeOperand(scalar_slot, scalar_constants, 3, *scalar_source_, 1 + scalar.extra_component);
        } else {
            if (!constant_and_register_) {
                Fail(fmt::format("\"{}\" needs ScalarConstantAndRegister", scalar.name));
            }
            const ConstantAndRegister& pair = *constant_and_register_;
            if (pair.constant.is_register) {
                Fail("the first operand of the pair is a float constant");
            }
            if (pair.reg > 63) {
                Fail(fmt::format("register r{} is outside 0..63", pair.reg));
            }
            if (pair.constant.index > 255) {
                Fail(fmt::format("constant c{} is outside 0..255", pair.constant.index));
            }
            if (pair.constant.swizzle.size() != 1) {
                Fail("the constant of the pair has one component");
            }
            // The pair squeezes a constant and a six-bit register into one operand. The register
            // number is scattered: bit 0 goes to the opcode's low bit, bit 1 to operand 3's
            // register flag, and bits 2-5 stay in place within the swizzle byte. For c10.x with
            // r7.y the opcode's low bit is 1, the flag is set, the swizzle byte is 0x40 | 4 | 1 =
            // 0x45 and the selector is 10.
            scalar_opcode = (scalar_opcode_ & ~1u) | (pair.reg & 1);
            const std::uint32_t swizzle = (((SwizzleComponent(pair.constant.swizzle[0], "constant") + 1) & 3) << 6) |
                                          (pair.reg & 0x3C) | SwizzleComponent(pair.component, "register");
            scalar_slot[1] |= swizzle;
            scalar_slot[2] |= pair.constant.index;
            if (pair.reg & 2) {
                scalar_slot[2] |= 1u << 29;
            }
            if (pair.constant.negate) {
                scalar_slot[1] |= 1u << 24;
            }
            // Operand 3's register flag may hold a register bit by now, but ConstantSlot looks
            // only at operands 1 and 2 when asked about operand 3.
            scalar_constants.Take(scalar_slot, pair.constant, ConstantSlot(scalar_slot, 3));
        }
        // With a three-operand vector operation both halves must produce identical operand 3 bits.
        // A scalar "x" encodes as 0x40, which matches the vector swizzle "xyzx" but not "xxxx"
        // (0x6C).
        if (vector_count == 3 && !(Operand3Of(scalar_slot) == Operand3Of(slot))) {
            Fail("the vector and scalar operations read operand 3 differently");
        }
        slot = scalar_slot;
    }
    // Written last because a constant and register pair may have changed the opcode's low bit.
    PutBits(slot[0], 26, 6, scalar_opcode, "scalar opcode");
    return slot;
}

// Packs three bits per component, the first character lowest. Unlike ALU swizzles these codes are
// absolute, not relative to the position: "xyzw" gives 0 | 1<<3 | 2<<6 | 3<<9 = 0x688, and "x__1"
// gives 0xBF8.
std::uint32_t FetchDestSwizzle(std::string_view letters) {
    if (letters.size() != 4) {
        Fail(fmt::format("destination swizzle \"{}\" needs 4 characters", letters));
    }
    std::uint32_t swizzle = 0;
    for (std::uint32_t i = 0; i < 4; ++i) {
        std::uint32_t code = 0;
        switch (letters[i]) {
            case 'x': code = 0; break;
            case 'y': code = 1; break;
            case 'z': code = 2; break;
            case 'w': code = 3; break;
            case '0': code = 4; break;
            case '1': code = 5; break;
            case '_': code = 7; break;
            default: Fail(fmt::format("destination swizzle character '{}'", letters[i]));
        }
        swizzle |= code << (3 * i);
    }
    return swizzle;
}

// Bits 0-4 of the first word, where TextureFetch puts its opcode, stay zero here, as does bit 19.
// The 23-bit offset ends at bit 30 of the third word, just below the predicate condition.
UcodeSlot VertexFetch::Encode() const {
    UcodeSlot slot{};
    PutBits(slot[0], 5, 6, index_register, "index register");
    PutBits(slot[0], 11, 1, index_loop_relative, "index relative");
    PutBits(slot[0], 12, 6, dest, "destination");
    PutBits(slot[0], 18, 1, dest_loop_relative, "destination relative");
    PutBits(slot[0], 20, 5, constant_register, "fetch constant register");
    PutBits(slot[0], 25, 2, constant_sub, "vertex constant");
    PutBits(slot[0], 27, 3, prefetch_count, "prefetch count");
    PutBits(slot[0], 30, 2, SwizzleComponent(index_component, "index component"), "index component");
    PutBits(slot[1], 0, 12, FetchDestSwizzle(dest_swizzle), "destination swizzle");
    PutBits(slot[1], 12, 1, is_signed, "signed");
    PutBits(slot[1], 13, 1, is_integer, "integer");
    PutBits(slot[1], 14, 1, signed_rf_mode, "signed-RF mode");
    PutBits(slot[1], 15, 1, index_rounded, "index rounded");
    PutBits(slot[1], 16, 6, data_format, "data format");
    PutSignedBits(slot[1], 24, 6, exp_adjust, "exponent adjust");
    PutBits(slot[1], 30, 1, mini, "mini");
    PutBits(slot[2], 0, 8, stride, "stride");
    PutSignedBits(slot[2], 8, 23, offset, "offset");
    PutPredicate(slot, predicate, 1, 31, 2, 31);
    return slot;
}

UcodeSlot TextureFetch::Encode() const {
    UcodeSlot slot{};
    PutBits(slot[0], 0, 5, static_cast<std::uint32_t>(opcode), "fetch opcode");
    PutBits(slot[0], 5, 6, coord_register, "coordinate register");
    PutBits(slot[0], 11, 1, coord_loop_relative, "coordinate relative");
    PutBits(slot[0], 12, 6, dest, "destination");
    PutBits(slot[0], 18, 1, dest_loop_relative, "destination relative");
    PutBits(slot[0], 19, 1, fetch_valid_only, "fetch valid only");
    PutBits(slot[0], 20, 5, constant, "texture fetch constant");
    PutBits(slot[0], 25, 1, unnormalized, "unnormalised coordinates");
    // Must precede the loop: a fourth letter would be shifted to bit 32, outside the word.
    if (coord_swizzle.size() > 3) {
        Fail(fmt::format("coordinate swizzle \"{}\" has at most 3 letters", coord_swizzle));
    }
    // Letters are stored as plain component codes from bit 26 upwards. A shorter swizzle leaves
    // the remaining fields zero, which is the code of x, so "xy" encodes the same as "xyx".
    for (std::uint32_t i = 0; i < coord_swizzle.size(); ++i) {
        PutBits(slot[0], 26 + 2 * i, 2, SwizzleComponent(coord_swizzle[i], "coordinate swizzle"), "coordinate");
    }
    PutBits(slot[1], 0, 12, FetchDestSwizzle(dest_swizzle), "destination swizzle");
    PutBits(slot[1], 12, 2, mag_filter, "mag filter");
    PutBits(slot[1], 14, 2, min_filter, "min filter");
    PutBits(slot[1], 16, 2, mip_filter, "mip filter");
    PutBits(slot[1], 18, 3, aniso_filter, "anisotropic filter");
    PutBits(slot[1], 24, 2, vol_mag_filter, "volume mag filter");
    PutBits(slot[1], 26, 2, vol_min_filter, "volume min filter");
    PutBits(slot[1], 28, 1, use_computed_lod, "use computed LOD");
    PutBits(slot[1], 29, 1, use_register_lod, "use register LOD");
    PutBits(slot[2], 0, 1, use_register_gradients, "use register gradients");
    // The seven signed bits hold sixteenths: a bias of -0.5 becomes -8 and is stored as 0x78. The
    // offsets below do the same with halves in five bits.
    PutSignedBits(slot[2], 2, 7, ScaledField(lod_bias, 16.0f, "LOD bias"), "LOD bias");
    PutBits(slot[2], 14, 2, dimension, "dimension");
    PutSignedBits(slot[2], 16, 5, ScaledField(offset_x, 2.0f, "offset x"), "offset x");
    PutSignedBits(slot[2], 21, 5, ScaledField(offset_y, 2.0f, "offset y"), "offset y");
    PutSignedBits(slot[2], 26, 5, ScaledField(offset_z, 2.0f, "offset z"), "offset z");
    PutPredicate(slot, predicate, 1, 31, 2, 31);
    return slot;
}

// Encoding happens here, so later changes to the builder do not reach the clause. The first flag
// becomes the fetch sequence bit; the Raw variants exist because a bare slot does not tell which
// kind it is.
ClauseInstruction InClause(const Alu& alu, bool serialize) { return {alu.Encode(), false, serialize}; }
ClauseInstruction InClause(const VertexFetch& fetch, bool serialize) { return {fetch.Encode(), true, serialize}; }
ClauseInstruction InClause(const TextureFetch& fetch, bool serialize) { return {fetch.Encode(), true, serialize}; }
ClauseInstruction RawFetch(const UcodeSlot& slot, bool serialize) { return {slot, true, serialize}; }
ClauseInstruction RawAlu(const UcodeSlot& slot, bool serialize) { return {slot, false, serialize}; }

// Two 48-bit instructions fill 96 bits, with the middle word split between them. The opcode in
// bits 44-47 thus lands in bits 12-15 of the second word for the first instruction, and in bits
// 28-31 of the third word for the second.
UcodeSlot PackCfPair(UcodeCfInstruction first, UcodeCfInstruction second) {
    return {static_cast<std::uint32_t>(first),
            static_cast<std::uint32_t>((first >> 32) & 0xFFFF) | static_cast<std::uint32_t>((second & 0xFFFF) << 16),
            static_cast<std::uint32_t>(second >> 16)};
}

// A label is an index into labels_ whose entry stays empty until Bind. It can therefore be used as
// a forward target, such as the skip label of a loop.
UcodeAssembler::Label UcodeAssembler::NewLabel() {
    labels_.emplace_back();
    return static_cast<Label>(labels_.size() - 1);
}

void UcodeAssembler::Bind(Label label) {
    if (label >= labels_.size() || labels_[label]) {
        Fail(fmt::format("label {} is unknown or bound twice", label));
    }
    // Targets count control-flow instructions, not pairs or slots. Binding after the last
    // instruction is accepted and gives the index one past it.
    labels_[label] = NextCfIndex();
}

std::uint32_t UcodeAssembler::Add(CfEntry entry) {
    cf_.push_back(entry);
    return static_cast<std::uint32_t>(cf_.size() - 1);
}

std::uint32_t UcodeAssembler::Exec(UcodeCfOpcode opcode, std::vector<ClauseInstruction> clause,
                                   const ExecOptions& options) {
    const auto op = static_cast<std::uint32_t>(opcode);
    // Opcodes 3, 4, 13 and 14 test a bool constant, 5 and 6 test the predicate, and 1 and 2 run
    // unconditionally.
    const bool conditional = op == 3 || op == 4 || op == 13 || op == 14;
    const bool predicated = op == 5 || op == 6;
    if (!(op >= 1 && op <= 6) && !conditional) {
        Fail(fmt::format("opcode {} is not an exec", op));
    }
    CfEntry entry;
    PutCfBits(entry.bits, 44, 4, op, "opcode");
    PutCfBits(entry.bits, 15, 1, options.yield, "yield");
    if (conditional) {
        // The bool constant occupies bits 34-41 and so covers bit 41, which holds the
        // predicate-clean flag in the other execs.
        if (!options.predicate_clean) {
            Fail("a conditional exec has no predicate-clean bit");
        }
        PutCfBits(entry.bits, 34, 8, options.bool_constant, "bool constant");
        PutCfBits(entry.bits, 42, 1, options.condition, "condition");
    } else {
        if (options.bool_constant != 0 || (options.condition && !predicated)) {
            Fail("only conditional execs have a bool constant, only conditional and predicated ones a condition");
        }
        PutCfBits(entry.bits, 41, 1, options.predicate_clean, "predicate clean");
        PutCfBits(entry.bits, 42, 1, options.condition, "condition");
    }
    // The count field has three bits.
    if (clause.size() > 7 || (options.count && *options.count > 7)) {
        Fail("an exec holds at most 7 instructions");
    }
    // Twelve sequence bits serve six instructions at two bits each. A seventh can only be what
    // zero bits would mean.
    if (clause.size() == 7 && (clause[6].is_fetch || clause[6].serialize)) {
        Fail("the seventh instruction of an exec has no sequence bits: ALU, not serialised");
    }
    // The index is taken before the push, when the size equals the position the clause is about to
    // get. The address, count and sequence fields are filled in by Words().
    entry.clause = clauses_.size();
    clauses_.push_back(Clause{std::move(clause), options.address, options.count});
    return Add(entry);
}

std::uint32_t UcodeAssembler::LoopStart(Label skip, std::uint32_t loop_constant, bool repeat) {
    CfEntry entry;
    // Kept as a label because the instruction after the loop usually has no index yet; Words()
    // writes it into bits 0-12.
    entry.target = skip;
    PutCfBits(entry.bits, 13, 1, repeat, "repeat");
    PutCfBits(entry.bits, 16, 5, loop_constant, "loop constant");
    PutCfBits(entry.bits, 44, 4, 7, "opcode");
    return Add(entry);
}

std::uint32_t UcodeAssembler::LoopEnd(Label body, std::uint32_t loop_constant, bool predicated_break,
                                      bool condition) {
    CfEntry entry;
    entry.target = body;
    PutCfBits(entry.bits, 16, 5, loop_constant, "loop constant");
    PutCfBits(entry.bits, 21, 1, predicated_break, "predicated break");
    PutCfBits(entry.bits, 42, 1, condition, "condition");
    PutCfBits(entry.bits, 44, 4, 8, "opcode");
    return Add(entry);
}

namespace {
// Shared by Call (opcode 9) and Jump (opcode 11). Bits 13 and 14 mark the unconditional and
// predicated kinds; a conditional one leaves both clear and names its bool constant in bits 34-41.
// The target stays zero for Words() to fill.
UcodeCfInstruction CallOrJumpBits(std::uint32_t opcode, const CallOptions& options) {
    UcodeCfInstruction bits = 0;
    switch (options.kind) {
        case UcodeExecKind::kUnconditional:
            PutCfBits(bits, 13, 1, 1, "unconditional");
            break;
        case UcodeExecKind::kPredicated:
            PutCfBits(bits, 14, 1, 1, "predicated");
            break;
        case UcodeExecKind::kConditional:
            PutCfBits(bits, 34, 8, options.bool_constant, "bool constant");
            break;
    }
    if (options.kind == UcodeExecKind::kUnconditional && (options.condition || options.bool_constant)) {
        Fail("an unconditional call or jump reads no condition");
    }
    PutCfBits(bits, 42, 1, options.condition, "condition");
    PutCfBits(bits, 44, 4, opcode, "opcode");
    return bits;
}
}  // namespace

std::uint32_t UcodeAssembler::Call(Label target, const CallOptions& options) {
    return Add(CfEntry{CallOrJumpBits(9, options), target, std::nullopt});
}

std::uint32_t UcodeAssembler::Jump(Label target, const CallOptions& options) {
    return Add(CfEntry{CallOrJumpBits(11, options), target, std::nullopt});
}

std::uint32_t UcodeAssembler::Return() { return RawCf(UcodeCfInstruction{10} << 44); }

std::uint32_t UcodeAssembler::Alloc(UcodeAllocKind kind, std::uint32_t size) {
    CfEntry entry;
    PutCfBits(entry.bits, 0, 3, size, "alloc size");
    PutCfBits(entry.bits, 41, 2, static_cast<std::uint32_t>(kind), "alloc kind");
    PutCfBits(entry.bits, 44, 4, 12, "opcode");
    return Add(entry);
}

std::uint32_t UcodeAssembler::Nop() { return RawCf(0); }

std::uint32_t UcodeAssembler::MarkVertexFetchDone() { return RawCf(UcodeCfInstruction{15} << 44); }

std::uint32_t UcodeAssembler::RawCf(UcodeCfInstruction instruction) {
    // PackCfPair would silently drop anything above bit 47. Entries made here have neither label
    // nor clause, so Words() emits their bits as given.
    if (instruction >> 48) {
        Fail("a control-flow instruction has 48 bits");
    }
    return Add(CfEntry{instruction, std::nullopt, std::nullopt});
}

// Nothing is checked until Words(), and the slot does not move the place where clauses without a
// fixed address go.
void UcodeAssembler::RawSlot(std::uint32_t address, const UcodeSlot& slot) { raw_slots_.emplace_back(address, slot); }

std::vector<std::uint32_t> UcodeAssembler::Words() const {
    // Rounds up, so three instructions take two pairs and the first automatically placed clause
    // starts at slot 2.
    const std::uint32_t pair_count = static_cast<std::uint32_t>((cf_.size() + 1) / 2);
    std::map<std::uint32_t, UcodeSlot> slots;
    // Overlapping clauses are allowed as long as they agree on the shared slots; only differing
    // contents are an error.
    auto place = [&](std::uint32_t address, const UcodeSlot& slot) {
        auto [it, inserted] = slots.emplace(address, slot);
        if (!inserted && it->second != slot) {
            Fail(fmt::format("slot {} is given two different instructions", address));
        }
    };

    std::vector<UcodeCfInstruction> instructions;
    std::uint32_t cursor = pair_count;
    for (const CfEntry& entry : cf_) {
        UcodeCfInstruction bits = entry.bits;
        if (entry.target) {
            if (*entry.target >= labels_.size() || !labels_[*entry.target]) {
                Fail(fmt::format("label {} is never bound", *entry.target));
            }
            PutCfBits(bits, 0, 13, *labels_[*entry.target], "target");
        }
        if (entry.clause) {
            const Clause& clause = clauses_[*entry.clause];
            // A clause with a fixed address does not advance the cursor. An automatic clause may
            // therefore land on the same slots, and place() then decides whether they agree.
            const std::uint32_t address = clause.address.value_or(cursor);
            if (!clause.address) {
                cursor += static_cast<std::uint32_t>(clause.instructions.size());
            }
            std::uint32_t sequence = 0;
            for (std::uint32_t i = 0; i < clause.instructions.size(); ++i) {
                const ClauseInstruction& instruction = clause.instructions[i];
                // Instruction i owns bits 2i (fetch) and 2i + 1 (serialise). An ALU instruction
                // followed by a serialised fetch gives (1 | 2) << 2 = 12.
                if (i < 6) {
                    sequence |= (instruction.is_fetch ? 1u : 0u) << (2 * i);
                    sequence |= (instruction.serialize ? 2u : 0u) << (2 * i);
                }
                place(address + i, instruction.slot);
            }
            PutCfBits(bits, 0, 12, address, "exec address");
            // An explicit count changes only this field; the slots written and the cursor follow
            // the instructions actually given.
            PutCfBits(bits, 12, 3, clause.count.value_or(static_cast<std::uint32_t>(clause.instructions.size())),
                      "exec count");
            PutCfBits(bits, 16, 12, sequence, "sequence");
        }
        instructions.push_back(bits);
    }
    for (const auto& [address, slot] : raw_slots_) {
        place(address, slot);
    }

    std::uint32_t slot_count = pair_count;
    if (!slots.empty()) {
        // The map is ordered, so its last key is the highest slot in use. Gaps between slots
        // remain zero words.
        slot_count = std::max(slot_count, slots.rbegin()->first + 1);
    }
    std::vector<std::uint32_t> words(std::size_t{slot_count} * 3, 0);
    for (std::uint32_t pair = 0; pair < pair_count; ++pair) {
        // An odd number of instructions is completed with zero, the same bits that Nop() emits.
        const UcodeCfInstruction second = 2 * pair + 1 < instructions.size() ? instructions[2 * pair + 1] : 0;
        const UcodeSlot packed = PackCfPair(instructions[2 * pair], second);
        std::copy(packed.begin(), packed.end(), words.begin() + 3 * pair);
    }
    for (const auto& [address, slot] : slots) {
        // Automatic clauses start behind the pairs, so this concerns fixed addresses and raw
        // slots, which would otherwise overwrite control-flow words.
        if (address < pair_count) {
            Fail(fmt::format("slot {} lies inside the control-flow program", address));
        }
        std::copy(slot.begin(), slot.end(), words.begin() + 3 * std::size_t{address});
    }
    return words;
}

std::vector<std::uint8_t> UcodeAssembler::BigEndianBytes() const {
    std::vector<std::uint8_t> bytes;
    // Shifting out the bytes gives the same order on any host: 0x12345678 becomes 12 34 56 78.
    for (std::uint32_t word : Words()) {
        bytes.push_back(static_cast<std::uint8_t>(word >> 24));
        bytes.push_back(static_cast<std::uint8_t>(word >> 16));
        bytes.push_back(static_cast<std::uint8_t>(word >> 8));
        bytes.push_back(static_cast<std::uint8_t>(word));
    }
    return bytes;
}

}  // namespace xenos_test
