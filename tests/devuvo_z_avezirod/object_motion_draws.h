#pragma once
// Draws for the object-motion tests.
#include <array>
#include <cstdint>
#include <cstring>
#include <vector>

namespace devuvo_z_avezirod::test {

// A draw's register list and values; register r holds (r + base) in all four components unless set.
struct Draw {
    std::vector<std::uint8_t> registers;
    std::vector<std::uint8_t> values;

    static Draw Registers(std::uint32_t first, std::uint32_t count, float base = 0.0f) {
        Draw draw;
        for (std::uint32_t i = 0; i < count; ++i) {
            draw.registers.push_back(std::uint8_t(first + i));
            const float value = float(first + i) + base;
            draw.Push({value, value, value, value});
        }
        return draw;
    }
    void Push(std::array<float, 4> value) {
        const std::size_t at = values.size();
        values.resize(at + 16);
        std::memcpy(&values[at], value.data(), 16);
    }
    Draw& Set(std::uint32_t position, std::array<float, 4> value) {
        std::memcpy(&values[16 * position], value.data(), 16);
        return *this;
    }
    std::uint32_t count() const { return std::uint32_t(registers.size()); }
};

}  // namespace devuvo_z_avezirod::test
