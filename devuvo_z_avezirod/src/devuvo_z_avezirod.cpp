/*
 * Passes each captured game call to up to three consumers, the trace, the observer and the
 * renderer, which Initialize switches on before the game's threads run. OnCallBegin and OnCallEnd
 * bracket a call and count its depth per thread, so that calls made inside another are marked as
 * nested. The observer and the renderer share one StateTracker, which turns followed calls into
 * CapturedCall records; the trace works without it. An outermost kPresent closes the frame for all
 * three.
 */
#include "devuvo_z_avezirod.h"

#include <unistd.h>

#include <atomic>
#include <memory>

#include "observer.h"
#include "renderer.h"
#include "runtime/logging.h"
#include "state.h"
#include "trace.h"

namespace devuvo_z_avezirod {

// Indexed by CallKind, so the rows must stand in the order of that enumeration; a row left out at
// the end would be zeroed, with a null name. The last column, device_call, is 1 where the first
// argument is the device.
const CallInfo CallCatalogue[kCallKindCount] = {
    {"DrawIndexedVertices", "dev prim baseVertex startIndex indexCount", 0x1, 1},
    {"DrawVertices", "dev prim startVertex vertexCount", 0x1, 1},
    {"DrawVerticesUP", "dev prim vertexCount data stride", 0x1, 1},
    {"BeginVertices", "dev prim vertexCount stride", 0x8, 1},
    {"BeginIndexedVertices", "dev prim baseVertex numVertices indexCount indexFormat stride", 0x8, 1},
    {"EndVertices", "dev", 0x11, 1},
    {"SetRenderTarget", "dev index surface", 0, 1},
    {"SetDepthStencilSurface", "dev surface", 0, 1},
    {"Clear", "dev count rects flags color .z stencil", 0, 1},
    {"ClearF", "dev flags rect color .z stencil", 0, 1},
    {"Resolve", "dev flags srcRect destTexture destPoint level slice clearColor .z", 0, 1},
    {"BeginTiling", "dev flags count tileRects clearColor .z stencil", 0, 1},
    {"EndTiling", "dev resolveFlags resolveRects destTexture clearColor .z stencil params", 0, 1},
    {"BeginZPass", "dev flags", 0, 1},
    {"EndZPass", "dev", 0, 1},
    {"SetPredication", "dev mask", 0, 1},
    {"SetViewport", "dev viewport", 0, 1},
    {"SetScissorRect", "dev rect", 0, 1},
    {"SetVertexShader", "dev shader", 0, 1},
    {"SetPixelShader", "dev shader", 0, 1},
    {"SetVertexDeclaration", "dev declaration", 0, 1},
    {"SetStreamSource", "dev stream buffer offset stride", 0, 1},
    {"SetIndices", "dev buffer", 0, 1},
    {"SetTexture", "dev sampler texture", 0, 1},
    {"SetVertexShaderConstantF", "dev start data count", 0, 1},
    {"SetPixelShaderConstantF", "dev start data count", 0, 1},
    {"VertexBufferLock", "buffer offset size data flags", 0, 0},
    {"VertexBufferUnlock", "buffer", 0, 0},
    {"IndexBufferLock", "buffer offset size data flags", 0, 0},
    {"IndexBufferUnlock", "buffer", 0, 0},
    {"TextureUnlock", "texture", 0, 0},
    {"FlushCpuRange", "start end", 0, 0},
    {"KickSegment", "dev", 0, 1},
    {"NewSegment", "dev dwords", 0, 1},
    {"SetShaderGPRAllocation", "dev flags vertexGprs pixelGprs", 0, 1},
    {"QueryIssue", "query flags", 0x4, 0},
    {"QueryGetData", "query data size flags", 0, 0},
    {"Swap", "dev frontBuffer params", 0, 1},
    {"Present", "dev params", 0x2, 1},
};

std::uint8_t CaptureGate = 0;
// Calls now open on this thread. Every OnCallBegin needs its OnCallEnd on the same thread, or all
// later calls there would pass for nested ones.
thread_local std::int32_t CallDepth = 0;
// Set by the outermost call and kept for those inside it, so the tracker sees a matching begin and
// end.
thread_local bool CallFollowed = false;

namespace {

// Written by Initialize before the game's threads run; only read by the calls afterwards.
struct Consumers {
    bool trace = false;
    bool observer = false;
    bool renderer = false;
    // Freed by this record's static destructor at exit.
    std::unique_ptr<StateTracker> tracker;
};

// Made at first use, so it does not depend on the order in which static objects are initialised.
Consumers& consumers() {
    static Consumers record;
    return record;
}

// Any thread stores it at an outermost Present and others read it as a hint for the trace: relaxed
// atomics, so the hint costs what a plain word would without being a data race.
std::atomic<std::uint32_t> present_thread{0};
std::atomic<std::uint32_t> frame_counter{0};

// Never 0 for a running thread, which lets 0 in present_thread mean that no Present has happened
// yet.
std::uint32_t CurrentThreadId() { return static_cast<std::uint32_t>(gettid()); }

// A committed inline draw, reported as a whole EndVertices call with its device in r3.
void ReportInlineDraw(Consumers& c, CapturedCall& draw, PPCContext& context, std::uint8_t* base) {
    // This runs at the start of another call, whose own first argument is in r3. It is put back at
    // the end, or that call would go on with the wrong value.
    const std::uint64_t saved_r3 = context.r3.u64;
    context.r3.u64 = draw.device;
    if (c.trace) {
        trace::OnCallBegin(kEndVertices, context, base, false, false);
        trace::OnCallEnd(kEndVertices, context, base);
    }
    if (c.observer) observer::OnCallCaptured(draw, *c.tracker);
    if (c.renderer) {
        renderer::OnCallBegin(kEndVertices, context, base, false);
        renderer::OnCallCaptured(draw, *c.tracker, context, base);
    }
    context.r3.u64 = saved_r3;
}

}  // namespace

// Does no range check, so the kind must be below kCallKindCount; CallName takes any value and
// answers "?" beyond it.
const CallInfo& CallInfoOf(CallKind kind) { return CallCatalogue[kind]; }

const char* CallName(CallKind kind) { return kind < kCallKindCount ? CallCatalogue[kind].name : "?"; }

const char* VersionText() {
    return "DevuvoZAvezirod 0.7 (--devuvo_z_avezirod draws with DevuvoZAvezirod, the Xenos path otherwise; trace "
           "and observer)";
}

void Initialize(const Profile& profile, rex::system::IGraphicsSystem* graphics, rex::ui::Window* window,
                const std::filesystem::path& cache_folder) {
    REX_LOG_INFO("[devuvo_z_avezirod] profile: {} (XDK {})", profile.title, profile.xdk_version);
    Consumers& c = consumers();
    c.trace = trace::Initialize(profile);
    c.observer = observer::Initialize(profile, graphics);
    c.renderer = renderer::Initialize(profile, graphics, window, cache_folder);
    // The trace alone needs no tracker, so c.tracker can be null while calls are captured; users
    // of it check first.
    if (c.renderer || c.observer) c.tracker = std::make_unique<StateTracker>(profile);
    if (c.tracker) {
        c.tracker->observer_on = c.observer;
        c.tracker->renderer_on = c.renderer;
        c.tracker->skip_silent_calls = !c.observer;
    }
    // Raised last, when the consumers and the tracker are ready.
    CaptureGate = (c.trace || c.observer || c.renderer) ? 1 : 0;
}

bool RendererOn() { return consumers().renderer; }

// A factor of 1.0 stands for no widening while the renderer is off.
double CameraWidening() { return consumers().renderer ? renderer::CameraWidening() : 1.0; }

void OnCallBegin(CallKind kind, PPCContext& context, std::uint8_t* base) {
    Consumers& c = consumers();
    const CallInfo& info = CallInfoOf(kind);
    const std::int32_t depth = CallDepth;
    bool nested = false;
    // A finished inline draw is reported before the next outermost device call or kQueryIssue, so
    // consumers get the two in the game's order. Other calls, such as a buffer lock, leave it
    // waiting.
    if (depth == 0 && c.tracker && (kind == kQueryIssue || info.device_call == 1)) {
        if (CapturedCall* draw = c.tracker->TakeCommittedInlineDraw(base)) ReportInlineDraw(c, *draw, context, base);
    }
    CallDepth = depth + 1;
    if (depth == 0) {
        // A nested call does not decide anew: a buffer lock inside a draw is followed because the
        // draw is, while an outermost one is not.
        CallFollowed = info.device_call == 1 || (info.flags & kCallQuery) != 0;
    } else {
        nested = true;
    }
    if (c.trace) {
        // The hint is true only once some thread has presented and this is a different one.
        const std::uint32_t last_present = present_thread.load(std::memory_order_relaxed);
        trace::OnCallBegin(kind, context, base, nested, last_present != 0 && last_present != CurrentThreadId());
    }
    if (CallFollowed && c.tracker) {
        c.tracker->BeginCall(kind, context.r3.u32, base, nested);
        if (c.renderer) renderer::OnCallBegin(kind, context, base, nested);
    }
}

void OnCallEnd(CallKind kind, PPCContext& context, std::uint8_t* base) {
    Consumers& c = consumers();
    // The outermost call brings the depth from 1 to 0 and is not nested; one inside it goes from 2
    // to 1 and is.
    const std::int32_t depth = --CallDepth;
    const bool nested = depth > 0;
    if (c.trace) trace::OnCallEnd(kind, context, base);
    if (c.tracker && CallFollowed) {
        // Null when the tracker has nothing to hand on for this call.
        if (CapturedCall* captured = c.tracker->EndCall(kind, base, nested)) {
            if (c.observer) observer::OnCallCaptured(*captured, *c.tracker);
            if (c.renderer) renderer::OnCallCaptured(*captured, *c.tracker, context, base);
        }
    }
    // Comes after the call's own record is delivered, so a Present still belongs to the frame it
    // ends.
    if (!nested && kind == kPresent) {
        present_thread.store(CurrentThreadId(), std::memory_order_relaxed);
        // fetch_add returns the old value, so the first frame is number 1.
        const std::uint32_t frame = frame_counter.fetch_add(1, std::memory_order_relaxed) + 1;
        if (c.trace) trace::OnFrameEnd(static_cast<int>(frame));
        if (c.observer) observer::OnFrameEnd(frame);
        if (c.renderer) renderer::OnFrameEnd(frame);
    }
}

// Like the two functions below, this drops the call while the renderer is off.
void OnCameraWidened(std::int32_t value) {
    if (consumers().renderer) renderer::OnCameraWidened(value != 0);
}

void OnBeginView(const float* view_matrix) {
    if (consumers().renderer) renderer::OnBeginView(view_matrix);
}

void OnEndViewGeometry() {
    if (consumers().renderer) renderer::OnEndViewGeometry();
}

}  // namespace devuvo_z_avezirod
