#include <immintrin.h>

#include <cstdint>

#include "rex/graphics/gpu_register_file.h"
#include "state.h"

namespace devuvo_z_avezirod {
namespace {

// The renderer replays every run of every draw, most of them guest order, so the byte swap goes by
// shuffles: 32 bytes at a time where the processor has AVX2, else 16 (the program needs SSSE3 anyway,
// the translated guest code is built for it). A run stored as is takes the same path with a shuffle
// that keeps every byte in place, so the run's kind costs no branch. The replay loop is compiled once
// for each instruction set.
constexpr std::int8_t kReverseEach[16] = {3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12};
constexpr std::int8_t kKeepEach[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};

__attribute__((target("ssse3"))) inline void StoreSsse3(std::uint32_t* out, const std::uint32_t* values,
                                                       std::uint32_t n, bool guest_order) {
    const __m128i order = _mm_loadu_si128(reinterpret_cast<const __m128i*>(guest_order ? kReverseEach : kKeepEach));
    std::uint32_t i = 0;
    for (; i + 4 <= n; i += 4) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(values + i));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_shuffle_epi8(v, order));
    }
    for (; i < n; ++i) out[i] = guest_order ? __builtin_bswap32(values[i]) : values[i];
}

__attribute__((target("avx2"))) inline void StoreAvx2(std::uint32_t* out, const std::uint32_t* values,
                                                     std::uint32_t n, bool guest_order) {
    const __m256i order = _mm256_broadcastsi128_si256(
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(guest_order ? kReverseEach : kKeepEach)));
    std::uint32_t i = 0;
    for (; i + 16 <= n; i += 16) {
        const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(values + i));
        const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(values + i + 8));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), _mm256_shuffle_epi8(a, order));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i + 8), _mm256_shuffle_epi8(b, order));
    }
    if (i + 8 <= n) {
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(values + i));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), _mm256_shuffle_epi8(v, order));
        i += 8;
    }
    if (i < n) {
        // The last one to seven registers by masked moves: a loop that short mispredicts its end.
        const __m256i lanes = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
        const __m256i mask = _mm256_cmpgt_epi32(_mm256_set1_epi32(static_cast<int>(n - i)), lanes);
        const __m256i v = _mm256_maskload_epi32(reinterpret_cast<const int*>(values + i), mask);
        _mm256_maskstore_epi32(reinterpret_cast<int*>(out + i), mask, _mm256_shuffle_epi8(v, order));
    }
}

using StoreRun = void (*)(std::uint32_t*, const std::uint32_t*, std::uint32_t, bool);

template <StoreRun kStore>
[[gnu::always_inline]] inline void Replay(const std::uint32_t* runs, std::size_t words, std::uint32_t* registers) {
    constexpr std::uint32_t kRegisters = rex::graphics::GpuRegisterFile::kRegisterCount;
    std::size_t at = 0;
    while (words - at >= 2) {
        const std::uint32_t header = runs[at];
        const std::uint32_t first = runs[at + 1];
        const std::uint32_t n = header & 0xFFFFFF;
        // A cut run would read past the list, a run past the file would write past it.
        if (n > words - at - 2 || first >= kRegisters || n > kRegisters - first) return;
        kStore(registers + first, runs + at + 2, n, (header >> 24) == kRunGuestOrder);
        at += 2 + std::size_t{n};
    }
}

__attribute__((target("ssse3"))) void ReplaySsse3(const std::uint32_t* runs, std::size_t words,
                                                 std::uint32_t* registers) {
    Replay<StoreSsse3>(runs, words, registers);
}

__attribute__((target("avx2"))) void ReplayAvx2(const std::uint32_t* runs, std::size_t words,
                                               std::uint32_t* registers) {
    Replay<StoreAvx2>(runs, words, registers);
}

using ReplayFunction = void (*)(const std::uint32_t*, std::size_t, std::uint32_t*);

ReplayFunction ChooseReplay() {
    __builtin_cpu_init();  // the first call may come from a static initialiser
    return __builtin_cpu_supports("avx2") ? ReplayAvx2 : ReplaySsse3;
}

}  // namespace

void ApplyRegisterWrites(const std::uint32_t* runs, std::size_t words, std::uint32_t* registers) {
    static const ReplayFunction replay = ChooseReplay();
    replay(runs, words, registers);
}

}  // namespace devuvo_z_avezirod
