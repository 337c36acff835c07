#pragma once
// Raw deflate (no zlib wrapper) made by zlib, as zip entries and the game's shader files hold it.
#include <zlib.h>

#include <cstdint>
#include <vector>

namespace stagefire::test {

// `strategy` picks the block kinds: Z_FIXED for fixed codes only; level 0 for stored blocks.
std::vector<std::uint8_t> RawDeflate(const std::vector<std::uint8_t>& data, int level = 6,
                                     int strategy = Z_DEFAULT_STRATEGY);

}  // namespace stagefire::test
