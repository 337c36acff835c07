#include <immintrin.h>

#include <cstdint>
#include <cstring>

#include "rex/graphics/gpu_register_file.h"
#include "state.h"

namespace devuvo_z_avezirod {
namespace {

// The renderer replays every run of every draw, most of them guest order, so the byte swap goes by
// shuffles: 32 bytes at a time where the processor has AVX2, else 16 (the program needs SSSE3 anyway,
// the translated guest code is built for it). The replay loop is compiled once for each.
__attribute__((target("ssse3"))) inline void StoreSwappedSsse3(std::uint32_t* out, const std::uint32_t* values,
                                                              std::uint32_t n) {
    const __m128i reverse_each = _mm_setr_epi8(3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12);
    std::uint32_t i = 0;
    for (; i + 4 <= n; i += 4) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(values + i));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_shuffle_epi8(v, reverse_each));
    }
    for (; i < n; ++i) out[i] = __builtin_bswap32(values[i]);
}

__attribute__((target("avx2"))) inline void StoreSwappedAvx2(std::uint32_t* out, const std::uint32_t* values,
                                                            std::uint32_t n) {
    const __m256i reverse_each = _mm256_setr_epi8(3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12, 3, 2, 1, 0, 7,
                                                  6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12);
    std::uint32_t i = 0;
    // Stores that cross cache lines cost twice: the vector stores start at an aligned register.
    if (n >= 16) {
        for (; (reinterpret_cast<std::uintptr_t>(out + i) & 31) != 0; ++i) out[i] = __builtin_bswap32(values[i]);
    }
    for (; i + 8 <= n; i += 8) {
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(values + i));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), _mm256_shuffle_epi8(v, reverse_each));
    }
    for (; i < n; ++i) out[i] = __builtin_bswap32(values[i]);
}

// Short runs (single registers, a few render states) are common: a call would cost more than the copy.
inline void StoreAsIs(std::uint32_t* out, const std::uint32_t* values, std::uint32_t n) {
    if (n > 8) {
        std::memcpy(out, values, std::size_t{n} * 4);
        return;
    }
    for (std::uint32_t i = 0; i < n; ++i) out[i] = values[i];
}

using StoreSwapped = void (*)(std::uint32_t*, const std::uint32_t*, std::uint32_t);

template <StoreSwapped kStoreSwapped>
[[gnu::always_inline]] inline void Replay(const std::uint32_t* runs, std::size_t words, std::uint32_t* registers) {
    constexpr std::uint32_t kRegisters = rex::graphics::GpuRegisterFile::kRegisterCount;
    std::size_t at = 0;
    while (words - at >= 2) {
        const std::uint32_t header = runs[at];
        const std::uint32_t first = runs[at + 1];
        const std::uint32_t n = header & 0xFFFFFF;
        // A cut run would read past the list, a run past the file would write past it.
        if (n > words - at - 2 || first >= kRegisters || n > kRegisters - first) return;
        const std::uint32_t* values = runs + at + 2;
        if ((header >> 24) == kRunGuestOrder) {
            kStoreSwapped(registers + first, values, n);
        } else {
            StoreAsIs(registers + first, values, n);
        }
        at += 2 + std::size_t{n};
    }
}

__attribute__((target("ssse3"))) void ReplaySsse3(const std::uint32_t* runs, std::size_t words,
                                                 std::uint32_t* registers) {
    Replay<StoreSwappedSsse3>(runs, words, registers);
}

__attribute__((target("avx2"))) void ReplayAvx2(const std::uint32_t* runs, std::size_t words,
                                               std::uint32_t* registers) {
    Replay<StoreSwappedAvx2>(runs, words, registers);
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
