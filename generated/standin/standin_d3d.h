#pragma once
// The stand-in module's translations of the game's wrapped Direct3D functions. Each records its call
// in a guest call log and does the synthetic device's work in guest memory; Resolve calls Clear,
// Present calls Swap and NewSegment calls KickSegment through their wrappers, as the game's library
// does, and a device call whose packets need a new segment starts it through NewSegment's wrapper.
#include <cstdint>

namespace standin {

// A count, then one word per call: kind << 24 | (r3 & 0xFFFFFF); the log wraps after kCallLogEntries.
inline constexpr std::uint32_t kD3DCallLog = 0x7EF00000;
inline constexpr std::uint32_t kCallLogEntries = 1024;
// Each kind's 24 words of work, at kD3DWork + kind * 0x100.
inline constexpr std::uint32_t kD3DWork = 0x7EF10000;

}  // namespace standin
