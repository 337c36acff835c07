#pragma once
// What the renderer takes from the game's command buffer: the register writes, constant loads, shader
// loads, draws and indirect buffers of a stretch of packets, read from guest memory.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "call_kind.h"
#include "profile.h"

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

// Register-write runs, one after another: a header (bits 0-23 the number n of values, bits 24-31 the
// mode), the first register, then n values. Mode 1: values in guest byte order; mode 2: host order.
inline constexpr std::uint32_t kRunGuestOrder = 1;
inline constexpr std::uint32_t kRunHostOrder = 2;

// Replays `words` words of runs into a file of 20,483 registers. A run whose values would pass the end
// of the list, or whose registers would pass the file, ends the replay: what came before it stands.
void ApplyRegisterWrites(const std::uint32_t* runs, std::size_t words, std::uint32_t* registers);

// One tracked call as the tracker hands it on; valid until the next tracked call begins.
struct CapturedCall {
    CallKind kind = 0;  // 5 (EndVertices) for a committed inline draw
    bool draw = false;
    std::uint32_t device = 0;  // guest address
    std::uint32_t begin = 0;   // physical addresses of the command-buffer positions
    std::uint32_t end = 0;
    CapturedPackets* packets = nullptr;
};

// The device state rebuilt inside the game's own Direct3D calls. One for the run, driven by the call
// entry on the game's render thread.
class StateTracker {
public:
    using CapturedPackets = devuvo_z_avezirod::CapturedPackets;
    using CapturedCall = devuvo_z_avezirod::CapturedCall;
    using RegisterWrite = devuvo_z_avezirod::RegisterWrite;
    using ShaderLoad = devuvo_z_avezirod::ShaderLoad;

    explicit StateTracker(const Profile& profile);
    ~StateTracker();
    StateTracker(const StateTracker&) = delete;
    StateTracker& operator=(const StateTracker&) = delete;

    // `device`: the low 32 bits of the call's first argument; `nested`: another hooked call is open.
    void BeginCall(CallKind kind, std::uint32_t device, std::uint8_t* base, bool nested);
    CapturedCall* EndCall(CallKind kind, std::uint8_t* base, bool nested);
    // Before an outermost device call or QueryIssue: an inline draw whose vertices are now written,
    // as kind 5, or null.
    CapturedCall* TakeCommittedInlineDraw(std::uint8_t* base);

    // Set by the entry after construction.
    bool observer_on = false;        // keep the host-order registers current
    bool renderer_on = true;         // keep the register-write runs
    bool skip_silent_calls = false;  // no record for a call that is no draw and wrote no packets

private:
    const Profile* profile_;
};

}  // namespace devuvo_z_avezirod
