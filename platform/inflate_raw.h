#pragma once
// Raw deflate streams (no zlib or gzip wrapper), as zip archives and the game's shader files hold them.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace platform {

// The bytes of the one deflate stream at the start of `input`, which must inflate to exactly
// `output_size` bytes. Nothing for a malformed stream, for input that ends before the stream does, and
// for a stream that inflates to more or fewer bytes than `output_size` (or when they cannot be allocated).
std::optional<std::vector<std::uint8_t>> InflateRaw(std::span<const std::uint8_t> input, std::size_t output_size);

}  // namespace platform
