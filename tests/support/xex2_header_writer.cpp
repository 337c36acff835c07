#include "support/xex2_header_writer.h"

#include <cstring>

#include <zlib.h>

namespace stagefire::test {
namespace {

void PutBig32(std::vector<std::uint8_t>& out, std::size_t offset, std::uint32_t value) {
    if (out.size() < offset + 4) out.resize(offset + 4);
    out[offset] = std::uint8_t(value >> 24);
    out[offset + 1] = std::uint8_t(value >> 16);
    out[offset + 2] = std::uint8_t(value >> 8);
    out[offset + 3] = std::uint8_t(value);
}

}  // namespace

std::vector<std::uint8_t> WriteXex2Header(const Xex2Header& header) {
    struct Optional {
        std::uint32_t key, value;
    };
    std::vector<Optional> table;
    if (header.entry_point) table.push_back({0x00010100, *header.entry_point});
    if (header.image_base) table.push_back({0x00010201, *header.image_base});
    if (header.default_stack_size) table.push_back({0x00020200, *header.default_stack_size});
    const std::size_t table_end = 0x18 + 8 * (table.size() + (header.execution_info ? 1 : 0));
    // The execution block: media id, version, base version, title id, platform, type, disc, disc count.
    const std::size_t execution_offset = table_end;
    const std::size_t execution_size = 24;
    if (header.execution_info) {
        const std::uint32_t where = header.execution_info_past_end ? 0x7FFFFFF0u : std::uint32_t(execution_offset);
        table.push_back({0x00040006, where});
    }

    std::vector<std::uint8_t> out(0x18, 0);
    std::memcpy(out.data(), header.magic, 4);
    PutBig32(out, 0x04, 0);                                                  // module flags
    PutBig32(out, 0x08, std::uint32_t(table_end + execution_size + 0x100));  // data offset
    PutBig32(out, 0x10, 0);                                                  // security info offset
    PutBig32(out, 0x14, std::uint32_t(table.size() + header.extra_header_count));
    for (std::size_t i = 0; i < table.size(); ++i) {
        PutBig32(out, 0x18 + 8 * i, table[i].key);
        PutBig32(out, 0x18 + 8 * i + 4, table[i].value);
    }
    if (header.execution_info && !header.execution_info_past_end) {
        out.resize(execution_offset + execution_size, 0);
        PutBig32(out, execution_offset + 12, header.title_id);
    }
    out.resize(out.size() + header.body_size, 0);
    if (header.forced_crc32) ForceCrc32(out, *header.forced_crc32);
    return out;
}

void ForceCrc32(std::vector<std::uint8_t>& bytes, std::uint32_t crc) {
    constexpr std::uint32_t kPolynomial = 0xEDB88320;  // reflected
    // The register after the data (zlib hands it back inverted). Four appended bytes X act as if the
    // register were XORed with X and then advanced over 32 zero bits, so X = back32(wanted) ^ register.
    const std::uint32_t state = ~std::uint32_t(crc32(0, bytes.data(), uInt(bytes.size())));
    std::uint32_t wanted = ~crc;
    for (int bit = 0; bit < 32; ++bit) {
        // A forward step shifts right and XORs the polynomial, whose top bit is set, when bit 0 was 1.
        wanted = (wanted & 0x80000000u) ? ((wanted ^ kPolynomial) << 1) | 1u : wanted << 1;
    }
    const std::uint32_t patch = wanted ^ state;
    for (int i = 0; i < 4; ++i) bytes.push_back(std::uint8_t(patch >> (8 * i)));
}

}  // namespace stagefire::test
