#pragma once
// Reads of big-endian guest memory for the capture, through the one address rule of GuestToHost.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "render_command.h"
#include "runtime/memory.h"

namespace devuvo_z_avezirod {

inline std::uint32_t LoadGuestU32(std::uint8_t* base, std::uint32_t guest) {
    std::uint32_t raw;
    std::memcpy(&raw, rex::memory::GuestToHost(base, guest), sizeof raw);
    return __builtin_bswap32(raw);
}

// `count` consecutive words from `guest`, in host order.
inline void LoadGuestWords(std::uint8_t* base, std::uint32_t guest, std::uint32_t* words, int count) {
    for (int i = 0; i < count; ++i) words[i] = LoadGuestU32(base, guest + 4 * static_cast<std::uint32_t>(i));
}

// The guest memory a capture step reads, through pointers the game hands over or leaves in its objects.
// A read is made only where guest memory has the bytes; the first that would fault marks the step's
// command to be dropped, and it and every later read give 0. Without the runtime's memory object (a
// capture outside a runtime) every read is made.
class GuestReads {
public:
    GuestReads(std::uint8_t* base, const rex::memory::Memory* memory) : base_(base), memory_(memory) {}

    bool Readable(std::uint32_t guest, std::uint32_t bytes) {
        if (missing_) return false;
        if (!memory_ || memory_->IsCommitted(guest, bytes)) return true;
        MarkMissing(guest);
        return false;
    }
    // A read of the same call made earlier found nothing at `guest`.
    void MarkMissing(std::uint32_t guest) {
        if (missing_) return;
        missing_ = true;
        missing_address_ = guest;
    }
    std::uint32_t Word(std::uint32_t guest) { return Readable(guest, 4) ? LoadGuestU32(base_, guest) : 0; }
    void Words(std::uint32_t guest, std::uint32_t* words, int count) {
        if (Readable(guest, 4 * static_cast<std::uint32_t>(count))) {
            LoadGuestWords(base_, guest, words, count);
        } else {
            std::fill_n(words, count, 0u);
        }
    }
    // The surface object at `surface` (ReadGuestSurface), its three words checked first.
    GuestSurface Surface(std::uint32_t surface, bool is_depth, const ObjectLayout& layout) {
        if (surface == 0) return {};
        for (const std::int32_t offset : {layout.surface_info, layout.surface_color_depth_info, layout.surface_size}) {
            if (offset >= 0 && !Readable(surface + static_cast<std::uint32_t>(offset), 4)) return {};
        }
        return ReadGuestSurface(base_, surface, is_depth, layout);
    }

    bool missing() const { return missing_; }
    std::uint32_t missing_address() const { return missing_address_; }

private:
    std::uint8_t* base_;
    const rex::memory::Memory* memory_;
    bool missing_ = false;
    std::uint32_t missing_address_ = 0;
};

}  // namespace devuvo_z_avezirod
