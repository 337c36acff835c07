#include "platform/inflate_raw.h"

#include <zlib.h>

#include <algorithm>
#include <limits>
#include <new>

namespace platform {

bool InflateRawInto(std::span<const std::uint8_t> input, std::span<std::uint8_t> output) {
    z_stream stream{};
    if (inflateInit2(&stream, -MAX_WBITS) != Z_OK) return false;

    // zlib counts in 32 bits, so larger buffers are handed over in pieces. Once `output` is full, one
    // spare byte catches a stream that would go on.
    constexpr std::size_t kPiece = std::numeric_limits<uInt>::max();
    std::uint8_t spare = 0;
    bool spare_given = false;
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
        if (stream.avail_out == 0) {
            if (out_given < output.size()) {
                const std::size_t piece = std::min(kPiece, output.size() - out_given);
                stream.next_out = output.data() + out_given;
                stream.avail_out = static_cast<uInt>(piece);
                out_given += piece;
            } else if (!spare_given) {
                stream.next_out = &spare;
                stream.avail_out = 1;
                spare_given = true;
            }
        }
        // Z_BUF_ERROR: no progress is possible, because the input ended early or the output is full.
        status = inflate(&stream, Z_NO_FLUSH);
    }
    const bool whole = status == Z_STREAM_END && stream.total_out == output.size();
    inflateEnd(&stream);
    return whole;
}

std::optional<std::vector<std::uint8_t>> InflateRaw(std::span<const std::uint8_t> input, std::size_t output_size) {
    std::vector<std::uint8_t> output;
    try {
        output.resize(output_size);
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    }
    if (!InflateRawInto(input, output)) return std::nullopt;
    return output;
}

}  // namespace platform
