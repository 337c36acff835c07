#pragma once
#include <cstdint>

namespace devuvo_z_avezirod {

// A row of the call catalogue, 0 to 38.
using CallKind = std::uint8_t;

}  // namespace devuvo_z_avezirod
