/*
 * Encodes GPU command packets as big-endian dwords in guest memory, one after another from a
 * starting address. Each packet method builds a header, then appends its payload, and nearly every
 * store goes through Dword, which moves the shared write position on. Header count fields hold the
 * payload length minus one, so each helper works out its count from the dwords it is about to
 * write. Oversized fields are masked to their width, not rejected.
 */
#include "generated/standin/pm4_writer.h"

#include "generated/default/stagefire_pch.h"

namespace standin {

// Has no end limit, so the caller must provide room for everything written.
void Pm4Writer::Dword(std::uint32_t value) {
    ppc::StoreU32(base_, position_, value);
    position_ += 4;
}

void Pm4Writer::Dwords(std::span<const std::uint32_t> values) {
    for (std::uint32_t value : values) Dword(value);
}

void Pm4Writer::Type0(std::uint32_t first, std::span<const std::uint32_t> values, bool same_register) {
    // An empty span wraps here, and the mask below then leaves a count field of 0x3FFF.
    const auto count = static_cast<std::uint32_t>(values.size()) - 1;
    // Three values from register 0x2100 give 0x00022100; with same_register, bit 15 makes it
    // 0x0002A100.
    Dword(((count & 0x3FFF) << 16) | (same_register ? 0x8000u : 0u) | (first & 0x7FFF));
    Dwords(values);
}

void Pm4Writer::Type1(std::uint32_t register_a, std::uint32_t value_a, std::uint32_t register_b,
                      std::uint32_t value_b) {
    // Register b sits in bits 11-21 above register a, but the values follow in a, b order.
    Dword(0x40000000u | ((register_b & 0x7FF) << 11) | (register_a & 0x7FF));
    Dword(value_a);
    Dword(value_b);
}

void Pm4Writer::Type3Header(std::uint32_t opcode, std::uint32_t count, bool predicated) {
    // Opcode 0x22 with count 1 gives 0xC0012200; predication sets bit 0.
    Dword(0xC0000000u | ((count & 0x3FFF) << 16) | ((opcode & 0x7F) << 8) | (predicated ? 1u : 0u));
}

void Pm4Writer::Type3(std::uint32_t opcode, std::span<const std::uint32_t> data, bool predicated) {
    Type3Header(opcode, static_cast<std::uint32_t>(data.size()) - 1, predicated);
    Dwords(data);
}

void Pm4Writer::DrawIndx(std::uint32_t initiator, std::initializer_list<std::uint32_t> index_buffer,
                         bool predicated) {
    // Two fixed dwords precede the buffer words, so the count is size + 2 - 1.
    Type3Header(kDrawIndx, static_cast<std::uint32_t>(index_buffer.size()) + 1, predicated);
    Dword(0);  // visibility-query word
    Dword(initiator);
    Dwords(index_buffer);
}

void Pm4Writer::DrawIndx2(std::uint32_t initiator, std::initializer_list<std::uint32_t> extra, bool predicated) {
    // The initiator is the only fixed dword, so the minus one cancels it.
    Type3Header(kDrawIndx2, static_cast<std::uint32_t>(extra.size()), predicated);
    Dword(initiator);
    Dwords(extra);
}

void Pm4Writer::ImLoad(std::uint32_t shader_type, std::uint32_t physical, std::uint32_t size) {
    Type3Header(kImLoad, 1);
    // The type replaces the address's low two bits, so microcode must start on a dword boundary.
    Dword((physical & ~3u) | (shader_type & 3));
    Dword(size & 0xFFFF);
}

void Pm4Writer::ImLoadImmediate(std::uint32_t shader_type, std::uint32_t size_field,
                                std::span<const std::uint32_t> microcode) {
    Type3Header(kImLoadImmediate, static_cast<std::uint32_t>(microcode.size()) + 1);
    Dword(shader_type & 3);
    Dword(size_field & 0xFFFF);
    // Microcode goes as it lies: the raw dwords, not swapped.
    for (std::uint32_t word : microcode) {
        // Dword would swap the bytes, so the position is advanced by hand here.
        ppc::StoreRaw(base_, position_, word);
        position_ += 4;
    }
}

void Pm4Writer::RegisterPacket(std::uint32_t opcode, std::uint32_t first_dword,
                               std::span<const std::uint32_t> values, bool predicated) {
    // first_dword offsets the minus one, so empty values still give a valid count of 0.
    Type3Header(opcode, static_cast<std::uint32_t>(values.size()), predicated);
    Dword(first_dword);
    Dwords(values);
}

void Pm4Writer::SetConstant(std::uint32_t type, std::uint32_t offset, std::span<const std::uint32_t> values,
                            bool predicated) {
    // Type 4 with offset 0x10 gives 0x00040010.
    RegisterPacket(kSetConstant, ((type & 0xFF) << 16) | (offset & 0x7FF), values, predicated);
}

void Pm4Writer::LoadAluConstant(std::uint32_t physical, ConstantType type, std::uint32_t offset,
                                std::uint32_t count) {
    Type3Header(kLoadAluConstant, 2);
    Dword(physical);
    Dword((static_cast<std::uint32_t>(type) << 16) | (offset & 0x7FF));
    Dword(count & 0xFFF);
}

void Pm4Writer::IndirectBuffer(std::uint32_t physical, std::uint32_t dwords) {
    Type3Header(kIndirectBuffer, 1);
    Dword(physical);
    // Only the low 20 bits of the length are kept.
    Dword(dwords & 0xFFFFF);
}

void Pm4Writer::SetConstant2(std::uint32_t first, std::span<const std::uint32_t> values) {
    RegisterPacket(kSetConstant2, first & 0xFFFF, values, false);
}

void Pm4Writer::SetShaderConstants(std::uint32_t first, std::span<const std::uint32_t> values) {
    RegisterPacket(kSetShaderConstants, first & 0xFFFF, values, false);
}

}  // namespace standin
