#pragma once
// A command processor for checking the state tracker, written from the command packet format alone
// and sharing nothing with the renderer's packet reader: it executes streams of packets into its own
// registers, follows indirect buffers, keeps the last vertex and pixel shader microcode, and takes a
// snapshot of all of it at every draw packet.
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace differential {

inline constexpr std::uint32_t kRegisterCount = 20483;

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

class ReferenceProcessor {
public:
    // `base`: guest memory, where indirect buffers, constant sources and shader microcode are read.
    explicit ReferenceProcessor(std::uint8_t* base) : base_(base), registers_(kRegisterCount, 0) {}

    // Executes the packets `raw` (dwords as they lay in guest memory, big-endian) that lay at guest
    // address `address`.
    void Execute(std::uint32_t address, std::span<const std::uint32_t> raw);

    const std::vector<std::uint32_t>& registers() const { return registers_; }
    const std::optional<Microcode>& vertex_shader() const { return vertex_shader_; }
    const std::optional<Microcode>& pixel_shader() const { return pixel_shader_; }
    const std::optional<DrawSnapshot>& last_draw() const { return last_draw_; }
    std::uint32_t draws() const { return draws_; }
    // False once a packet ran past the end of its stream.
    bool complete() const { return complete_; }
    // Predicated packets are outside what this processor executes; they are only counted.
    std::uint32_t predicated_packets() const { return predicated_packets_; }

private:
    void Write(std::uint32_t register_number, std::uint32_t value);
    void Draw(std::uint32_t packet_end, std::span<const std::uint32_t> initiator_and_after);
    void LoadShader(std::uint32_t type, std::span<const std::uint32_t> raw_microcode);
    std::vector<std::uint32_t> ReadRaw(std::uint32_t physical, std::uint32_t dwords) const;

    std::uint8_t* const base_;
    std::vector<std::uint32_t> registers_;
    std::optional<Microcode> vertex_shader_;
    std::optional<Microcode> pixel_shader_;
    std::optional<DrawSnapshot> last_draw_;
    std::uint32_t draws_ = 0;
    std::uint32_t predicated_packets_ = 0;
    bool complete_ = true;
};

}  // namespace differential
