#pragma once
// What the renderer takes from the game's command buffer: the register writes, constant loads, shader
// loads, draws and indirect buffers of a stretch of packets, read from guest memory.
#include <cstdint>
#include <vector>

namespace devuvo_z_avezirod {

struct RegisterWrite {
    std::uint32_t register_number = 0;
    std::uint32_t value = 0;  // host order
};

struct ShaderLoad {
    std::uint32_t shader_type = 0;  // 0 vertex, 1 pixel
    std::uint32_t address = 0;      // guest address of the microcode
    std::uint32_t size = 0;         // dwords
    std::uint32_t packet = 0;       // guest address of the load packet's header
    bool immediate = false;         // the microcode lies inside the packet
    std::uint32_t microcode_index = 0xFFFFFFFF;  // first dword in `microcode`; 0xFFFFFFFF not copied
};

// One per tracker, reused for every call: the lists keep their capacity, so a steady stream of calls
// allocates nothing. The tracker clears it; the reader only appends and clears `complete`.
struct CapturedPackets {
    std::vector<RegisterWrite> writes;                // in stream order, draws' registers included
    std::vector<RegisterWrite> predicated_constants;  // predicated SET_CONSTANT packets
    std::vector<RegisterWrite> loaded_constants;      // LOAD_ALU_CONSTANT packets
    std::vector<ShaderLoad> shader_loads;
    std::vector<std::uint32_t> microcode;  // copied loads, guest byte order, load after load
    std::uint32_t draws = 0;
    std::uint32_t indirect_buffers = 0;  // followed or not
    std::uint32_t predicated_packets = 0;
    bool complete = true;  // false once a packet reached past the end of a range read

    // Empty lists (capacity kept), counters 0, complete.
    void Clear();
};

// Walks the packets from guest address `start` up to `end` (exclusive) into `packets`.
// `inside_indirect`: only the reader's own recursion, whose indirect buffers are counted, not followed.
// `skip_constants`: drop packets that only write float or boolean and loop constants (a draw takes
// those from the device's shadows). `copy_microcode`: copy the loads' microcode, for guest memory
// that may be reused before the loads are processed.
void ReadPackets(std::uint8_t* base, std::uint32_t start, std::uint32_t end, CapturedPackets& packets,
                 bool inside_indirect, bool skip_constants, bool copy_microcode);

}  // namespace devuvo_z_avezirod
