#pragma once
// The submission block between guest code and the GPU plugin's command processor: a few device
// registers that name a primary ring of command packets in physical memory. Guest code writes packets
// (INDIRECT_BUFFER calls of its command-buffer stretches) into the ring, then stores the new write
// pointer; the store wakes the command processor, which executes the ring up to it and stores its read
// pointer, a dword index, at the write-back address after each packet. Register values are host order;
// addresses are physical (their low 29 bits count).
#include <cstdint>

namespace rex::gpu {

inline constexpr std::uint32_t kCommandRingBlock = 0x7FC80000;
inline constexpr std::uint32_t kCommandRingBlockSize = 0x20;

// Register offsets in the block.
inline constexpr std::uint32_t kRingBase = 0x00;          // physical address of dword 0; a store resets both pointers
inline constexpr std::uint32_t kRingDwords = 0x04;        // ring size in dwords
inline constexpr std::uint32_t kRingWritePointer = 0x08;  // dword index past the last packet; a store wakes
inline constexpr std::uint32_t kRingReadBack = 0x0C;      // physical address where the read pointer is stored
inline constexpr std::uint32_t kRingReadPointer = 0x10;   // read only: the dword index executed up to
inline constexpr std::uint32_t kRingSwapIssued = 0x14;    // a store counts one guest swap issued; reads its low word
inline constexpr std::uint32_t kRingSwapsExecuted = 0x18; // read only: swap markers executed, low word

// A swap marker: a type-3 NOP whose one data dword is kSwapMarkerTag. Guest code puts one into its
// command stream at each swap (after counting it issued); the command processor counts it executed.
inline constexpr std::uint32_t kSwapMarkerOpcode = 0x10;
inline constexpr std::uint32_t kSwapMarkerTag = 0x53574150;  // "SWAP"

// Where an occlusion query's answer goes: at each executed write of a nonzero RB_SAMPLE_COUNT_ADDR the
// command processor stores the query's sample count at that physical address, one big-endian dword
// (counts past it saturate). Without an answer from the renderer it stores this count: visible.
inline constexpr std::uint32_t kSampleCountAddressRegister = 0x2325;  // RB_SAMPLE_COUNT_ADDR
inline constexpr std::uint32_t kFakeSampleCount = 1000;

// A type-2 packet: one dword the command processor steps over, to pad the ring's end.
inline constexpr std::uint32_t kRingFiller = 0x80000000;

// Dwords between read pointer `from` and write pointer `to` in a ring of `dwords`.
inline constexpr std::uint32_t RingDistance(std::uint32_t from, std::uint32_t to, std::uint32_t dwords) {
    return to >= from ? to - from : dwords - from + to;
}

}  // namespace rex::gpu
