#include "platform/inflate_raw.h"

#include <zlib.h>

#include <algorithm>
#include <limits>
#include <new>

namespace platform {

std::optional<std::vector<std::uint8_t>> InflateRaw(std::span<const std::uint8_t> input, std::size_t output_size) {
    // One byte more than wanted: a stream that fills it is longer than `output_size`.
    std::vector<std::uint8_t> output;
    try {
        output.resize(output_size + 1);
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    }
    z_stream stream{};
    if (inflateInit2(&stream, -MAX_WBITS) != Z_OK) return std::nullopt;

    // zlib counts in 32 bits, so larger buffers are handed over in pieces.
    constexpr std::size_t kPiece = std::numeric_limits<uInt>::max();
    std::size_t in_given = 0;
    std::size_t out_given = 0;
    int status = Z_OK;
    while (status == Z_OK) {
        if (stream.avail_in == 0 && in_given < input.size()) {
            const std::size_t piece = std::min(kPiece, input.size() - in_given);
            stream.next_in = const_cast<Bytef*>(input.data() + in_given);
            stream.avail_in = static_cast<uInt>(piece);
            in_given += piece;
        }
        if (stream.avail_out == 0 && out_given < output.size()) {
            const std::size_t piece = std::min(kPiece, output.size() - out_given);
            stream.next_out = output.data() + out_given;
            stream.avail_out = static_cast<uInt>(piece);
            out_given += piece;
        }
        // Z_BUF_ERROR: no progress is possible, because the input ended early or the output is full.
        status = inflate(&stream, Z_NO_FLUSH);
    }
    const bool whole = status == Z_STREAM_END && stream.total_out == output_size;
    inflateEnd(&stream);
    if (!whole) return std::nullopt;
    output.resize(output_size);
    return output;
}

}  // namespace platform
