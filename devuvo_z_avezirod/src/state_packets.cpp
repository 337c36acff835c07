// The command-processor packet walk. Positions are kept in 64 bits: a packet near the top of the
// address space with a large count must end the walk, not wrap around to low memory.
#include <cstring>

#include "runtime/memory.h"
#include "state.h"

namespace devuvo_z_avezirod {
namespace {

enum Opcode : std::uint32_t {
    kDrawIndx = 0x22,
    kImLoad = 0x27,
    kImLoadImmediate = 0x2B,
    kSetConstant = 0x2D,
    kLoadAluConstant = 0x2F,
    kDrawIndx2 = 0x36,
    kIndirectBuffer = 0x3F,
    kSetConstant2 = 0x55,
    kSetShaderConstants = 0x56,
};

constexpr std::uint32_t kDrawInitiator = 0x21FC;
constexpr std::uint32_t kDmaBase = 0x21FA;
constexpr std::uint32_t kDmaSize = 0x21FB;

// Physical addresses in packets are read through the uncached view.
std::uint32_t UncachedView(std::uint32_t physical) { return (physical & 0x1FFFFFFF) | 0xA0000000; }

// A run that covers only float constants or only boolean and loop constants.
bool OnlyShaderConstants(std::uint32_t first, std::uint32_t count) {
    const std::uint64_t past = std::uint64_t{first} + count;
    return (first >= 0x4000 && past <= 0x4800) || (first >= 0x4900 && past <= 0x4928);
}

// The base register of a SET_CONSTANT offset-and-type word.
std::uint32_t ConstantBase(std::uint32_t offset_and_type) {
    switch ((offset_and_type >> 16) & 0xFF) {
        case 0: return 0x4000;  // ALU
        case 1: return 0x4800;  // fetch
        case 2: return 0x4900;  // boolean
        case 3: return 0x4908;  // loop
        case 4: return 0x2000;  // registers
        default: return 0;
    }
}

class Walk {
public:
    Walk(std::uint8_t* base, CapturedPackets& packets, bool inside_indirect, bool skip_constants,
         bool copy_microcode)
        : base_(base),
          packets_(packets),
          inside_indirect_(inside_indirect),
          skip_constants_(skip_constants),
          copy_microcode_(copy_microcode) {}

    void Run(std::uint64_t p, std::uint64_t end) {
        while (p + 4 <= end) {
            const std::uint32_t h = Load(p);
            if (h == 0) {
                p += 4;
                continue;
            }
            std::uint64_t next = p + 4;  // type 2: one dword
            switch (h >> 30) {
                case 0: {
                    const std::uint32_t n = ((h >> 16) & 0x3FFF) + 1;
                    next = p + 4 + std::uint64_t{4} * n;
                    if (next > end) return Cut();
                    RegisterRun(p + 4, h & 0x7FFF, n, (h & 0x8000) != 0);
                    break;
                }
                case 1:
                    next = p + 12;
                    if (next > end) return Cut();
                    Append(packets_.writes, h & 0x7FF, Load(p + 4));
                    Append(packets_.writes, (h >> 11) & 0x7FF, Load(p + 8));
                    break;
                case 3: {
                    const std::uint32_t c = (h >> 16) & 0x3FFF;
                    next = p + 8 + std::uint64_t{4} * c;
                    if (next > end) return Cut();
                    Type3(p, h, c);
                    break;
                }
                default:
                    break;
            }
            p = next;
        }
    }

private:
    std::uint32_t Load(std::uint64_t address) const {
        return __builtin_bswap32(LoadAsItLies(address));
    }
    std::uint32_t LoadAsItLies(std::uint64_t address) const {
        std::uint32_t raw;
        std::memcpy(&raw, rex::memory::GuestToHost(base_, static_cast<std::uint32_t>(address)), sizeof raw);
        return raw;
    }

    void Cut() { packets_.complete = false; }

    static void Append(std::vector<RegisterWrite>& list, std::uint32_t register_number, std::uint32_t value) {
        list.push_back({register_number, value});
    }

    // Type 0: n values from `data`, to consecutive registers or all to the first.
    void RegisterRun(std::uint64_t data, std::uint32_t first, std::uint32_t n, bool same_register) {
        if (skip_constants_ && OnlyShaderConstants(first, same_register ? 1 : n)) return;
        for (std::uint32_t i = 0; i < n; ++i) {
            Append(packets_.writes, same_register ? first : first + i, Load(data + std::uint64_t{4} * i));
        }
    }

    // `count` values from `data` to consecutive registers from `first`.
    void ConstantRun(std::vector<RegisterWrite>& list, std::uint64_t data, std::uint32_t first, std::uint32_t count,
                     bool droppable) {
        if (droppable && skip_constants_ && OnlyShaderConstants(first, count)) return;
        for (std::uint32_t i = 0; i < count; ++i) Append(list, first + i, Load(data + std::uint64_t{4} * i));
    }

    // A type-3 packet at p with c + 1 data dwords; data dword k exists when k <= c. An opcode whose
    // packet holds fewer data dwords than it reads is stepped over: reading on would take the next
    // packet's header for data.
    void Type3(std::uint64_t p, std::uint32_t h, std::uint32_t c) {
        const std::uint32_t opcode = (h >> 8) & 0x7F;
        const bool predicated = (h & 1) != 0;
        const std::uint64_t data = p + 4;
        const auto w = [this, data](std::uint32_t k) { return Load(data + std::uint64_t{4} * k); };
        if (predicated) {
            ++packets_.predicated_packets;
            if (opcode != kDrawIndx && opcode != kDrawIndx2 && opcode != kSetConstant) return;
        }
        switch (opcode) {
            case kDrawIndx: return Draw(data, c, 1);
            case kDrawIndx2: return Draw(data, c, 0);
            case kImLoad:
                if (c < 1) return;
                return ShaderLoadPacket(p, w(0), UncachedView(w(0) & 0x1FFFFFFC), w(1) & 0xFFFF, false);
            case kImLoadImmediate: {
                if (c < 1) return;
                std::uint32_t size = w(1) & 0xFFFF;
                if (size > c - 1) size = c - 1;
                return ShaderLoadPacket(p, w(0), static_cast<std::uint32_t>(p + 12), size, true);
            }
            case kSetConstant: {
                const std::uint32_t first = ConstantBase(w(0)) + (w(0) & 0x7FF);
                if (predicated) return ConstantRun(packets_.predicated_constants, data + 4, first, c, false);
                return ConstantRun(packets_.writes, data + 4, first, c, true);
            }
            case kLoadAluConstant: {
                if (c < 2) return;
                const std::uint32_t first = ConstantBase(w(1)) + (w(1) & 0x7FF);
                const std::uint32_t source = UncachedView(w(0));
                return ConstantRun(packets_.loaded_constants, source, first, w(2) & 0xFFF, false);
            }
            case kIndirectBuffer: {
                ++packets_.indirect_buffers;
                if (inside_indirect_ || c < 1) return;
                const std::uint64_t buffer = UncachedView(w(0));
                Walk inner(base_, packets_, true, skip_constants_, copy_microcode_);
                return inner.Run(buffer, buffer + std::uint64_t{4} * (w(1) & 0xFFFFF));
            }
            case kSetConstant2:
            case kSetShaderConstants:
                return ConstantRun(packets_.writes, data + 4, w(0) & 0xFFFF, c, true);
            default:
                return;
        }
    }

    // The initiator is data dword `initiator`; with indices from memory the two dwords after it are
    // the index buffer's base and size.
    void Draw(std::uint64_t data, std::uint32_t c, std::uint32_t initiator) {
        ++packets_.draws;
        if (initiator > c) return;
        const std::uint64_t at = data + std::uint64_t{4} * initiator;
        const std::uint32_t value = Load(at);
        Append(packets_.writes, kDrawInitiator, value);
        if (initiator + 2 <= c && ((value >> 6) & 3) == 0) {
            Append(packets_.writes, kDmaBase, Load(at + 4));
            Append(packets_.writes, kDmaSize, Load(at + 8));
        }
    }

    void ShaderLoadPacket(std::uint64_t p, std::uint32_t w0, std::uint32_t address, std::uint32_t size,
                          bool immediate) {
        std::uint32_t index = 0xFFFFFFFF;
        if (copy_microcode_) {
            index = static_cast<std::uint32_t>(packets_.microcode.size());
            // Dword by dword: a load may cross from one view into the next, which lie apart on the host.
            for (std::uint32_t i = 0; i < size; ++i) {
                packets_.microcode.push_back(LoadAsItLies(std::uint64_t{address} + std::uint64_t{4} * i));
            }
        }
        packets_.shader_loads.push_back({w0 & 3, address, size, static_cast<std::uint32_t>(p), immediate, index});
    }

    std::uint8_t* const base_;
    CapturedPackets& packets_;
    const bool inside_indirect_;
    const bool skip_constants_;
    const bool copy_microcode_;
};

}  // namespace

void CapturedPackets::Clear() {
    writes.clear();
    predicated_constants.clear();
    loaded_constants.clear();
    shader_loads.clear();
    microcode.clear();
    draws = 0;
    indirect_buffers = 0;
    predicated_packets = 0;
    complete = true;
}

void ReadPackets(std::uint8_t* base, std::uint32_t start, std::uint32_t end, CapturedPackets& packets,
                 bool inside_indirect, bool skip_constants, bool copy_microcode) {
    Walk(base, packets, inside_indirect, skip_constants, copy_microcode).Run(start, end);
}

}  // namespace devuvo_z_avezirod
