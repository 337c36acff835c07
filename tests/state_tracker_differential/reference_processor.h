#pragma once
// The command processor that checks the state tracker: the GPU plugin's packet executor, which shares
// nothing with the renderer's packet reader, with a snapshot of its registers and shaders taken at
// every draw packet.
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "gpu_plugin/packet_executor.h"

namespace differential {

inline constexpr std::uint32_t kRegisterCount = gpu_plugin::kRegisterCount;

// What a shader load left bound: the microcode's XXH3-64 (seed 0, over the bytes as they lie) and size.
struct Microcode {
    std::uint64_t hash = 0;
    std::uint32_t dwords = 0;
};

struct DrawSnapshot {
    std::uint32_t packet_end = 0;          // guest address just past the draw packet
    std::vector<std::uint32_t> registers;  // host order, register n at index n
    std::optional<Microcode> vertex_shader;
    std::optional<Microcode> pixel_shader;
};

class ReferenceProcessor : private gpu_plugin::PacketExecutor::DrawHandler {
public:
    // `base`: guest memory, where indirect buffers, constant sources and shader microcode are read.
    explicit ReferenceProcessor(std::uint8_t* base) : executor_(base), registers_(kRegisterCount, 0) {
        executor_.set_draw_handler(this);
    }

    // Executes the packets `raw` (dwords as they lay in guest memory, big-endian) that lay at guest
    // address `address`.
    void Execute(std::uint32_t address, std::span<const std::uint32_t> raw);

    const std::vector<std::uint32_t>& registers() const { return registers_; }
    const std::optional<Microcode>& vertex_shader() const { return vertex_shader_; }
    const std::optional<Microcode>& pixel_shader() const { return pixel_shader_; }
    const std::optional<DrawSnapshot>& last_draw() const { return last_draw_; }
    std::uint32_t draws() const { return static_cast<std::uint32_t>(executor_.counts().draws); }
    // False once a packet ran past the end of its stream.
    bool complete() const { return executor_.counts().cut_packets == 0; }
    // Predicated packets are executed as the others; the device's streams hold none.
    std::uint32_t predicated_packets() const {
        return static_cast<std::uint32_t>(executor_.counts().predicated_packets);
    }

private:
    void OnDraw(std::uint32_t packet_address, std::uint32_t packet_end) override;
    void TakeState();

    gpu_plugin::PacketExecutor executor_;
    std::vector<std::uint32_t> registers_;  // the executor's, as of the last Execute
    std::optional<Microcode> vertex_shader_;
    std::optional<Microcode> pixel_shader_;
    std::optional<DrawSnapshot> last_draw_;
};

}  // namespace differential
