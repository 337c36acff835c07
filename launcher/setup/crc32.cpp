#include "launcher/setup/crc32.h"

#include <zlib.h>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace launcher {
namespace {

#if defined(__x86_64__)

// Carry-less folding of the message, 64 bytes a step, with the fold factors derived from the CRC's
// own polynomial: this checks whole disc images and update archives, where a byte-at-a-time table
// walk is the slowest part of the check.
constexpr std::uint64_t kPolynomial = 0x104C11DB7;  // x^32 + ... + 1, not reflected

constexpr std::uint64_t Reflect(std::uint64_t value, int bits) {
    std::uint64_t reflected = 0;
    for (int bit = 0; bit < bits; ++bit) reflected |= ((value >> bit) & 1) << (bits - 1 - bit);
    return reflected;
}

// x^n mod P in the reflected order the folds work in, one place higher for the carry-less product's
// one-bit shift.
constexpr std::uint64_t FoldFactor(int n) {
    std::uint64_t remainder = 1;
    for (int i = 0; i < n; ++i) {
        remainder <<= 1;
        if (remainder >> 32) remainder ^= kPolynomial;
    }
    return Reflect(remainder, 32) << 1;
}

// floor(x^64 / P), reflected, for the final Barrett reduction.
constexpr std::uint64_t BarrettQuotient() {
    std::uint64_t quotient = 0;
    unsigned __int128 dividend = static_cast<unsigned __int128>(1) << 64;
    for (int shift = 32; shift >= 0; --shift) {
        if ((dividend >> (shift + 32)) & 1) {
            dividend ^= static_cast<unsigned __int128>(kPolynomial) << shift;
            quotient |= std::uint64_t{1} << shift;
        }
    }
    return Reflect(quotient, 33);
}

constexpr std::uint64_t kFold512Low = FoldFactor(4 * 128 + 32), kFold512High = FoldFactor(4 * 128 - 32);
constexpr std::uint64_t kFold128Low = FoldFactor(128 + 32), kFold128High = FoldFactor(128 - 32);
constexpr std::uint64_t kFold64 = FoldFactor(64);
constexpr std::uint64_t kReflectedPolynomial = Reflect(kPolynomial, 33);
constexpr std::uint64_t kReflectedQuotient = BarrettQuotient();

constexpr std::size_t kFoldMinimum = 64;

#define LAUNCHER_CRC_TARGET __attribute__((target("pclmul,sse4.1")))

LAUNCHER_CRC_TARGET inline __m128i Fold(__m128i value, __m128i factors, __m128i next) {
    const __m128i low = _mm_clmulepi64_si128(value, factors, 0x00);
    const __m128i high = _mm_clmulepi64_si128(value, factors, 0x11);
    return _mm_xor_si128(_mm_xor_si128(low, high), next);
}

// The running (inverted) remainder over `length` bytes, a multiple of 16 and at least 64.
LAUNCHER_CRC_TARGET std::uint32_t FoldBlocks(const std::uint8_t* data, std::size_t length, std::uint32_t state) {
    const auto load = [](const std::uint8_t* at) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at)); };
    __m128i a = _mm_xor_si128(load(data), _mm_cvtsi32_si128(static_cast<int>(state)));
    __m128i b = load(data + 16), c = load(data + 32), d = load(data + 48);
    data += 64;
    length -= 64;

    const __m128i by_four = _mm_set_epi64x(static_cast<long long>(kFold512High), static_cast<long long>(kFold512Low));
    for (; length >= 64; data += 64, length -= 64) {
        a = Fold(a, by_four, load(data));
        b = Fold(b, by_four, load(data + 16));
        c = Fold(c, by_four, load(data + 32));
        d = Fold(d, by_four, load(data + 48));
    }

    const __m128i by_one = _mm_set_epi64x(static_cast<long long>(kFold128High), static_cast<long long>(kFold128Low));
    a = Fold(a, by_one, b);
    a = Fold(a, by_one, c);
    a = Fold(a, by_one, d);
    for (; length >= 16; data += 16, length -= 16) a = Fold(a, by_one, load(data));

    // 128 bits to 96, to 64, then Barrett reduction to the 32-bit remainder.
    const __m128i low32 = _mm_setr_epi32(-1, 0, -1, 0);
    a = _mm_xor_si128(_mm_srli_si128(a, 8), _mm_clmulepi64_si128(a, by_one, 0x10));
    const __m128i by_64 = _mm_set_epi64x(0, static_cast<long long>(kFold64));
    a = _mm_xor_si128(_mm_srli_si128(a, 4), _mm_clmulepi64_si128(_mm_and_si128(a, low32), by_64, 0x00));
    const __m128i barrett =
        _mm_set_epi64x(static_cast<long long>(kReflectedQuotient), static_cast<long long>(kReflectedPolynomial));
    __m128i t = _mm_and_si128(_mm_clmulepi64_si128(_mm_and_si128(a, low32), barrett, 0x10), low32);
    t = _mm_clmulepi64_si128(t, barrett, 0x00);
    return static_cast<std::uint32_t>(_mm_extract_epi32(_mm_xor_si128(a, t), 1));
}

#undef LAUNCHER_CRC_TARGET

bool CanFold() {
    static const bool can = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
    return can;
}

#endif

}  // namespace

std::uint32_t Crc32(const void* data, std::size_t length, std::uint32_t previous) {
    // zlib answers 0 for a null buffer whatever the previous value, so an empty run is settled here.
    if (length == 0) return previous;
    const auto* bytes = static_cast<const std::uint8_t*>(data);
#if defined(__x86_64__)
    if (length >= kFoldMinimum && CanFold()) {
        const std::size_t folded = length & ~std::size_t{15};
        previous = ~FoldBlocks(bytes, folded, ~previous);
        bytes += folded;
        length -= folded;
        if (length == 0) return previous;
    }
#endif
    return std::uint32_t(crc32_z(previous, bytes, length));
}

}  // namespace launcher
