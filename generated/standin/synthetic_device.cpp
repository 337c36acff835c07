/*
 * Calls that set state write it into the guest device object and mark it dirty, and a draw then
 * turns whatever is dirty into GPU command packets, followed by its own draw packet. Bookkeeping
 * with no place in guest memory sits in a DeviceState found by device address, so
 * MakeSyntheticDevice has to come first, and AttachCommandRing after it, because making a device
 * resets that state. Packets are appended through CallPackets at the write position kept in the
 * guest object. When a segment is full or kicked, KickSegment records and submits it as the
 * options ask, then moves the write position to the next one.
 */
#include "generated/standin/synthetic_device.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <bitset>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "generated/default/stagefire_pch.h"
#include "generated/standin/command_submission.h"
#include "generated/standin/pm4_writer.h"
#include "runtime/gpu/command_ring.h"

namespace standin {

namespace {

constexpr std::uint32_t kRegisterBlockFirst = 0x2000;  // the shadowed registers lie in 0x2000-0x23FF
// MakeSyntheticDevice zeroes this much of the guest object, so each field offset used here has to
// lie below it.
constexpr std::uint32_t kDeviceBytes = 0x3500;
// Registers the calls write; their numbers come from the GPU register table.
constexpr std::uint32_t kRegSurfaceInfo = 0x2000;         // RB_SURFACE_INFO
constexpr std::uint32_t kRegColorInfo = 0x2001;           // RB_COLOR_INFO; RB_COLOR1_INFO.. at 0x2003
constexpr std::uint32_t kRegDepthInfo = 0x2002;           // RB_DEPTH_INFO
constexpr std::uint32_t kRegScreenScissorTl = 0x200E;     // PA_SC_SCREEN_SCISSOR_TL, _BR after it
constexpr std::uint32_t kRegWindowOffset = 0x2080;        // PA_SC_WINDOW_OFFSET, _SCISSOR_TL and _BR after it
constexpr std::uint32_t kRegIndexOffset = 0x2102;         // VGT_INDX_OFFSET
constexpr std::uint32_t kRegColorMask = 0x2104;           // RB_COLOR_MASK
constexpr std::uint32_t kRegViewportXScale = 0x210F;      // PA_CL_VPORT_XSCALE .. _ZOFFSET
constexpr std::uint32_t kRegProgramControl = 0x2180;      // SQ_PROGRAM_CNTL, SQ_CONTEXT_MISC, SQ_INTERPOLATOR_CNTL
constexpr std::uint32_t kRegDepthControl = 0x2200;        // RB_DEPTHCONTROL
constexpr std::uint32_t kRegModeControl = 0x2208;         // RB_MODECONTROL
constexpr std::uint32_t kRegCopyControl = 0x2318;         // RB_COPY_CONTROL
constexpr std::uint32_t kRegCopySurfaceSlice = 0x2323;    // RB_COPY_SURFACE_SLICE
constexpr std::uint32_t kRegSampleCountAddress = 0x2325;  // RB_SAMPLE_COUNT_ADDR
// The EDRAM modes the stand-in's Clear and Resolve put into RB_MODECONTROL (bits 0-2).
constexpr std::uint32_t kClearMode = 4;
constexpr std::uint32_t kResolveMode = 5;

// The guest address as the GPU sees it.
std::uint32_t Physical(std::uint32_t guest) {
    // Keeps the low 29 bits and adds one 4 KB page for addresses from 0xE0000000 up: 0xA0001000
    // becomes 0x1000, while 0xE0001000 becomes 0x2000.
    return (guest & 0x1FFFFFFF) + (guest >= 0xE0000000 ? 0x1000 : 0);
}

// Float-constant blocks sent in one packet at most, so that a packet fits a small segment.
constexpr std::uint32_t kBlocksPerPacket = 4;
// Room an inline draw keeps after its vertices for the game's own packets.
constexpr std::uint32_t kInlineSlackDwords = 32;

// What the device keeps besides its guest object: the lazily sent state and the segments.
struct DeviceState {
    // Guest address of the device object, and the key Find searches by.
    std::uint32_t device = 0;
    DeviceOptions options;
    // Guest address of the first segment; ring slot n starts n * segment_bytes after it.
    std::uint32_t ring = 0;
    // Guest address of the open segment's first dword. Reserve measures fullness from here, and
    // KickSegment submits from here up to the write position.
    std::uint32_t segment_begin = 0;
    std::uint32_t ring_slot = 0;
    // Copies of kicked segments, added to when options.record_segments is set.
    std::vector<Segment> segments;
    std::bitset<0x400> dirty_registers;  // register - 0x2000, for the shadowed registers
    // Set by SetShader even when the same shader is set again, and cleared once SendShaders has
    // run for the next draw.
    bool vertex_shader_pending = false;
    bool pixel_shader_pending = false;
    std::uint64_t bool_loop_dirty = 0;        // bit i: dword i of the 40
    std::uint32_t clobbered_fetch_slots = 0;  // slots Resolve or DrawVerticesUP wrote apart from their shadows
    // Bytes of the indirect arena already used. It grows with each indirect buffer and returns to
    // zero when the device is made again, so a buffer's memory is not reused while earlier packets
    // still point at it.
    std::uint32_t indirect_next = 0;
    std::uint32_t inline_head = 0;  // the inline draw packet begun last; 0 none
    std::unique_ptr<CommandSubmission> submission;  // none: finished segments go nowhere
    std::vector<std::uint64_t> slot_marks;          // per ring slot, the submission mark of its last segment
};

std::mutex devices_mutex;
// The list is guarded by devices_mutex; its entries never move, and a device's state is used by the
// one thread that makes its calls.
std::vector<std::unique_ptr<DeviceState>> devices;
// One call shared by all devices. Reserve loads it each time a segment is full; SetNewSegmentCall
// with null puts NewSegment back.
std::atomic<NewSegmentCall> new_segment_call{&NewSegment};

// The state of a device made by MakeSyntheticDevice; null for any other address, on which the calls
// that need it do nothing.
DeviceState* Find(std::uint32_t device) {
    // The lock covers the search alone. The pointer stays good after it is released, because
    // entries are held by unique_ptr and none is removed from the list.
    std::lock_guard lock(devices_mutex);
    for (const auto& state : devices) {
        if (state->device == device)
            return state.get();
    }
    return nullptr;
}

// Runs `work` on the state of a device made by MakeSyntheticDevice; nothing for any other address.
template <typename Work>
void WithDevice(std::uint32_t device, Work work) {
    // `work` runs after Find has released devices_mutex. That matters because a draw can fill a
    // segment, and the new-segment call then comes back through KickSegment and Find on the same
    // thread; a std::mutex held across `work` would deadlock there.
    if (DeviceState* state = Find(device))
        work(*state);
}

// A null result means the register has no place in the device object; SetShadowRegister and
// MarkDirty then ignore it.
const RegisterShadow* ShadowOf(std::uint32_t register_number) {
    for (const RegisterShadow& shadow : kRegisterShadows) {
        if (register_number >= shadow.first && register_number < shadow.first + shadow.count)
            return &shadow;
    }
    return nullptr;
}

// Registers of a block lie four bytes apart, so the third one is 8 bytes past shadow.offset. The
// register has to belong to `shadow`.
std::uint32_t ShadowAddress(std::uint32_t device, const RegisterShadow& shadow, std::uint32_t register_number) {
    return device + shadow.offset + 4 * (register_number - shadow.first);
}

// The shadow check also keeps the index inside the bitset, since a register below 0x2000 would
// wrap to a huge position and make set() throw.
void MarkDirty(DeviceState& state, std::uint32_t register_number) {
    if (ShadowOf(register_number) != nullptr)
        state.dirty_registers.set(register_number - kRegisterBlockFirst);
}

// Nothing is sent here. The value waits in guest memory until the next draw's SendRenderState, so
// several writes to a register between draws cost one send of the last value.
void SetShadowRegister(std::uint8_t* base, DeviceState& state, std::uint32_t register_number, std::uint32_t value) {
    const RegisterShadow* shadow = ShadowOf(register_number);
    if (shadow == nullptr)
        return;
    ppc::StoreU32(base, ShadowAddress(state.device, *shadow, register_number), value);
    MarkDirty(state, register_number);
}

// The packets of one call: before each packet, Reserve makes room, starting a new segment through the
// installed call when the current one is full, and the write position follows every packet.
class CallPackets {
public:
    // Starts where the previous call's packets ended. The destructor writes this object's own
    // position back, so nothing but Reserve's new-segment call may move the device's write
    // position while an instance lives.
    CallPackets(std::uint8_t* base, DeviceState& state) : base_(base), state_(state) {
        writer_.emplace(base, NextPacket(base, state.device));
    }
    ~CallPackets() { Store(); }
    CallPackets(const CallPackets&) = delete;
    CallPackets& operator=(const CallPackets&) = delete;

    // Makes room for the next `dwords` dwords and returns the writer to put them with. Nothing
    // checks the count afterwards, so callers pass at least what they write.
    Pm4Writer& Reserve(std::uint32_t dwords) {
        // The position has to be in guest memory before the new-segment call, because KickSegment
        // reads the end of the segment from there.
        Store();
        const std::uint32_t capacity = state_.options.segment_bytes;
        // A capacity of zero means no limit. With 0x1000-byte segments and 0xFF8 bytes used, two
        // dwords end exactly at 0x1000 and still fit, while three start a new segment. The new
        // segment is not measured again, so one reservation has to fit an empty one.
        if (capacity != 0 && writer_->position() + 4 * dwords > state_.segment_begin + capacity) {
            new_segment_call.load()(base_, state_.device, dwords);
            // The call has moved the write position to another segment, so a writer made before it
            // would go on writing behind the submitted end.
            writer_.emplace(base_, NextPacket(base_, state_.device));
        }
        return *writer_;
    }
    // The field names the last dword written, not the next free one, hence the minus 4; NextPacket
    // adds it back.
    void Store() { ppc::StoreU32(base_, state_.device + kCommandBufferWrite, writer_->position() - 4); }

private:
    std::uint8_t* const base_;
    DeviceState& state_;
    std::optional<Pm4Writer> writer_;
};

std::vector<std::uint32_t> LoadWords(std::uint8_t* base, std::uint32_t address, std::uint32_t count) {
    std::vector<std::uint32_t> words(count);
    for (std::uint32_t i = 0; i < count; ++i)
        words[i] = ppc::LoadU32(base, address + 4 * i);
    return words;
}

// Runs of consecutive set bits among `count` bits: calls send(first, length) for each.
template <typename IsSet, typename Send>
void ForEachRun(std::uint32_t count, IsSet is_set, Send send) {
    // With bits 1, 2 and 5 set out of 8, this calls send(1, 2) and then send(5, 1). Longer runs
    // mean fewer packet headers.
    for (std::uint32_t i = 0; i < count;) {
        if (!is_set(i)) {
            ++i;
            continue;
        }
        std::uint32_t end = i;
        while (end < count && is_set(end))
            ++end;
        send(i, end - i);
        i = end;
    }
}

void SendShaders(std::uint8_t* base, DeviceState& state, CallPackets& packets) {
    // One new shader is enough to go on: the program registers below combine fields of both, so
    // they are rebuilt from the pair even if only one program is loaded.
    if (!state.vertex_shader_pending && !state.pixel_shader_pending)
        return;
    const std::uint32_t vertex = ppc::LoadU32(base, state.device + kVertexShaderField);
    const std::uint32_t pixel = ppc::LoadU32(base, state.device + kPixelShaderField);
    if (state.vertex_shader_pending && vertex != 0) {
        // The vertex program is loaded by address, so its packet stays three dwords whatever the
        // program's size, but the microcode has to stay in place until the GPU has read it. The
        // pixel program below travels inside the packet instead.
        packets.Reserve(3).ImLoad(0, ppc::LoadU32(base, vertex + kShaderMicrocode),
                                  ppc::LoadU32(base, vertex + kShaderSize));
    }
    if (state.pixel_shader_pending && pixel != 0) {
        // The stored microcode address is moved into the 0xA0000000 range for reading; Physical
        // takes those bits off again without adding a page.
        const std::uint32_t microcode = 0xA0000000 | ppc::LoadU32(base, pixel + kShaderMicrocode);
        const std::uint32_t size = ppc::LoadU32(base, pixel + kShaderSize);
        // Microcode is fetched with LoadRaw, unlike the shader's header fields, so its dwords are
        // handed on just as they lie in guest memory.
        std::vector<std::uint32_t> words(size);
        for (std::uint32_t i = 0; i < size; ++i)
            words[i] = ppc::LoadRaw<std::uint32_t>(base, microcode + 4 * i);
        packets.Reserve(3 + size).ImLoadImmediate(1, size, words);
    }
    // The program registers follow the shader pair; the device keeps no shadow of them.
    const auto word = [&](std::uint32_t shader, std::uint32_t offset) {
        // An unbound shader contributes zero, leaving the other shader's bits alone in the
        // combined control word.
        return shader != 0 ? ppc::LoadU32(base, shader + offset) : 0u;
    };
    // The order is that of three consecutive registers from 0x2180: SQ_PROGRAM_CNTL from both
    // shaders, SQ_CONTEXT_MISC from the pixel shader, SQ_INTERPOLATOR_CNTL from the vertex shader.
    const std::uint32_t program[] = {word(vertex, kShaderProgramControl) | word(pixel, kShaderProgramControl),
                                     word(pixel, kShaderExtraControl), word(vertex, kShaderExtraControl)};
    packets.Reserve(4).Type0(kRegProgramControl, program);
    // Cleared even if the shader was null: setting no shader loads no program but still sends the
    // program registers.
    state.vertex_shader_pending = false;
    state.pixel_shader_pending = false;
}

// The dirty shadowed registers, each block's runs through another kind of packet.
void SendRenderState(std::uint8_t* base, DeviceState& state, CallPackets& packets) {
    for (std::size_t block = 0; block < std::size(kRegisterShadows); ++block) {
        const RegisterShadow& shadow = kRegisterShadows[block];
        // Each run of neighbouring dirty registers becomes one packet, and clean registers between
        // two runs are not sent.
        ForEachRun(
            shadow.count,
            [&](std::uint32_t i) { return state.dirty_registers.test(shadow.first + i - kRegisterBlockFirst); },
            [&](std::uint32_t i, std::uint32_t n) {
                const std::uint32_t first = shadow.first + i;
                const std::vector<std::uint32_t> values =
                    LoadWords(base, ShadowAddress(state.device, shadow, first), n);
                // Two dwords besides the values is enough for each of the three packet kinds.
                Pm4Writer& writer = packets.Reserve(2 + n);
                // Blocks take turns by index: 0, 3, 6 use a type 0 write, 1, 4, 7 SetConstant, and
                // 2, 5, 8 SetConstant2.
                switch (block % 3) {
                    case 0:
                        writer.Type0(first, values);
                        break;
                    case 1:
                        // SetConstant counts registers from the start of the block at 0x2000, so
                        // 0x2104 goes in as 0x104. The other two kinds take the full register
                        // number.
                        writer.SetConstant(Pm4Writer::ConstantType::kRegisters, first - kRegisterBlockFirst, values);
                        break;
                    default:
                        writer.SetConstant2(first, values);
                        break;
                }
            });
    }
    // Clearing the whole set loses nothing, since MarkDirty admits shadowed registers alone and
    // the loop has visited all of those blocks.
    state.dirty_registers.reset();
}

// The dirty 16-register blocks of one shader's float constants: runs of blocks, up to four in a packet.
void SendFloatConstants(std::uint8_t* base, std::uint32_t device, CallPackets& packets, std::uint32_t mask_offset,
                        std::uint32_t shadow_offset, std::uint32_t first_constant) {
    // Block k is bit 63 - k and covers 16 registers, which are four constants or 64 bytes of
    // shadow.
    const std::uint64_t dirty = ppc::LoadU64(base, device + mask_offset);
    ForEachRun(
        64, [&](std::uint32_t block) { return (dirty >> (63 - block) & 1) != 0; },
        [&](std::uint32_t block, std::uint32_t blocks) {
            // A run is cut into packets of at most four blocks. Six dirty blocks from block 2 give
            // 64 values at register 32, then 32 values at register 96.
            for (std::uint32_t end = block + blocks; block < end; block += kBlocksPerPacket) {
                const std::uint32_t n = std::min(kBlocksPerPacket, end - block);
                const std::vector<std::uint32_t> values = LoadWords(base, device + shadow_offset + 64 * block, 16 * n);
                packets.Reserve(2 + 16 * n)
                    .SetConstant(Pm4Writer::ConstantType::kAlu, first_constant + 16 * block, values);
            }
        });
    ppc::StoreU64(base, device + mask_offset, 0);
}

void SendFetchConstants(std::uint8_t* base, DeviceState& state, CallPackets& packets) {
    // Slots use the low 32 bits of the mask, highest first: slot 0 is bit 31 and slot 26 is bit 5.
    const std::uint64_t dirty = ppc::LoadU64(base, state.device + kFetchConstantsDirty);
    for (std::uint32_t slot = 0; slot < 32; ++slot) {
        const bool slot_dirty = (dirty >> ((31 - slot) & 63) & 1) != 0;
        const bool clobbered = (state.clobbered_fetch_slots >> slot & 1) != 0;
        // A slot overwritten by Resolve or DrawVerticesUP is sent again from its shadow only if
        // restore_fetch asks for it. Otherwise the GPU keeps the overwritten value until
        // SetTexture or SetVertexFetchConstant marks the slot dirty.
        if (!slot_dirty && !(clobbered && state.options.restore_fetch))
            continue;
        const std::vector<std::uint32_t> values = LoadWords(base, state.device + kFetchConstants + 24 * slot, 6);
        // A slot is six dwords, so slot 3 is read 72 bytes into the shadow and sent at constant
        // index 18.
        packets.Reserve(8).SetConstant(Pm4Writer::ConstantType::kFetch, 6 * slot, values);
        state.clobbered_fetch_slots &= ~(1u << slot);
    }
    ppc::StoreU64(base, state.device + kFetchConstantsDirty, 0);
}

void SendBoolLoopConstants(std::uint8_t* base, DeviceState& state, CallPackets& packets) {
    ForEachRun(
        40, [&](std::uint32_t i) { return (state.bool_loop_dirty >> i & 1) != 0; },
        [&](std::uint32_t i, std::uint32_t n) {
            // Booleans (dwords 0-7) and loops (8-39) are separate constant types.
            while (n > 0) {
                // A run may cross from booleans into loops and is split there: five dwords from 6
                // become booleans 6-7, then loops 0-2, because loop indices start again at zero.
                const bool boolean = i < 8;
                const std::uint32_t count = boolean ? std::min(n, 8 - i) : n;
                const std::vector<std::uint32_t> values =
                    LoadWords(base, state.device + kBoolLoopConstants + 4 * i, count);
                packets.Reserve(2 + count).SetConstant(
                    boolean ? Pm4Writer::ConstantType::kBool : Pm4Writer::ConstantType::kLoop, boolean ? i : i - 8,
                    values);
                i += count;
                n -= count;
            }
        });
    state.bool_loop_dirty = 0;
}

// Everything a draw sends before its draw packet.
void SendDrawState(std::uint8_t* base, DeviceState& state, CallPackets& packets) {
    // Each step clears its own marks after sending, so a DrawVertices straight after another adds
    // nothing but its draw packet. All of this has to precede the draw packet, as the GPU draws
    // with the state set up to that point.
    SendShaders(base, state, packets);
    SendRenderState(base, state, packets);
    SendFloatConstants(base, state.device, packets, kVsConstantsDirty, kVsFloatConstants, 0);
    // Register offsets count dwords: 256 vertex constants of four dwords take 0x000-0x3FF, so the
    // pixel constants begin at 0x400.
    SendFloatConstants(base, state.device, packets, kPsConstantsDirty, kPsFloatConstants, 0x400);
    SendFetchConstants(base, state, packets);
    SendBoolLoopConstants(base, state, packets);
}

std::uint32_t AutoIndexInitiator(std::uint32_t primitive, std::uint32_t count) {
    // The count sits in bits 16-31, the index source in bits 6-7 and the primitive in bits 0-5:
    // primitive 4 with 3 vertices gives 0x00030084. A count has to fit 16 bits, as higher bits are
    // shifted out.
    return (count << 16) | (2u << 6) | (primitive & 0x3F);  // index source 2: auto-generated
}

// The head of an inline draw with room for `data_dwords` that the game writes next: the draw packet's
// count covers them, the write position stays before them, and the inline end names their last dword.
void BeginInlineDraw(std::uint8_t* base, DeviceState& state, CallPackets& packets, std::uint32_t initiator,
                     std::uint32_t data_dwords) {
    // One reservation covers header, initiator, data and slack, so the space the game fills cannot
    // be split between two segments.
    Pm4Writer& writer = packets.Reserve(2 + data_dwords + kInlineSlackDwords);
    // Taken after Reserve, which may have moved to another segment. CommitInlineVertices and
    // AbandonInlineVertices find the packet again through this address.
    state.inline_head = writer.position();
    // A type 3 packet's count is its body less one dword. The body is the initiator plus the data,
    // so the count equals data_dwords.
    writer.Type3Header(Pm4Writer::kDrawIndx2, data_dwords);
    writer.Dword(initiator);
    // With the header at H, the data starts at H + 8; six dwords of it end with the one at H + 28,
    // which is the address stored.
    ppc::StoreU32(base, state.device + kInlineEndField, writer.position() + 4 * data_dwords - 4);
}

void SetFloatConstants(std::uint8_t* base, std::uint32_t device, std::uint32_t mask_offset, std::uint32_t shadow_offset,
                       std::uint32_t start, std::uint32_t data, std::uint32_t count) {
    std::uint64_t dirty = ppc::LoadU64(base, device + mask_offset);
    // Constants from 256 on are dropped. Writing constants 6-8 marks blocks 1 and 2, bits 62 and
    // 61, and the untouched constants of those blocks are sent along from their shadows.
    for (std::uint32_t c = start; c < start + count && c < 256; ++c) {
        for (std::uint32_t i = 0; i < 4; ++i) {
            ppc::StoreU32(base, device + shadow_offset + 16 * c + 4 * i,
                          ppc::LoadU32(base, data + 16 * (c - start) + 4 * i));
        }
        dirty |= std::uint64_t{1} << (63 - c / 4);  // block k (16 registers, 4 constants) is bit 63 - k
    }
    ppc::StoreU64(base, device + mask_offset, dirty);
}

// Register writes of Clear: through an indirect buffer when the device has an arena for them.
void WriteRegisterPackets(std::uint8_t* base, DeviceState& state, CallPackets& packets,
                          std::span<const std::pair<std::uint32_t, std::uint32_t>> writes) {
    // Each write is a packet of its own: one header and one value.
    const std::uint32_t dwords = 2 * static_cast<std::uint32_t>(writes.size());
    const DeviceOptions& options = state.options;
    // Once the arena has no room left for the whole set, the writes go straight into the segment
    // instead, as they do for a device without an arena.
    if (options.indirect_arena != 0 && state.indirect_next + 4 * dwords <= options.indirect_arena_bytes) {
        const std::uint32_t buffer = options.indirect_arena + state.indirect_next;
        Pm4Writer indirect(base, buffer);
        for (const auto& [reg, value] : writes)
            indirect.Type0(reg, std::span(&value, 1));
        state.indirect_next += 4 * dwords;
        // The segment holds just a three-dword reference; the GPU gets the buffer's address with
        // the upper three bits removed. Six writes take 12 dwords, or 48 bytes, of the arena.
        packets.Reserve(3).IndirectBuffer(buffer & 0x1FFFFFFF, dwords);
        return;
    }
    for (const auto& [reg, value] : writes)
        packets.Reserve(2).Type0(reg, std::span(&value, 1));
}

}  // namespace

void MakeSyntheticDevice(std::uint8_t* base, std::uint32_t device, std::uint32_t ring, const DeviceOptions& options) {
    DeviceState* found = Find(device);
    // An address already known keeps its DeviceState object, so a device can be made again without
    // a second entry that Find would never reach.
    if (found == nullptr) {
        std::lock_guard lock(devices_mutex);
        found = devices.emplace_back(std::make_unique<DeviceState>()).get();
    }
    DeviceState& state = *found;
    // Drops everything from an earlier life of the device: recorded segments, dirty marks, an open
    // inline draw and the attached submission.
    state = DeviceState{};
    state.device = device;
    state.options = options;
    state.ring = ring;
    state.segment_begin = ring;
    for (std::uint32_t offset = 0; offset < kDeviceBytes; offset += 4)
        ppc::StoreU32(base, device + offset, 0);
    // Clears the first segment alone; KickSegment clears each later ring slot as it opens it.
    for (std::uint32_t offset = 0; offset < options.segment_bytes; offset += 4)
        ppc::StoreU32(base, ring + offset, 0);
    // One dword before the ring, so that the first NextPacket returns the ring's start.
    ppc::StoreU32(base, device + kCommandBufferWrite, ring - 4);
}

std::uint32_t NextPacket(std::uint8_t* base, std::uint32_t device) {
    return ppc::LoadU32(base, device + kCommandBufferWrite) + 4;
}

void SetNewSegmentCall(NewSegmentCall call) {
    new_segment_call.store(call != nullptr ? call : &NewSegment);
}

void SetVertexShaderConstantF(std::uint8_t* base, std::uint32_t device, std::uint32_t start, std::uint32_t data,
                              std::uint32_t count) {
    // This path and the pixel one touch guest memory alone, with the dirty mask in the device
    // object, so neither needs a DeviceState.
    SetFloatConstants(base, device, kVsConstantsDirty, kVsFloatConstants, start, data, count);
}

void SetPixelShaderConstantF(std::uint8_t* base, std::uint32_t device, std::uint32_t start, std::uint32_t data,
                             std::uint32_t count) {
    SetFloatConstants(base, device, kPsConstantsDirty, kPsFloatConstants, start, data, count);
}

void SetTexture(std::uint8_t* base, std::uint32_t device, std::uint32_t sampler, std::uint32_t texture) {
    // No texture unbinds the slot: its fetch constant reads zero.
    for (std::uint32_t i = 0; i < 6; ++i) {
        // The six dwords are copied now. A later change to the texture object reaches the GPU only
        // after the texture is set again.
        const std::uint32_t value = texture != 0 ? ppc::LoadU32(base, texture + kTextureFetch + 4 * i) : 0;
        ppc::StoreU32(base, device + kFetchConstants + 24 * (sampler & 31) + 4 * i, value);
    }
    const std::uint64_t dirty = ppc::LoadU64(base, device + kFetchConstantsDirty);
    ppc::StoreU64(base, device + kFetchConstantsDirty, dirty | (std::uint64_t{1} << (31 - (sampler & 31))));
}

void SetRenderTarget(std::uint8_t* base, std::uint32_t device, std::uint32_t index, std::uint32_t surface) {
    WithDevice(device, [&](DeviceState& state) {
        // Only four targets exist, so larger indices wrap round.
        index &= 3;
        ppc::StoreU32(base, device + kRenderTargetFields + 4 * index, surface);
        const auto word = [&](std::uint32_t offset) {
            return surface != 0 ? ppc::LoadU32(base, surface + offset) : 0u;
        };
        // The surface info register is shared by all targets and follows target 0.
        if (index == 0)
            SetShadowRegister(base, state, kRegSurfaceInfo, word(kSurfaceInfo));
        // Target 0 is at 0x2001, but targets 1-3 are at 0x2003-0x2005, because 0x2002 between them
        // is RB_DEPTH_INFO.
        SetShadowRegister(base, state, index == 0 ? kRegColorInfo : kRegColorInfo + 1 + index,
                          word(kSurfaceColorDepthInfo));
        // Unbinding target 0 zeroes its registers above but leaves the window last sent in force.
        if (index != 0 || surface == 0)
            return;
        // The device shadows no window registers, so the first target's window goes out at once:
        // no offset, and a scissor of the surface's size.
        const std::uint32_t size = word(kSurfaceSize);
        // The size word holds width less one from bit 18 and height less one from bit 3. For 1280
        // by 720 these are 1279 and 719, and the scissor's lower corner becomes 0x02D00500.
        const std::uint32_t width = ((size >> 18) & 0x3FFF) + 1, height = ((size >> 3) & 0x7FFF) + 1;
        const std::uint32_t window[] = {0, 0, width | height << 16};
        CallPackets packets(base, state);
        packets.Reserve(1 + 3).Type0(kRegWindowOffset, window);
    });
}

void SetDepthStencilSurface(std::uint8_t* base, std::uint32_t device, std::uint32_t surface) {
    // The field is written for any address; the register shadow below changes only for a known
    // device. No surface gives a depth info of zero.
    ppc::StoreU32(base, device + kDepthStencilField, surface);
    WithDevice(device, [&](DeviceState& state) {
        SetShadowRegister(base, state, kRegDepthInfo,
                          surface != 0 ? ppc::LoadU32(base, surface + kSurfaceColorDepthInfo) : 0u);
    });
}

void SetViewport(std::uint8_t* base, std::uint32_t device, std::uint32_t viewport) {
    if (viewport == 0)
        return;
    // The viewport's first four dwords are integers and its last two are float bit patterns, hence
    // two ways of reading them.
    const auto u32 = [&](std::uint32_t i) { return static_cast<float>(ppc::LoadU32(base, viewport + 4 * i)); };
    const auto f32 = [&](std::uint32_t i) { return std::bit_cast<float>(ppc::LoadU32(base, viewport + 4 * i)); };
    const float x = u32(0), y = u32(1), width = u32(2), height = u32(3), min_z = f32(4), max_z = f32(5);
    // Scale and offset alternate for x, y and z, in register order. A 1280 by 720 viewport at the
    // origin with depth 0 to 1 gives 640, 640, -360, 360, 1, 0; the negative y scale turns upward
    // clip space into downward window rows.
    const float values[] = {width / 2, x + width / 2, -height / 2, y + height / 2, max_z - min_z, min_z};
    WithDevice(device, [&](DeviceState& state) {
        for (std::uint32_t i = 0; i < 6; ++i)
            SetShadowRegister(base, state, kRegViewportXScale + i, std::bit_cast<std::uint32_t>(values[i]));
    });
}

void SetScissorRect(std::uint8_t* base, std::uint32_t device, std::uint32_t rect) {
    if (rect == 0)
        return;
    // Packs two neighbouring dwords into one register, x in the low half and y in the high half,
    // 15 bits each. Index 0 reads the upper left corner and index 2 the lower right: 1280 and 720
    // give 0x02D00500.
    const auto corner = [&](std::uint32_t i) {
        return (ppc::LoadU32(base, rect + 4 * i) & 0x7FFF) | (ppc::LoadU32(base, rect + 4 * i + 4) & 0x7FFF) << 16;
    };
    WithDevice(device, [&](DeviceState& state) {
        SetShadowRegister(base, state, kRegScreenScissorTl, corner(0));
        SetShadowRegister(base, state, kRegScreenScissorTl + 1, corner(2));
    });
}

void SetIndices(std::uint8_t* base, std::uint32_t device, std::uint32_t buffer) {
    // No packet is needed here: DrawIndexedVertices reads this field, and the buffer's base
    // address, at the time of the draw.
    ppc::StoreU32(base, device + kIndexBufferField, buffer);
}

void SetPredication(std::uint8_t* base, std::uint32_t device, std::uint32_t mask) {
    ppc::StoreU32(base, device + kPredicationField, mask);
}

void SetShader(std::uint8_t* base, std::uint32_t device, bool pixel, std::uint32_t shader) {
    WithDevice(device, [&](DeviceState& state) {
        ppc::StoreU32(base, device + (pixel ? kPixelShaderField : kVertexShaderField), shader);
        (pixel ? state.pixel_shader_pending : state.vertex_shader_pending) = true;
    });
}

void DrawVertices(std::uint8_t* base, std::uint32_t device, std::uint32_t primitive, std::uint32_t start_vertex,
                  std::uint32_t vertex_count) {
    WithDevice(device, [&](DeviceState& state) {
        CallPackets packets(base, state);
        SendDrawState(base, state, packets);
        // The three dwords are header, initiator and start vertex. The write position moves past
        // them when `packets` goes out of scope.
        packets.Reserve(3).DrawIndx2(AutoIndexInitiator(primitive, vertex_count), {start_vertex});
    });
}

void DrawIndexedVertices(std::uint8_t* base, std::uint32_t device, std::uint32_t primitive, std::uint32_t base_vertex,
                         std::uint32_t start_index, std::uint32_t index_count) {
    WithDevice(device, [&](DeviceState& state) {
        CallPackets packets(base, state);
        SendDrawState(base, state, packets);
        // The index offset goes with the draw alone; the device keeps no shadow of it.
        packets.Reserve(2).Type0(kRegIndexOffset, std::span(&base_vertex, 1));
        const std::uint32_t buffer = ppc::LoadU32(base, device + kIndexBufferField);
        // Indices are two bytes each, so start_index 10 begins 20 bytes into the buffer.
        const std::uint32_t indices = buffer != 0 ? ppc::LoadU32(base, buffer + kBufferBase) + 2 * start_index : 0;
        // Index source 0: the indices come from memory, at the base and size after the initiator. They
        // are 16-bit in the guest's byte order, so the size word asks for each to be swapped (8in16).
        constexpr std::uint32_t kEndian8In16 = 1u << 30;
        // Primitive 4 with 6 indices gives the initiator 0x00060004 and the size word 0x40000006.
        packets.Reserve(5).DrawIndx((index_count << 16) | (primitive & 0x3F), {indices, index_count | kEndian8In16});
    });
}

void DrawVerticesUP(std::uint8_t* base, std::uint32_t device, std::uint32_t primitive, std::uint32_t vertex_count,
                    std::uint32_t data, std::uint32_t stride) {
    WithDevice(device, [&](DeviceState& state) {
        CallPackets packets(base, state);
        SendDrawState(base, state, packets);
        // Rounds up to whole dwords: three vertices of 14 bytes are 42 bytes, so 11 dwords.
        const std::uint32_t dwords = (vertex_count * stride + 3) / 4;
        // Both packets share one reservation: four dwords for the fetch constant, two for the
        // draw's header and initiator, then the vertices. A new segment between them would leave
        // the address computed below pointing into the old one.
        Pm4Writer& writer = packets.Reserve(4 + 2 + dwords);
        // The vertices lie in the draw packet after its initiator; the vertex fetch constant points
        // there, the shadow keeps the slot's own value.
        const std::uint32_t vertices = writer.position() + 4 * 4 + 8;
        const std::uint32_t fetch[] = {(Physical(vertices) & ~3u) | 3u, dwords};
        writer.SetConstant(Pm4Writer::ConstantType::kFetch, 6 * kUpFetchSlot, fetch);
        // The shadow still holds the slot's own value, and this bit lets SendFetchConstants put it
        // back before a later draw.
        state.clobbered_fetch_slots |= 1u << kUpFetchSlot;
        writer.Type3Header(Pm4Writer::kDrawIndx2, dwords);
        writer.Dword(AutoIndexInitiator(primitive, vertex_count));
        for (std::uint32_t i = 0; i < dwords; ++i)
            writer.Dword(ppc::LoadU32(base, data + 4 * i));
    });
}

void BeginVertices(std::uint8_t* base, std::uint32_t device, std::uint32_t primitive, std::uint32_t vertex_count,
                   std::uint32_t stride) {
    WithDevice(device, [&](DeviceState& state) {
        CallPackets packets(base, state);
        SendDrawState(base, state, packets);
        // Returns with the draw still open: the write position stays just after the initiator, so
        // another call that writes packets before CommitInlineVertices or AbandonInlineVertices
        // would write over the vertex space.
        BeginInlineDraw(base, state, packets, AutoIndexInitiator(primitive, vertex_count),
                        (vertex_count * stride + 3) / 4);
    });
}

void BeginIndexedVertices(std::uint8_t* base, std::uint32_t device, std::uint32_t primitive, std::uint32_t base_vertex,
                          std::uint32_t vertex_count, std::uint32_t index_count, std::uint32_t index_format,
                          std::uint32_t stride) {
    WithDevice(device, [&](DeviceState& state) {
        CallPackets packets(base, state);
        SendDrawState(base, state, packets);
        packets.Reserve(2).Type0(kRegIndexOffset, std::span(&base_vertex, 1));
        // Index source 1: the indices lie in the packet, before the vertices.
        const std::uint32_t index_bytes = index_count * (index_format != 0 ? 4 : 2);
        BeginInlineDraw(base, state, packets, (index_count << 16) | (1u << 6) | (primitive & 0x3F),
                        (index_bytes + vertex_count * stride + 3) / 4);
    });
}

void CommitInlineVertices(std::uint8_t* base, std::uint32_t device, std::uint32_t fill, std::uint32_t trailing_dwords) {
    WithDevice(device, [&](DeviceState& state) {
        // Without an open inline draw there is nothing to commit, so a second commit does nothing.
        if (state.inline_head == 0)
            return;
        const std::uint32_t end = ppc::LoadU32(base, device + kInlineEndField);
        // Fills the data space from just after header and initiator up to and including `end`,
        // with fill, fill + 1 and so on. An empty draw has `end` at the initiator, so the loop
        // does not run.
        for (std::uint32_t address = state.inline_head + 8, i = 0; address <= end; address += 4, ++i) {
            ppc::StoreU32(base, address, fill + i);
        }
        // Writes on from the end of the vertices, since the stored write position still points at
        // the initiator. No room is checked here; trailing_dwords has to stay within the slack
        // BeginInlineDraw reserved.
        Pm4Writer writer(base, end + 4);
        for (std::uint32_t i = 0; i < trailing_dwords; ++i)
            writer.Type2();
        ppc::StoreU32(base, device + kCommandBufferWrite, writer.position() - 4);
        state.inline_head = 0;
    });
}

void AbandonInlineVertices(std::uint8_t* base, std::uint32_t device) {
    WithDevice(device, [&](DeviceState& state) {
        if (state.inline_head == 0)
            return;
        // Goes back to just before the draw header, so the next packet overwrites it. State
        // packets sent ahead of the draw stay, as they must: their dirty marks are already
        // cleared.
        ppc::StoreU32(base, device + kCommandBufferWrite, state.inline_head - 4);
        state.inline_head = 0;
    });
}

void Clear(std::uint8_t* base, std::uint32_t device, std::uint32_t count, std::uint32_t rects, std::uint32_t flags) {
    WithDevice(device, [&](DeviceState& state) {
        CallPackets packets(base, state);
        // The stand-in's flags: bit 0 colour, bit 1 depth, bit 2 stencil.
        std::vector<std::pair<std::uint32_t, std::uint32_t>> writes = {
            {kRegCopyControl, flags & 7},
            {kRegColorMask, (flags & 1) != 0 ? 0xFu : 0u},
            {kRegDepthControl, (flags & 2) != 0 ? 0x4u : 0u},  // depth write
            {kRegModeControl, kClearMode},
        };
        // Without a rectangle the scissor is left as the GPU last received it.
        if (count > 0 && rects != 0) {
            const auto corner = [&](std::uint32_t i) {
                return (ppc::LoadU32(base, rects + 4 * i) & 0x7FFF) | (ppc::LoadU32(base, rects + 4 * i + 4) & 0x7FFF)
                                                                          << 16;
            };
            writes.push_back({kRegScreenScissorTl, corner(0)});
            writes.push_back({kRegScreenScissorTl + 1, corner(2)});
        }
        // The values go into packets and not into the shadows, so marking the registers dirty
        // afterwards is enough for the next draw to restore what the game had set.
        WriteRegisterPackets(base, state, packets, writes);
        // The next draw sends the render state the clear overwrote; the copy control stays as it is.
        for (const auto& [reg, value] : writes) {
            if (reg != kRegCopyControl)
                MarkDirty(state, reg);
        }
    });
}

void Resolve(std::uint8_t* base, std::uint32_t device, std::uint32_t flags, std::uint32_t dest_texture,
             std::uint32_t slice) {
    WithDevice(device, [&](DeviceState& state) {
        CallPackets packets(base, state);
        const std::uint32_t copy[] = {flags};
        packets.Reserve(2).Type0(kRegCopyControl, copy);
        packets.Reserve(2).Type0(kRegCopySurfaceSlice, std::span(&slice, 1));
        const std::uint32_t mode = kResolveMode;
        packets.Reserve(2).Type0(kRegModeControl, std::span(&mode, 1));
        // The shadow still holds the game's mode, which the next draw sends again; otherwise
        // drawing would go on in resolve mode.
        MarkDirty(state, kRegModeControl);
        if (dest_texture != 0) {
            // The destination reaches the GPU as a texture fetch constant in a slot set aside for
            // resolves. Marking the slot clobbered lets a later draw restore its own value.
            const std::vector<std::uint32_t> fetch = LoadWords(base, dest_texture + kTextureFetch, 6);
            packets.Reserve(8).SetConstant(Pm4Writer::ConstantType::kFetch, 6 * kResolveFetchSlot, fetch);
            state.clobbered_fetch_slots |= 1u << kResolveFetchSlot;
        }
    });
}

void QueryIssue(std::uint8_t* base, std::uint32_t query) {
    // The device comes from the query object itself; a query without one is ignored.
    const std::uint32_t device = ppc::LoadU32(base, query + kQueryDevice);
    if (device == 0)
        return;
    WithDevice(device, [&](DeviceState& state) {
        CallPackets packets(base, state);
        const std::uint32_t address = ppc::LoadU32(base, query + kQueryAddress);
        // Written at once and not through a shadow, so its place among the surrounding draw
        // packets is the place of this call.
        packets.Reserve(2).Type0(kRegSampleCountAddress, std::span(&address, 1));
    });
}

void Swap(std::uint8_t* base, std::uint32_t device) {
    WithDevice(device, [&](DeviceState& state) {
        // The library's swap writes its packet whether a GPU runs the command buffer or not; only a
        // live GPU counts it.
        if (state.submission) ppc::StoreDevice32(rex::gpu::kCommandRingBlock + rex::gpu::kRingSwapIssued, 1);
        CallPackets packets(base, state);
        const std::uint32_t tag = rex::gpu::kSwapMarkerTag;
        // The marker joins the open segment like any other packet. Swap does not kick, so it
        // reaches the GPU when that segment is submitted.
        packets.Reserve(2).Type3(rex::gpu::kSwapMarkerOpcode, std::span(&tag, 1));
    });
}

void SetRenderStateRegister(std::uint8_t* base, std::uint32_t device, std::uint32_t register_number,
                            std::uint32_t value) {
    // A register outside the shadowed blocks is ignored, with no packet and no stored value.
    WithDevice(device, [&](DeviceState& state) { SetShadowRegister(base, state, register_number, value); });
}

void SetVertexFetchConstant(std::uint8_t* base, std::uint32_t device, std::uint32_t constant, std::uint32_t buffer) {
    constexpr std::uint32_t kVertexType = 3, kEndian8In32 = 2;
    // Three two-dword vertex constants share one six-dword slot: constant 4 is in slot 1, 8 bytes
    // in. SetTexture on the same slot replaces all three.
    const std::uint32_t slot = (constant / 3) & 31;
    const std::uint32_t words = buffer != 0 ? ppc::LoadU32(base, buffer + kBufferSize) / 4 : 0;
    const std::uint32_t address = buffer != 0 ? ppc::LoadU32(base, buffer + kBufferBase) : 0;
    const std::uint32_t fetch = device + kFetchConstants + 24 * slot + 8 * (constant % 3);
    ppc::StoreU32(base, fetch, (address & ~3u) | kVertexType);
    // The size in dwords starts at bit 2, above the byte-swap mode: a 48-byte buffer is 12 dwords
    // and gives 0x32. No buffer leaves address and size zero.
    ppc::StoreU32(base, fetch + 4, (words << 2) | kEndian8In32);
    const std::uint64_t dirty = ppc::LoadU64(base, device + kFetchConstantsDirty);
    ppc::StoreU64(base, device + kFetchConstantsDirty, dirty | (std::uint64_t{1} << (31 - slot)));
}

void SetBooleanLoopConstants(std::uint8_t* base, std::uint32_t device, std::uint32_t first, std::uint32_t data,
                             std::uint32_t count) {
    WithDevice(device, [&](DeviceState& state) {
        // Stops at dword 40, the end of the boolean and loop shadow, so the dirty bits stay within
        // those SendBoolLoopConstants looks at.
        for (std::uint32_t i = first; i < first + count && i < 40; ++i) {
            ppc::StoreU32(base, device + kBoolLoopConstants + 4 * i, ppc::LoadU32(base, data + 4 * (i - first)));
            state.bool_loop_dirty |= std::uint64_t{1} << i;
        }
    });
}

void KickSegment(std::uint8_t* base, std::uint32_t device, std::uint32_t gap) {
    WithDevice(device, [&](DeviceState& state) {
        // Takes the end from guest memory, so packets of a live CallPackets count only after its
        // Store, as Reserve makes sure of.
        const std::uint32_t end = NextPacket(base, device);
        const DeviceOptions& options = state.options;
        if (options.record_segments) {
            Segment& segment = state.segments.emplace_back();
            segment.begin = state.segment_begin;
            segment.dwords = (end - state.segment_begin) / 4;
            for (std::uint32_t i = 0; i < segment.dwords; ++i) {
                // Kept in guest byte order, as LoadRaw returns them, and copied before a ring slot
                // can be cleared for reuse.
                segment.raw.push_back(ppc::LoadRaw<std::uint32_t>(base, segment.begin + 4 * i));
            }
        }
        const bool ring = options.segment_bytes != 0 && options.ring_segments != 0;
        if (state.submission) {
            // The mark stands for this segment's progress on the GPU. It is kept with the slot so
            // that the slot's next use can wait for it.
            const std::uint64_t mark = state.submission->Submit(state.segment_begin, end);
            if (ring) state.slot_marks[state.ring_slot] = mark;
        }
        if (ring) {
            // The next slot of the ring, once the GPU is done with it; its memory is cleared, so nothing
            // of an earlier segment survives.
            state.ring_slot = (state.ring_slot + 1) % options.ring_segments;
            // Has to come before the clearing below, which would otherwise wipe packets the GPU
            // may still be reading. With three slots, leaving slot 2 waits for the segment last
            // submitted from slot 0.
            if (state.submission) state.submission->WaitPassed(state.slot_marks[state.ring_slot]);
            state.segment_begin = state.ring + state.ring_slot * options.segment_bytes;
            for (std::uint32_t offset = 0; offset < options.segment_bytes; offset += 4) {
                ppc::StoreU32(base, state.segment_begin + offset, 0);
            }
        } else {
            // Without a ring, segments follow one another in memory, `gap` bytes apart, and
            // nothing is waited for or cleared.
            state.segment_begin = end + gap;
        }
        ppc::StoreU32(base, device + kCommandBufferWrite, state.segment_begin - 4);
    });
}

bool AttachCommandRing(std::uint8_t* base, std::uint32_t device, std::uint32_t ring, std::uint32_t dwords,
                       std::uint32_t read_back) {
    bool attached = false;
    WithDevice(device, [&](DeviceState& state) {
        // Replaces any earlier submission. If attaching fails, the pointer is null, the result is
        // false and kicked segments are not submitted.
        state.submission = CommandSubmission::Attach(base, ring, dwords, read_back);
        // One mark per ring slot, zero until something is submitted from it. KickSegment indexes
        // this list, so it has to match the device's ring_segments.
        state.slot_marks.assign(state.options.ring_segments, 0);
        attached = state.submission != nullptr;
    });
    return attached;
}

void NewSegment(std::uint8_t* base, std::uint32_t device, std::uint32_t) {
    // The room asked for plays no part, because the capacity of a segment is fixed by the options.
    KickSegment(base, device);
}

std::vector<Segment> SubmittedSegments(std::uint32_t device) {
    const DeviceState* state = Find(device);
    // Returns a copy, which later kicks do not change; it is empty for an unknown device or when
    // recording is off.
    return state != nullptr ? state->segments : std::vector<Segment>{};
}

std::uint32_t OpenSegmentBegin(std::uint32_t device) {
    const DeviceState* state = Find(device);
    return state != nullptr ? state->segment_begin : 0;
}

}  // namespace standin
