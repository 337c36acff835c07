#pragma once
// Executes command packets (types 0 to 3) into a register file of its own: register writes, the
// constant and shader-load opcodes, indirect buffers and the draw packets. Each buffer is outside
// input: a packet that runs past its buffer's end ends that buffer, and indirect buffers nest only
// kIndirectDepthLimit deep.
#include <cstdint>
#include <span>
#include <vector>

#include "runtime/gpu/command_ring.h"

namespace gpu_plugin {

inline constexpr std::uint32_t kRegisterCount = 20483;  // registers 0 to 0x5002
inline constexpr int kIndirectDepthLimit = 4;

// The microcode a shader load left bound for one stage, as it lies (guest byte order).
struct BoundMicrocode {
    const std::uint32_t* raw = nullptr;  // valid while the buffer that held or named it is
    std::uint32_t dwords = 0;
    std::uint64_t hash = 0;  // XXH3-64, seed 0, over the bytes
    bool bound = false;
};

struct ExecutorCounts {
    std::uint64_t draws = 0;
    std::uint64_t predicated_packets = 0;     // executed like the others
    std::uint64_t cut_packets = 0;            // ran past their buffer's end, which they ended
    std::uint64_t deep_indirect_buffers = 0;  // nested past the limit, stepped over
};

class PacketExecutor {
public:
    // Told of every draw packet once its registers are written (the executor's state is the state at
    // that packet), of every nonzero value written to RB_SAMPLE_COUNT_ADDR, and of every swap marker
    // (runtime/gpu/command_ring.h).
    class DrawHandler {
    public:
        virtual void OnDraw(std::uint32_t packet_address, std::uint32_t packet_end) = 0;
        virtual void OnSampleCountAddress(std::uint32_t) {}
        virtual void OnSwapMarker() {}

    protected:
        ~DrawHandler() = default;
    };

    // Dwords of the packet whose header (as it lies) is `raw_header`: 1 for fillers.
    static std::size_t PacketDwords(std::uint32_t raw_header);

    // `base`: guest memory; indirect buffers, constant sources and microcode are read through its
    // 0xA0000000 view.
    explicit PacketExecutor(std::uint8_t* base) : base_(base), registers_(kRegisterCount, 0) {}

    // Executes `raw` (dwords as they lie, big-endian), which lies at `address`; packet addresses count
    // from there. `depth` is the nesting of the buffer: 0 for a stream of its own.
    void Execute(std::uint32_t address, std::span<const std::uint32_t> raw, int depth = 0);

    void set_draw_handler(DrawHandler* handler) { draw_handler_ = handler; }
    std::uint8_t* base() const { return base_; }
    const std::uint32_t* registers() const { return registers_.data(); }
    const BoundMicrocode& vertex_shader() const { return vertex_shader_; }
    const BoundMicrocode& pixel_shader() const { return pixel_shader_; }
    const ExecutorCounts& counts() const { return counts_; }

    // The dwords at physical address `physical` (low 29 bits), through the 0xA0000000 view.
    std::span<const std::uint32_t> Physical(std::uint32_t physical, std::uint32_t dwords) const;

private:
    void Write(std::uint32_t register_number, std::uint32_t value) {
        if (register_number >= kRegisterCount)
            return;
        registers_[register_number] = value;
        if (register_number == rex::gpu::kSampleCountAddressRegister && value != 0 && draw_handler_ != nullptr)
            draw_handler_->OnSampleCountAddress(value);
    }
    // Write() of `count` values (as they lie) to the registers from `first` on, in one pass.
    void WriteRange(std::uint32_t first, const std::uint32_t* raw_values, std::uint32_t count);
    void Type3(std::uint32_t header, std::uint32_t address, std::span<const std::uint32_t> data, int depth);
    void Draw(std::uint32_t packet_address, std::uint32_t packet_end, std::span<const std::uint32_t> initiator_on);
    void LoadShader(std::uint32_t type, std::span<const std::uint32_t> raw_microcode);

    std::uint8_t* const base_;
    std::vector<std::uint32_t> registers_;
    BoundMicrocode vertex_shader_;
    BoundMicrocode pixel_shader_;
    ExecutorCounts counts_;
    DrawHandler* draw_handler_ = nullptr;
};

}  // namespace gpu_plugin
