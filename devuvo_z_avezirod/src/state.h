#pragma once
// What the renderer takes from the game's command buffer: the register writes, constant loads, shader
// loads, draws and indirect buffers of a stretch of packets, read from guest memory.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "call_kind.h"
#include "profile.h"
#include "rex/graphics/gpu_register_file.h"
#include "state_programs.h"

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
    bool draw = false;  // a draw or a committed inline draw
    std::uint32_t device = 0;  // guest address
    std::uint32_t begin = 0;   // physical addresses of the command-buffer positions
    std::uint32_t end = 0;
    CapturedPackets* packets = nullptr;
};

// The device state rebuilt inside the game's own Direct3D calls: register values from the device's
// shadows (reread where its dirty masks say) and from the packets each call wrote, and the bound
// shader programs. One for the run, driven by the call entry on the game's render thread; it has no
// lock, and what it hands out stays valid until the next tracked call begins.
class StateTracker {
public:
    using CapturedPackets = devuvo_z_avezirod::CapturedPackets;
    using CapturedCall = devuvo_z_avezirod::CapturedCall;
    using RegisterWrite = devuvo_z_avezirod::RegisterWrite;
    using ShaderLoad = devuvo_z_avezirod::ShaderLoad;
    // Never freed before the tracker: readers may keep plain pointers.
    using Program = ShaderProgram;

    // A stretch of a register group read from the device: `count` registers from `first_register`,
    // shadowed at device + `device_offset`.
    struct GroupRun {
        std::uint32_t first_register = 0;
        std::uint32_t device_offset = 0;
        std::uint32_t count = 0;
        bool operator==(const GroupRun&) const = default;
    };

    explicit StateTracker(const Profile& profile);
    ~StateTracker();
    StateTracker(const StateTracker&) = delete;
    StateTracker& operator=(const StateTracker&) = delete;

    // `device`: the low 32 bits of the call's first argument; `nested`: another hooked call is open
    // on this thread.
    void BeginCall(CallKind kind, std::uint32_t device, std::uint8_t* base, bool nested);
    // The call's record, or null for an untracked, nested or silent call and for an inline draw that
    // waits for its vertices.
    CapturedCall* EndCall(CallKind kind, std::uint8_t* base, bool nested);
    // Before an outermost device call or QueryIssue: the held-back inline draw as kind 5 when the game
    // has finished writing its vertices, or null (none pending, or dropped).
    CapturedCall* TakeCommittedInlineDraw(std::uint8_t* base);

    // The last value the current call's packets wrote to the register; false when they wrote none.
    bool FindRegister(std::uint32_t register_number, std::uint32_t* value) const;
    // The host-order register file; current only with `observer_on`.
    const rex::graphics::GpuRegisterFile& Registers() const { return *host_registers_; }
    // Hands the register-write runs not yet taken to `destination` by swapping lists: the caller
    // passes an emptied list of its own, whose storage the tracker reuses. Const because the renderer
    // takes them through the const tracker it is handed with each captured call: the runs are an
    // outbox, not part of the state the tracker describes.
    void TakeRegisterWrites(std::vector<std::uint32_t>& destination) const;

    // The shaders bound by the packets so far; null before any load of that type.
    const Program* vertex_program() const { return vertex_program_; }
    const Program* pixel_program() const { return pixel_program_; }
    // The profile's register groups without the registers never reread from the device.
    const std::vector<GroupRun>& group_runs() const { return group_runs_; }

    // Set by the entry after construction.
    bool observer_on = false;        // keep the host-order registers current
    bool renderer_on = true;         // keep the register-write runs
    bool skip_silent_calls = false;  // no record for a call that is no draw and wrote no packets

private:
    // One per hooked call open on the game's threads, innermost last.
    struct CallFrame {
        bool tracked = false;
        bool segment = false;  // a nested segment call that read its caller's packets ahead
        bool draw = false;
        std::uint32_t device = 0;
        std::uint32_t begin = 0;  // command-buffer position at the call's begin
        std::uint32_t read = 0;   // packets before it are read
        std::uint64_t vs_dirty = 0;  // the device's masks when the call began, host order
        std::uint64_t ps_dirty = 0;
        std::uint64_t fetch_dirty = 0;
    };

    std::uint32_t NextPacket(std::uint8_t* base, std::uint32_t device) const;
    void ReadAhead(std::uint8_t* base);
    void Rebuild(const CallFrame& frame, CallKind kind, bool draw, std::uint8_t* base);
    void LoadAllShadows(const std::uint8_t* device);
    void ReloadDirtyBlocks(std::uint64_t mask, std::uint32_t first_register, const std::uint8_t* shadow);
    void RecordPacketWrites(const std::uint8_t* device, bool draw);
    void BindPrograms(CallKind kind, std::uint8_t* base);
    void ReloadForDraw(const CallFrame& frame, const std::uint8_t* device);
    inline void Record(std::uint32_t register_number, std::uint32_t value);  // defined where the rebuild is
    void RecordChange(std::uint32_t register_number, std::uint32_t value);
    void CompareAndRecord(std::uint32_t first_register, const std::uint8_t* source, std::uint32_t count);
    void BringHostRegistersUp();

    const Profile* profile_;
    std::unique_ptr<rex::graphics::GpuRegisterFile> host_registers_ =
        std::make_unique<rex::graphics::GpuRegisterFile>();
    std::vector<CallFrame> frames_;
    bool shadows_loaded_ = false;
    std::vector<GroupRun> group_runs_;
    std::uint64_t fetch_override_bits_[3] = {};  // one bit per fetch dword: the packets' own value
    std::uint32_t fetch_override_values_[192] = {};  // host order
    // Guest byte order: what new values are compared with.
    std::unique_ptr<std::uint32_t[]> guest_registers_ =
        std::make_unique<std::uint32_t[]>(rex::graphics::GpuRegisterFile::kRegisterCount);
    // The register-write runs not yet taken (the outbox TakeRegisterWrites empties).
    mutable std::vector<std::uint32_t> runs_;
    mutable std::int64_t last_host_run_ = -1;  // word index of the mode-2 run that may still grow
    mutable std::uint64_t runs_applied_ = 0;   // words of runs_ already in host_registers_
    const Program* vertex_program_ = nullptr;
    const Program* pixel_program_ = nullptr;
    ProgramStore programs_;
    std::vector<std::uint32_t> scratch_microcode_;  // a load read from guest memory dword by dword
    std::uint32_t last_device_ = 0;  // of the last outermost device call
    bool inline_pending_ = false;     // a call that begins inline vertices waits for its draw
    std::uint64_t inline_vs_dirty_ = 0;
    std::uint64_t inline_ps_dirty_ = 0;
    std::uint64_t inline_fetch_dirty_ = 0;
    std::uint32_t inline_device_ = 0;
    std::uint32_t inline_end_ = 0;  // guest address where its vertices end; 0 while not known
    CapturedPackets packets_;
    CapturedCall captured_;
};

}  // namespace devuvo_z_avezirod
