// The reference interpreter's guest-memory instructions: vertex fetch (element address, the words
// the written components need, byte order, the fifteen formats and their conversions) and memory
// export (the stream description, the element formats, byte order, the count bound and the stores).
// Written from the formats' tables, apart from the translator's own tables.

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

#include "tests/xenos/support/ucode_interpreter.h"

namespace xenos_test {

using namespace rex::graphics;

namespace {

// Vertex fetch turns an index into a dword address, loads the words that the used components lie
// in, converts them to floats and hands them to StoreResult. Export runs the other way:
// StoreExportComponent collects raw bits in the export registers, and ExportToMemory packs them
// and merges them into guest memory if the export address passes its checks. RunAlloc exports
// before it clears the registers, so data has to be written before the alloc that flushes it. A
// mini fetch depends on the address that an earlier full fetch left in vfetch_address_. Both
// directions wrap dword addresses with kDwordMask, which keeps 27 bits, or 512 MiB in bytes.
constexpr std::uint32_t kDwordMask = 0x07FFFFFF;

// What the host's float-to-integer conversion gives; lavapipe's x86 code gives the "integer
// indefinite" for NaN and values out of range, which the tests avoid but must not be undefined here.
std::int32_t FloatToInt(float value) {
    // The test is negated so that NaN, which fails both comparisons, takes this branch too. The
    // upper bound is exclusive because 2147483648 is one more than the type can hold.
    if (!(value >= -2147483648.0f && value < 2147483648.0f)) {
        return std::numeric_limits<std::int32_t>::min();
    }
    return static_cast<std::int32_t>(value);
}

std::uint32_t FloatToUint(float value) {
    // NaN, negative values and values of 2^32 or more all give 0; the plain cast would be
    // undefined for them.
    if (!(value >= 0.0f && value < 4294967296.0f)) {
        return 0;
    }
    return static_cast<std::uint32_t>(value);
}

// Takes the half apart and rebuilds the value with ldexp, which is exact here because a float
// holds every half. For 0x3C00 the exponent is 15 and the mantissa 0, so the result is 1024 *
// 2^-10 = 1.0.
float HalfToFloat(std::uint32_t half) {
    const std::uint32_t sign = (half >> 15) & 1;
    const std::uint32_t exponent = (half >> 10) & 31;
    const std::uint32_t mantissa = half & 0x3FF;
    float magnitude;
    if (exponent == 31) {
        // An infinity keeps a zero mantissa. A NaN also gets the quiet bit 0x400000, so a
        // signalling half comes out quiet.
        return std::bit_cast<float>((sign << 31) | 0x7F800000u | (mantissa << 13) | (mantissa != 0 ? 0x400000u : 0));
    }
    // Zero and denormals have no implied leading one: the value is the mantissa times 2^-24, and a
    // zero keeps its sign through the negation below.
    if (exponent == 0) {
        magnitude = std::ldexp(static_cast<float>(mantissa), -24);
    } else {
        magnitude = std::ldexp(static_cast<float>(mantissa | 0x400), static_cast<int>(exponent) - 25);
    }
    return sign ? -magnitude : magnitude;
}

// Round to nearest even, overflow to infinity, NaN kept quiet.
std::uint32_t FloatToHalf(float value) {
    const std::uint32_t bits = std::bit_cast<std::uint32_t>(value);
    const std::uint32_t sign = (bits >> 16) & 0x8000;
    const float magnitude = std::fabs(value);
    if (std::isnan(value)) {
        // 0x7E00 sets the exponent and the quiet bit; the top ten mantissa bits of the float are
        // kept beside it.
        return sign | 0x7E00 | ((bits >> 13) & 0x3FF);
    }
    // 65520 lies halfway between 65504, the largest half, and 65536. The tie goes to even, which
    // is infinity here. The bound also keeps the carry below from raising the exponent past 30.
    if (magnitude >= 65520.0f) {
        return sign | 0x7C00;
    }
    // A value just under 2^-14 may round up to 1024, which is 0x400, the encoding of the smallest
    // normal half, so this branch needs no carry step.
    if (magnitude < 0x1p-14f) {
        // Denormal halves are multiples of 2^-24; nearbyint rounds to even.
        return sign | static_cast<std::uint32_t>(std::nearbyint(magnitude * 0x1p24f));
    }
    int exponent = 0;
    std::frexp(magnitude, &exponent);                           // magnitude = m * 2^exponent, m in [0.5, 1)
    const float scaled = std::ldexp(magnitude, 11 - exponent);  // in [1024, 2048)
    std::uint32_t significand = static_cast<std::uint32_t>(std::nearbyint(scaled));
    // frexp's exponent is one above the IEEE one, hence the -1 before the bias of 15. For 1.5 it
    // gives 0.75 * 2^1, so the significand is 1536, the biased exponent 15 and the result 0x3E00.
    std::uint32_t biased = static_cast<std::uint32_t>(exponent - 1 + 15);
    // Rounding can reach 2048, which needs a twelfth bit. The value is the same as 1024 with the
    // next exponent: 1.9999 becomes 0x4000, which is 2.0.
    if (significand == 2048) {
        significand = 1024;
        ++biased;
    }
    return sign | (biased << 10) | (significand & 0x3FF);
}

// A bit range in one of the up to four fetched words, with offset counted from the lowest bit.
struct Field {
    std::uint32_t word, offset, width;
};

enum class FetchKind { kNone, kPacked, kHalf, kInteger, kFloat };

struct FetchFormat {
    FetchKind kind = FetchKind::kNone;
    std::uint32_t components = 0;
    std::array<Field, 4> fields{};
};

// Formats of one 32-bit word per component.
constexpr std::array<Field, 4> kWords = {{{0, 0, 32}, {1, 0, 32}, {2, 0, 32}, {3, 0, 32}}};

// Lists the fields from component 0 upward. The word formats share kWords, and the component count
// says how many of its entries apply. An unknown code returns no components, so the fetch loads
// nothing.
FetchFormat FetchFormatOf(std::uint32_t code) {
    switch (code) {
        case 6:
            return {FetchKind::kPacked, 4, {{{0, 0, 8}, {0, 8, 8}, {0, 16, 8}, {0, 24, 8}}}};
        case 7:
            return {FetchKind::kPacked, 4, {{{0, 0, 10}, {0, 10, 10}, {0, 20, 10}, {0, 30, 2}}}};
        case 16:
            return {FetchKind::kPacked, 3, {{{0, 0, 11}, {0, 11, 11}, {0, 22, 10}}}};
        case 17:
            return {FetchKind::kPacked, 3, {{{0, 0, 10}, {0, 10, 11}, {0, 21, 11}}}};
        case 25:
            return {FetchKind::kPacked, 2, {{{0, 0, 16}, {0, 16, 16}}}};
        case 26:
            return {FetchKind::kPacked, 4, {{{0, 0, 16}, {0, 16, 16}, {1, 0, 16}, {1, 16, 16}}}};
        case 31:
            return {FetchKind::kHalf, 2, {{{0, 0, 16}, {0, 16, 16}}}};
        case 32:
            return {FetchKind::kHalf, 4, {{{0, 0, 16}, {0, 16, 16}, {1, 0, 16}, {1, 16, 16}}}};
        case 33:
            return {FetchKind::kInteger, 1, kWords};
        case 34:
            return {FetchKind::kInteger, 2, kWords};
        case 35:
            return {FetchKind::kInteger, 4, kWords};
        case 36:
            return {FetchKind::kFloat, 1, kWords};
        case 37:
            return {FetchKind::kFloat, 2, kWords};
        case 38:
            return {FetchKind::kFloat, 4, kWords};
        case 57:
            return {FetchKind::kFloat, 3, kWords};
        default:
            return {};
    }
}

// The volatile store rounds the product to a 32-bit float and keeps the compiler from fusing it
// with a later addition, which could change the last bit of the result.
float Scaled(float value, float scale) {
    const volatile float product = value * scale;
    return product;
}

}  // namespace

void UcodeInterpreter::RunVertexFetch(const UcodeSlot& slot) {
    UcodeVertexFetch fetch;
    // The reference slot is replaced before the predicate test, so a fetch that is then skipped
    // can still supply the fields of later mini fetches. Its address is not computed in that case,
    // and vfetch_address_ keeps its old value.
    if (ParseVertexFetch(slot, previous_full_fetch_, fetch)) {
        previous_full_fetch_ = slot;
    }
    if (fetch.is_predicated && predicate_ != fetch.predicate_condition) {
        return;
    }
    const UcodeVertexAttributes& a = fetch.attributes;
    const FetchFormat format = FetchFormatOf(a.data_format);
    const std::uint32_t used = fetch.result.UsedComponents();
    // Drops components that the format does not have: with two-component format 37 and all four
    // used, 0xF becomes 3.
    const std::uint32_t used_in_format = used & ((1u << format.components) - 1);
    std::uint32_t words = 0;
    for (std::uint32_t c = 0; c < format.components; ++c) {
        if (used_in_format & (1u << c)) {
            // Components can share a word. In format 26, using components 2 and 3 sets just bit 1,
            // so one word is loaded.
            words |= 1u << format.fields[c].word;
        }
    }
    // A mini fetch with nothing to load can end here. A full fetch has to go on, because later
    // mini fetches need the address it computes.
    if (words == 0 && fetch.is_mini) {
        StoreResult(fetch.result, nullptr);
        return;
    }
    const std::uint32_t constant = fetch.operands[1].storage_index;
    if (!fetch.is_mini) {
        // A vertex fetch constant takes two words of the 192. Shifting out the low two bits of the
        // first leaves a dword address.
        std::uint32_t address = state_.fetch_constants[(2 * constant) % 192] >> 2;
        if (a.stride != 0) {
            // Volatile holds the index at single precision, so the half added for rounding is
            // itself rounded as a float. With rounding, 2.5 becomes 3.0 and selects element 3;
            // without it, floor gives 2.
            volatile float index = OperandComponent(LoadOperand(fetch.operands[0]), fetch.operands[0], 0);
            if (a.is_index_rounded) {
                index = index + 0.5f;
            }
            // A negative index works through unsigned wraparound: index -1 with stride 4 moves the
            // address back by 4 dwords.
            address += static_cast<std::uint32_t>(FloatToInt(std::floor(index))) * a.stride;
        }
        vfetch_address_ = static_cast<std::int32_t>(address);
    }
    if (words == 0) {
        StoreResult(fetch.result, nullptr);
        return;
    }
    const std::uint32_t endian = state_.fetch_constants[(2 * constant + 1) % 192] & 3;
    std::array<std::uint32_t, 4> loaded{};
    for (std::uint32_t w = 0; w < 4; ++w) {
        if (words & (1u << w)) {
            // The offset is added here and not kept in vfetch_address_, so offsets do not build up
            // over a run of mini fetches.
            const std::uint32_t dword =
                static_cast<std::uint32_t>(vfetch_address_ + a.offset + static_cast<std::int32_t>(w));
            // Byte order is applied to the whole word before any field is cut out, since the field
            // offsets refer to the swapped word.
            loaded[w] = SwapEndian32(state_.Memory(dword & kDwordMask), endian);
        }
    }

    Value4 value;  // by source component; those past the format stay 0
    for (std::uint32_t c = 0; c < format.components; ++c) {
        if (!(used_in_format & (1u << c))) {
            continue;
        }
        const Field& field = format.fields[c];
        const std::uint32_t word = loaded[field.word];
        float v = 0.0f;
        switch (format.kind) {
            case FetchKind::kPacked: {
                const std::uint32_t raw = (word >> field.offset) & ((std::uint64_t{1} << field.width) - 1);
                const std::uint32_t half_range = 1u << (field.width - 1);
                if (a.is_signed) {
                    // Two's complement by hand for any width: a 10-bit raw value of 1023 is at
                    // least 512, so it becomes 1023 - 1024 = -1.
                    const std::int32_t s =
                        raw >= half_range ? static_cast<std::int32_t>(raw) - static_cast<std::int32_t>(2 * half_range)
                                          : static_cast<std::int32_t>(raw);
                    v = static_cast<float>(s);
                } else {
                    v = static_cast<float>(raw);
                }
                if (a.is_integer) {
                    break;
                }
                if (!a.is_signed) {
                    // Divides by the largest raw value, 255 for 8 bits, by way of its reciprocal.
                    v = Scaled(v, 1.0f / static_cast<float>(2 * half_range - 1));
                } else if (a.signed_rf_mode == 0) {
                    // The range is lopsided: for 8 bits, -128 / 127 falls below -1, so the two
                    // lowest codes both give -1.
                    v = std::max(Scaled(v, 1.0f / static_cast<float>(half_range - 1)), -1.0f);
                } else {
                    // Here no clamp is needed, as the result is (v + 0.5) / 127.5 for 8 bits: -128
                    // gives -1 and 127 gives 1, up to rounding. No code gives exactly 0.
                    const float range = static_cast<float>(half_range) - 0.5f;
                    v = Scaled(v, 1.0f / range) + 0.5f / range;
                }
                break;
            }
            case FetchKind::kHalf:
                v = HalfToFloat((word >> field.offset) & 0xFFFF);
                break;
            case FetchKind::kInteger:
                v = a.is_signed ? static_cast<float>(static_cast<std::int32_t>(word)) : static_cast<float>(word);
                if (!a.is_integer) {
                    // The scale is a power of two, not the reciprocal of the largest value, so the
                    // multiply adds no rounding to that of the integer conversion.
                    v = Scaled(v, a.is_signed ? 0x1p-31f : 0x1p-32f);
                    if (a.is_signed && a.signed_rf_mode != 0) {
                        // Half a step of 2^-31, the counterpart of the 0.5 / range term for packed
                        // fields.
                        v = v + 0x1p-32f;
                    }
                }
                break;
            case FetchKind::kFloat:
                v = std::bit_cast<float>(word);
                break;
            case FetchKind::kNone:
                break;
        }
        if (a.exp_adjust != 0) {
            v = Scaled(v, std::ldexp(1.0f, a.exp_adjust));
        }
        value.c[c] = v;
    }
    StoreResult(fetch.result, &value);
}

// Returns true for both export targets even if the value is dropped, so that the caller does not
// treat it as some other kind of result. Values are kept as bits, not converted.
bool UcodeInterpreter::StoreExportComponent(const UcodeResult& result, std::uint32_t i, float value,
                                            bool export_address_allowed) {
    const UcodeAnalysis& analysis = shader_.analysis();
    if (result.storage_target == UcodeStorageTarget::kExportAddress) {
        if (export_address_allowed && analysis.export_data_written != 0) {
            export_address_[i] = std::bit_cast<std::uint32_t>(value);
        }
        return true;
    }
    if (result.storage_target == UcodeStorageTarget::kExportData) {
        // The index test comes first because it guards both the shift and the array access;
        // registers the analysis does not count as written are ignored.
        if (result.storage_index < 5 && (analysis.export_data_written & (1u << result.storage_index))) {
            export_data_[result.storage_index][i] = std::bit_cast<std::uint32_t>(value);
        }
        return true;
    }
    return false;
}

void UcodeInterpreter::RunAlloc(const UcodeAlloc& alloc, std::uint8_t export_data_written_before) {
    const std::uint8_t written = shader_.analysis().export_data_written;
    if (written == 0) {
        return;
    }
    // The export has to come first: the steps below clear the written bits, the data and perhaps
    // the address that it reads.
    ExportToMemory(export_data_written_before);
    if (export_data_written_before != 0) {
        export_data_written_ = 0;
        for (std::uint32_t k = 0; k < 5; ++k) {
            if (export_data_written_before & (1u << k)) {
                export_data_[k] = {};
            }
        }
    }
    if (alloc.kind == UcodeAllocKind::kMemory) {
        // An address of zeros fails the tag test in ExportToMemory, so nothing is stored until the
        // shader writes a new address.
        export_address_ = {};
    }
}

namespace {

enum class ElementKind { kNone, kPacked, kPacked16x4, kHalf, kFloat };

// The bit widths start at component 0, and a zero ends the list. The size code is the base-2
// logarithm of the element size in bytes, from 0 for 1 byte to 4 for 16 bytes; the default 5 lies
// outside that range.
struct ElementFormat {
    ElementKind kind = ElementKind::kNone;
    std::array<std::uint32_t, 4> bits{};
    std::uint32_t size_code = 5;
};

ElementFormat ElementFormatOf(std::uint32_t code) {
    switch (code) {
        case 2:
        case 8:
        case 9:
            return {ElementKind::kPacked, {8}, 0};
        case 3:
            return {ElementKind::kPacked, {5, 5, 5, 1}, 1};
        case 4:
            return {ElementKind::kPacked, {5, 6, 5}, 1};
        case 5:
            return {ElementKind::kPacked, {5, 5, 6}, 1};
        case 6:
        case 14:
        case 50:
            return {ElementKind::kPacked, {8, 8, 8, 8}, 2};
        case 7:
        case 54:
            return {ElementKind::kPacked, {10, 10, 10, 2}, 2};
        case 10:
            return {ElementKind::kPacked, {8, 8}, 1};
        case 15:
            return {ElementKind::kPacked, {4, 4, 4, 4}, 1};
        case 16:
        case 55:
            return {ElementKind::kPacked, {11, 11, 10}, 2};
        case 17:
        case 56:
            return {ElementKind::kPacked, {10, 11, 11}, 2};
        case 24:
            return {ElementKind::kPacked, {16}, 1};
        case 25:
            return {ElementKind::kPacked, {16, 16}, 2};
        case 26:
            // Needs a kind of its own because the kPacked path builds a single word, while this
            // element fills two.
            return {ElementKind::kPacked16x4, {16, 16, 16, 16}, 3};
        case 30:
            return {ElementKind::kHalf, {16}, 1};
        case 31:
            return {ElementKind::kHalf, {16, 16}, 2};
        case 32:
            return {ElementKind::kHalf, {16, 16, 16, 16}, 3};
        case 36:
            return {ElementKind::kFloat, {32}, 2};
        case 37:
            return {ElementKind::kFloat, {32, 32}, 3};
        case 38:
            return {ElementKind::kFloat, {32, 32, 32, 32}, 4};
        default:
            return {};
    }
}

// A component as an integer of `bits` bits (the bits above stay as the conversion gives them).
std::uint32_t PackComponent(float v, std::uint32_t bits, bool is_signed, bool is_normalized) {
    // Without this a NaN in the signed path would reach FloatToInt and come out as the lowest
    // integer instead of 0.
    if (std::isnan(v)) {
        v = 0.0f;
    }
    volatile float x = v;
    if (is_signed) {
        if (is_normalized) {
            // The scale for 8 bits is 127, so -1.0 gives -127 and the code -128 does not occur for
            // normalized values.
            x = std::min(std::max(static_cast<float>(x), -1.0f), 1.0f) * static_cast<float>((1u << (bits - 1)) - 1);
        }
        // The cast truncates toward zero, so adding half with the value's own sign rounds halves
        // away from zero: 2.5 gives 3 and -2.5 gives -3.
        x = x + (x < 0.0f ? -0.5f : 0.5f);
        return static_cast<std::uint32_t>(FloatToInt(x));
    }
    if (is_normalized) {
        x = std::min(std::max(static_cast<float>(x), 0.0f), 1.0f) * static_cast<float>((std::uint64_t{1} << bits) - 1);
    }
    x = x + 0.5f;
    return FloatToUint(x);
}

// The 64-bit shift keeps a count of 32 defined. InsertBits(0x1F, 3, 5, 6) has the mask 0x7E0 and
// gives 0x1F | 0x60 = 0x7F.
std::uint32_t InsertBits(std::uint32_t base, std::uint32_t field, std::uint32_t offset, std::uint32_t count) {
    const std::uint32_t mask = static_cast<std::uint32_t>(((std::uint64_t{1} << count) - 1) << offset);
    return (base & ~mask) | ((field << offset) & mask);
}

std::array<std::uint32_t, 4> PackElement(const ElementFormat& format, const std::array<float, 4>& v, bool is_signed,
                                         bool is_normalized) {
    std::array<std::uint32_t, 4> packed{};
    switch (format.kind) {
        case ElementKind::kPacked: {
            std::uint32_t offset = 0;
            for (std::uint32_t i = 0; i < 4 && format.bits[i] != 0; ++i) {
                const std::uint32_t c = PackComponent(v[i], format.bits[i], is_signed, is_normalized);
                // Component 0 goes in unmasked, and later fields overwrite its excess bits where
                // they lie. In a 5-6-5 element a first value of -1 leaves bits 16 to 31 set.
                packed[0] = i == 0 ? c : InsertBits(packed[0], c, offset, format.bits[i]);
                offset += format.bits[i];
            }
            break;
        }
        case ElementKind::kPacked16x4:
            for (std::uint32_t w = 0; w < 2; ++w) {
                packed[w] = InsertBits(PackComponent(v[2 * w], 16, is_signed, is_normalized),
                                       PackComponent(v[2 * w + 1], 16, is_signed, is_normalized), 16, 16);
            }
            break;
        case ElementKind::kHalf:
            packed[0] = FloatToHalf(v[0]) | (format.bits[1] != 0 ? FloatToHalf(v[1]) << 16 : 0);
            if (format.bits[3] != 0) {
                packed[1] = FloatToHalf(v[2]) | (FloatToHalf(v[3]) << 16);
            }
            break;
        case ElementKind::kFloat:
            for (std::uint32_t i = 0; i < 4; ++i) {
                // All four words are filled whatever the format; the size code decides how many of
                // them ExportToMemory stores.
                packed[i] = std::bit_cast<std::uint32_t>(v[i]);
            }
            break;
        case ElementKind::kNone:
            break;
    }
    return packed;
}

}  // namespace

void UcodeInterpreter::ExportToMemory(std::uint8_t mask) {
    const std::uint32_t registers = mask & shader_.analysis().export_data_written & 0x1F;
    if (registers == 0 || !memory_export_allowed_) {
        return;
    }
    const Float4Bits& ea = export_address_;
    // The last three words must be positive floats with biased exponent 150, from 2^23 up to just
    // under 2^24. There the mantissa steps by one, so the low 23 bits read as an integer:
    // 8388613.0 carries 5. If any test fails, nothing is stored.
    if ((ea[0] >> 30) != 1 || (ea[1] >> 23) != 150 || (ea[2] >> 23) != 150 || (ea[3] >> 23) != 150) {
        return;
    }
    const ElementFormat format = ElementFormatOf((ea[2] >> 8) & 63);
    if (format.kind == ElementKind::kNone) {
        return;
    }
    const bool swap_red_blue = (ea[2] >> 19) & 1;
    const bool is_signed = (ea[2] >> 16) & 1;
    const bool is_normalized = !((ea[2] >> 17) & 1);
    const std::uint32_t endian = ea[2] & 7;
    const std::uint32_t index = ea[1] & 0x7FFFFF;
    const std::int32_t count = static_cast<std::int32_t>(ea[3] & 0x7FFFFF);
    // Elements still free from the index on. With count 10 and index 8, two are left and registers
    // 0 and 1 may store. Both operands are below 2^23, so the subtraction cannot overflow, and the
    // clamp keeps the shift below in range.
    const std::int32_t left = std::clamp(count - static_cast<std::int32_t>(index), 0, 5);
    const std::uint32_t store = export_data_written_ & ((1u << left) - 1);
    // The shift by 2 pushes out the two tag bits checked above and turns the rest into a byte
    // address.
    const std::uint32_t address = (ea[0] << 2) + (index << format.size_code);

    // Reads, merges and writes back, so that an element smaller than a dword leaves its neighbours
    // as they were.
    auto write = [&](std::uint32_t dword, std::uint32_t value, std::uint32_t bits) {
        dword &= kDwordMask;
        state_.memory[dword] = (state_.Memory(dword) & ~bits) | (value & bits);
    };
    for (std::uint32_t k = 0; k < 5; ++k) {
        // A skipped register leaves its slot untouched; the others do not move up, because the
        // element position follows from k.
        if (!(registers & store & (1u << k))) {
            continue;
        }
        std::array<float, 4> v;
        for (std::uint32_t c = 0; c < 4; ++c) {
            v[c] = std::bit_cast<float>(export_data_[k][c]);
        }
        if (swap_red_blue) {
            std::swap(v[0], v[2]);
        }
        // The byte swap works on the packed words, before a small element is shifted to its place
        // within the dword.
        const std::array<std::uint32_t, 4> packed =
            SwapEndian128(PackElement(format, v, is_signed, is_normalized), endian);
        switch (format.size_code) {
            case 0: {
                const std::uint32_t byte = address + k;
                // Byte 6 lies in dword 1 at bit 16.
                const std::uint32_t shift = (byte & 3) * 8;
                write(byte >> 2, packed[0] << shift, 0xFFu << shift);
                break;
            }
            case 1: {
                const std::uint32_t half = (address >> 1) + k;
                const std::uint32_t shift = (half & 1) * 16;
                write(half >> 1, packed[0] << shift, 0xFFFFu << shift);
                break;
            }
            default: {
                // Size codes 2, 3 and 4 give 1, 2 and 4 words, which is also the distance between
                // the elements of neighbouring registers.
                const std::uint32_t words = 1u << (format.size_code - 2);
                for (std::uint32_t i = 0; i < words; ++i) {
                    write((address >> 2) + words * k + i, packed[i], 0xFFFFFFFFu);
                }
                break;
            }
        }
    }
}

}  // namespace xenos_test
