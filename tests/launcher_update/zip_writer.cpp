/*
 * Builds a zip archive in memory, with headers that can be made to lie about real data. Each
 * entry's local header and data go straight to the output while its directory record collects in a
 * second buffer. That buffer is appended after the last entry, and the end record closes the
 * archive. Overrides from the entry or the options change the written fields alone, not the bytes
 * stored.
 */
#include "zip_writer.h"

#include <zlib.h>

namespace stagefire::test {
namespace {

// Zip numbers are little-endian: 0x1234 goes out as 34 12.
void Put16(std::vector<std::uint8_t>& out, std::uint16_t value) {
    out.push_back(std::uint8_t(value));
    out.push_back(std::uint8_t(value >> 8));
}

void Put32(std::vector<std::uint8_t>& out, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) out.push_back(std::uint8_t(value >> (8 * i)));
}

void PutBytes(std::vector<std::uint8_t>& out, const void* data, std::size_t size) {
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    out.insert(out.end(), bytes, bytes + size);
}

}  // namespace

std::vector<std::uint8_t> WriteZip(const std::vector<ZipWriterEntry>& entries, const ZipWriterOptions& options) {
    std::vector<std::uint8_t> out = options.stub;
    // Offsets count from here and not from the start of the file. After a 4096-byte stub the first
    // entry's offset is still 0, although its header sits at byte 4096.
    const std::size_t base = out.size();
    std::vector<std::uint8_t> directory;
    for (const ZipWriterEntry& entry : entries) {
        const std::vector<std::uint8_t> stored = entry.method == 8 ? RawDeflate(entry.data) : entry.data;
        // The CRC covers the data before compression, for deflated entries as well.
        const std::uint32_t crc = entry.crc32.value_or(std::uint32_t(::crc32(0, entry.data.data(), uInt(entry.data.size()))));
        const std::uint32_t compressed = entry.compressed_size.value_or(std::uint32_t(stored.size()));
        const std::uint32_t uncompressed = entry.uncompressed_size.value_or(std::uint32_t(entry.data.size()));
        const std::uint16_t flags = std::uint16_t(entry.flags | (entry.data_descriptor ? 8 : 0));
        // Must be taken before the header is written, while the output still ends where this entry
        // begins.
        const std::uint32_t local = entry.local_header_offset.value_or(std::uint32_t(out.size() - base));

        Put32(out, 0x04034b50);
        Put16(out, 20);
        Put16(out, flags);
        Put16(out, entry.method);
        Put32(out, 0);  // time and date
        // The real values go into the descriptor and the directory record, so a reader has to take
        // them from there.
        Put32(out, entry.data_descriptor ? 0 : crc);
        Put32(out, entry.data_descriptor ? 0 : compressed);
        Put32(out, entry.data_descriptor ? 0 : uncompressed);
        Put16(out, std::uint16_t(entry.name.size()));
        Put16(out, 0);
        PutBytes(out, entry.name.data(), entry.name.size());
        PutBytes(out, stored.data(), stored.size());
        if (entry.data_descriptor) {
            Put32(out, 0x08074b50);
            Put32(out, crc);
            Put32(out, compressed);
            Put32(out, uncompressed);
        }

        Put32(directory, 0x02014b50);
        Put16(directory, 20);
        Put16(directory, 20);
        Put16(directory, flags);
        Put16(directory, entry.method);
        Put32(directory, 0);
        Put32(directory, crc);
        Put32(directory, compressed);
        Put32(directory, uncompressed);
        Put16(directory, std::uint16_t(entry.name.size()));
        Put16(directory, 0);  // extra
        Put16(directory, 0);  // comment
        Put16(directory, 0);  // disk
        Put16(directory, 0);  // internal attributes
        Put32(directory, 0);  // external attributes
        Put32(directory, local);
        PutBytes(directory, entry.name.data(), entry.name.size());
    }
    // Must be read before the directory is appended, or it would point to its end.
    const std::uint32_t directory_offset = std::uint32_t(out.size() - base);
    PutBytes(out, directory.data(), directory.size());
    Put32(out, 0x06054b50);
    Put16(out, 0);
    Put16(out, 0);
    const std::uint16_t count = options.entry_count.value_or(std::uint16_t(entries.size()));
    // Written twice: the entries on this disk, then the entries in total.
    Put16(out, count);
    Put16(out, count);
    Put32(out, options.directory_size.value_or(std::uint32_t(directory.size())));
    Put32(out, options.directory_offset.value_or(directory_offset));
    // Keeps the low 16 bits, so a comment of 65,536 bytes gets length 0 while its bytes are still
    // written.
    Put16(out, std::uint16_t(options.comment.size()));
    PutBytes(out, options.comment.data(), options.comment.size());
    return out;
}

}  // namespace stagefire::test
