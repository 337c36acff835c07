#pragma once
// A Direct3D device object in guest memory, laid out as the title's renderer profile says, for the
// stand-in module's translations: set calls update the shadows and dirty masks lazily, a draw sends
// what is dirty as packets into the command buffer, clears the masks and writes its draw packet.
#include <cstdint>

namespace standin {

// Device object offsets (the profile's values).
inline constexpr std::uint32_t kVsConstantsDirty = 0x0;
inline constexpr std::uint32_t kFetchConstantsDirty = 0x18;
inline constexpr std::uint32_t kCommandBufferWrite = 0x30;  // next packet's address minus 4
inline constexpr std::uint32_t kFetchConstants = 0x480;
inline constexpr std::uint32_t kVsFloatConstants = 0x780;
inline constexpr std::uint32_t kTextureFetch = 0x1C;  // in a texture object: its six fetch dwords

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

}  // namespace standin
