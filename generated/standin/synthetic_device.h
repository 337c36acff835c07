#pragma once
// A Direct3D device object in guest memory, laid out as the title's renderer profile says, for the
// stand-in module's translations: set calls update the shadows and dirty masks lazily, a draw sends
// what is dirty as packets into the command buffer, clears the masks and writes its draw packet.
// Clear, Resolve and QueryIssue write their registers straight into packets; the render state they
// overwrite goes out again from the shadows at the next draw.
#include <cstdint>
#include <vector>

namespace standin {

// Device object offsets (the profile's values).
inline constexpr std::uint32_t kVsConstantsDirty = 0x0;
inline constexpr std::uint32_t kPsConstantsDirty = 0x8;
inline constexpr std::uint32_t kFetchConstantsDirty = 0x18;
inline constexpr std::uint32_t kCommandBufferWrite = 0x30;  // next packet's address minus 4
inline constexpr std::uint32_t kFetchConstants = 0x480;
inline constexpr std::uint32_t kVsFloatConstants = 0x780;
inline constexpr std::uint32_t kPsFloatConstants = 0x1780;
inline constexpr std::uint32_t kBoolLoopConstants = 0x2780;
inline constexpr std::uint32_t kIndexBufferField = 0x309C;
inline constexpr std::uint32_t kRenderTargetFields = 0x30A0;  // four surfaces
inline constexpr std::uint32_t kDepthStencilField = 0x30B0;
inline constexpr std::uint32_t kPixelShaderField = 0x319C;
inline constexpr std::uint32_t kVertexShaderField = 0x31A0;
inline constexpr std::uint32_t kPredicationField = 0x31AC;
inline constexpr std::uint32_t kInlineEndField = 0x3484;  // the last dword of an inline draw's vertices
// The device's shadows of GPU registers: {device offset, first register, count}.
struct RegisterShadow {
    std::uint32_t offset;
    std::uint32_t first;
    std::uint32_t count;
};
inline constexpr RegisterShadow kRegisterShadows[] = {
    {0x2880, 0x2000, 16}, {0x28CC, 0x2100, 21}, {0x2920, 0x2180, 5}, {0x2934, 0x2200, 12},
    {0x2964, 0x2280, 21}, {0x29B8, 0x2300, 38}, {0x2A50, 0x2380, 8},
};

// Objects the calls take, at the profile's offsets.
inline constexpr std::uint32_t kTextureFetch = 0x1C;           // a texture: its six fetch dwords
inline constexpr std::uint32_t kSurfaceInfo = 0x18;            // a surface: its RB_SURFACE_INFO word
inline constexpr std::uint32_t kSurfaceColorDepthInfo = 0x1C;  // its RB_COLOR_INFO / RB_DEPTH_INFO word
inline constexpr std::uint32_t kSurfaceSize = 0x24;            // its size: width - 1 at bit 18, height - 1 at bit 3
inline constexpr std::uint32_t kBufferBase = 0x18;             // a vertex or index buffer: its physical base
inline constexpr std::uint32_t kBufferSize = 0x1C;
// A shader object of the stand-in: the physical address of its microcode, its size in dwords, and
// the words its draws put into SQ_PROGRAM_CNTL (ORed over both shaders) and into SQ_CONTEXT_MISC (the
// pixel shader's) or SQ_INTERPOLATOR_CNTL (the vertex shader's).
inline constexpr std::uint32_t kShaderMicrocode = 0x0;
inline constexpr std::uint32_t kShaderSize = 0x4;
inline constexpr std::uint32_t kShaderProgramControl = 0x8;
inline constexpr std::uint32_t kShaderExtraControl = 0xC;
// A query object of the stand-in: its device, then the physical address its sample count goes to.
inline constexpr std::uint32_t kQueryDevice = 0x0;
inline constexpr std::uint32_t kQueryAddress = 0x4;

// The fetch slots the device's Resolve binds its destination texture to, and DrawVerticesUP its vertices.
inline constexpr std::uint32_t kResolveFetchSlot = 31;
inline constexpr std::uint32_t kUpFetchSlot = 0;

struct DeviceOptions {
    // Bytes of one command-buffer segment: a packet that does not fit goes into a new segment, started
    // through the installed new-segment call. 0: segments never fill.
    std::uint32_t segment_bytes = 0;
    // With segment_bytes: the ring holds this many segments, and the one after the last reuses the
    // first one's memory. 0: each new segment lies `gap` bytes after the end of the one before.
    std::uint32_t ring_segments = 0;
    // Draws send again the fetch constants that Resolve or DrawVerticesUP wrote, so the GPU sees the
    // shadow's values again; otherwise those values stay until the slot is set.
    bool restore_fetch = false;
    // Guest memory (uncached view) where Clear builds the indirect buffers that write its registers,
    // never reused while the device lives; 0: Clear writes them into the command buffer itself.
    std::uint32_t indirect_arena = 0;
    std::uint32_t indirect_arena_bytes = 0;
    // Keep a copy of every finished segment for SubmittedSegments. A device that runs as the program's
    // title turns it off: its copies would grow by a segment per frame for as long as the title runs.
    bool record_segments = true;
};

// Zero-fills the device at `device` and points its write position at `ring`, a command buffer in
// the 0xE0000000 view of physical memory. Forgets what the device at that address submitted before.
void MakeSyntheticDevice(std::uint8_t* base, std::uint32_t device, std::uint32_t ring,
                         const DeviceOptions& options = {});
// The guest address where the device's next packet goes.
std::uint32_t NextPacket(std::uint8_t* base, std::uint32_t device);

// Called when the current segment has no room for the next packet: the library's hooked NewSegment.
// The default calls NewSegment below directly.
using NewSegmentCall = void (*)(std::uint8_t* base, std::uint32_t device, std::uint32_t dwords);
void SetNewSegmentCall(NewSegmentCall call);

// ---- The calls, with the game's argument registers -----------------------------------------------

void SetVertexShaderConstantF(std::uint8_t* base, std::uint32_t device, std::uint32_t start, std::uint32_t data,
                              std::uint32_t count);
void SetPixelShaderConstantF(std::uint8_t* base, std::uint32_t device, std::uint32_t start, std::uint32_t data,
                             std::uint32_t count);
// Slot `sampler` (0-31) takes the texture's fetch constant.
void SetTexture(std::uint8_t* base, std::uint32_t device, std::uint32_t sampler, std::uint32_t texture);
// Target `index` (0-3): RB_SURFACE_INFO and RB_COLOR_INFO (RB_COLOR1_INFO.. for targets 1-3). A surface
// as target 0 also writes PA_SC_WINDOW_OFFSET (0) and PA_SC_WINDOW_SCISSOR_TL/_BR (its size) as packets.
void SetRenderTarget(std::uint8_t* base, std::uint32_t device, std::uint32_t index, std::uint32_t surface);
// RB_DEPTH_INFO.
void SetDepthStencilSurface(std::uint8_t* base, std::uint32_t device, std::uint32_t surface);
// The viewport {x, y, width, height as u32, min z, max z as floats} → PA_CL_VPORT_* scales and offsets.
void SetViewport(std::uint8_t* base, std::uint32_t device, std::uint32_t viewport);
// The rectangle {left, top, right, bottom as u32} → PA_SC_SCREEN_SCISSOR_TL and _BR.
void SetScissorRect(std::uint8_t* base, std::uint32_t device, std::uint32_t rect);
void SetIndices(std::uint8_t* base, std::uint32_t device, std::uint32_t buffer);
void SetPredication(std::uint8_t* base, std::uint32_t device, std::uint32_t mask);
// Binds the shader; the next draw loads its microcode: the vertex shader's from memory (IM_LOAD),
// the pixel shader's inside the packet (IM_LOAD_IMMEDIATE). Binding the same shader again loads it again.
void SetShader(std::uint8_t* base, std::uint32_t device, bool pixel, std::uint32_t shader);

// DRAW_INDX_2 with auto-generated indices.
void DrawVertices(std::uint8_t* base, std::uint32_t device, std::uint32_t primitive, std::uint32_t start_vertex,
                  std::uint32_t vertex_count);
// VGT_INDX_OFFSET = `base_vertex`, then DRAW_INDX with the indices of the bound index buffer from
// memory (16-bit, from `start_index`).
void DrawIndexedVertices(std::uint8_t* base, std::uint32_t device, std::uint32_t primitive, std::uint32_t base_vertex,
                         std::uint32_t start_index, std::uint32_t index_count);
// The vertices at `data` copied into the draw packet, and the vertex fetch constant of slot kUpFetchSlot
// (its first two dwords) pointed at them, apart from the slot's shadow.
void DrawVerticesUP(std::uint8_t* base, std::uint32_t device, std::uint32_t primitive, std::uint32_t vertex_count,
                    std::uint32_t data, std::uint32_t stride);
// Writes the head of an inline draw and leaves room for `vertex_count` * `stride` bytes of vertices,
// which the game writes next; the device's inline end says where they end. No end call follows: the
// game ends the draw itself (CommitInlineVertices or AbandonInlineVertices).
void BeginVertices(std::uint8_t* base, std::uint32_t device, std::uint32_t primitive, std::uint32_t vertex_count,
                   std::uint32_t stride);
// VGT_INDX_OFFSET = `base_vertex`, then an inline draw of `index_count` indices (16-bit, or 32-bit when
// `index_format` is not 0) and `vertex_count` * `stride` bytes of vertices, written by the game as above.
void BeginIndexedVertices(std::uint8_t* base, std::uint32_t device, std::uint32_t primitive, std::uint32_t base_vertex,
                          std::uint32_t vertex_count, std::uint32_t index_count, std::uint32_t index_format,
                          std::uint32_t stride);

// Writes RB_COPY_CONTROL (the flags), RB_COLOR_MASK, RB_DEPTHCONTROL and RB_MODECONTROL, and the
// screen scissor of the first rectangle when there is one; the next draw sends those again.
void Clear(std::uint8_t* base, std::uint32_t device, std::uint32_t count, std::uint32_t rects, std::uint32_t flags);
// Writes RB_COPY_CONTROL, RB_COPY_SURFACE_SLICE and RB_MODECONTROL, and the destination texture's fetch
// constant into slot kResolveFetchSlot without its shadow.
void Resolve(std::uint8_t* base, std::uint32_t device, std::uint32_t flags, std::uint32_t dest_texture,
             std::uint32_t slice);
// Writes RB_SAMPLE_COUNT_ADDR with the query's address, on the query's device.
void QueryIssue(std::uint8_t* base, std::uint32_t query);
// Puts a swap marker (runtime/gpu/command_ring.h) into the command buffer; with a command ring
// attached it first counts a guest swap issued in the submission block.
void Swap(std::uint8_t* base, std::uint32_t device);

// ---- The library's calls the renderer does not follow, and the game's own code --------------------

// A render-state register of the shadowed blocks takes `value`; the next draw sends it.
void SetRenderStateRegister(std::uint8_t* base, std::uint32_t device, std::uint32_t register_number,
                            std::uint32_t value);
// Vertex fetch constant `constant` (0-95, three to a fetch slot) points at the buffer's memory: its base
// and size with the guest's byte order (8-in-32); the next draw sends the slot.
void SetVertexFetchConstant(std::uint8_t* base, std::uint32_t device, std::uint32_t constant, std::uint32_t buffer);
// Boolean and loop constant dwords 0-39 (registers 0x4900-0x4927) from `data`; the next draw sends them.
void SetBooleanLoopConstants(std::uint8_t* base, std::uint32_t device, std::uint32_t first, std::uint32_t data,
                             std::uint32_t count);
// The game writes the vertices of the inline draw begun last (`fill` as their dwords), moves the write
// position to the inline end and then writes `trailing_dwords` filler packets of its own.
void CommitInlineVertices(std::uint8_t* base, std::uint32_t device, std::uint32_t fill, std::uint32_t trailing_dwords);
// The game gives the inline draw up: the write position goes back to before the draw packet.
void AbandonInlineVertices(std::uint8_t* base, std::uint32_t device);

// ---- Segments ---------------------------------------------------------------------------------------

// A finished command-buffer segment, in submission order, with its dwords as they lay (guest byte
// order) when it was finished: its memory may be reused afterwards.
struct Segment {
    std::uint32_t begin = 0;  // guest address of its first packet
    std::uint32_t dwords = 0;
    std::vector<std::uint32_t> raw;
};
// From now on each finished segment goes to the GPU through the submission block's ring of `dwords`
// at `ring`, with the read pointer written back at `read_back` (both in the 0xA0000000 view), and a
// ring slot's memory is reused only once the GPU executed it. False, and nothing submitted, when no
// device answers the block.
bool AttachCommandRing(std::uint8_t* base, std::uint32_t device, std::uint32_t ring, std::uint32_t dwords,
                       std::uint32_t read_back);
// Finishes the current segment and continues in a fresh one.
void KickSegment(std::uint8_t* base, std::uint32_t device, std::uint32_t gap = 0x1000);
// KickSegment, for a caller that needs `dwords` of room.
void NewSegment(std::uint8_t* base, std::uint32_t device, std::uint32_t dwords);
// The device's finished segments (none while it records none), and where its open one begins (it ends
// at NextPacket).
std::vector<Segment> SubmittedSegments(std::uint32_t device);
std::uint32_t OpenSegmentBegin(std::uint32_t device);

}  // namespace standin
