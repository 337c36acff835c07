#pragma once
// Bytes of no file at all, the same for a seed on every run: what a damaged file may hold.
#include <cstddef>
#include <cstdint>
#include <string>

namespace stagefire::test {

inline std::string NoiseBytes(std::size_t count, std::uint32_t seed) {
    std::string bytes(count, '\0');
    for (char& c : bytes) {
        seed ^= seed << 13;
        seed ^= seed >> 17;
        seed ^= seed << 5;
        c = static_cast<char>(seed);
    }
    return bytes;
}

}  // namespace stagefire::test
