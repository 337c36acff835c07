#pragma once
// Included by every translated guest function. Holds the shared records, the guest memory accessors, the
// call forms and the floating-point mode switch, all inline: translated code and host code use the one
// definition. Guest memory is big-endian; every access goes through rex::memory::GuestToHost.
#include <immintrin.h>

#include <bit>
#include <cstdint>
#include <cstring>

#include "runtime/indirect_calls.h"
#include "runtime/kernel_imports.h"
#include "runtime/memory.h"
#include "runtime/ppc_context.h"

// The title's layout: where its code lies and where the function table follows the image.
inline constexpr std::uint32_t PPC_CODE_BASE = 0x82160000;
inline constexpr std::uint32_t PPC_CODE_SIZE = 0x0097B478;
inline constexpr std::uint32_t PPC_IMAGE_BASE = 0x82000000;
inline constexpr std::uint32_t PPC_IMAGE_SIZE = 0x01080000;
inline constexpr std::uint32_t PPC_FUNCTION_TABLE = PPC_IMAGE_BASE + PPC_IMAGE_SIZE;
// The indirect path admits code offsets up to this, 64 KiB past the code size.
inline constexpr std::uint32_t PPC_INDIRECT_LIMIT = PPC_CODE_SIZE + 0x10000 - 1;

#define PPC_FUNC(name) void name(PPCContext& ctx, std::uint8_t* base)

namespace ppc {

// ---- Guest memory ---------------------------------------------------------------------------------

inline std::uint8_t* Host(std::uint8_t* base, std::uint32_t ea) { return rex::memory::GuestToHost(base, ea); }

template <typename T>
inline T LoadRaw(std::uint8_t* base, std::uint32_t ea) {
    T value;
    std::memcpy(&value, Host(base, ea), sizeof value);
    return value;
}
template <typename T>
inline void StoreRaw(std::uint8_t* base, std::uint32_t ea, T value) {
    std::memcpy(Host(base, ea), &value, sizeof value);
}

inline std::uint8_t LoadU8(std::uint8_t* base, std::uint32_t ea) { return *Host(base, ea); }
inline std::uint16_t LoadU16(std::uint8_t* base, std::uint32_t ea) {
    return __builtin_bswap16(LoadRaw<std::uint16_t>(base, ea));
}
inline std::uint32_t LoadU32(std::uint8_t* base, std::uint32_t ea) {
    return __builtin_bswap32(LoadRaw<std::uint32_t>(base, ea));
}
inline std::uint64_t LoadU64(std::uint8_t* base, std::uint32_t ea) {
    return __builtin_bswap64(LoadRaw<std::uint64_t>(base, ea));
}
// A single widens to the double of the register field.
inline double LoadF32(std::uint8_t* base, std::uint32_t ea) { return std::bit_cast<float>(LoadU32(base, ea)); }
inline double LoadF64(std::uint8_t* base, std::uint32_t ea) { return std::bit_cast<double>(LoadU64(base, ea)); }

inline void StoreU8(std::uint8_t* base, std::uint32_t ea, std::uint8_t value) { *Host(base, ea) = value; }
inline void StoreU16(std::uint8_t* base, std::uint32_t ea, std::uint16_t value) {
    StoreRaw(base, ea, __builtin_bswap16(value));
}
inline void StoreU32(std::uint8_t* base, std::uint32_t ea, std::uint32_t value) {
    StoreRaw(base, ea, __builtin_bswap32(value));
}
inline void StoreU64(std::uint8_t* base, std::uint32_t ea, std::uint64_t value) {
    StoreRaw(base, ea, __builtin_bswap64(value));
}
// Rounds to single first, as the guest's single store does.
inline void StoreF32(std::uint8_t* base, std::uint32_t ea, double value) {
    StoreU32(base, ea, std::bit_cast<std::uint32_t>(static_cast<float>(value)));
}
inline void StoreF64(std::uint8_t* base, std::uint32_t ea, double value) {
    StoreU64(base, ea, std::bit_cast<std::uint64_t>(value));
}

// The guest's byte-reversed forms move the bytes as they are.
inline std::uint16_t LoadU16Reversed(std::uint8_t* base, std::uint32_t ea) { return LoadRaw<std::uint16_t>(base, ea); }
inline std::uint32_t LoadU32Reversed(std::uint8_t* base, std::uint32_t ea) { return LoadRaw<std::uint32_t>(base, ea); }
inline void StoreU16Reversed(std::uint8_t* base, std::uint32_t ea, std::uint16_t value) { StoreRaw(base, ea, value); }
inline void StoreU32Reversed(std::uint8_t* base, std::uint32_t ea, std::uint32_t value) { StoreRaw(base, ea, value); }

// ---- Vectors: guest order in memory, reversed in the register ------------------------------------

// Shuffle masks: kVectorReverse reverses all 16 bytes; kVectorShiftMasks (below) reverse and shift by the
// address's offset in its block, zero-filling (0x80) the rest.
alignas(16) inline constexpr std::uint8_t kVectorReverse[16] = {15, 14, 13, 12, 11, 10, 9, 8,
                                                                 7,  6,  5,  4,  3,  2,  1, 0};

inline __m128i ReverseBytes(__m128i value) {
    return _mm_shuffle_epi8(value, _mm_load_si128(reinterpret_cast<const __m128i*>(kVectorReverse)));
}

inline std::uint32_t AlignedVectorAddress(std::uint32_t ea) { return ea & ~0xFu; }

// Aligned vector load and store: the low 4 bits of the address are ignored.
inline void LoadVector(PPCVRegister& dst, std::uint8_t* base, std::uint32_t ea) {
    const __m128i guest = _mm_load_si128(reinterpret_cast<const __m128i*>(Host(base, AlignedVectorAddress(ea))));
    _mm_store_si128(reinterpret_cast<__m128i*>(dst.u8), ReverseBytes(guest));
}
inline void StoreVector(const PPCVRegister& src, std::uint8_t* base, std::uint32_t ea) {
    const __m128i value = _mm_load_si128(reinterpret_cast<const __m128i*>(src.u8));
    _mm_store_si128(reinterpret_cast<__m128i*>(Host(base, AlignedVectorAddress(ea))), ReverseBytes(value));
}

// Left and right loads: the bytes of the aligned block from ea to its end go to the guest's first
// elements (left), or the bytes before ea to its last elements (right); the rest is zero.
struct VectorShiftMasks {
    alignas(16) std::uint8_t left[16][16];
    alignas(16) std::uint8_t right[16][16];
};
inline constexpr VectorShiftMasks kVectorShiftMasks = [] {
    VectorShiftMasks masks{};
    for (int s = 0; s < 16; ++s) {
        for (int i = 0; i < 16; ++i) {
            // Register byte i holds guest element byte 15 - i.
            const int guest_byte = 15 - i;
            const int left_source = guest_byte + s;       // element byte j comes from block byte s + j
            const int right_source = guest_byte - (16 - s);  // element byte j from block byte j - (16 - s)
            masks.left[s][i] = left_source < 16 ? static_cast<std::uint8_t>(left_source) : 0x80;
            masks.right[s][i] = right_source >= 0 ? static_cast<std::uint8_t>(right_source) : 0x80;
        }
    }
    return masks;
}();

inline void LoadVectorLeft(PPCVRegister& dst, std::uint8_t* base, std::uint32_t ea) {
    const __m128i block = _mm_load_si128(reinterpret_cast<const __m128i*>(Host(base, AlignedVectorAddress(ea))));
    const __m128i mask = _mm_load_si128(reinterpret_cast<const __m128i*>(kVectorShiftMasks.left[ea & 0xF]));
    _mm_store_si128(reinterpret_cast<__m128i*>(dst.u8), _mm_shuffle_epi8(block, mask));
}
inline void LoadVectorRight(PPCVRegister& dst, std::uint8_t* base, std::uint32_t ea) {
    const __m128i block = _mm_load_si128(reinterpret_cast<const __m128i*>(Host(base, AlignedVectorAddress(ea))));
    const __m128i mask = _mm_load_si128(reinterpret_cast<const __m128i*>(kVectorShiftMasks.right[ea & 0xF]));
    _mm_store_si128(reinterpret_cast<__m128i*>(dst.u8), _mm_shuffle_epi8(block, mask));
}

// ---- Calls ----------------------------------------------------------------------------------------

// A call to a function known when translating: lr is the guest address after the call.
inline void Call(PPCContext& ctx, std::uint8_t* base, std::uint32_t return_address, PPCFunc* callee) {
    ctx.lr.u64 = return_address;
    callee(ctx, base);
}

// A computed target: the function table when it holds the target, else the runtime's resolver.
inline void BranchIndirect(PPCContext& ctx, std::uint8_t* base, std::uint32_t target) {
    const std::uint32_t offset = target - PPC_CODE_BASE;
    if ((offset & ~7u) <= PPC_INDIRECT_LIMIT) {
        const auto slot = LoadRaw<std::uintptr_t>(base, PPC_FUNCTION_TABLE + offset * 2);
        if (slot != 0) {
            reinterpret_cast<PPCFunc*>(slot)(ctx, base);
            return;
        }
    }
    ctx.indirect_target = target;
    rex::runtime::ResolveIndirectFunction(target)(ctx, base);
}
inline void CallIndirect(PPCContext& ctx, std::uint8_t* base, std::uint32_t target, std::uint32_t return_address) {
    ctx.lr.u64 = return_address;
    BranchIndirect(ctx, base, target);
}

// ---- Floating-point mode --------------------------------------------------------------------------

inline constexpr std::uint32_t kFlushBits = 0x8040;  // flush-to-zero and denormals-are-zero

#ifdef STAGEFIRE_COUNT_FPU_MODE_LOADS
inline thread_local std::uint64_t fpu_mode_loads = 0;
#define PPC_COUNT_FPU_MODE_LOAD() (++::ppc::fpu_mode_loads)
#else
#define PPC_COUNT_FPU_MODE_LOAD() ((void)0)
#endif

// Guest scalar floating point keeps denormals.
inline void EnterScalarMode(PPCContext& ctx) {
    if ((ctx.fpu_mode & kFlushBits) == 0) return;
    const std::uint32_t csr = (_mm_getcsr() & 0xFFFF603Fu) | 0x1F80u;
    ctx.fpu_mode = csr;
    _mm_setcsr(csr);
    PPC_COUNT_FPU_MODE_LOAD();
}
// Guest vector floating point flushes them.
inline void EnterVectorMode(PPCContext& ctx) {
    if ((ctx.fpu_mode & kFlushBits) == kFlushBits) return;
    const std::uint32_t csr = _mm_getcsr() | 0x9FC0u;
    ctx.fpu_mode = csr;
    _mm_setcsr(csr);
    PPC_COUNT_FPU_MODE_LOAD();
}

// ---- Registration ---------------------------------------------------------------------------------

class FunctionRegistrar {
public:
    virtual void Register(std::uint32_t guest, PPCFunc* host) = 0;

protected:
    ~FunctionRegistrar() = default;
};

// Hands each pair of a zero-terminated mapping table to the registrar, in order.
inline void RegisterMappings(const PPCFuncMapping* table, FunctionRegistrar& registrar) {
    for (; table->guest != 0 || table->host != nullptr; ++table) {
        registrar.Register(static_cast<std::uint32_t>(table->guest), table->host);
    }
}

}  // namespace ppc

// A tail branch: the callee runs with lr untouched and the branching function returns right after it.
#define PPC_TAIL_BRANCH(ctx, base, callee) \
    do {                                   \
        callee(ctx, base);                 \
        return;                            \
    } while (false)

// Supplied by the title module (the translated sources, or the stand-in).
const PPCImageInfo& TitleImageInfo();
void RegisterGuestFunctions(ppc::FunctionRegistrar& registrar);
