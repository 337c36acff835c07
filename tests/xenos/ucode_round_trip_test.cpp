// Seeded random instructions through the test assembler and back through the decoders: every field
// that went in comes out. A failure names the seed and the words.

#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "tests/xenos/support/ucode_assembler.h"

namespace {

using namespace rex::graphics;
using namespace xenos_test;

// Iteration i of each test uses this seed plus i, so iteration 10 runs with 0x5EED0022. A failing
// case can be replayed alone by giving Random the seed from the trace. The standard leaves the
// distribution algorithm to the library, so the same seed may produce other instructions on
// another standard library.
constexpr std::uint32_t kBaseSeed = 0x5EED0018;
constexpr int kIterations = 400;

// One engine feeds all the draws of an iteration, so the order of calls is part of the test data.
// Adding, removing or moving a draw changes the values that come after it for the same seed.
struct Random {
    explicit Random(std::uint32_t seed) : engine(seed) {}
    // The distribution includes both ends, hence the minus one: Below(4) gives 0 to 3. The limit
    // must not be 0, because the subtraction would wrap and allow the full 32-bit range.
    std::uint32_t Below(std::uint32_t limit) { return std::uniform_int_distribution<std::uint32_t>(0, limit - 1)(engine); }
    // Both ends can be drawn, and low must not exceed high.
    std::int32_t Between(std::int32_t low, std::int32_t high) {
        return std::uniform_int_distribution<std::int32_t>(low, high)(engine);
    }
    bool Coin() { return Below(2) == 1; }
    // Letters are drawn independently, so repeats such as "xxzx" occur. The alphabet must not be
    // empty. The result is an owned string, and a caller that stores a view of it has to keep it
    // alive.
    std::string Letters(std::uint32_t count, std::string_view alphabet = "xyzw") {
        std::string letters;
        for (std::uint32_t i = 0; i < count; ++i) {
            letters.push_back(alphabet[Below(static_cast<std::uint32_t>(alphabet.size()))]);
        }
        return letters;
    }
    std::mt19937 engine;
};

std::string WordsText(const UcodeSlot& slot) { return fmt::format("{:08X} {:08X} {:08X}", slot[0], slot[1], slot[2]); }

// Whatever is not one of the first five letters maps to k1, the underscore included, so callers
// have to filter out '_' before asking.
UcodeSwizzleSource Letter(char c) {
    switch (c) {
        case 'x': return UcodeSwizzleSource::kX;
        case 'y': return UcodeSwizzleSource::kY;
        case 'z': return UcodeSwizzleSource::kZ;
        case 'w': return UcodeSwizzleSource::kW;
        case '0': return UcodeSwizzleSource::k0;
        default: return UcodeSwizzleSource::k1;
    }
}

// Compares a decoded operand with the source given to the assembler. A register is checked against
// its own relative mode, while a constant is checked against the mode passed in, since the
// constants of an instruction share one.
void ExpectOperand(const UcodeOperand& operand, const AluSource& source, UcodeAddressing constant_addressing) {
    EXPECT_EQ(operand.storage_source,
              source.is_register ? UcodeStorageSource::kRegister : UcodeStorageSource::kConstantFloat);
    EXPECT_EQ(operand.storage_index, source.index);
    EXPECT_EQ(operand.is_negated, source.negate);
    EXPECT_EQ(operand.is_absolute_value, source.absolute);
    if (source.is_register) {
        EXPECT_EQ(operand.addressing, source.relative == AluSource::Relative::kLoop ? UcodeAddressing::kLoopRelative
                                                                                  : UcodeAddressing::kStatic);
    } else {
        EXPECT_EQ(operand.addressing, constant_addressing);
    }
    // The sizes must agree before the loop indexes the swizzle by component. A failed ASSERT
    // returns from this helper only, and the calling test goes on with its next check.
    ASSERT_EQ(operand.component_count, source.swizzle.size());
    for (std::uint32_t i = 0; i < operand.component_count; ++i) {
        EXPECT_EQ(operand.components[i], Letter(source.swizzle[i])) << "component " << i;
    }
}

// Each iteration draws an instruction that the encoding can hold, sets it on the assembler,
// decodes the encoded words and compares field by field. The drawn values are kept in locals for
// that purpose. Most of the care goes into fields that the two operations or several operands
// share, since independent random values there could not all survive the trip.
TEST(XenosUcodeRoundTrip, Alu) {
    for (int iteration = 0; iteration < kIterations; ++iteration) {
        const std::uint32_t seed = kBaseSeed + iteration;
        Random random(seed);
        Alu alu;
        // The index into the operation table doubles as the opcode: the assembler gets the name
        // from the table, and the decoder has to return the index.
        const std::uint32_t vector_opcode = random.Below(32);
        alu.Vector(kUcodeVectorOpInfo[vector_opcode].name);
        const std::uint32_t vector_count = kUcodeVectorOpInfo[vector_opcode].OperandCount();
        // Operand 3 is shared: with a three-operand vector operation the scalar one takes none.
        std::uint32_t scalar_opcode = random.Below(64);
        // Redraws until a scalar operation without operands turns up, so the loop relies on the
        // table having at least one such entry.
        while (vector_count == 3 && kUcodeScalarOpInfo[scalar_opcode].operand_kind != 0) {
            scalar_opcode = random.Below(64);
        }
        alu.Scalar(kUcodeScalarOpInfo[scalar_opcode].name);

        // Constants of one instruction share their absolute-value bit and their relative mode.
        const bool constant_abs = random.Coin();
        // The cast assumes that the enumerators of Relative are numbered 0 to 2.
        const auto relative = static_cast<AluSource::Relative>(random.Below(3));
        const UcodeAddressing constant_addressing = relative == AluSource::Relative::kNone ? UcodeAddressing::kStatic
                                                    : relative == AluSource::Relative::kA0
                                                        ? UcodeAddressing::kA0Relative
                                                        : UcodeAddressing::kLoopRelative;
        std::vector<std::string> letters;  // keeps the swizzle views alive
        // The sources hold string views into these strings. Short strings keep their characters
        // inside the string object, so a reallocation would move them and leave earlier views
        // dangling. One string is pushed per source, and eight places are more than an instruction
        // uses.
        letters.reserve(8);
        // Builds one random operand with a swizzle of the given length. A register draws its own
        // absolute flag and may be loop-relative. A constant copies the shared absolute flag and
        // relative mode drawn above, so two constants of one instruction never ask for different
        // settings.
        auto make_source = [&](std::uint32_t count) {
            letters.push_back(random.Letters(count));
            AluSource source = random.Coin() ? Reg(random.Below(64), letters.back()) : Const(random.Below(256), letters.back());
            source.negate = random.Coin();
            if (source.is_register) {
                source.absolute = random.Coin();
                if (random.Coin()) {
                    source.relative = AluSource::Relative::kLoop;
                }
            } else {
                source.absolute = constant_abs;
                source.relative = relative;
            }
            return source;
        };
        // Kept in order for the comparison after decoding. The assembler numbers operands from 1,
        // the decoded array from 0.
        std::vector<AluSource> vector_sources;
        for (std::uint32_t k = 1; k <= vector_count; ++k) {
            vector_sources.push_back(make_source(4));
            alu.Source(k, vector_sources.back());
        }
        const UcodeScalarOpInfo& scalar_info = kUcodeScalarOpInfo[scalar_opcode];
        // Filled in for operand_kind 1 only, the same condition under which it is dereferenced
        // below.
        std::optional<AluSource> scalar_source;
        AluSource pair_constant;
        std::uint32_t pair_register = 0;
        char pair_component = 'x';
        // A single operand reads one component, or two when extra_component is set, so the swizzle
        // has one or two letters.
        if (scalar_info.operand_kind == 1) {
            scalar_source = make_source(1 + scalar_info.extra_component);
            alu.ScalarSource(*scalar_source);
        } else if (scalar_info.operand_kind == 2) {
            // This kind reads a constant and a register together. Only the constant is given a
            // sign and an absolute flag; the register is expected to decode with the same two, as
            // the check further down spells out.
            letters.push_back(random.Letters(1));
            pair_constant = Const(random.Below(256), letters.back());
            pair_constant.negate = random.Coin();
            pair_constant.absolute = constant_abs;
            pair_constant.relative = relative;
            pair_register = random.Below(64);
            pair_component = random.Letters(1)[0];
            alu.ScalarConstantAndRegister(pair_constant, pair_register, pair_component);
        }

        // Register destinations, or an export whose two masks do not overlap.
        const bool is_export = random.Coin();
        std::uint32_t vector_mask = random.Below(16);
        std::uint32_t scalar_mask = random.Below(16);
        struct ExportTarget {
            std::uint32_t number;
            UcodeStorageTarget target;
            std::uint32_t index;
        };
        // Pairs the export number given to the assembler with the target and index expected from a
        // vertex shader. The index is relative to the target: number 35 is expected as export data
        // 2, and number 5 as interpolator 5.
        constexpr ExportTarget kExports[] = {{62, UcodeStorageTarget::kPosition, 0},
                                             {5, UcodeStorageTarget::kInterpolator, 5},
                                             {32, UcodeStorageTarget::kExportAddress, 0},
                                             {35, UcodeStorageTarget::kExportData, 2}};
        const ExportTarget& export_target = kExports[random.Below(4)];
        // Drawn for exports too, where the values go unused.
        const std::uint32_t vector_dest = random.Below(64), scalar_dest = random.Below(64);
        const bool vector_relative = random.Coin(), scalar_relative = random.Coin();
        if (is_export) {
            // A component in both masks of an export turns into a constant 1, as the colour case
            // in ucode_print_test.cpp shows, and the mask and identity checks below would no
            // longer hold. With vector mask 0b0110 and scalar mask 0b0011, the scalar mask becomes
            // 0b0001.
            scalar_mask &= ~vector_mask;
            alu.Export(export_target.number);
        } else {
            alu.VectorDest(vector_dest, vector_relative).ScalarDest(scalar_dest, scalar_relative);
        }
        alu.VectorMask(vector_mask).ScalarMask(scalar_mask);
        const bool vector_clamp = random.Coin(), scalar_clamp = random.Coin();
        if (vector_clamp) alu.VectorClamp();
        if (scalar_clamp) alu.ScalarClamp();
        // The condition is drawn even without predication, but it reaches the assembler only when
        // predicated is set.
        const bool predicated = random.Coin(), condition = random.Coin();
        if (predicated) alu.Predicated(condition);

        // The trace comes before decoding, so the failures below carry both the seed and the
        // words.
        const UcodeSlot slot = alu.Encode();
        SCOPED_TRACE(fmt::format("seed {:#x}, words {}", seed, WordsText(slot)));
        const UcodeAlu decoded = ParseAluInstruction(slot, ShaderType::kVertex);
        EXPECT_EQ(decoded.vector_opcode, vector_opcode);
        // The name is compared in each case because it does not depend on the register, unlike the
        // number for operations that take a constant and a register.
        EXPECT_EQ(decoded.scalar_opcode_name, scalar_info.name);
        if (scalar_info.operand_kind == 2) {
            // For these operations the lowest opcode bit carries the lowest bit of the register
            // index. Opcode 43 with register 6 decodes as 42, and with register 7 as 43.
            EXPECT_EQ(decoded.scalar_opcode, (scalar_opcode & ~1u) | (pair_register & 1));
        } else {
            EXPECT_EQ(decoded.scalar_opcode, scalar_opcode);
        }
        EXPECT_EQ(decoded.is_predicated, predicated);
        // Without predication the decoded condition has to be false, whatever was drawn.
        EXPECT_EQ(decoded.predicate_condition, predicated && condition);
        const UcodeResult& vr = decoded.vector_and_constant_result;
        const UcodeResult& sr = decoded.scalar_result;
        EXPECT_EQ(vr.original_write_mask, vector_mask);
        EXPECT_EQ(sr.original_write_mask, scalar_mask);
        // The result swizzle is the identity here, since the masks of an export were kept apart
        // above and no constant 0 or 1 is expected.
        EXPECT_EQ(vr.components, kUcodeIdentitySwizzle);
        EXPECT_EQ(vr.is_clamped, vector_clamp);
        EXPECT_EQ(sr.is_clamped, scalar_clamp);
        if (is_export) {
            // An export has one destination for the whole instruction, so vector and scalar
            // results must agree on target and index.
            EXPECT_EQ(vr.storage_target, export_target.target);
            EXPECT_EQ(vr.storage_index, export_target.index);
            EXPECT_EQ(sr.storage_target, export_target.target);
            EXPECT_EQ(sr.storage_index, export_target.index);
        } else {
            EXPECT_EQ(vr.storage_target, UcodeStorageTarget::kRegister);
            EXPECT_EQ(vr.storage_index, vector_dest);
            EXPECT_EQ(vr.addressing, vector_relative ? UcodeAddressing::kLoopRelative : UcodeAddressing::kStatic);
            EXPECT_EQ(sr.storage_index, scalar_dest);
            EXPECT_EQ(sr.addressing, scalar_relative ? UcodeAddressing::kLoopRelative : UcodeAddressing::kStatic);
        }
        // Asserted, not just expected, because the loop reads vector_sources up to vector_count
        // and pairs it with the decoded operands.
        ASSERT_EQ(decoded.vector_operand_count, vector_count);
        for (std::uint32_t k = 0; k < vector_count; ++k) {
            SCOPED_TRACE(fmt::format("vector operand {}", k + 1));
            ExpectOperand(decoded.vector_operands[k], vector_sources[k], constant_addressing);
        }
        if (scalar_info.operand_kind == 1) {
            ASSERT_EQ(decoded.scalar_operand_count, 1u);
            ExpectOperand(decoded.scalar_operands[0], *scalar_source, constant_addressing);
        } else if (scalar_info.operand_kind == 2) {
            ASSERT_EQ(decoded.scalar_operand_count, 2u);
            ExpectOperand(decoded.scalar_operands[0], pair_constant, constant_addressing);
            // Builds the expected register operand from the drawn index and component. The view
            // covers the single char pair_component, which outlives it. Sign and absolute flag are
            // copied from the constant because the pair shares them, and the relative mode stays
            // at its default, which has to decode as static.
            AluSource reg = Reg(pair_register, std::string_view(&pair_component, 1));
            reg.negate = pair_constant.negate;
            reg.absolute = pair_constant.absolute;
            ExpectOperand(decoded.scalar_operands[1], reg, UcodeAddressing::kStatic);
        } else {
            EXPECT_EQ(decoded.scalar_operand_count, 0u);
        }
    }
}

// Each iteration round-trips a full vertex fetch, a mini fetch that depends on it and a texture
// fetch. The destination letters are shared by all three and include constants and skipped
// components.
TEST(XenosUcodeRoundTrip, Fetches) {
    for (int iteration = 0; iteration < kIterations; ++iteration) {
        const std::uint32_t seed = kBaseSeed + iteration;
        Random random(seed);
        const std::string dest_letters = random.Letters(4, "xyzw01_");

        VertexFetch full;
        full.dest = random.Below(64);
        full.dest_loop_relative = random.Coin();
        full.dest_swizzle = dest_letters;
        full.index_register = random.Below(64);
        full.index_loop_relative = random.Coin();
        full.index_component = random.Letters(1)[0];
        // The constant number is split into a register and a sub-index with three constants to a
        // register. The check below recombines them: register 16 with sub-index 2 is constant 50.
        full.Constant(random.Below(96));
        full.prefetch_count = random.Below(8);
        full.is_signed = random.Coin();
        full.is_integer = random.Coin();
        full.signed_rf_mode = random.Coin();
        full.index_rounded = random.Coin();
        full.data_format = random.Below(64);
        // The range is that of a signed 6-bit number, both extremes included. The offset below
        // covers a signed 23-bit range, -4194304 to 4194303.
        full.exp_adjust = random.Between(-32, 31);
        full.stride = random.Below(256);
        full.offset = random.Between(-(1 << 22), (1 << 22) - 1);
        // The first coin decides whether there is a predicate at all, the second its condition. An
        // empty optional means unpredicated.
        if (random.Coin()) full.predicate = random.Coin();
        // The copy keeps the destination, number format flags, prefetch count and predicate. Index
        // register, constant, stride and rounding are cleared so that a decoder reading them from
        // the mini fetch, and not from the full one, is caught whenever the full fetch holds
        // something else.
        VertexFetch mini = full;
        mini.mini = true;
        mini.index_register = 0;
        mini.constant_register = 0;
        mini.constant_sub = 0;
        mini.stride = 0;
        mini.index_rounded = false;
        // Format and offset are redrawn because they belong to the mini fetch itself and must not
        // be inherited from the full one.
        mini.data_format = random.Below(64);
        mini.offset = random.Between(-100, 100);

        const UcodeSlot full_slot = full.Encode();
        const UcodeSlot mini_slot = mini.Encode();
        SCOPED_TRACE(fmt::format("seed {:#x}, words {} / {}", seed, WordsText(full_slot), WordsText(mini_slot)));
        for (const VertexFetch* source : {&full, &mini}) {
            UcodeVertexFetch decoded;
            // The second argument is the full fetch to inherit from, so the full fetch is paired
            // with its own words. The return value is true for a full fetch and false for a mini
            // one.
            EXPECT_EQ(ParseVertexFetch(source->Encode(), full_slot, decoded), !source->mini);
            EXPECT_EQ(decoded.is_mini, source->mini);
            EXPECT_EQ(decoded.result.storage_index, source->dest);
            EXPECT_EQ(decoded.result.addressing,
                      source->dest_loop_relative ? UcodeAddressing::kLoopRelative : UcodeAddressing::kStatic);
            for (std::uint32_t i = 0; i < 4; ++i) {
                const char c = dest_letters[i];
                // Bit i of the mask belongs to letter i. Constants 0 and 1 count as written, and
                // only an underscore clears the bit; for "x_1w" the mask is 0b1101. The source of
                // a skipped component is not checked.
                EXPECT_EQ((decoded.result.original_write_mask >> i) & 1, c == '_' ? 0u : 1u);
                if (c != '_') {
                    EXPECT_EQ(decoded.result.components[i], Letter(c));
                }
            }
            // Index, constant, stride and rounding come from the full fetch.
            EXPECT_EQ(decoded.operands[0].storage_index, full.index_register);
            EXPECT_EQ(decoded.operands[0].addressing,
                      full.index_loop_relative ? UcodeAddressing::kLoopRelative : UcodeAddressing::kStatic);
            EXPECT_EQ(decoded.operands[0].components[0], Letter(full.index_component));
            EXPECT_EQ(decoded.operands[1].storage_index, full.constant_register * 3 + full.constant_sub);
            EXPECT_EQ(decoded.attributes.stride, full.stride);
            EXPECT_EQ(decoded.attributes.is_index_rounded, full.index_rounded);
            // From here on the values come from the fetch being decoded, so the mini fetch is
            // compared with its own fields.
            EXPECT_EQ(decoded.attributes.prefetch_count, source->prefetch_count);
            EXPECT_EQ(decoded.attributes.is_signed, source->is_signed);
            EXPECT_EQ(decoded.attributes.is_integer, source->is_integer);
            EXPECT_EQ(decoded.attributes.signed_rf_mode, source->signed_rf_mode ? 1u : 0u);
            EXPECT_EQ(decoded.attributes.data_format, source->data_format);
            EXPECT_EQ(decoded.attributes.exp_adjust, source->exp_adjust);
            EXPECT_EQ(decoded.attributes.offset, source->offset);
            EXPECT_EQ(decoded.is_predicated, source->predicate.has_value());
            EXPECT_EQ(decoded.predicate_condition, source->predicate.value_or(false));
        }

        // The first five opcodes return a value and the last three set state. The draw below uses
        // 8 as its limit, so it has to change with the length of this list.
        constexpr UcodeFetchOpcode kOpcodes[] = {
            UcodeFetchOpcode::kTextureFetch, UcodeFetchOpcode::kGetBorderColorFraction,
            UcodeFetchOpcode::kGetComputedTexLod, UcodeFetchOpcode::kGetGradients, UcodeFetchOpcode::kGetWeights,
            UcodeFetchOpcode::kSetTexLod, UcodeFetchOpcode::kSetGradientsH, UcodeFetchOpcode::kSetGradientsV};
        TextureFetch texture;
        texture.opcode = kOpcodes[random.Below(8)];
        texture.dimension = random.Below(4);
        // texture keeps a view of these letters, so the string has to live until the last
        // comparison.
        const std::string coord_letters = random.Letters(3);
        texture.coord_swizzle = coord_letters;
        texture.coord_register = random.Below(64);
        texture.coord_loop_relative = random.Coin();
        texture.dest = random.Below(64);
        texture.dest_loop_relative = random.Coin();
        texture.dest_swizzle = dest_letters;
        texture.fetch_valid_only = random.Coin();
        texture.constant = random.Below(32);
        texture.unnormalized = random.Coin();
        texture.mag_filter = random.Below(4);
        texture.min_filter = random.Below(4);
        texture.mip_filter = random.Below(4);
        texture.aniso_filter = random.Below(8);
        texture.vol_mag_filter = random.Below(4);
        texture.vol_min_filter = random.Below(4);
        texture.use_computed_lod = random.Coin();
        texture.use_register_lod = random.Coin();
        texture.use_register_gradients = random.Coin();
        // The bias is stored in sixteenths, from -4.0 to 3.9375, and the offsets in halves, from
        // -8.0 to 7.5. A float holds these values exactly, which is why the checks below can use
        // plain equality.
        texture.lod_bias = static_cast<float>(random.Between(-64, 63)) / 16.0f;
        texture.offset_x = static_cast<float>(random.Between(-16, 15)) / 2.0f;
        texture.offset_y = static_cast<float>(random.Between(-16, 15)) / 2.0f;
        texture.offset_z = static_cast<float>(random.Between(-16, 15)) / 2.0f;
        if (random.Coin()) texture.predicate = random.Coin();
        const UcodeSlot texture_slot = texture.Encode();
        SCOPED_TRACE(fmt::format("texture words {}", WordsText(texture_slot)));
        UcodeTextureFetch decoded;
        ParseTextureFetch(texture_slot, decoded);
        // Relies on the numbering of the opcodes: the ones that set state come at kSetTexLod or
        // later.
        const bool has_result = texture.opcode < UcodeFetchOpcode::kSetTexLod;
        EXPECT_EQ(decoded.opcode, static_cast<std::uint32_t>(texture.opcode));
        EXPECT_EQ(decoded.dimension, texture.dimension);
        EXPECT_EQ(decoded.is_predicated, texture.predicate.has_value());
        EXPECT_EQ(decoded.predicate_condition, texture.predicate.value_or(false));
        EXPECT_EQ(decoded.operands[0].storage_index, texture.coord_register);
        EXPECT_EQ(decoded.operands[0].addressing,
                  texture.coord_loop_relative ? UcodeAddressing::kLoopRelative : UcodeAddressing::kStatic);
        // The decoder decides how many coordinates the operation reads, so only that many letters
        // are compared. The count must not exceed the three that were drawn.
        for (std::uint32_t i = 0; i < decoded.operands[0].component_count; ++i) {
            EXPECT_EQ(decoded.operands[0].components[i], Letter(coord_letters[i]));
        }
        EXPECT_EQ(decoded.operand_count, has_result ? 2u : 1u);
        // An operation that sets state has no destination and no fetch constant, so the remaining
        // checks do not apply and the iteration ends here.
        if (!has_result) {
            EXPECT_EQ(decoded.result.storage_target, UcodeStorageTarget::kNone);
            continue;
        }
        EXPECT_EQ(decoded.result.storage_index, texture.dest);
        EXPECT_EQ(decoded.operands[1].storage_index, texture.constant);
        EXPECT_EQ(decoded.fetch_valid_only, texture.fetch_valid_only);
        EXPECT_EQ(decoded.unnormalized_coordinates, texture.unnormalized);
        EXPECT_EQ(decoded.mag_filter, texture.mag_filter);
        EXPECT_EQ(decoded.min_filter, texture.min_filter);
        EXPECT_EQ(decoded.mip_filter, texture.mip_filter);
        EXPECT_EQ(decoded.aniso_filter, texture.aniso_filter);
        EXPECT_EQ(decoded.vol_mag_filter, texture.vol_mag_filter);
        EXPECT_EQ(decoded.vol_min_filter, texture.vol_min_filter);
        EXPECT_EQ(decoded.use_computed_lod, texture.use_computed_lod);
        EXPECT_EQ(decoded.use_register_lod, texture.use_register_lod);
        EXPECT_EQ(decoded.use_register_gradients, texture.use_register_gradients);
        EXPECT_EQ(decoded.lod_bias, texture.lod_bias);
        EXPECT_EQ(decoded.offset_x, texture.offset_x);
        EXPECT_EQ(decoded.offset_y, texture.offset_y);
        EXPECT_EQ(decoded.offset_z, texture.offset_z);
    }
}

// What one random control-flow instruction should decode to.
struct ExpectedCf {
    // Has no default, so each branch that fills in a record has to set it.
    UcodeCfOpcode opcode;
    // An index into the label array and not an address. Addresses are known only after all labels
    // are bound, so the lookup happens during the comparison.
    std::uint32_t target_label = 0;  // loops, calls, jumps
    // Stays 0 where the instruction uses no constant, and the decoded index is then expected to be
    // 0 as well.
    std::uint32_t constant = 0;      // bool or loop constant
    bool flag = false;               // repeat, predicated break
    bool condition = false;
    UcodeExecKind kind = UcodeExecKind::kUnconditional;
    bool yield = false, predicate_clean = true;
    std::vector<ClauseInstruction> clause;
    UcodeAllocKind alloc_kind = UcodeAllocKind::kNone;
    std::uint32_t alloc_size = 0;
};

// Assembles a whole random program of 1 to 12 control-flow instructions, records what each should
// decode to, and then reads the program back from its words. Targets are random and need not form
// sensible loops or calls, because nothing is executed and only the encoding is compared.
TEST(XenosUcodeRoundTrip, ControlFlow) {
    for (int iteration = 0; iteration < kIterations; ++iteration) {
        const std::uint32_t seed = kBaseSeed + iteration;
        Random random(seed);
        UcodeAssembler assembler;
        const std::uint32_t count = 1 + random.Below(12);
        std::vector<UcodeAssembler::Label> labels;
        // The labels exist before the first instruction, so an instruction can refer to one that
        // is bound later or was bound earlier.
        for (int i = 0; i < 4; ++i) labels.push_back(assembler.NewLabel());
        std::vector<std::uint32_t> label_targets(4, 0);
        std::vector<bool> bound(4, false);
        std::vector<ExpectedCf> expected;
        for (std::uint32_t index = 0; index < count; ++index) {
            for (std::uint32_t l = 0; l < 4; ++l) {
                // Before each instruction an unbound label has a one in four chance of being bound
                // to its index. A label is bound once, and several may share an index.
                if (!bound[l] && random.Below(4) == 0) {
                    assembler.Bind(labels[l]);
                    label_targets[l] = index;
                    bound[l] = true;
                }
            }
            ExpectedCf e;
            // Values 0 to 2 give an exec, the form with the most fields to check; the other forms
            // are picked by one value each.
            const std::uint32_t pick = random.Below(9);
            if (pick < 3) {
                constexpr UcodeCfOpcode kExecs[] = {UcodeCfOpcode::kExec, UcodeCfOpcode::kExecEnd,
                                                    UcodeCfOpcode::kCondExec, UcodeCfOpcode::kCondExecEnd,
                                                    UcodeCfOpcode::kPredExec, UcodeCfOpcode::kPredExecEnd,
                                                    UcodeCfOpcode::kCondExecPredClean,
                                                    UcodeCfOpcode::kCondExecPredCleanEnd};
                e.opcode = kExecs[random.Below(8)];
                const auto op = static_cast<std::uint32_t>(e.opcode);
                ExecOptions options;
                options.yield = e.yield = random.Coin();
                // These numbers are the conditional execs, 13 and 14 being the pair with a clean
                // predicate. In the other branch, what is left at 5 or above is the predicated
                // pair.
                if (op == 3 || op == 4 || op == 13 || op == 14) {
                    e.kind = UcodeExecKind::kConditional;
                    options.bool_constant = e.constant = random.Below(256);
                    options.condition = e.condition = random.Coin();
                    // A conditional exec has no separate option for this; the opcode itself
                    // carries it, so opcode 3 expects false and 13 expects true.
                    e.predicate_clean = op >= 13;
                } else {
                    e.kind = op >= 5 ? UcodeExecKind::kPredicated : UcodeExecKind::kUnconditional;
                    options.predicate_clean = e.predicate_clean = random.Coin();
                    if (op >= 5) options.condition = e.condition = random.Coin();
                }
                // Zero is included, so empty clauses are covered, and six is the longest clause
                // drawn.
                const std::uint32_t length = random.Below(7);
                for (std::uint32_t i = 0; i < length; ++i) {
                    ClauseInstruction instruction;
                    // Clause words are only copied and never decoded here, so arbitrary bits will
                    // do.
                    instruction.slot = {random.Below(0xFFFFFFFF), random.Below(0xFFFFFFFF), random.Below(0xFFFFFFFF)};
                    instruction.is_fetch = random.Coin();
                    instruction.serialize = random.Coin();
                    e.clause.push_back(instruction);
                }
                assembler.Exec(e.opcode, e.clause, options);
            } else if (pick == 3) {
                e.opcode = UcodeCfOpcode::kLoopStart;
                e.target_label = random.Below(4);
                e.constant = random.Below(32);
                e.flag = random.Coin();
                assembler.LoopStart(labels[e.target_label], e.constant, e.flag);
            } else if (pick == 4) {
                e.opcode = UcodeCfOpcode::kLoopEnd;
                e.target_label = random.Below(4);
                e.constant = random.Below(32);
                e.flag = random.Coin();
                e.condition = random.Coin();
                assembler.LoopEnd(labels[e.target_label], e.constant, e.flag, e.condition);
            } else if (pick == 5 || pick == 6) {
                e.opcode = pick == 5 ? UcodeCfOpcode::kCondCall : UcodeCfOpcode::kCondJump;
                e.target_label = random.Below(4);
                CallOptions options;
                // The cast assumes that the three kinds are numbered 0 to 2. The condition and the
                // constant are drawn only for kinds that use them; otherwise the expected record
                // keeps false and 0.
                options.kind = e.kind = static_cast<UcodeExecKind>(random.Below(3));
                if (e.kind != UcodeExecKind::kUnconditional) options.condition = e.condition = random.Coin();
                if (e.kind == UcodeExecKind::kConditional) options.bool_constant = e.constant = random.Below(256);
                if (pick == 5) {
                    assembler.Call(labels[e.target_label], options);
                } else {
                    assembler.Jump(labels[e.target_label], options);
                }
            } else if (pick == 7) {
                e.opcode = UcodeCfOpcode::kAlloc;
                // Four kinds and eight sizes, and each combination is expected to come back
                // unchanged, whether or not the size matters to the kind.
                e.alloc_kind = static_cast<UcodeAllocKind>(random.Below(4));
                e.alloc_size = random.Below(8);
                assembler.Alloc(e.alloc_kind, e.alloc_size);
            } else {
                constexpr UcodeCfOpcode kPlain[] = {UcodeCfOpcode::kNop, UcodeCfOpcode::kReturn,
                                                    UcodeCfOpcode::kMarkVertexFetchDone};
                e.opcode = kPlain[random.Below(3)];
                if (e.opcode == UcodeCfOpcode::kNop) {
                    assembler.Nop();
                } else if (e.opcode == UcodeCfOpcode::kReturn) {
                    assembler.Return();
                } else {
                    assembler.MarkVertexFetchDone();
                }
            }
            // The record is moved from here, so it must already have been passed to the assembler.
            expected.push_back(std::move(e));
        }
        // Labels left over are bound behind the last instruction, which gives each label an
        // address before the words are produced. Their target equals count, one past the last
        // valid index.
        for (std::uint32_t l = 0; l < 4; ++l) {
            if (!bound[l]) {
                assembler.Bind(labels[l]);
                label_targets[l] = count;
            }
        }

        const std::vector<std::uint32_t> words = assembler.Words();
        std::string words_text;
        for (std::uint32_t word : words) words_text += fmt::format("{:08X} ", word);
        SCOPED_TRACE(fmt::format("seed {:#x}, words {}", seed, words_text));
        // Two control-flow instructions share three words, and an odd count is rounded up: 5
        // instructions take 3 pairs, or 9 words. The assertion keeps the pair reads below inside
        // the vector.
        const std::uint32_t pair_count = (count + 1) / 2;
        ASSERT_GE(words.size(), 3u * pair_count);
        for (std::uint32_t index = 0; index < count; ++index) {
            SCOPED_TRACE(fmt::format("control-flow index {}", index));
            // Index 5 lies in pair 2, words 6 to 8, and its lowest bit selects the second half.
            const UcodeSlot pair = {words[3 * (index / 2)], words[3 * (index / 2) + 1], words[3 * (index / 2) + 2]};
            const UcodeCfInstruction instruction = UcodeCfInstructionOfPair(pair, index & 1);
            const ExpectedCf& e = expected[index];
            // The expected opcode chooses the parser below, so the instruction is not read further
            // when the opcode is wrong.
            ASSERT_EQ(UcodeCfOpcodeOf(instruction), e.opcode);
            if (IsUcodeExecOpcode(e.opcode)) {
                // Each kind of exec has its own parser, but they return the same record, so one
                // set of checks serves them all.
                const UcodeExec exec = e.kind == UcodeExecKind::kConditional ? ParseCondExec(instruction, index)
                                       : e.kind == UcodeExecKind::kPredicated ? ParsePredExec(instruction, index)
                                                                              : ParseExec(instruction, index);
                EXPECT_EQ(exec.kind, e.kind);
                EXPECT_EQ(exec.is_yield, e.yield);
                EXPECT_EQ(exec.is_predicate_clean, e.predicate_clean);
                EXPECT_EQ(exec.condition, e.condition);
                EXPECT_EQ(exec.bool_constant_index, e.kind == UcodeExecKind::kConditional ? e.constant : 0u);
                // Asserted because the loop below pairs the decoded clause with the expected one
                // by index.
                ASSERT_EQ(exec.instruction_count, e.clause.size());
                // Addresses count slots of three words from the start of the program, so a clause
                // can begin no earlier than the first slot after the control-flow pairs.
                EXPECT_GE(exec.instruction_address, pair_count);
                for (std::uint32_t i = 0; i < e.clause.size(); ++i) {
                    // Slot address 3 with i equal to 1 starts at word 12. The bound is asserted
                    // before the reads, since a wrong address could point past the end.
                    const std::size_t at = 3 * std::size_t{exec.instruction_address + i};
                    ASSERT_LE(at + 3, words.size());
                    EXPECT_EQ(words[at], e.clause[i].slot[0]);
                    EXPECT_EQ(words[at + 1], e.clause[i].slot[1]);
                    EXPECT_EQ(words[at + 2], e.clause[i].slot[2]);
                    // Each instruction has two bits in the sequence, the lower one for a fetch and
                    // the upper one for serialization. Instruction 2 uses bits 4 and 5.
                    EXPECT_EQ((exec.sequence >> (2 * i)) & 1, e.clause[i].is_fetch ? 1u : 0u);
                    EXPECT_EQ((exec.sequence >> (2 * i + 1)) & 1, e.clause[i].serialize ? 1u : 0u);
                }
                continue;
            }
            switch (e.opcode) {
                case UcodeCfOpcode::kLoopStart: {
                    const UcodeLoopStart loop = ParseLoopStart(instruction, index);
                    EXPECT_EQ(loop.skip_address, label_targets[e.target_label]);
                    EXPECT_EQ(loop.loop_constant_index, e.constant);
                    EXPECT_EQ(loop.is_repeat, e.flag);
                    break;
                }
                case UcodeCfOpcode::kLoopEnd: {
                    const UcodeLoopEnd loop = ParseLoopEnd(instruction, index);
                    EXPECT_EQ(loop.body_address, label_targets[e.target_label]);
                    EXPECT_EQ(loop.loop_constant_index, e.constant);
                    EXPECT_EQ(loop.is_predicated_break, e.flag);
                    EXPECT_EQ(loop.condition, e.condition);
                    break;
                }
                case UcodeCfOpcode::kCondCall:
                case UcodeCfOpcode::kCondJump: {
                    // Calls and jumps are read by the same parser; the opcode assertion above has
                    // already told them apart.
                    const UcodeCall call = ParseCall(instruction, index);
                    EXPECT_EQ(call.target_address, label_targets[e.target_label]);
                    EXPECT_EQ(call.kind, e.kind);
                    EXPECT_EQ(call.condition, e.condition);
                    EXPECT_EQ(call.bool_constant_index, e.constant);
                    break;
                }
                case UcodeCfOpcode::kAlloc: {
                    const UcodeAlloc alloc = ParseAlloc(instruction, index, true);
                    EXPECT_EQ(alloc.kind, e.alloc_kind);
                    EXPECT_EQ(alloc.size, e.alloc_size);
                    break;
                }
                // Nop, return and the vertex fetch marker carry nothing else to compare, so the
                // opcode assertion is their whole check.
                default:
                    break;
            }
        }
    }
}

}  // namespace
