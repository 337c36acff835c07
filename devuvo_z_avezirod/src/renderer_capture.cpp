// The capture: on the game's threads, inside the followed Direct3D calls, each draw, clear, resolve,
// tiling step, query, present and frame end becomes one render command holding copies of what the
// renderer thread will need. Only the renderer's face is defined here, so that tests of the call
// entry can put recording consumers in its place.
#include <algorithm>
#include <mutex>
#include <utility>

#include "devuvo_z_avezirod.h"
#include "guest_read.h"
#include "register_lookup.h"
#include "renderer.h"
#include "renderer_hooks.h"
#include "renderer_state.h"
#include "rex/graphics/gpu_register_info.h"
#include "runtime/gpu/graphics_system.h"
#include "runtime/logging.h"

namespace devuvo_z_avezirod::renderer {
namespace {

namespace registers = rex::graphics::registers;

constexpr CallKind kDrawVerticesUP = 2;
constexpr CallKind kClearF = 9;
constexpr CallKind kResolve = 10;
constexpr CallKind kBeginTiling = 11;
constexpr CallKind kEndTiling = 12;
constexpr CallKind kNoCall = 0xFF;  // the view hooks' steps, which read no guest memory

constexpr int kColorTargetField = 5;  // the device's four render-target pointers
constexpr int kDepthTargetField = 6;  // its depth/stencil pointer

constexpr std::uint32_t kMaxInlineVertexBytes = 1u << 20;
constexpr std::uint32_t kMaxTiles = 32;
constexpr std::int32_t kMaxTileEdge = 8192;

// The call between its begin and its captured end. Written at a call's begin and read at its end by
// the thread that makes the call, so it needs no lock.
struct PendingCall {
    CallKind kind = kNoCall;  // no call kept yet
    std::uint32_t arguments[8] = {};
    double float_argument = 0;
    std::uint32_t link = 0;          // LR
    std::uint32_t outer_return = 0;  // Resolve: the return address of its caller
    std::uint32_t front_buffer = 0;  // Present: r4
    // Resolve: the back chain led to a guest stack word that is not there; its command is dropped.
    bool stack_unreadable = false;
    std::uint32_t unreadable_address = 0;
};

PendingCall pending;
// Held from Acquire to Commit by every step: the queue takes one producer at a time, and unthreaded
// the command executes under it.
std::mutex capture_mutex;
std::uint32_t commands_in_frame = 0;  // guarded by capture_mutex
bool capture_stopped = false;         // guarded by capture_mutex
bool unreadable_warned = false;       // guarded by capture_mutex

const Profile& TheProfile() { return *State().profile; }

// A guest pointer in the device object; a field the profile does not name reads as no object.
std::uint32_t DevicePointer(GuestReads& reads, std::uint32_t device, int field, std::uint32_t index = 0) {
    const std::int32_t offset = TheProfile().device_fields[field];
    return offset < 0 ? 0 : reads.Word(device + static_cast<std::uint32_t>(offset) + 4 * index);
}

GuestSurface ColorTarget(GuestReads& reads, std::uint32_t device, std::uint32_t index) {
    return reads.Surface(DevicePointer(reads, device, kColorTargetField, index), false, TheProfile().object_layout);
}

GuestSurface DepthTarget(GuestReads& reads, std::uint32_t device) {
    return reads.Surface(DevicePointer(reads, device, kDepthTargetField), true, TheProfile().object_layout);
}

// The six fetch-constant words of a texture object.
void ReadTextureFetch(GuestReads& reads, std::uint32_t texture, std::uint32_t* words) {
    const std::int32_t offset = TheProfile().object_layout.texture_fetch;
    if (offset < 0) {
        std::fill_n(words, 6, 0u);
        return;
    }
    reads.Words(texture + static_cast<std::uint32_t>(offset), words, 6);
}

// A command whose guest reads could not all be made is dropped: it becomes a command of no kind, which
// still carries the register writes it took, so that the draws after it see the state the game set.
void DropUnreadable(const GuestReads& reads, CallKind call, RenderCommand& command) {
    command.kind = RenderCommandKind::kNone;
    if (std::exchange(unreadable_warned, true)) return;
    REX_LOG_WARN(
        "[devuvo_z_avezirod] capture: {} would read guest memory at {:08X}, which is not there: its command is "
        "dropped (told once)",
        CallName(call), reads.missing_address());
}

// One capture step of the call `call`: the mutex from Acquire to Commit, and the command counted in its
// frame. Nothing once the capture has stopped.
template <typename Fill>
void Queue(CallKind call, std::uint8_t* base, Fill&& fill) {
    std::lock_guard lock(capture_mutex);
    if (capture_stopped) return;
    RenderQueue& queue = State().queue;
    RenderCommand& command = queue.Acquire();
    ++commands_in_frame;
    GuestReads reads(base, State().memory);
    fill(command, reads);
    if (reads.missing()) DropUnreadable(reads, call, command);
    queue.Commit();
}

// The call's integer arguments r3 to r10.
void ReadArguments(const PPCContext& context, std::uint32_t* arguments) {
    const PPCRegister* registers[8] = {&context.r3, &context.r4, &context.r5, &context.r6,
                                       &context.r7, &context.r8, &context.r9, &context.r10};
    for (int i = 0; i < 8; ++i) arguments[i] = registers[i]->u32;
}

void CopyArguments(const PendingCall& call, RenderCommand& command) {
    std::copy_n(call.arguments, 8, command.arguments);
    command.float_argument = call.float_argument;
}

// Appends `length` bytes of physical memory from `physical` as the command's next inline buffer,
// unless they would run past the end of physical memory into the next view.
void CopyInline(std::uint8_t* base, RenderCommand& command, std::uint32_t address, std::uint32_t physical,
                std::uint32_t length) {
    if (std::uint64_t{physical} + length > rex::memory::kPhysicalSize) return;
    const std::uint8_t* source = rex::memory::GuestToHost(base, rex::memory::kPhysicalViews[0] | physical);
    InlineBuffer& buffer = command.inline_buffers[command.inline_buffer_count++];
    buffer = {address, static_cast<std::uint32_t>(command.inline_bytes.size()), length};
    command.inline_bytes.insert(command.inline_bytes.end(), source, source + length);
}

// The data an inline draw leaves in guest memory that the game reuses at once: vertices named by
// fetch constant 31's first vertex slot, and indices the draw packet points at.
void CopyInlineData(std::uint8_t* base, const StateTracker& tracker, RenderCommand& command) {
    std::uint32_t word0 = 0;
    std::uint32_t word1 = 0;
    if (tracker.FindRegister(registers::SHADER_CONSTANT_FETCH_31_4, &word0) &&
        tracker.FindRegister(registers::SHADER_CONSTANT_FETCH_31_5, &word1) && (word0 & 3) == 3) {
        const std::uint32_t size = word1 & 0x3FFFFFC;
        if (size >= 4 && size <= kMaxInlineVertexBytes && command.inline_buffer_count < 2) {
            CopyInline(base, command, word0 & ~3u, word0 & 0x1FFFFFFC, size);
        }
    }
    std::uint32_t initiator = 0;
    std::uint32_t dma_base = 0;
    if (tracker.FindRegister(registers::VGT_DRAW_INITIATOR, &initiator) && ((initiator >> 6) & 3) == 0 &&
        (initiator >> 16) != 0 && tracker.FindRegister(registers::VGT_DMA_BASE, &dma_base) &&
        command.inline_buffer_count < 2) {
        const std::uint32_t index_bytes = (initiator & (1u << 11)) != 0 ? 4 : 2;
        CopyInline(base, command, dma_base, dma_base & 0x1FFFFFFF, (initiator >> 16) * index_bytes);
    }
}

void QueueDraw(const CapturedCall& call, const StateTracker& tracker, std::uint8_t* base) {
    Queue(call.kind, base, [&](RenderCommand& command, GuestReads& reads) {
        command.kind = RenderCommandKind::kDraw;
        command.call_kind = call.kind;
        tracker.TakeRegisterWrites(command.register_writes);
        for (std::uint32_t i = 0; i < 4; ++i) command.surfaces[i] = ColorTarget(reads, call.device, i);
        command.surfaces[kDepthSurface] = DepthTarget(reads, call.device);
        command.vertex_program = tracker.vertex_program();
        command.pixel_program = tracker.pixel_program();
        if ((CallInfoOf(call.kind).flags & kCallEndsInline) != 0 || call.kind == kDrawVerticesUP) {
            CopyInlineData(base, tracker, command);
        }
    });
}

bool IsSceneResolve(const PendingCall& call) {
    const Profile& profile = TheProfile();
    return profile.scene_resolve_caller != 0 && call.link == profile.scene_resolve_caller &&
           (profile.scene_resolve_outer_caller == 0 || profile.scene_resolve_outer_caller == call.outer_return);
}

void QueueResolve(const CapturedCall& call, std::uint8_t* base) {
    Queue(call.kind, base, [&](RenderCommand& command, GuestReads& reads) {
        if (pending.stack_unreadable) reads.MarkMissing(pending.unreadable_address);
        const std::uint32_t* a = pending.arguments;
        const std::uint32_t device = a[0];
        const std::uint32_t flags = a[1];
        command.kind = RenderCommandKind::kResolve;
        CopyArguments(pending, command);
        command.surfaces[0] = (flags & 7) <= 3 ? ColorTarget(reads, device, flags & 7) : DepthTarget(reads, device);
        if (a[3] != 0) {
            command.has_texture = 1;
            ReadTextureFetch(reads, a[3], command.texture_fetch);
        }
        if (a[2] != 0) {
            command.has_source_rectangle = 1;
            reads.Words(a[2], command.source_rectangle, 4);
        }
        if (a[4] != 0) {
            command.has_destination_point = 1;
            reads.Words(a[4], command.destination_point, 2);
        }
        const std::vector<RegisterWrite>& writes = call.packets->writes;
        command.copy_dest_info = LastNonzeroWrite(writes, registers::RB_COPY_DEST_INFO);
        command.stencil_clear = LastWrite(writes, registers::RB_DEPTH_CLEAR).value_or(0) & 0xFF;
        if ((flags & 0x100) != 0 && a[7] != 0) {
            command.has_clear_color = 1;
            reads.Words(a[7], command.clear_color, 4);
        }
        if ((flags & 0x200) != 0) command.surfaces[kDepthSurface] = DepthTarget(reads, device);
        command.scene_resolve = IsSceneResolve(pending) ? 1 : 0;
        command.caller = pending.link;
    });
}

std::int32_t ClampedEdge(std::uint32_t edge) {
    return std::clamp(static_cast<std::int32_t>(edge), 0, kMaxTileEdge);
}

void QueueBeginTiling(std::uint8_t* base) {
    Queue(kBeginTiling, base, [&](RenderCommand& command, GuestReads& reads) {
        const std::uint32_t count = pending.arguments[2];
        const std::uint32_t rectangles = pending.arguments[3];
        command.kind = RenderCommandKind::kBeginTiling;
        command.tile_count = count;
        command.tile_extent[0] = command.tile_extent[1] = 0;
        if (count == 0 || rectangles == 0) return;
        for (std::uint32_t i = 0; i < std::min(count, kMaxTiles); ++i) {
            const std::uint32_t at = rectangles + 16 * i;
            const auto right = static_cast<std::uint32_t>(ClampedEdge(reads.Word(at + 8)));
            const auto bottom = static_cast<std::uint32_t>(ClampedEdge(reads.Word(at + 12)));
            command.tile_extent[0] = std::max(command.tile_extent[0], right);
            command.tile_extent[1] = std::max(command.tile_extent[1], bottom);
        }
    });
}

void QueueQuery(const CapturedCall& call) {
    if (!State().occlusion_queries_measured) return;
    const std::uint32_t address = LastWrite(call.packets->predicated_constants, registers::RB_SAMPLE_COUNT_ADDR)
                                      .value_or(LastWrite(call.packets->writes, registers::RB_SAMPLE_COUNT_ADDR)
                                                    .value_or(0));
    if (address == 0) return;
    Queue(kQueryIssue, nullptr, [&](RenderCommand& command, GuestReads&) {
        command.kind = RenderCommandKind::kQuery;
        CopyArguments(pending, command);
        command.query_address = address;
    });
}

// The guest swap at which this frame is shown: the next after the last one, or the graphics system's
// count of issued swaps when that is further on.
std::uint64_t NextSwap(RendererState& state) {
    std::uint64_t issued = 0;
    std::uint64_t executed = 0;
    if (state.graphics) state.graphics->GetSwapCounters(&issued, &executed);
    state.last_swap = std::max(state.last_swap + 1, issued);
    return state.last_swap;
}

void QueuePresent(const StateTracker& tracker, std::uint8_t* base) {
    Queue(kPresent, base, [&](RenderCommand& command, GuestReads& reads) {
        RendererState& state = State();
        command.kind = RenderCommandKind::kPresent;
        if (state.present_with_swaps) command.swap = NextSwap(state);
        tracker.TakeRegisterWrites(command.register_writes);
        if (pending.front_buffer != 0) {
            command.has_texture = 1;
            ReadTextureFetch(reads, pending.front_buffer, command.texture_fetch);
        }
    });
}

void QueueClear(const PPCContext& context, std::uint8_t* base) {
    Queue(kClearF, base, [&](RenderCommand& command, GuestReads& reads) {
        const std::uint32_t device = context.r3.u32;
        const std::uint32_t flags = context.r4.u32;
        const std::uint32_t rectangle = context.r5.u32;
        const std::uint32_t color = context.r6.u32;
        command.kind = RenderCommandKind::kClear;
        ReadArguments(context, command.arguments);
        command.float_argument = context.f1.f64;
        if (rectangle != 0) {
            command.has_rectangle = 1;
            reads.Words(rectangle, command.rectangle, 4);
        }
        for (std::uint32_t i = 0; i < 4; ++i) {
            command.surfaces[i] = (flags & (1u << i)) != 0 ? ColorTarget(reads, device, i) : GuestSurface{};
        }
        if ((flags & 0x30) != 0) command.surfaces[kDepthSurface] = DepthTarget(reads, device);
        if (color != 0) {
            command.has_clear_color = 1;
            reads.Words(color, command.clear_color, 4);
        }
    });
}

bool Kept(CallKind kind) {
    return kind == kResolve || kind == kBeginTiling || kind == kEndTiling || kind == kQueryIssue ||
           kind == kPresent || (CallInfoOf(kind).flags & kCallDraw) != 0;
}

}  // namespace

bool StopCapture() {
    std::lock_guard lock(capture_mutex);
    return !std::exchange(capture_stopped, true);
}

void OnCallBegin(CallKind kind, const PPCContext& context, std::uint8_t* base, bool nested) {
    if (kind == kClearF) return QueueClear(context, base);
    if (nested || !Kept(kind)) return;
    pending.kind = kind;
    ReadArguments(context, pending.arguments);
    pending.float_argument = context.f1.f64;
    pending.link = context.lr.u32;
    pending.outer_return = 0;
    pending.stack_unreadable = false;
    if (kind == kResolve && TheProfile().scene_resolve_outer_caller != 0) {
        // The guest stack's back chain at r1 leads to the caller's frame, whose saved LR lies 8 below it.
        // Read outside the capture mutex: a word that is not there is kept for the command's step to drop.
        GuestReads reads(base, State().memory);
        const std::uint32_t back_chain = reads.Word(context.r1.u32);
        pending.outer_return = back_chain >= 8 ? reads.Word(back_chain - 8) : 0;
        pending.stack_unreadable = reads.missing();
        pending.unreadable_address = reads.missing_address();
    }
    pending.front_buffer = kind == kPresent ? context.r4.u32 : 0;
}

void OnCallCaptured(const CapturedCall& call, const StateTracker& tracker, const PPCContext&, std::uint8_t* base) {
    if (call.kind != pending.kind) return;
    if (call.draw) return QueueDraw(call, tracker, base);
    switch (call.kind) {
        case kResolve: return QueueResolve(call, base);
        case kBeginTiling: return QueueBeginTiling(base);
        case kEndTiling:
            return Queue(kEndTiling, nullptr, [](RenderCommand& command, GuestReads&) {
                command.kind = RenderCommandKind::kEndTiling;
                command.flag = pending.arguments[3] != 0 ? 1 : 0;
            });
        case kQueryIssue: return QueueQuery(call);
        case kPresent: return QueuePresent(tracker, base);
        default: return;
    }
}

void OnFrameEnd(std::uint32_t frame) {
    if (!State().has_device) return;
    std::lock_guard lock(capture_mutex);
    if (capture_stopped) return;
    RenderQueue& queue = State().queue;
    RenderCommand& command = queue.Acquire();
    command.kind = RenderCommandKind::kFrameEnd;
    command.frame = frame;
    command.commands_in_frame = commands_in_frame + 1;
    commands_in_frame = 0;
    queue.Commit();
}

void OnBeginView(const float* view_matrix) {
    Queue(kNoCall, nullptr, [view_matrix](RenderCommand& command, GuestReads&) {
        command.kind = RenderCommandKind::kBeginView;
        command.has_view_matrix = view_matrix != nullptr ? 1 : 0;
        if (view_matrix) std::copy_n(view_matrix, 16, command.view_matrix);
    });
}

void OnEndViewGeometry() {
    Queue(kNoCall, nullptr, [](RenderCommand& command, GuestReads&) {
        command.kind = RenderCommandKind::kEndViewGeometry;
    });
}

void OnCameraWidened(bool widened) {
    Queue(kNoCall, nullptr, [widened](RenderCommand& command, GuestReads&) {
        command.kind = RenderCommandKind::kCameraWidened;
        command.flag = widened ? 1 : 0;
    });
}

}  // namespace devuvo_z_avezirod::renderer
