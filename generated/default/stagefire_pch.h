#pragma once
// Included by every translated guest function. Holds the shared records, the guest memory accessors, the
// call forms and the floating-point mode switch, all inline: translated code and host code use the one
// definition. Guest memory is big-endian; every access goes through rex::memory::GuestToHost.
#include <immintrin.h>
#include <unistd.h>

#include <atomic>
#include <bit>
#include <csetjmp>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string_view>
#include <unordered_map>

#include "runtime/global_critical_region.h"
#include "runtime/guest_clock.h"
#include "runtime/indirect_calls.h"
#include "runtime/kernel_imports.h"
#include "runtime/logging.h"
#include "runtime/memory.h"
#include "runtime/mmio_handler.h"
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

// ---- Interrupt-disabled sections ------------------------------------------------------------------
// The game brackets its atomic updates with moves from and to the machine state. All guest threads'
// sections are serialised by the runtime's global critical region.

}  // namespace ppc

// How many sections all guest threads have entered; changed atomically while the region is held.
inline std::atomic<std::int32_t> GuestCriticalRegionDepth{0};

// A move from the machine state: 0x8000 (interrupts on) unless this thread is inside a section. The
// depth is read under the region, so another thread's section makes this wait until it is left.
inline std::uint64_t GuestMfmsr() {
    std::lock_guard lock(rex::thread::global_critical_region::mutex());
    return GuestCriticalRegionDepth.load(std::memory_order_relaxed) == 0 ? 0x8000 : 0;
}

namespace ppc {

inline constexpr std::uint32_t kMsrSectionBits = 0x8020;

inline void UpdateMsr(PPCContext& ctx, std::uint64_t source) {
    ctx.msr = (static_cast<std::uint32_t>(source) & kMsrSectionBits) | (ctx.msr & ~kMsrSectionBits);
}
// The move to the machine state from r13: the section begins and the region stays held.
inline void EnterSection(PPCContext& ctx, std::uint64_t r13) {
    UpdateMsr(ctx, r13);
    rex::thread::global_critical_region::mutex().lock();
    GuestCriticalRegionDepth.fetch_add(1, std::memory_order_relaxed);
}
// The move to the machine state from the register the section began by saving.
inline void LeaveSection(PPCContext& ctx, std::uint64_t saved) {
    UpdateMsr(ctx, saved);
    GuestCriticalRegionDepth.fetch_sub(1, std::memory_order_relaxed);
    rex::thread::global_critical_region::mutex().unlock();
}

// ---- Reserved pairs -------------------------------------------------------------------------------
// The reservation is the raw (guest-order) word; the store succeeds only when the word still holds it,
// so host code that changes the word in between makes the guest retry.

template <typename T>
inline std::atomic_ref<T> GuestWord(std::uint8_t* base, std::uint32_t ea) {
    return std::atomic_ref<T>(*reinterpret_cast<T*>(Host(base, ea & ~std::uint32_t{sizeof(T) - 1})));
}

inline std::uint32_t LoadReserved32(std::uint8_t* base, std::uint32_t ea, std::uint32_t& reservation) {
    reservation = GuestWord<std::uint32_t>(base, ea).load();
    return __builtin_bswap32(reservation);
}
inline std::uint64_t LoadReserved64(std::uint8_t* base, std::uint32_t ea, std::uint64_t& reservation) {
    reservation = GuestWord<std::uint64_t>(base, ea).load();
    return __builtin_bswap64(reservation);
}
// Answers the condition field's equal bit: true when the word was stored.
inline bool StoreConditional32(std::uint8_t* base, std::uint32_t ea, std::uint32_t reservation, std::uint32_t value) {
    return GuestWord<std::uint32_t>(base, ea).compare_exchange_strong(reservation, __builtin_bswap32(value));
}
inline bool StoreConditional64(std::uint8_t* base, std::uint32_t ea, std::uint64_t reservation, std::uint64_t value) {
    return GuestWord<std::uint64_t>(base, ea).compare_exchange_strong(reservation, __builtin_bswap64(value));
}

// ---- Time base ------------------------------------------------------------------------------------

inline std::uint64_t ReadTimeBase() { return rex::chrono::Clock::QueryGuestTickCount(); }

// ---- Device registers -----------------------------------------------------------------------------

// A full host memory fence. ThreadSanitizer does not model fences and warns about them; its build uses the
// processor's fence instead, which orders the same accesses.
inline void FullFence() {
#if defined(__SANITIZE_THREAD__)
    _mm_mfence();
    std::atomic_signal_fence(std::memory_order_seq_cst);
#else
    std::atomic_thread_fence(std::memory_order_seq_cst);
#endif
}

inline bool IsDeviceAddress(std::uint32_t ea) { return ea >= 0x7F000000u && ea <= 0x7FFFFFFFu; }

// Untested forms: for addresses known to be device registers.
inline std::uint32_t LoadDevice32(std::uint32_t ea) {
    std::uint32_t value = 0;
    rex::runtime::MMIOHandler::global_handler()->CheckLoad(ea, &value);
    return value;
}
inline std::uint16_t LoadDevice16(std::uint32_t ea) { return static_cast<std::uint16_t>(LoadDevice32(ea)); }
inline std::uint32_t LoadDevice32Reversed(std::uint32_t ea) { return __builtin_bswap32(LoadDevice32(ea)); }
inline std::uint16_t LoadDevice16Reversed(std::uint32_t ea) { return __builtin_bswap16(LoadDevice16(ea)); }
// Every store that may reach a device is followed by a full fence.
inline void StoreDevice32(std::uint32_t ea, std::uint32_t value) {
    rex::runtime::MMIOHandler::global_handler()->CheckStore(ea, value);
    FullFence();
}
inline void StoreDevice32Reversed(std::uint32_t ea, std::uint32_t value) { StoreDevice32(ea, __builtin_bswap32(value)); }

// Tested forms: device registers in 0x7F000000-0x7FFFFFFF, guest memory elsewhere.
inline std::uint32_t LoadU32Tested(std::uint8_t* base, std::uint32_t ea) {
    return IsDeviceAddress(ea) ? LoadDevice32(ea) : LoadU32(base, ea);
}
inline std::uint16_t LoadU16Tested(std::uint8_t* base, std::uint32_t ea) {
    return IsDeviceAddress(ea) ? LoadDevice16(ea) : LoadU16(base, ea);
}
inline std::uint32_t LoadU32ReversedTested(std::uint8_t* base, std::uint32_t ea) {
    return IsDeviceAddress(ea) ? LoadDevice32Reversed(ea) : LoadU32Reversed(base, ea);
}
inline std::uint16_t LoadU16ReversedTested(std::uint8_t* base, std::uint32_t ea) {
    return IsDeviceAddress(ea) ? LoadDevice16Reversed(ea) : LoadU16Reversed(base, ea);
}
inline void StoreU32Tested(std::uint8_t* base, std::uint32_t ea, std::uint32_t value) {
    if (IsDeviceAddress(ea)) return StoreDevice32(ea, value);
    StoreU32(base, ea, value);
    FullFence();
}
inline void StoreU32ReversedTested(std::uint8_t* base, std::uint32_t ea, std::uint32_t value) {
    if (IsDeviceAddress(ea)) return StoreDevice32Reversed(ea, value);
    StoreU32Reversed(base, ea, value);
    FullFence();
}

// ---- Long jumps -----------------------------------------------------------------------------------

inline rex::LogCategoryId CpuLogCategory() {
    static const rex::LogCategoryId id = rex::RegisterLogCategory("cpu");
    return id;
}

}  // namespace ppc

// One host jump buffer per guest jump buffer, per thread. A node-based map: an entry's buffer never moves
// while a setjmp waits on it.
struct GuestJmpBuf {
    std::jmp_buf buffer;
};
inline thread_local std::unordered_map<std::uint32_t, GuestJmpBuf> GuestJmpBufMap;
// The value a long jump carries to its setjmp (the host longjmp's own value only says "a jump arrived").
inline thread_local std::uint32_t GuestLongjmpValue = 0;

[[noreturn]] inline void GuestLongjmp(std::uint32_t buffer, std::uint32_t value) {
    const auto found = GuestJmpBufMap.find(buffer);
    if (found == GuestJmpBufMap.end()) {
        // Dying without a word would leave nothing to diagnose.
        REX_LOG_IN(ppc::CpuLogCategory(), spdlog::level::err,
                   "[cpu] longjmp to guest buffer {:08X} that thread {} never passed to setjmp; aborting", buffer,
                   gettid());
        rex::FlushLogging();
        std::abort();
    }
    GuestLongjmpValue = value != 0 ? value : 1;
    std::longjmp(found->second.buffer, 1);
}

namespace ppc {
inline std::jmp_buf& JmpBufFor(std::uint32_t guest_buffer) { return GuestJmpBufMap[guest_buffer].buffer; }

// Continues a translated setjmp after a long jump arrived: the saved context comes back whole, r3 carries
// the value, and the control word follows the restored fpu_mode (the host longjmp leaves MXCSR as the
// jumping code had it, which would make the lazy mode switch skip a needed load).
inline void ResumeAfterLongjmp(PPCContext& ctx, const PPCContext& saved) {
    std::memcpy(static_cast<void*>(&ctx), &saved, sizeof(PPCContext));
    ctx.r3.u64 = GuestLongjmpValue;
    _mm_setcsr(ctx.fpu_mode);
}
}  // namespace ppc

// The guest's setjmp, jump buffer address in r3. A statement, because the host setjmp must run in the
// translated function's own frame; `saved` is a PPCContext local of that function (16-byte aligned by its
// type). Continues with r3 = 0, or with r3 = the jump's value once a GuestLongjmp arrives.
#define PPC_SETJMP(ctx, saved, return_address)                                   \
    do {                                                                         \
        (ctx).lr.u64 = (return_address);                                         \
        std::memcpy(static_cast<void*>(&(saved)), &(ctx), sizeof(PPCContext)); \
        if (setjmp(::ppc::JmpBufFor((ctx).r3.u32)) == 0) {                       \
            (ctx).r3.u64 = 0;                                                    \
        } else {                                                                 \
            ::ppc::ResumeAfterLongjmp((ctx), (saved));                           \
        }                                                                        \
    } while (false)

// The guest's longjmp.
#define PPC_LONGJMP(ctx) GuestLongjmp((ctx).r3.u32, (ctx).r4.u32)

// ---- Traps ----------------------------------------------------------------------------------------

// Called when a trap instruction's condition holds; the guest continues after it.
inline void ppc_trap(const PPCContext& ctx, std::uint8_t* base, std::uint16_t type) {
    const rex::LogCategoryId category = ppc::CpuLogCategory();
    switch (type) {
        case 0:
        case 22:
            REX_LOG_IN(category, spdlog::level::warn, "tw/td trap hit (type {})", type);
            break;
        case 20:
        case 26: {
            const auto* text = reinterpret_cast<const char*>(rex::memory::GuestToHost(base, ctx.r3.u32));
            REX_LOG_IN(category, spdlog::level::debug, "(service trap) {}",
                       std::string_view(text, ctx.r4.u32 & 0xFFFF));
            break;
        }
        case 25:
            break;
        default:
            REX_LOG_IN(category, spdlog::level::warn, "Unknown trap type {}", type);
            break;
    }
}

namespace ppc {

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
