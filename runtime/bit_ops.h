#pragma once
// Bit counts and scans with the answers guest-format and page arithmetic expect for zero.
#include <bit>
#include <concepts>
#include <cstdint>

namespace rex {

// Leading zero bits; the type's width for zero.
template <std::unsigned_integral T>
constexpr unsigned lzcnt(T value) {
    return static_cast<unsigned>(std::countl_zero(value));
}

// Trailing zero bits; the type's width for zero.
template <std::unsigned_integral T>
constexpr unsigned tzcnt(T value) {
    return static_cast<unsigned>(std::countr_zero(value));
}

// Index of the lowest set bit in `index`; false (and `index` untouched) for zero.
template <std::unsigned_integral T>
constexpr bool bit_scan_forward(T value, std::uint32_t* index) {
    if (value == 0) return false;
    *index = static_cast<std::uint32_t>(std::countr_zero(value));
    return true;
}

}  // namespace rex
