#include "generated/standin/synthetic_device.h"

#include <mutex>
#include <vector>

#include "generated/default/stagefire_pch.h"
#include "generated/standin/pm4_writer.h"

namespace standin {

namespace {

// The segments of every device, in submission order; guarded by segments_mutex.
std::mutex segments_mutex;
std::vector<Segment> segments;
// Where the current segment began, per device; guarded by segments_mutex.
struct SegmentStart {
    std::uint32_t device;
    std::uint32_t begin;
};
std::vector<SegmentStart> segment_starts;

std::uint32_t& SegmentBegin(std::uint32_t device) {
    for (SegmentStart& start : segment_starts) {
        if (start.device == device) return start.begin;
    }
    return segment_starts.emplace_back(SegmentStart{device, 0}).begin;
}

}  // namespace

void MakeSyntheticDevice(std::uint8_t* base, std::uint32_t device, std::uint32_t ring) {
    {
        std::lock_guard lock(segments_mutex);
        SegmentBegin(device) = ring;
    }
    for (std::uint32_t offset = 0; offset < 0x3500; offset += 4) ppc::StoreU32(base, device + offset, 0);
    ppc::StoreU32(base, device + kCommandBufferWrite, ring - 4);
}

std::uint32_t NextPacket(std::uint8_t* base, std::uint32_t device) {
    return ppc::LoadU32(base, device + kCommandBufferWrite) + 4;
}

void SetVertexShaderConstantF(std::uint8_t* base, std::uint32_t device, std::uint32_t start, std::uint32_t data,
                              std::uint32_t count) {
    std::uint64_t dirty = ppc::LoadU64(base, device + kVsConstantsDirty);
    for (std::uint32_t c = start; c < start + count && c < 256; ++c) {
        for (std::uint32_t i = 0; i < 4; ++i) {
            const std::uint32_t value = ppc::LoadU32(base, data + 16 * (c - start) + 4 * i);
            ppc::StoreU32(base, device + kVsFloatConstants + 16 * c + 4 * i, value);
        }
        dirty |= std::uint64_t{1} << (63 - c / 16);  // block k of 16 constants is bit 63 - k
    }
    ppc::StoreU64(base, device + kVsConstantsDirty, dirty);
}

void SetTexture(std::uint8_t* base, std::uint32_t device, std::uint32_t sampler, std::uint32_t texture) {
    // No texture unbinds the slot: its fetch constant reads zero.
    for (std::uint32_t i = 0; i < 6; ++i) {
        const std::uint32_t value = texture != 0 ? ppc::LoadU32(base, texture + kTextureFetch + 4 * i) : 0;
        ppc::StoreU32(base, device + kFetchConstants + 24 * (sampler & 31) + 4 * i, value);
    }
    const std::uint64_t dirty = ppc::LoadU64(base, device + kFetchConstantsDirty);
    ppc::StoreU64(base, device + kFetchConstantsDirty, dirty | (std::uint64_t{1} << (31 - (sampler & 31))));
}

void DrawVertices(std::uint8_t* base, std::uint32_t device, std::uint32_t primitive, std::uint32_t start_vertex,
                  std::uint32_t vertex_count) {
    Pm4Writer writer(base, NextPacket(base, device));
    std::vector<std::uint32_t> values;
    const std::uint64_t vs_dirty = ppc::LoadU64(base, device + kVsConstantsDirty);
    for (std::uint32_t block = 0; block < 16; ++block) {
        if ((vs_dirty >> (63 - block) & 1) == 0) continue;
        values.clear();
        for (std::uint32_t i = 0; i < 64; ++i) {
            values.push_back(ppc::LoadU32(base, device + kVsFloatConstants + 256 * block + 4 * i));
        }
        writer.SetConstant(Pm4Writer::ConstantType::kAlu, 64 * block, values);
    }
    const std::uint64_t fetch_dirty = ppc::LoadU64(base, device + kFetchConstantsDirty);
    for (std::uint32_t slot = 0; slot < 32; ++slot) {
        if ((fetch_dirty >> ((31 - slot) & 63) & 1) == 0) continue;
        values.clear();
        for (std::uint32_t i = 0; i < 6; ++i) values.push_back(ppc::LoadU32(base, device + kFetchConstants + 24 * slot + 4 * i));
        writer.SetConstant(Pm4Writer::ConstantType::kFetch, 6 * slot, values);
    }
    ppc::StoreU64(base, device + kVsConstantsDirty, 0);
    ppc::StoreU64(base, device + kFetchConstantsDirty, 0);
    // Auto-index (source 2): no index buffer follows the initiator.
    writer.DrawIndx2((vertex_count << 16) | (2u << 6) | (primitive & 0x3F), {start_vertex});
    ppc::StoreU32(base, device + kCommandBufferWrite, writer.position() - 4);
}

void SetShader(std::uint8_t* base, std::uint32_t device, bool pixel, std::uint32_t shader) {
    ppc::StoreU32(base, device + (pixel ? kPixelShaderField : kVertexShaderField), shader);
    if (shader == 0) return;
    const std::uint32_t microcode = ppc::LoadU32(base, shader + kShaderMicrocode);
    const std::uint32_t size = ppc::LoadU32(base, shader + kShaderSize);
    Pm4Writer writer(base, NextPacket(base, device));
    if (pixel) {
        std::vector<std::uint32_t> words(size);
        for (std::uint32_t i = 0; i < size; ++i) {
            words[i] = ppc::LoadRaw<std::uint32_t>(base, (0xA0000000 | microcode) + 4 * i);
        }
        writer.ImLoadImmediate(1, size, words);
    } else {
        writer.ImLoad(0, microcode, size);
    }
    ppc::StoreU32(base, device + kCommandBufferWrite, writer.position() - 4);
}

void BeginVertices(std::uint8_t* base, std::uint32_t device, std::uint32_t primitive, std::uint32_t vertex_count,
                   std::uint32_t stride) {
    const std::uint32_t head = NextPacket(base, device);
    const std::uint32_t vertex_dwords = (vertex_count * stride + 3) / 4;
    Pm4Writer writer(base, head);
    // Vertices travel inside the draw packet: its count covers them.
    writer.Type3Header(Pm4Writer::kDrawIndx2, vertex_dwords);
    writer.Dword((vertex_count << 16) | (2u << 6) | (primitive & 0x3F));
    const std::uint32_t end = writer.position() + 4 * vertex_dwords;
    ppc::StoreU32(base, device + kInlineEndField, end);
    ppc::StoreU32(base, device + kCommandBufferWrite, end - 4);
}

void KickSegment(std::uint8_t* base, std::uint32_t device, std::uint32_t gap) {
    const std::uint32_t end = NextPacket(base, device);
    std::lock_guard lock(segments_mutex);
    std::uint32_t& begin = SegmentBegin(device);
    segments.push_back({begin, (end - begin) / 4});
    begin = end + gap;
    ppc::StoreU32(base, device + kCommandBufferWrite, begin - 4);
}

const std::vector<Segment>& SubmittedSegments() { return segments; }

}  // namespace standin
