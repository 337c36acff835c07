// Rebuilding the register state at the end of a tracked call, from the device's shadows and the
// call's packets, and recording what changed as register-write runs.
#include <emmintrin.h>

#include <bit>
#include <cstring>

#include "runtime/memory.h"
#include "state.h"

namespace devuvo_z_avezirod {
namespace {

constexpr std::uint32_t kRegisterCount = rex::graphics::GpuRegisterFile::kRegisterCount;
constexpr std::uint32_t kFloatConstants = 0x4000;
constexpr std::uint32_t kPixelFloatConstants = 0x4400;
constexpr std::uint32_t kFetchConstants = 0x4800;
constexpr std::uint32_t kFetchDwords = 192;
constexpr std::uint32_t kBoolLoopConstants = 0x4900;
constexpr std::uint32_t kBoolLoopDwords = 40;
constexpr std::uint32_t kChunk = 16;  // registers compared at a time
constexpr std::uint32_t kGuestOrderRun = kRunGuestOrder << 24;
constexpr std::uint32_t kOneHostOrderValue = (kRunHostOrder << 24) | 1;

std::uint32_t LoadRaw(const std::uint8_t* at) {
    std::uint32_t raw;
    std::memcpy(&raw, at, sizeof raw);
    return raw;
}

bool IsFetchConstant(std::uint32_t r) { return r >= kFetchConstants && r < kFetchConstants + kFetchDwords; }

// The fetch mask with slot k at bit 63 - k, like the constant masks: slot k lies at bit
// (slot0_bit - k) mod 64, so a rotation lines the slots up, and only slots 0 to 31 count.
std::uint64_t SlotsInOrder(std::uint64_t fetch_mask, std::int32_t slot0_bit) {
    return std::rotl(fetch_mask, (63 - slot0_bit) & 63) & 0xFFFFFFFF00000000ull;
}

// Calls `visit(k)` for each bit k set in `mask`, counted from the most significant bit.
template <typename Visit>
void ForEachFromTop(std::uint64_t mask, Visit visit) {
    while (mask != 0) {
        const int k = std::countl_zero(mask);
        visit(static_cast<std::uint32_t>(k));
        mask &= ~(0x8000000000000000ull >> k);
    }
}

// `n` (at most 16) registers of the guest-order file against dwords as they lie in guest memory,
// four at a time: every draw compares about a hundred.
[[gnu::always_inline]] inline bool ChunkEqual(const std::uint32_t* known, const std::uint8_t* source, std::uint32_t n) {
    std::uint32_t i = 0;
    __m128i differ = _mm_setzero_si128();
    for (; i + 4 <= n; i += 4) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(known + i));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(source + 4 * i));
        differ = _mm_or_si128(differ, _mm_xor_si128(a, b));
    }
    std::uint32_t rest = 0;
    for (; i < n; ++i) rest |= known[i] ^ LoadRaw(source + 4 * i);
    return rest == 0 && _mm_movemask_epi8(_mm_cmpeq_epi8(differ, _mm_setzero_si128())) == 0xFFFF;
}

}  // namespace

// Most values a call writes are the ones the registers hold already.
inline void StateTracker::Record(std::uint32_t register_number, std::uint32_t value) {
    if (guest_registers_[register_number] != __builtin_bswap32(value)) RecordChange(register_number, value);
}

void StateTracker::Rebuild(const CallFrame& frame, CallKind kind, bool draw, std::uint8_t* base) {
    const std::uint8_t* device = rex::memory::GuestToHost(base, frame.device);
    const DeviceLayout& layout = profile_->device_layout;
    if (!shadows_loaded_) LoadAllShadows(device);
    if (draw) {
        ReloadDirtyBlocks(frame.vs_dirty, kFloatConstants, device + layout.vs_float_constants);
        ReloadDirtyBlocks(frame.ps_dirty, kPixelFloatConstants, device + layout.ps_float_constants);
        // A slot the device sends again drops the packets' own values for it.
        ForEachFromTop(SlotsInOrder(frame.fetch_dirty, layout.fetch_dirty_slot0_bit), [&](std::uint32_t slot) {
            for (std::uint32_t j = 6 * slot; j < 6 * slot + 6; ++j) fetch_override_bits_[j / 64] &= ~(1ull << (j % 64));
        });
    }
    RecordPacketWrites(device, draw);
    for (const RegisterWrite& write : packets_.loaded_constants) {
        if (write.register_number < kRegisterCount) Record(write.register_number, write.value);
    }
    BindPrograms(kind, base);
    if (draw) ReloadForDraw(frame, device);
    if (observer_on) BringHostRegistersUp();
    if (!renderer_on) {
        runs_.clear();
        last_host_run_ = -1;
        runs_applied_ = 0;
    }
}

// Both register files start zeroed, so the first full read records every chunk that is not zero.
void StateTracker::LoadAllShadows(const std::uint8_t* device) {
    const DeviceLayout& layout = profile_->device_layout;
    for (const RegisterGroup& group : profile_->register_groups) {
        if (group.count == 0) continue;
        std::uint32_t count = group.count;
        if (group.first_register >= kRegisterCount) continue;
        if (count > kRegisterCount - group.first_register) count = kRegisterCount - group.first_register;
        CompareAndRecord(group.first_register, device + group.device_offset, count);
    }
    CompareAndRecord(kFetchConstants, device + layout.fetch_constants, kFetchDwords);
    CompareAndRecord(kFloatConstants, device + layout.vs_float_constants, 1024);
    CompareAndRecord(kPixelFloatConstants, device + layout.ps_float_constants, 1024);
    CompareAndRecord(kBoolLoopConstants, device + layout.bool_loop_constants, kBoolLoopDwords);
    fetch_override_bits_[0] = fetch_override_bits_[1] = fetch_override_bits_[2] = 0;
    shadows_loaded_ = true;
}

// `mask` names 16-register blocks, block k at bit 63 - k; consecutive blocks are compared as one.
void StateTracker::ReloadDirtyBlocks(std::uint64_t mask, std::uint32_t first_register, const std::uint8_t* shadow) {
    std::uint32_t block = 0;
    while (mask != 0) {
        const int clean = std::countl_zero(mask);
        block += static_cast<std::uint32_t>(clean);
        mask <<= clean;
        const int dirty = std::countl_one(mask);
        CompareAndRecord(first_register + kChunk * block, shadow + 64 * block, kChunk * static_cast<std::uint32_t>(dirty));
        block += static_cast<std::uint32_t>(dirty);
        mask = dirty == 64 ? 0 : mask << dirty;
    }
}

void StateTracker::RecordPacketWrites(const std::uint8_t* device, bool draw) {
    const std::uint8_t* fetch_shadow = device + profile_->device_layout.fetch_constants;
    for (const RegisterWrite& write : packets_.writes) {
        const std::uint32_t r = write.register_number;
        if (r >= kRegisterCount) continue;
        // A draw's float constants come from the shadows, which its packets only repeat.
        if (draw && (r & 0x7800) == kFloatConstants) continue;
        if (IsFetchConstant(r)) {
            // A value of the packets' own outlives the draw's reload of a clean slot from the shadow.
            const std::uint32_t j = r - kFetchConstants;
            const std::uint64_t bit = 1ull << (j % 64);
            if (!draw || write.value != __builtin_bswap32(LoadRaw(fetch_shadow + 4 * j))) {
                fetch_override_values_[j] = write.value;
                fetch_override_bits_[j / 64] |= bit;
            } else {
                fetch_override_bits_[j / 64] &= ~bit;
            }
        }
        Record(r, write.value);
    }
}

void StateTracker::BindPrograms(CallKind kind, std::uint8_t* base) {
    for (const ShaderLoad& load : packets_.shader_loads) {
        if (load.shader_type > 1) continue;
        const std::uint32_t* microcode = nullptr;
        if (load.microcode_index != 0xFFFFFFFF) {
            microcode = packets_.microcode.data() + load.microcode_index;
        } else {
            // Copied dword by dword when the load crosses from one view into the next or past the top,
            // which lie apart on the host.
            const std::uint64_t end = std::uint64_t{load.address} + std::uint64_t{4} * load.size;
            if (end <= 0x100000000ull && (load.address >= 0xE0000000u || end <= 0xE0000000u)) {
                microcode = reinterpret_cast<const std::uint32_t*>(rex::memory::GuestToHost(base, load.address));
            } else {
                scratch_microcode_.clear();
                for (std::uint32_t i = 0; i < load.size; ++i) {
                    scratch_microcode_.push_back(LoadRaw(rex::memory::GuestToHost(base, load.address + 4 * i)));
                }
                microcode = scratch_microcode_.data();
            }
        }
        const Program* program = programs_.Find(microcode, load.size, load.immediate, {load.address, kind, load.packet});
        (load.shader_type == 0 ? vertex_program_ : pixel_program_) = program;
    }
}

void StateTracker::ReloadForDraw(const CallFrame& frame, const std::uint8_t* device) {
    const DeviceLayout& layout = profile_->device_layout;
    for (const GroupRun& run : group_runs_) CompareAndRecord(run.first_register, device + run.device_offset, run.count);
    const std::uint8_t* fetch_shadow = device + layout.fetch_constants;
    ForEachFromTop(SlotsInOrder(frame.fetch_dirty, layout.fetch_dirty_slot0_bit), [&](std::uint32_t slot) {
        CompareAndRecord(kFetchConstants + 6 * slot, fetch_shadow + 24 * slot, 6);
    });
    for (std::uint32_t word = 0; word < 3; ++word) {
        for (std::uint64_t bits = fetch_override_bits_[word]; bits != 0; bits &= bits - 1) {
            const std::uint32_t j = 64 * word + static_cast<std::uint32_t>(std::countr_zero(bits));
            Record(kFetchConstants + j, fetch_override_values_[j]);
        }
    }
    CompareAndRecord(kBoolLoopConstants, device + layout.bool_loop_constants, kBoolLoopDwords);
}

// Single values that continue the last host-order run join it, so a packet's run of registers stays
// one run.
void StateTracker::RecordChange(std::uint32_t register_number, std::uint32_t value) {
    guest_registers_[register_number] = __builtin_bswap32(value);
    if (last_host_run_ >= 0) {
        const std::size_t at = static_cast<std::size_t>(last_host_run_);
        const std::uint32_t count = runs_[at] & 0xFFFFFF;
        if (at + 2 + count == runs_.size() && runs_[at + 1] + count == register_number) {
            ++runs_[at];
            runs_.push_back(value);
            return;
        }
    }
    last_host_run_ = static_cast<std::int64_t>(runs_.size());
    runs_.insert(runs_.end(), {kOneHostOrderValue, register_number, value});
}

// Compares by the raw guest-order bits, 16 registers at a time; consecutive differing chunks make one
// run of the dwords as they lie.
void StateTracker::CompareAndRecord(std::uint32_t first_register, const std::uint8_t* source, std::uint32_t count) {
    std::uint32_t* known = guest_registers_.get() + first_register;
    const auto chunk_differs = [&](std::uint32_t at) {
        return !ChunkEqual(known + at, source + 4 * at, count - at < kChunk ? count - at : kChunk);
    };
    std::uint32_t at = 0;
    while (at < count) {
        if (!chunk_differs(at)) {
            at += kChunk;
            continue;
        }
        const std::uint32_t start = at;
        do at += kChunk;
        while (at < count && chunk_differs(at));
        if (at > count) at = count;
        const std::uint32_t n = at - start;
        std::memcpy(known + start, source + 4 * start, 4 * n);
        const std::size_t header = runs_.size();
        runs_.resize(header + 2 + n);
        runs_[header] = kGuestOrderRun | n;
        runs_[header + 1] = first_register + start;
        std::memcpy(runs_.data() + header + 2, source + 4 * start, 4 * n);
    }
}

void StateTracker::BringHostRegistersUp() {
    ApplyRegisterWrites(runs_.data() + runs_applied_, runs_.size() - runs_applied_, host_registers_->values);
    runs_applied_ = runs_.size();
}

}  // namespace devuvo_z_avezirod
