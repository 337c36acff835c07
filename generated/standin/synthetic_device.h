#pragma once
// A Direct3D device object in guest memory, laid out as the title's renderer profile says, for the
// stand-in module's translations: set calls update the shadows and dirty masks lazily, a draw sends
// what is dirty as packets into the command buffer, clears the masks and writes its draw packet.
#include <cstdint>
#include <vector>

namespace standin {

// Device object offsets (the profile's values).
inline constexpr std::uint32_t kVsConstantsDirty = 0x0;
inline constexpr std::uint32_t kFetchConstantsDirty = 0x18;
inline constexpr std::uint32_t kCommandBufferWrite = 0x30;  // next packet's address minus 4
inline constexpr std::uint32_t kFetchConstants = 0x480;
inline constexpr std::uint32_t kVsFloatConstants = 0x780;
inline constexpr std::uint32_t kPixelShaderField = 0x319C;
inline constexpr std::uint32_t kVertexShaderField = 0x31A0;
inline constexpr std::uint32_t kInlineEndField = 0x3484;
inline constexpr std::uint32_t kTextureFetch = 0x1C;  // in a texture object: its six fetch dwords
// A shader object of the stand-in: the physical address of its microcode, then its size in dwords.
inline constexpr std::uint32_t kShaderMicrocode = 0x0;
inline constexpr std::uint32_t kShaderSize = 0x4;

// Zero-fills the device at `device` and points its write position at `ring`, a command buffer in
// the 0xE0000000 view of physical memory.
void MakeSyntheticDevice(std::uint8_t* base, std::uint32_t device, std::uint32_t ring);
// The guest address where the device's next packet goes.
std::uint32_t NextPacket(std::uint8_t* base, std::uint32_t device);

// The calls, with the game's argument registers.
void SetVertexShaderConstantF(std::uint8_t* base, std::uint32_t device, std::uint32_t start, std::uint32_t data,
                              std::uint32_t count);
// Slot `sampler` (0-31) takes the texture's fetch constant.
void SetTexture(std::uint8_t* base, std::uint32_t device, std::uint32_t sampler, std::uint32_t texture);
// DRAW_INDX_2 with auto-generated indices.
void DrawVertices(std::uint8_t* base, std::uint32_t device, std::uint32_t primitive, std::uint32_t start_vertex,
                  std::uint32_t vertex_count);

// Binds the shader and loads its microcode: the vertex shader from memory (IM_LOAD), the pixel shader
// inside the packet (IM_LOAD_IMMEDIATE).
void SetShader(std::uint8_t* base, std::uint32_t device, bool pixel, std::uint32_t shader);
// Writes the head of an inline draw and leaves room for `vertex_count` * `stride` bytes of vertices,
// which the caller writes next; the device's inline end says where they end. No end call follows.
void BeginVertices(std::uint8_t* base, std::uint32_t device, std::uint32_t primitive, std::uint32_t vertex_count,
                   std::uint32_t stride);

// A finished command-buffer segment, in submission order.
struct Segment {
    std::uint32_t begin = 0;  // guest address of its first packet
    std::uint32_t dwords = 0;
};
// Finishes the current segment and continues in a fresh one `gap` bytes further on.
void KickSegment(std::uint8_t* base, std::uint32_t device, std::uint32_t gap = 0x1000);
const std::vector<Segment>& SubmittedSegments();

}  // namespace standin
