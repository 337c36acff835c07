#include "gpu_plugin/packet_executor.h"

#include <xxhash.h>

#include <algorithm>
#include <iterator>

#include "runtime/gpu/command_ring.h"

namespace gpu_plugin {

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

constexpr std::uint32_t kDmaBase = 0x21FA;        // VGT_DMA_BASE
constexpr std::uint32_t kDmaSize = 0x21FB;        // VGT_DMA_SIZE
constexpr std::uint32_t kDrawInitiator = 0x21FC;  // VGT_DRAW_INITIATOR

constexpr std::uint32_t kPhysicalMask = 0x1FFFFFFF;
constexpr std::uint32_t kUncachedView = 0xA0000000;

}  // namespace

void PacketExecutor::WriteRange(std::uint32_t first, const std::uint32_t* raw_values, std::uint32_t count) {
    if (first >= kRegisterCount)
        return;
    count = std::min(count, kRegisterCount - first);
    std::uint32_t* out = registers_.data() + first;
    // The one register whose writes are told, told before the values after it are read (the handler
    // writes guest memory), as Write() does.
    constexpr std::uint32_t kSampleCount = rex::gpu::kSampleCountAddressRegister;
    const bool told = kSampleCount >= first && kSampleCount - first < count;
    const std::uint32_t split = told ? kSampleCount - first + 1 : count;
    for (std::uint32_t i = 0; i < split; ++i)
        out[i] = HostOrder(raw_values[i]);
    if (told && out[split - 1] != 0 && draw_handler_ != nullptr)
        draw_handler_->OnSampleCountAddress(out[split - 1]);
    for (std::uint32_t i = split; i < count; ++i)
        out[i] = HostOrder(raw_values[i]);
}

std::span<const std::uint32_t> PacketExecutor::Physical(std::uint32_t physical, std::uint32_t dwords) const {
    const auto* first = reinterpret_cast<const std::uint32_t*>(base_ + (kUncachedView | (physical & kPhysicalMask)));
    return {first, dwords};
}

std::size_t PacketExecutor::PacketDwords(std::uint32_t raw_header) {
    const std::uint32_t header = HostOrder(raw_header);
    const std::uint32_t type = header >> 30;
    if (header == 0 || type == 2)
        return 1;
    return 1 + (type == 1 ? 2 : ((header >> 16) & 0x3FFF) + 1);
}

void PacketExecutor::Execute(std::uint32_t address, std::span<const std::uint32_t> raw, int depth) {
    std::size_t p = 0;
    while (p < raw.size()) {
        const std::uint32_t header = HostOrder(raw[p]);
        const std::uint32_t type = header >> 30;
        if (header == 0 || type == 2) {  // fillers
            ++p;
            continue;
        }
        // The packet's dwords after its header.
        const std::size_t length = type == 1 ? 2 : ((header >> 16) & 0x3FFF) + 1;
        if (length > raw.size() - p - 1) {
            ++counts_.cut_packets;
            return;
        }
        const std::span<const std::uint32_t> data = raw.subspan(p + 1, length);
        const std::uint32_t packet_address = address + 4 * static_cast<std::uint32_t>(p);
        p += 1 + length;
        if (type == 0) {
            const std::uint32_t first = header & 0x7FFF;
            if ((header & 0x8000) != 0) {  // every value to the first register: the last one stays
                Write(first, HostOrder(data.back()));
            } else {
                WriteRange(first, data.data(), static_cast<std::uint32_t>(length));
            }
        } else if (type == 1) {
            Write(header & 0x7FF, HostOrder(data[0]));
            Write((header >> 11) & 0x7FF, HostOrder(data[1]));
        } else {
            Type3(header, packet_address, data, depth);
        }
    }
}

void PacketExecutor::Type3(std::uint32_t header, std::uint32_t address, std::span<const std::uint32_t> data,
                           int depth) {
    // A predicated packet is executed too: every frame runs as one tile, so each predicate holds.
    if ((header & 1) != 0)
        ++counts_.predicated_packets;
    const auto w = [&](std::size_t k) { return HostOrder(data[k]); };
    const std::uint32_t count = static_cast<std::uint32_t>(data.size()) - 1;  // the header's count field
    const std::uint32_t opcode = (header >> 8) & 0x7F;
    const std::uint32_t packet_end = address + 4 * static_cast<std::uint32_t>(1 + data.size());
    // Loads need their fixed words; a packet too short for them is stepped over.
    const bool is_load = opcode == 0x27 || opcode == 0x2B || opcode == 0x2F || opcode == 0x3F;
    if (is_load && data.size() < (opcode == 0x2F ? 3u : 2u))
        return;
    switch (opcode) {
        case 0x22:  // DRAW_INDX: a visibility word before the initiator
            Draw(address, packet_end, data.subspan(1));
            break;
        case 0x36:  // DRAW_INDX_2
            Draw(address, packet_end, data);
            break;
        case 0x27:  // IM_LOAD: microcode elsewhere in memory
            LoadShader(w(0) & 3, Physical(w(0) & ~3u, w(1) & 0xFFFF));
            break;
        case 0x2B:  // IM_LOAD_IMMEDIATE: microcode inside the packet, at most what it holds
            LoadShader(w(0) & 3, data.subspan(2, std::min<std::uint32_t>(w(1) & 0xFFFF, count - 1)));
            break;
        case 0x2D: {  // SET_CONSTANT
            const std::uint32_t first = ConstantBase((w(0) >> 16) & 0xFF) + (w(0) & 0x7FF);
            WriteRange(first, data.data() + 1, count);
            break;
        }
        case 0x2F: {  // LOAD_ALU_CONSTANT
            const std::uint32_t first = ConstantBase((w(1) >> 16) & 0xFF) + (w(1) & 0x7FF);
            const std::span<const std::uint32_t> values = Physical(w(0), w(2) & 0xFFF);
            WriteRange(first, values.data(), static_cast<std::uint32_t>(values.size()));
            break;
        }
        case 0x3F:  // INDIRECT_BUFFER
            if (depth >= kIndirectDepthLimit) {
                ++counts_.deep_indirect_buffers;
                break;
            }
            Execute(w(0) & kPhysicalMask, Physical(w(0), w(1) & 0xFFFFF), depth + 1);
            break;
        case rex::gpu::kSwapMarkerOpcode:  // NOP, which may be a swap marker
            if (count == 0 && w(0) == rex::gpu::kSwapMarkerTag && draw_handler_ != nullptr)
                draw_handler_->OnSwapMarker();
            break;
        case 0x55:    // SET_CONSTANT2
        case 0x56: {  // SET_SHADER_CONSTANTS
            const std::uint32_t first = w(0) & 0xFFFF;
            WriteRange(first, data.data() + 1, count);
            break;
        }
        default:
            break;
    }
}

void PacketExecutor::Draw(std::uint32_t packet_address, std::uint32_t packet_end,
                          std::span<const std::uint32_t> initiator_on) {
    ++counts_.draws;
    if (!initiator_on.empty()) {
        const std::uint32_t initiator = HostOrder(initiator_on[0]);
        Write(kDrawInitiator, initiator);
        // Index source 0 (bits 6-7): indices from memory, at the base and size that follow.
        if (((initiator >> 6) & 3) == 0 && initiator_on.size() >= 3) {
            Write(kDmaBase, HostOrder(initiator_on[1]));
            Write(kDmaSize, HostOrder(initiator_on[2]));
        }
    }
    if (draw_handler_ != nullptr)
        draw_handler_->OnDraw(packet_address, packet_end);
}

void PacketExecutor::LoadShader(std::uint32_t type, std::span<const std::uint32_t> raw_microcode) {
    if (type > 1)
        return;  // bound to no stage
    BoundMicrocode& stage = type == 0 ? vertex_shader_ : pixel_shader_;
    stage = {raw_microcode.data(), static_cast<std::uint32_t>(raw_microcode.size()),
             XXH3_64bits(raw_microcode.data(), raw_microcode.size_bytes()), true};
}

}  // namespace gpu_plugin
