/*
 * Scans guest index arrays for a primitive reset index and writes converted copies of them, using
 * SSE2 blocks, or AVX2 for the masked 32-bit scan where the processor has it. The loops share one
 * shape: single indices up to the source's first 16-byte boundary, whole blocks from there, then
 * single indices to the end, so that nothing outside the given count is read or written. The
 * scalar and block steps must therefore give the same result for an index, since alignment alone
 * decides which one handles it. Sought and reset values are compared with indices as stored,
 * before any byte swap. Apart from the scan choice, made once, no state is kept between calls.
 */
#include "rex/graphics/primitive_processor_blocks.h"

#include <immintrin.h>

#include <cstddef>

namespace rex::graphics::index_blocks {
namespace {

constexpr std::uint32_t kAllOnes32 = 0xFFFFFFFFu;

// Indices before the source's first 16-byte boundary (at most `count`).
template <typename T>
std::uint32_t HeadCount(const T* source, std::uint32_t count) {
    // The source must be aligned to its own index size, or no whole number of indices reaches the
    // boundary.
    const std::uint32_t misalignment = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(source) & 15);
    // A 16-bit source at an address ending in 6 gives (16 - 6) / 2 = 5 head indices; a 32-bit one
    // ending in 4 gives 3.
    const std::uint32_t head = misalignment == 0 ? 0 : (16 - misalignment) / sizeof(T);
    // A short array may end before the boundary; the head loop then handles all of it and the
    // later loops do not run.
    return head < count ? head : count;
}

// Faults on an address that is not a multiple of 16, so it may be used only from HeadCount's
// boundary onwards, in whole-block steps.
inline __m128i Load(const void* aligned) { return _mm_load_si128(static_cast<const __m128i*>(aligned)); }
// Unaligned, because the head is chosen for the source alone and the destination may sit at
// another offset within 16 bytes.
inline void Store(void* destination, __m128i value) { _mm_storeu_si128(static_cast<__m128i*>(destination), value); }

// The block form of Swap32 for one endian mode.
inline __m128i SwapBlock(__m128i value, std::uint32_t endian) {
    // For 0xAABBCCDD, mode 1 gives 0xBBAADDCC, mode 2 gives 0xDDCCBBAA, mode 3 gives 0xCCDDAABB
    // and mode 0 leaves it as it is.
    switch (endian & 3) {
        case 1: return _mm_or_si128(_mm_srli_epi16(value, 8), _mm_slli_epi16(value, 8));
        case 2: {
            // Mode 2 is mode 1 followed by mode 3: bytes are exchanged within each half, then the
            // halves themselves.
            const __m128i halves = _mm_or_si128(_mm_srli_epi16(value, 8), _mm_slli_epi16(value, 8));
            return _mm_or_si128(_mm_srli_epi32(halves, 16), _mm_slli_epi32(halves, 16));
        }
        case 3: return _mm_or_si128(_mm_srli_epi32(value, 16), _mm_slli_epi32(value, 16));
        default: return value;
    }
}

}  // namespace

// Stops at the first match; an empty array gives false.
bool Contains16(const std::uint16_t* source, std::uint32_t count, std::uint16_t value) {
    std::uint32_t i = 0;
    const std::uint32_t head = HeadCount(source, count);
    for (; i < head; ++i) {
        if (source[i] == value) return true;
    }
    const __m128i wanted = _mm_set1_epi16(static_cast<short>(value));
    // Four blocks per step: one test of the combined comparisons per 64 bytes.
    for (; i + 32 <= count; i += 32) {
        const __m128i a = _mm_cmpeq_epi16(Load(source + i), wanted);
        const __m128i b = _mm_cmpeq_epi16(Load(source + i + 8), wanted);
        const __m128i c = _mm_cmpeq_epi16(Load(source + i + 16), wanted);
        const __m128i d = _mm_cmpeq_epi16(Load(source + i + 24), wanted);
        if (_mm_movemask_epi8(_mm_or_si128(_mm_or_si128(a, b), _mm_or_si128(c, d))) != 0) return true;
    }
    // At most three whole blocks are left here, and after them at most seven single indices.
    for (; i + 8 <= count; i += 8) {
        if (_mm_movemask_epi8(_mm_cmpeq_epi16(Load(source + i), wanted)) != 0) return true;
    }
    for (; i < count; ++i) {
        if (source[i] == value) return true;
    }
    return false;
}

// Answers two questions in one pass: whether the value occurs and whether 0xFFFF occurs. It has no
// early exit, since finding one says nothing about the other. With 0xFFFF as the value, both
// answers agree.
Found16 Find16WithAllOnes(const std::uint16_t* source, std::uint32_t count, std::uint16_t value) {
    Found16 found;
    std::uint32_t i = 0;
    const std::uint32_t head = HeadCount(source, count);
    for (; i < head; ++i) {
        found.value |= source[i] == value;
        found.all_ones |= source[i] == 0xFFFF;
    }
    const __m128i wanted = _mm_set1_epi16(static_cast<short>(value));
    const __m128i all_ones = _mm_set1_epi16(-1);
    // Matches pile up in these two registers and are tested once after the loop, which keeps
    // branches out of it.
    __m128i any_value = _mm_setzero_si128();
    __m128i any_all_ones = _mm_setzero_si128();
    for (; i + 8 <= count; i += 8) {
        const __m128i block = Load(source + i);
        any_value = _mm_or_si128(any_value, _mm_cmpeq_epi16(block, wanted));
        any_all_ones = _mm_or_si128(any_all_ones, _mm_cmpeq_epi16(block, all_ones));
    }
    found.value |= _mm_movemask_epi8(any_value) != 0;
    found.all_ones |= _mm_movemask_epi8(any_all_ones) != 0;
    for (; i < count; ++i) {
        found.value |= source[i] == value;
        found.all_ones |= source[i] == 0xFFFF;
    }
    return found;
}

// The mask applies to the index only, so a value with bits outside the mask never matches. With
// mask 0x00FFFFFF, the index 0xAB000005 matches the value 5.
bool ContainsMasked32By16(const std::uint32_t* source, std::uint32_t count, std::uint32_t mask,
                          std::uint32_t value) {
    std::uint32_t i = 0;
    const std::uint32_t head = HeadCount(source, count);
    for (; i < head; ++i) {
        if ((source[i] & mask) == value) return true;
    }
    const __m128i mask_block = _mm_set1_epi32(static_cast<int>(mask));
    const __m128i wanted = _mm_set1_epi32(static_cast<int>(value));
    const auto matches = [&](std::uint32_t at) {
        return _mm_cmpeq_epi32(_mm_and_si128(Load(source + at), mask_block), wanted);
    };
    for (; i + 16 <= count; i += 16) {
        const __m128i any =
            _mm_or_si128(_mm_or_si128(matches(i), matches(i + 4)), _mm_or_si128(matches(i + 8), matches(i + 12)));
        if (_mm_movemask_epi8(any) != 0) return true;
    }
    for (; i + 4 <= count; i += 4) {
        if (_mm_movemask_epi8(matches(i)) != 0) return true;
    }
    for (; i < count; ++i) {
        if ((source[i] & mask) == value) return true;
    }
    return false;
}

namespace {

// Two aligned blocks in one 32-byte register: the lanes whose masked index equals the value.
__attribute__((target("avx2"))) inline __m256i MatchesPair(const std::uint32_t* at, __m256i mask, __m256i wanted) {
    // The load is unaligned because the head reaches only a 16-byte boundary, which need not be a
    // 32-byte one.
    return _mm256_cmpeq_epi32(_mm256_and_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(at)), mask),
                              wanted);
}

// Gives the same answer as ContainsMasked32By16 with registers twice as wide. The target attribute
// lets the compiler emit AVX2 here whatever the rest of the build allows, so it may run only after
// the processor check in ChooseMaskedScan.
__attribute__((target("avx2"))) bool ContainsMasked32ByPairs(const std::uint32_t* source, std::uint32_t count,
                                                            std::uint32_t mask, std::uint32_t value) {
    std::uint32_t i = 0;
    const std::uint32_t head = HeadCount(source, count);
    for (; i < head; ++i) {
        if ((source[i] & mask) == value) return true;
    }
    const __m256i mask_pair = _mm256_set1_epi32(static_cast<int>(mask));
    const __m256i wanted = _mm256_set1_epi32(static_cast<int>(value));
    for (; i + 32 <= count; i += 32) {
        const __m256i any = _mm256_or_si256(
            _mm256_or_si256(MatchesPair(source + i, mask_pair, wanted), MatchesPair(source + i + 8, mask_pair, wanted)),
            _mm256_or_si256(MatchesPair(source + i + 16, mask_pair, wanted),
                            MatchesPair(source + i + 24, mask_pair, wanted)));
        // testz returns 1 when the register is all zero, so its negation means at least one lane
        // matched.
        if (!_mm256_testz_si256(any, any)) return true;
    }
    for (; i + 8 <= count; i += 8) {
        const __m256i any = MatchesPair(source + i, mask_pair, wanted);
        if (!_mm256_testz_si256(any, any)) return true;
    }
    for (; i < count; ++i) {
        if ((source[i] & mask) == value) return true;
    }
    return false;
}

using MaskedScan = bool (*)(const std::uint32_t*, std::uint32_t, std::uint32_t, std::uint32_t);

MaskedScan ChooseMaskedScan() {
    __builtin_cpu_init();  // the first call may come from a static initialiser
    return __builtin_cpu_supports("avx2") ? ContainsMasked32ByPairs : ContainsMasked32By16;
}

}  // namespace

bool ContainsMasked32(const std::uint32_t* source, std::uint32_t count, std::uint32_t mask, std::uint32_t value) {
    // Chosen on the first call and kept; the language makes this initialisation safe when several
    // threads arrive together.
    static const MaskedScan scan = ChooseMaskedScan();
    return scan(source, count, mask, value);
}

// Keeps the source's byte order, which suits the marker because 0xFFFF reads the same swapped. An
// index that is already 0xFFFF without being the reset comes out looking like one;
// Find16WithAllOnes detects that case and ReplaceReset16To32 keeps the two apart.
void ReplaceReset16(const std::uint16_t* source, std::uint16_t* destination, std::uint32_t count,
                    std::uint16_t reset) {
    std::uint32_t i = 0;
    const std::uint32_t head = HeadCount(source, count);
    for (; i < head; ++i) destination[i] = source[i] == reset ? 0xFFFF : source[i];
    const __m128i wanted = _mm_set1_epi16(static_cast<short>(reset));
    for (; i + 8 <= count; i += 8) {
        const __m128i block = Load(source + i);
        // The comparison gives 0xFFFF in reset lanes and 0 elsewhere, so the OR overwrites resets
        // and leaves other indices alone.
        Store(destination + i, _mm_or_si128(block, _mm_cmpeq_epi16(block, wanted)));
    }
    for (; i < count; ++i) destination[i] = source[i] == reset ? 0xFFFF : source[i];
}

// Widening separates a real index 0xFFFF, which becomes 0x0000FFFF, from a reset, which becomes
// 0xFFFFFFFF. Bytes are not swapped, so an exchange within 16-bit halves can still be applied
// afterwards.
void ReplaceReset16To32(const std::uint16_t* source, std::uint32_t* destination, std::uint32_t count,
                        std::uint16_t reset) {
    std::uint32_t i = 0;
    const std::uint32_t head = HeadCount(source, count);
    for (; i < head; ++i) destination[i] = source[i] == reset ? kAllOnes32 : source[i];
    const __m128i wanted = _mm_set1_epi16(static_cast<short>(reset));
    const __m128i zero = _mm_setzero_si128();
    for (; i + 8 <= count; i += 8) {
        const __m128i block = Load(source + i);
        const __m128i is_reset = _mm_cmpeq_epi16(block, wanted);
        // A reset's high half takes all ones from the comparison, every other index zeroes.
        Store(destination + i, _mm_or_si128(_mm_unpacklo_epi16(block, zero), _mm_unpacklo_epi16(is_reset, is_reset)));
        // The low unpack yields the block's first four indices and the high unpack its last four,
        // so order is kept.
        Store(destination + i + 4,
              _mm_or_si128(_mm_unpackhi_epi16(block, zero), _mm_unpackhi_epi16(is_reset, is_reset)));
    }
    for (; i < count; ++i) destination[i] = source[i] == reset ? kAllOnes32 : source[i];
}

// Mask and reset are in the source's byte order, because masking and comparing come before the
// swap. In mode 2 with mask 0xFFFFFF00, 0x050000AB is masked to 0x05000000 and, unless that is the
// reset, stored as 5.
void ReplaceReset32(const std::uint32_t* source, std::uint32_t* destination, std::uint32_t count,
                    std::uint32_t mask, std::uint32_t reset, std::uint32_t endian) {
    const auto one = [&](std::uint32_t value) {
        const std::uint32_t masked = value & mask;
        return masked == reset ? kAllOnes32 : Swap32(masked, endian);
    };
    std::uint32_t i = 0;
    const std::uint32_t head = HeadCount(source, count);
    for (; i < head; ++i) destination[i] = one(source[i]);
    const __m128i mask_block = _mm_set1_epi32(static_cast<int>(mask));
    const __m128i wanted = _mm_set1_epi32(static_cast<int>(reset));
    for (; i + 4 <= count; i += 4) {
        const __m128i masked = _mm_and_si128(Load(source + i), mask_block);
        // The comparison uses the unswapped block; OR-ing it in after the swap turns reset lanes
        // into all ones whatever the swap made of them.
        Store(destination + i, _mm_or_si128(SwapBlock(masked, endian), _mm_cmpeq_epi32(masked, wanted)));
    }
    for (; i < count; ++i) destination[i] = one(source[i]);
}

// Swaps first and masks second, the reverse of ReplaceReset32, so the mask is in host order: in
// mode 2, 0x050000AB becomes 0xAB000005 and then 5. No result exceeds 0x00FFFFFF, so none can
// equal the all-ones marker.
void SwapMask32(const std::uint32_t* source, std::uint32_t* destination, std::uint32_t count, std::uint32_t endian) {
    std::uint32_t i = 0;
    const std::uint32_t head = HeadCount(source, count);
    for (; i < head; ++i) destination[i] = Swap32(source[i], endian) & 0x00FFFFFFu;
    const __m128i mask_block = _mm_set1_epi32(0x00FFFFFF);
    for (; i + 4 <= count; i += 4) {
        Store(destination + i, _mm_and_si128(SwapBlock(Load(source + i), endian), mask_block));
    }
    for (; i < count; ++i) destination[i] = Swap32(source[i], endian) & 0x00FFFFFFu;
}

}  // namespace rex::graphics::index_blocks
