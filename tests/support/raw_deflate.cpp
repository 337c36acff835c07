/*
 * Compresses a whole buffer in a single deflate call, with the output sized up front so that no
 * loop is needed.
 */
#include "support/raw_deflate.h"

namespace stagefire::test {

std::vector<std::uint8_t> RawDeflate(const std::vector<std::uint8_t>& data, int level, int strategy) {
    z_stream stream{};
    // Negative window bits leave out zlib's header and checksum; 15 is the 32 KiB window.
    deflateInit2(&stream, level, Z_DEFLATED, -15, 8, strategy);
    std::vector<std::uint8_t> out(deflateBound(&stream, uLong(data.size())) + 16);
    stream.next_in = const_cast<Bytef*>(data.data());
    stream.avail_in = uInt(data.size());
    stream.next_out = out.data();
    stream.avail_out = uInt(out.size());
    deflate(&stream, Z_FINISH);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    return out;
}

}  // namespace stagefire::test
