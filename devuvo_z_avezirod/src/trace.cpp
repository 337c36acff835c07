// The trace mode: counts every hooked call per frame, logs a summary at an interval, and dumps whole
// frames call by call on the trace key or at a configured frame. It only reads guest memory and only
// writes the log.
#include "trace.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <iterator>
#include <mutex>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "devuvo_z_avezirod.h"
#include "runtime/cvar_define.h"
#include "runtime/logging.h"
#include "runtime/ui/key_binds.h"
#include "trace_texts.h"

REX_DEFINE_bool(devuvo_z_avezirod_trace, false, "DevuvoZAvezirod",
                "Count the game's D3D calls per frame and log a summary; the trace key or "
                "devuvo_z_avezirod_trace_dump_at dumps whole frames, call by call");
REX_DEFINE_int32(devuvo_z_avezirod_trace_interval, 300, "DevuvoZAvezirod",
                 "Trace: log the call counts of one frame every this many frames (0 = never)");
REX_DEFINE_int32(devuvo_z_avezirod_trace_dump_frames, 1, "DevuvoZAvezirod",
                 "Trace: how many consecutive frames one dump covers");
REX_DEFINE_int32(devuvo_z_avezirod_trace_dump_at, 0, "DevuvoZAvezirod",
                 "Trace: dump the frame with this number without pressing the key (0 = off)");

namespace devuvo_z_avezirod::trace {

namespace {

enum CountRow { kEngine = 0, kInternal = 1, kOtherThread = 2, kRowCount = 3 };

// The atomics are relaxed: each is a tally or a hint read at the next frame end, and nothing else is
// published through them.
struct SharedState {
    const Profile* profile = nullptr;  // written by Initialize before the game's threads run
    // Added to by every hooked call on any guest thread; taken whole by the thread ending a frame.
    std::array<std::array<std::atomic<std::uint32_t>, kCallKindCount>, kRowCount> counts{};
    // Written by the thread ending a frame; read by every call on any thread.
    std::atomic<int> frames_to_dump{0};
    std::atomic<bool> dump_request{false};  // set by the key bind on the UI thread, taken at a frame end
    // Written by every device call on any thread; read at a frame end.
    std::atomic<std::uint32_t> last_device{0};
    std::atomic<bool> device_changed{false};
    std::mutex mutex;
    std::uint32_t dump_sequence = 0;      // guarded by mutex
    std::vector<std::string> dump_lines;  // guarded by mutex
};

// Constant-initialised, so that no call pays for a guard on first use.
constinit SharedState shared;

// Open calls of this thread, freed when the thread ends.
thread_local std::vector<OpenCall> open_calls;

[[gnu::noinline, gnu::cold]] void ReserveOpenCalls() { open_calls.reserve(16); }

// Reserved at the first call, so that outside a dump a call only pushes and pops. Inlined: it runs
// twice in every hooked call.
[[gnu::always_inline]] inline std::vector<OpenCall>& OpenCalls() {
    if (open_calls.capacity() == 0) [[unlikely]]
        ReserveOpenCalls();
    return open_calls;
}

bool Dumping(const SharedState& state) { return state.frames_to_dump.load(std::memory_order_relaxed) >= 1; }

// Where the calling function itself returns to: the back chain at r1 is the stack pointer it was
// entered with, and it saved its link register 8 bytes below that. A context without a stack has none.
std::uint32_t CallerReturnAddress(const PPCContext& context, std::uint8_t* base) {
    if (context.r1.u32 == 0) return 0;
    const std::uint32_t back_chain = LoadGuestU32(base, context.r1.u32);
    return back_chain < 8 ? 0 : LoadGuestU32(base, back_chain - 8);
}

std::string SummaryText(const std::array<std::array<std::uint32_t, kCallKindCount>, kRowCount>& counts) {
    std::string text;
    for (int kind = 0; kind < kCallKindCount; ++kind) {
        const std::uint32_t engine = counts[kEngine][kind], internal = counts[kInternal][kind],
                            other = counts[kOtherThread][kind];
        if (engine == 0 && internal == 0 && other == 0) continue;
        fmt::format_to(std::back_inserter(text), " {}={}", CallName(static_cast<CallKind>(kind)), engine);
        if (internal != 0) fmt::format_to(std::back_inserter(text), "+{}i", internal);
        if (other != 0) fmt::format_to(std::back_inserter(text), "+{}t", other);
    }
    return text;
}

void LogDumpedFrame(SharedState& state, int frame) {
    std::vector<std::string> lines;
    {
        std::lock_guard lock(state.mutex);
        lines.swap(state.dump_lines);
    }
    for (const std::string& line : lines) REX_LOG_INFO("[devuvo_z_avezirod] {}", line);
    REX_LOG_INFO("[devuvo_z_avezirod] trace: end of dumped frame {} ({} calls)", frame, lines.size());
    state.frames_to_dump.fetch_sub(1, std::memory_order_relaxed);
}

void StartDump(SharedState& state, int frame) {
    const int frames = std::max(1, static_cast<int>(FLAGS_devuvo_z_avezirod_trace_dump_frames));
    {
        std::lock_guard lock(state.mutex);
        state.dump_sequence = 0;
    }
    REX_LOG_INFO("[devuvo_z_avezirod] trace: dumping frames {}..{} (device {:#x}, render thread {})", frame + 1,
                 frame + frames, state.last_device.load(std::memory_order_relaxed), gettid());
    state.frames_to_dump.store(frames, std::memory_order_relaxed);
}

}  // namespace

bool Initialize(const Profile& profile) {
    SharedState& state = shared;
    state.profile = &profile;
    if (!FLAGS_devuvo_z_avezirod_trace) return false;
    rex::ui::RegisterBind(
        "bind_devuvo_z_avezirod_trace", "F9", "DevuvoZAvezirod: dump the next frame's D3D calls",
        [] { shared.dump_request.store(true, std::memory_order_relaxed); }, false);
    const int dump_at = FLAGS_devuvo_z_avezirod_trace_dump_at;
    REX_LOG_INFO("[devuvo_z_avezirod] trace on: summary every {} frames, F9 (bind_devuvo_z_avezirod_trace) dumps {} "
                 "frame(s){}",
                 static_cast<int>(FLAGS_devuvo_z_avezirod_trace_interval),
                 static_cast<int>(FLAGS_devuvo_z_avezirod_trace_dump_frames),
                 dump_at >= 1 ? fmt::format(", automatic dump at frame {}", dump_at) : std::string());
    return true;
}

void OnCallBegin(CallKind kind, const PPCContext& context, std::uint8_t* base, bool nested, bool other_thread) {
    SharedState& state = shared;
    const CountRow row = other_thread ? kOtherThread : nested ? kInternal : kEngine;
    state.counts[row][kind].fetch_add(1, std::memory_order_relaxed);

    OpenCall& call = OpenCalls().emplace_back(kind, context, CallerReturnAddress(context, base), other_thread);

    const CallInfo& info = CallCatalogue[kind];
    if (info.device_call != 1) return;
    const std::uint32_t device = context.r3.u32;
    // The exchange only when the device differs: the same device again would change nothing, and a
    // plain load keeps the common call from writing the shared line.
    if (state.last_device.load(std::memory_order_relaxed) != device) {
        const std::uint32_t previous = state.last_device.exchange(device, std::memory_order_relaxed);
        if (previous != 0 && previous != device) state.device_changed.store(true, std::memory_order_relaxed);
    }

    // A null device has nothing to read.
    if (!Dumping(state) || device == 0) return;
    const Profile& profile = *state.profile;
    const std::int32_t write = profile.device_layout.command_buffer_write;
    if (write != -1) call.command_buffer_begin = LoadGuestU32(base, device + static_cast<std::uint32_t>(write));
    if ((info.flags & kCallDraw) != 0) call.state_text = DrawStateText(profile, base, device);
}

void OnCallEnd(CallKind, const PPCContext& context, std::uint8_t* base) {
    std::vector<OpenCall>& calls = OpenCalls();
    if (calls.empty()) return;
    SharedState& state = shared;
    if (!Dumping(state)) {
        calls.pop_back();
        return;
    }
    const OpenCall call = std::move(calls.back());
    calls.pop_back();
    std::string line = CallLine(*state.profile, base, call, context.r3.u32, calls.size());
    std::lock_guard lock(state.mutex);
    state.dump_lines.push_back(fmt::format("#{} {}", state.dump_sequence++, line));
}

void OnFrameEnd(int frame) {
    SharedState& state = shared;
    std::array<std::array<std::uint32_t, kCallKindCount>, kRowCount> counts{};
    for (int row = 0; row < kRowCount; ++row) {
        for (int kind = 0; kind < kCallKindCount; ++kind) {
            counts[row][kind] = state.counts[row][kind].exchange(0, std::memory_order_relaxed);
        }
    }
    const int dumping = state.frames_to_dump.load(std::memory_order_relaxed);
    const int interval = FLAGS_devuvo_z_avezirod_trace_interval;
    if (dumping >= 1 || (interval >= 1 && frame % interval == 0)) {
        REX_LOG_INFO("[devuvo_z_avezirod] trace frame {} (engine+internal(i)+other threads(t)):{}", frame,
                     SummaryText(counts));
    }
    if (state.device_changed.exchange(false, std::memory_order_relaxed)) {
        REX_LOG_WARN("[devuvo_z_avezirod] trace: the device pointer changed, now {:#x}",
                     state.last_device.load(std::memory_order_relaxed));
    }
    if (dumping >= 1) LogDumpedFrame(state, frame);

    const bool requested = state.dump_request.exchange(false, std::memory_order_relaxed);
    const int dump_at = FLAGS_devuvo_z_avezirod_trace_dump_at;
    if ((requested || (dump_at >= 1 && dump_at == frame + 1)) && !Dumping(state)) StartDump(state, frame);
}

}  // namespace devuvo_z_avezirod::trace
