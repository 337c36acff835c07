#include "tests/state_tracker_differential/reference_processor.h"

#include <xxhash.h>

#include <algorithm>
#include <cstring>

namespace differential {

namespace {

std::uint32_t HostOrder(std::uint32_t raw) {
    return __builtin_bswap32(raw);
}

// Base registers of SET_CONSTANT's and LOAD_ALU_CONSTANT's constant types: ALU, fetch, boolean, loop,
// registers; any other type counts from register 0.
std::uint32_t ConstantBase(std::uint32_t type) {
    constexpr std::uint32_t kBases[] = {0x4000, 0x4800, 0x4900, 0x4908, 0x2000};
    return type < std::size(kBases) ? kBases[type] : 0;
}

constexpr std::uint32_t kDrawInitiator = 0x21FC;  // VGT_DRAW_INITIATOR
constexpr std::uint32_t kDmaBase = 0x21FA;        // VGT_DMA_BASE
constexpr std::uint32_t kDmaSize = 0x21FB;        // VGT_DMA_SIZE

}  // namespace

void ReferenceProcessor::Execute(std::uint32_t address, std::span<const std::uint32_t> raw) {
    const auto word = [&](std::size_t i) { return HostOrder(raw[i]); };
    std::size_t p = 0;
    while (p < raw.size()) {
        const std::uint32_t header = word(p);
        const std::uint32_t type = header >> 30;
        if (header == 0 || type == 2) {  // filler
            ++p;
            continue;
        }
        // The packet's dwords after its header, and where the next packet begins.
        std::size_t length = 0;
        if (type == 0)
            length = ((header >> 16) & 0x3FFF) + 1;
        if (type == 1)
            length = 2;
        if (type == 3)
            length = ((header >> 16) & 0x3FFF) + 1;
        if (p + 1 + length > raw.size()) {
            complete_ = false;
            return;
        }
        const std::span<const std::uint32_t> data = raw.subspan(p + 1, length);
        const auto w = [&](std::size_t k) { return HostOrder(data[k]); };
        const std::uint32_t next = address + 4 * static_cast<std::uint32_t>(p + 1 + length);
        p += 1 + length;

        if (type == 0) {
            const std::uint32_t first = header & 0x7FFF;
            const bool same_register = (header & 0x8000) != 0;
            for (std::uint32_t i = 0; i < length; ++i)
                Write(same_register ? first : first + i, w(i));
            continue;
        }
        if (type == 1) {
            Write(header & 0x7FF, w(0));
            Write((header >> 11) & 0x7FF, w(1));
            continue;
        }
        if ((header & 1) != 0) {
            ++predicated_packets_;
            continue;
        }
        const std::uint32_t count = static_cast<std::uint32_t>(length) - 1;  // the header's count field
        const std::uint32_t opcode = (header >> 8) & 0x7F;
        // Loads need their fixed words; a packet too short for them is stepped over.
        const bool is_load = opcode == 0x27 || opcode == 0x2B || opcode == 0x2F || opcode == 0x3F;
        if (is_load && length < (opcode == 0x2F ? 3u : 2u))
            continue;
        switch (opcode) {
            case 0x22:  // DRAW_INDX: a visibility word before the initiator
                Draw(next, data.subspan(1));
                break;
            case 0x36:  // DRAW_INDX_2
                Draw(next, data);
                break;
            case 0x27:  // IM_LOAD: microcode elsewhere in memory
                LoadShader(w(0) & 3, ReadRaw(w(0) & 0x1FFFFFFC, w(1) & 0xFFFF));
                break;
            case 0x2B:  // IM_LOAD_IMMEDIATE: microcode inside the packet, at most what it holds
                LoadShader(w(0) & 3, data.subspan(2, std::min<std::uint32_t>(w(1) & 0xFFFF, count - 1)));
                break;
            case 0x2D: {  // SET_CONSTANT
                const std::uint32_t first = ConstantBase((w(0) >> 16) & 0xFF) + (w(0) & 0x7FF);
                for (std::uint32_t i = 0; i < count; ++i)
                    Write(first + i, w(1 + i));
                break;
            }
            case 0x2F: {  // LOAD_ALU_CONSTANT
                const std::uint32_t first = ConstantBase((w(1) >> 16) & 0xFF) + (w(1) & 0x7FF);
                const std::vector<std::uint32_t> values = ReadRaw(w(0), w(2) & 0xFFF);
                for (std::uint32_t i = 0; i < values.size(); ++i)
                    Write(first + i, HostOrder(values[i]));
                break;
            }
            case 0x3F: {  // INDIRECT_BUFFER
                const std::uint32_t buffer = 0xA0000000 | (w(0) & 0x1FFFFFFF);
                Execute(buffer, ReadRaw(w(0), w(1) & 0xFFFFF));
                break;
            }
            case 0x55:    // SET_CONSTANT2
            case 0x56: {  // SET_SHADER_CONSTANTS
                const std::uint32_t first = w(0) & 0xFFFF;
                for (std::uint32_t i = 0; i < count; ++i)
                    Write(first + i, w(1 + i));
                break;
            }
            default:
                break;
        }
    }
}

void ReferenceProcessor::Write(std::uint32_t register_number, std::uint32_t value) {
    if (register_number < kRegisterCount)
        registers_[register_number] = value;
}

void ReferenceProcessor::Draw(std::uint32_t packet_end, std::span<const std::uint32_t> initiator_and_after) {
    ++draws_;
    if (!initiator_and_after.empty()) {
        const std::uint32_t initiator = HostOrder(initiator_and_after[0]);
        Write(kDrawInitiator, initiator);
        // Index source 0 (bits 6-7): indices from memory, at the base and size that follow.
        if (((initiator >> 6) & 3) == 0 && initiator_and_after.size() >= 3) {
            Write(kDmaBase, HostOrder(initiator_and_after[1]));
            Write(kDmaSize, HostOrder(initiator_and_after[2]));
        }
    }
    last_draw_ = DrawSnapshot{packet_end, registers_, vertex_shader_, pixel_shader_};
}

void ReferenceProcessor::LoadShader(std::uint32_t type, std::span<const std::uint32_t> raw_microcode) {
    const Microcode microcode{XXH3_64bits(raw_microcode.data(), raw_microcode.size_bytes()),
                              static_cast<std::uint32_t>(raw_microcode.size())};
    if (type == 0)
        vertex_shader_ = microcode;
    if (type == 1)
        pixel_shader_ = microcode;
}

std::vector<std::uint32_t> ReferenceProcessor::ReadRaw(std::uint32_t physical, std::uint32_t dwords) const {
    std::vector<std::uint32_t> raw(dwords);
    std::memcpy(raw.data(), base_ + (0xA0000000u | (physical & 0x1FFFFFFF)), 4 * std::size_t{dwords});
    return raw;
}

}  // namespace differential
