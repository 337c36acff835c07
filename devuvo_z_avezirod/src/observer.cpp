// The verify observer: for a few frames, records every captured call with the tracker's state, matches
// each draw packet the GPU plugin's command processor executes to the draw call that wrote it, and
// compares the two states field by field. A diagnostic: it changes nothing the game, the tracker or
// the renderer does.
#include <fmt/format.h>

#include <algorithm>

#include "devuvo_z_avezirod.h"
#include "observer_state.h"
#include "rex/graphics/gpu_register_file.h"
#include "runtime/cvar_define.h"
#include "runtime/gpu/graphics_system.h"
#include "runtime/logging.h"
#include "runtime/ui/key_binds.h"

REX_DEFINE_bool(devuvo_z_avezirod_verify, false, "DevuvoZAvezirod",
                "Observer: the verify key (or devuvo_z_avezirod_verify_at) compares the GPU state of every draw "
                "with the D3D device's, through the SDK's draw observer");
REX_DEFINE_int32(devuvo_z_avezirod_verify_frames, 1, "DevuvoZAvezirod",
                 "Observer: how many frames one verification covers");
REX_DEFINE_int32(devuvo_z_avezirod_verify_at, 0, "DevuvoZAvezirod",
                 "Observer: verify from the frame with this number without pressing the key (0 = off)");

namespace devuvo_z_avezirod::observer {

// The capture hook, the GPU's draw callback and the frame end all work on this one object and take
// its mutex to touch the captured data; the key bind only sets `request`, which OnFrameEnd
// consumes.
ObserverState state;

namespace {

using rex::system::DrawObservation;
using rex::system::ShaderConstantUse;

constexpr std::uint32_t kSurfaceInfo = 0x2000;     // RB_SURFACE_INFO
constexpr std::uint32_t kColorInfo = 0x2001;       // RB_COLOR_INFO
constexpr std::uint32_t kDepthInfo = 0x2002;       // RB_DEPTH_INFO
constexpr std::uint32_t kDrawInitiator = 0x21FC;   // VGT_DRAW_INITIATOR
constexpr std::uint32_t kModeControl = 0x2208;     // RB_MODECONTROL
constexpr std::uint32_t kVsConstantBase = 0x2307;  // SQ_VS_CONST
constexpr std::uint32_t kPsConstantBase = 0x2308;  // SQ_PS_CONST
constexpr std::uint32_t kFloatFirst = 0x4000, kFetchFirst = 0x4800, kBoolFirst = 0x4900, kLoopFirst = 0x4908;

// The copy registers and the sample-count address are written by packets alone, never kept in the
// device's shadows: not compared.
bool ComparedRenderState(std::uint32_t r) {
    return !((r >= 0x2318 && r <= 0x2323) || r == 0x2325);
}

// Visits in the profile's order. CaptureDraw stores bare values and Compare pairs them with
// registers by walking the same order again, so the profile must not change between the two.
template <typename Visit>
void ForEachProfileRegister(const Profile& profile, Visit visit) {
    for (const RegisterGroup& group : profile.register_groups) {
        for (std::uint32_t r = group.first_register; r < std::uint32_t{group.first_register} + group.count; ++r)
            visit(r);
    }
}

bool Bit(const std::uint32_t* words, std::uint32_t i) {
    return ((words[i / 32] >> (i % 32)) & 1) != 0;
}

// Only the first difference keeps its text, so the order of the checks in Compare decides which
// one is reported for a draw.
void SetText(std::string& text, std::string line) {
    if (text.empty())
        text = std::move(line);
}

GpuPacket PacketOf(const DrawObservation& observation, std::uint32_t last_in_range) {
    const std::uint32_t* r = observation.registers;
    return {observation.packet_address,
            r[kDrawInitiator],
            r[kSurfaceInfo],
            r[kColorInfo],
            r[kDepthInfo],
            r[kModeControl],
            observation.vertex_shader_hash,
            observation.pixel_shader_hash,
            last_in_range};
}

// Copies the tracker's state at the moment of the call, because the packet is compared later, when
// the tracker may have moved on. The caller holds the mutex, since the draw number is taken from
// the shared state.
std::unique_ptr<CapturedDraw> CaptureDraw(ObserverState& s, const CapturedCall& call, const StateTracker& tracker) {
    auto draw = std::make_unique<CapturedDraw>();
    const rex::graphics::GpuRegisterFile& registers = tracker.Registers();
    draw->kind = call.kind;
    ForEachProfileRegister(*s.profile, [&](std::uint32_t r) { draw->profile_registers.push_back(registers[r]); });
    draw->constants.reserve(kConstantCount);
    // These 192 dwords are read in two ways later: as 96 vertex fetch constants of 2 dwords or as
    // 32 texture fetch constants of 6.
    draw->constants.insert(draw->constants.end(), registers.values + kFetchFirst, registers.values + kFetchFirst + 192);
    draw->constants.insert(draw->constants.end(), registers.values + kFloatFirst,
                           registers.values + kFloatFirst + 2048);
    // 8 dwords of bool bits followed by 32 loop constants, adjacent because 0x4900 + 8 is 0x4908.
    draw->constants.insert(draw->constants.end(), registers.values + kBoolFirst, registers.values + kBoolFirst + 40);
    const auto program = [](const StateTracker::Program* p, std::uint64_t& hash, std::uint8_t& immediate) {
        hash = p != nullptr && !p->microcode.empty() ? p->hash : 0;
        immediate = p != nullptr && p->immediate ? 1 : 0;
    };
    program(tracker.vertex_program(), draw->vertex_hash, draw->vertex_inline);
    program(tracker.pixel_program(), draw->pixel_hash, draw->pixel_inline);
    draw->draw_number = s.next_draw++;
    draw->frame = s.current_frame;
    draw->begin = call.begin;
    draw->end = call.end;
    draw->packets_not_fully_read = call.packets != nullptr && !call.packets->complete ? 1 : 0;
    return draw;
}

void AddRange(ObserverState& s, std::uint32_t begin, std::uint32_t end) {
    // A range that wrapped in the ring or is longer than 64 KiB keeps only its last 16 KiB.
    const std::uint32_t start = end >= begin && end - begin <= 0x10000 ? begin : (end < 0x4000 ? 0 : end - 0x4000);
    // The difference is unsigned. After a range ending at 0x12000, a start of 0x12100 is 0x100
    // away and extends it, gap included; a start of 0x11000 wraps to 0xFFFFF000 and opens a new
    // range.
    if (!s.ranges.empty() && start - s.ranges.back().end < 0x10000) {
        s.ranges.back().end = end;
    } else {
        s.ranges.push_back({start, end});
    }
    // Widens the window that OnGpuDraw checks first, with 8 MiB to spare on both sides and the
    // lower bound held at 0.
    s.low = std::min(s.low, start < 0x800000 ? 0 : start - 0x800000);
    s.high = std::max(s.high, end + 0x800000);
}

// The comparisons of one execution of a matched draw packet; the first difference with a text.
std::string Compare(ObserverState& s, CapturedDraw& draw, const DrawObservation& observation) {
    const std::uint32_t* gpu = observation.registers;
    const std::vector<std::uint32_t>& cpu = draw.constants;
    const std::uint32_t number = draw.draw_number;
    Tallies& t = s.tallies;
    std::string text;

    std::size_t index = 0;
    ForEachProfileRegister(*s.profile, [&](std::uint32_t r) {
        const std::uint32_t value = draw.profile_registers[index++];
        if (!ComparedRenderState(r) || value == gpu[r])
            return;
        t.render_state.Add(r, value, gpu[r], number);
        SetText(text, fmt::format("{} cpu={:#x} gpu={:#x}", RegisterName(r), value, gpu[r]));
    });

    const ShaderConstantUse* vs = observation.vertex_constants;
    const ShaderConstantUse* ps = observation.pixel_constants;
    if (vs == nullptr) {
        ++s.counters.draws_without_vs_analysis;
    } else {
        for (std::uint32_t j = 0; j < 96; ++j) {
            if (!Bit(vs->vertex_fetch_constants, j))
                continue;
            for (std::uint32_t k = 0; k < 2; ++k) {
                const std::uint32_t c = 2 * j + k;
                if (cpu[c] == gpu[kFetchFirst + c])
                    continue;
                t.vertex_fetch.Add(j, cpu[c], gpu[kFetchFirst + c], number);
                SetText(text, fmt::format("vertex fetch {} dword {} cpu={:#x} gpu={:#x}", j, k, cpu[c],
                                          gpu[kFetchFirst + c]));
            }
        }
    }

    // All 32 slots are compared, used or not, with at most one difference tallied per slot. No
    // text is set, so a draw that differs here alone still counts as fully matching.
    for (std::uint32_t slot = 0; slot < 32; ++slot) {
        for (std::uint32_t c = 6 * slot; c < 6 * slot + 6; ++c) {
            if (cpu[c] == gpu[kFetchFirst + c])
                continue;
            t.texture_fetch.Add(slot, cpu[c], gpu[kFetchFirst + c], number);
            break;
        }
    }

    s.constant_bases.emplace(gpu[kVsConstantBase], gpu[kPsConstantBase]);
    // The base comes from the GPU's registers for both sides, so both are read at the same index.
    // The mask keeps it within 0 to 511.
    CompareFloatConstants(draw, gpu, vs, gpu[kVsConstantBase] & 0x1FF, t.vs_float, s.counters.vs_compared, "VS", text);
    CompareFloatConstants(draw, gpu, ps, gpu[kPsConstantBase] & 0x1FF, t.ps_float, s.counters.ps_compared, "PS", text);

    for (const ShaderConstantUse* use : {vs, ps}) {
        if (use == nullptr)
            continue;
        for (std::uint32_t k = 0; k < 256; ++k) {
            if (!Bit(use->bool_constants, k))
                continue;
            // One bit per bool: bool 37 is bit 5 of word 1.
            const std::uint32_t mine = (cpu[kBoolConstantsAt + k / 32] >> (k % 32)) & 1;
            const std::uint32_t theirs = (gpu[kBoolFirst + k / 32] >> (k % 32)) & 1;
            if (mine == theirs)
                continue;
            t.bools.Add(k, mine, theirs, number);
            SetText(text, fmt::format("bool {} cpu={} gpu={}", k, mine, theirs));
        }
        for (std::uint32_t k = 0; k < 32; ++k) {
            if (((use->loop_constants >> k) & 1) == 0)
                continue;
            const std::uint32_t mine = cpu[kLoopConstantsAt + k], theirs = gpu[kLoopFirst + k];
            if (mine == theirs)
                continue;
            t.loops.Add(k, mine, theirs, number);
            SetText(text, fmt::format("loop {} cpu={:#x} gpu={:#x}", k, mine, theirs));
        }
    }

    const auto programs = [&](const char* stage, std::uint64_t tracker, std::uint8_t inline_program,
                              std::uint64_t processor, ProgramMismatches& mismatches) {
        // A hash of 0 from the processor leaves nothing to compare, while 0 from the tracker
        // against a real hash is a mismatch.
        if (processor == 0 || processor == tracker)
            return;
        mismatches.Add(tracker, processor, inline_program == 1);
        SetText(text, fmt::format("{} program cpu={:016x}{} gpu={:016x}", stage, tracker,
                                  inline_program ? " (inline)" : "", processor));
    };
    programs("vertex", draw.vertex_hash, draw.vertex_inline, observation.vertex_shader_hash, s.vertex_programs);
    programs("pixel", draw.pixel_hash, draw.pixel_inline, observation.pixel_shader_hash, s.pixel_programs);

    if (observation.vertex_memexport)
        s.memexport.insert(observation.vertex_shader_hash);
    if (observation.pixel_memexport)
        s.memexport.insert(observation.pixel_shader_hash);
    return text;
}

// Compare runs and tallies on each execution, but a draw is judged matching or not on its first
// one alone. That execution also leaves the register snapshot that later ones are compared with.
void Execution(ObserverState& s, CapturedDraw& draw, const DrawObservation& observation, const std::string& text) {
    const std::uint32_t* gpu = observation.registers;
    if (draw.executions != 0) {
        // The same packets again, as for tiles: what changed since the first execution.
        for (std::uint32_t i = 0; i < kExecutionRegisters; ++i) {
            const std::uint32_t r = kExecutionFirst + i;
            if (draw.first_execution[i] != gpu[r])
                s.tallies.tiles.Add(r, draw.first_execution[i], gpu[r], draw.draw_number);
        }
    } else {
        draw.first_execution.assign(gpu + kExecutionFirst, gpu + kExecutionFirst + kExecutionRegisters);
        if (text.empty()) {
            ++s.counters.fully_matching;
        } else if (s.first_mismatches.size() < kFirstMismatchLimit) {
            s.first_mismatches.push_back(
                fmt::format("#{} {} (frame {}{}) vs={:016x} ps={:016x}: {}", draw.draw_number, CallName(draw.kind),
                            draw.frame, draw.packets_not_fully_read ? ", packets not fully read" : "",
                            observation.vertex_shader_hash, observation.pixel_shader_hash, text));
        }
    }
    ++draw.executions;
}

// `frame` is the one that just ended, so with a count of 1 only frame + 1 is captured; a count
// below 1 is raised to 1.
void Start(ObserverState& s, std::uint32_t frame) {
    std::uint32_t first = 0, last = 0;
    {
        std::lock_guard lock(s.mutex);
        ResetLocked(s);
        first = s.first_frame = frame + 1;
        last = s.last_frame = frame + std::max<std::int32_t>(FLAGS_devuvo_z_avezirod_verify_frames, 1);
        // Set before the observer is installed, because OnGpuDraw drops each observation while the
        // mode is idle.
        s.mode = kCapturing;
    }
    if (s.graphics != nullptr && s.graphics->SetDrawObserver(&OnGpuDraw, nullptr)) {
        REX_LOG_INFO("[devuvo_z_avezirod] verify: capturing frames {}..{}", first, last);
        return;
    }
    REX_LOG_WARN("[devuvo_z_avezirod] verify: the graphics system has no draw observer (SDK patch missing?)");
    std::lock_guard lock(s.mutex);
    s.mode = kIdle;
}

}  // namespace

// Returns true only when the option is on, a graphics system is given and the device layout is
// complete. The profile's address is kept, so the profile must outlive its use here. Both pointers
// are stored even when the result is false.
bool Initialize(const Profile& profile, rex::system::IGraphicsSystem* graphics) {
    ObserverState& s = state;
    {
        std::lock_guard lock(s.mutex);
        s.profile = &profile;
        s.graphics = graphics;
    }
    if (!FLAGS_devuvo_z_avezirod_verify)
        return false;
    if (graphics == nullptr) {
        REX_LOG_WARN("[devuvo_z_avezirod] verify: needs the graphics system; off");
        return false;
    }
    if (!DeviceLayoutComplete(profile.device_layout, "verify"))
        return false;
    rex::ui::RegisterBind(
        "bind_devuvo_z_avezirod_verify", "F10", "DevuvoZAvezirod: verify the next frames' draws",
        [] { state.request.store(true, std::memory_order_relaxed); }, false);
    const int at = FLAGS_devuvo_z_avezirod_verify_at;
    REX_LOG_INFO("[devuvo_z_avezirod] verify on: F10 (bind_devuvo_z_avezirod_verify) verifies {} frame(s){}",
                 static_cast<int>(FLAGS_devuvo_z_avezirod_verify_frames),
                 at >= 1 ? fmt::format(", automatically from frame {}", at) : std::string());
    return true;
}

// Each call seen while capturing adds its packet range, draw or not, so that OnGpuDraw can tell
// the captured stretch from its surroundings; only draw calls also get a state snapshot.
void OnCallCaptured(const CapturedCall& call, const StateTracker& tracker) {
    ObserverState& s = state;
    std::lock_guard lock(s.mutex);
    if (s.mode != kCapturing)
        return;
    Counters& c = s.counters;
    ++c.calls;
    if (call.packets != nullptr) {
        if (!call.packets->complete)
            ++c.calls_not_fully_read;
        c.indirect_buffers += call.packets->indirect_buffers;
        c.vec4_loads += call.packets->loaded_constants.size() / 4;
    }
    s.spans.push_back({call.begin, call.end, call.kind});
    AddRange(s, call.begin, call.end);
    if (!call.draw)
        return;
    // Keyed by the end address, which the lookup in OnGpuDraw relies on. A later draw ending at
    // the same address replaces the earlier one.
    s.draws[call.end] = CaptureDraw(s, call, tracker);
    // Draws are still taken until the current frame ends, so the count can pass the limit; the
    // flag keeps the message to one.
    if (s.draws.size() >= kCapturedDrawLimit && !s.draw_limit_reached) {
        // Each draw holds about 50 KiB: a long verification of a busy game would exhaust memory.
        s.draw_limit_reached = true;
        s.last_frame = s.current_frame;
        REX_LOG_WARN(
            "[devuvo_z_avezirod] verify: {} draws captured, the most one verification holds; capturing "
            "ends with frame {}",
            s.draws.size(), s.current_frame);
    }
}

// Moves through three phases, forward only until ResetLocked: before the captured ranges, inside
// them, and after. Only draws met while inside are looked up and compared.
void OnGpuDraw(const void*, const DrawObservation* observation) {
    ObserverState& s = state;
    std::lock_guard lock(s.mutex);
    if (s.mode == kIdle || observation == nullptr)
        return;
    const std::uint32_t a = observation->packet_address;
    if (a < s.low || a >= s.high) {
        if (s.phase == kInside)
            s.outside.push_back(PacketOf(*observation, s.last_in_range));
        return;
    }
    const bool inside = std::any_of(s.ranges.begin(), s.ranges.end(),
                                    [&](const Range& range) { return range.start <= a && a < range.end; });
    // The first nearby draw outside the ranges ends the inside phase. From then on even an address
    // within a range is only counted, so it cannot be matched with a captured call.
    if (s.phase == kAfter || (s.phase == kInside && !inside)) {
        s.phase = kAfter;
        ++s.counters.after;
        return;
    }
    if (!inside) {
        ++s.counters.before;
        return;
    }
    s.phase = kInside;
    ++s.counters.inside;
    s.last_in_range = a;

    // Finds the first draw whose end lies beyond the packet. With calls [0x1000, 0x1100) and
    // [0x1100, 0x1200), address 0x1100 gives the second, since an end is exclusive. When a call's
    // begin lies above its end, the address only has to be within 64 KiB below the end.
    const auto found = s.draws.upper_bound(a);
    const bool matches =
        found != s.draws.end() &&
        (found->second->begin <= found->second->end ? a >= found->second->begin : a + 0x10000 >= found->second->end);
    if (!matches) {
        s.unmatched.push_back(PacketOf(*observation, 0));
        return;
    }
    ++s.counters.matched;
    CapturedDraw& draw = *found->second;
    const std::string text = Compare(s, draw, *observation);
    Execution(s, draw, *observation, text);
}

// Compares by vec4 and tallies at most one difference per constant, while `compared` counts the
// constants looked at.
void CompareFloatConstants(const CapturedDraw& draw, const std::uint32_t* registers, const ShaderConstantUse* use,
                           std::uint32_t base, MismatchTally& tally, std::uint64_t& compared, const char* label,
                           std::string& text) {
    if (use == nullptr)
        return;
    constexpr char kComponents[] = {'x', 'y', 'z', 'w'};
    for (std::uint32_t i = 0; i < 256; ++i) {
        // With dynamic addressing the shader may read any constant, so all 256 are compared;
        // otherwise one bit each decides, as bit 6 of word 1 for constant 70.
        if (!use->float_dynamic_addressing && ((use->float_constants[i / 64] >> (i % 64)) & 1) == 0)
            continue;
        ++compared;
        // Wraps within the 512 constants captured: base 500 and constant 20 give 520 % 512 = 8, so
        // d is 32.
        const std::uint32_t d = 4 * ((base + i) % 512);
        for (std::uint32_t c = 0; c < 4; ++c) {
            const std::uint32_t cpu = draw.constants[kFloatConstantsAt + d + c], gpu = registers[kFloatFirst + d + c];
            if (cpu == gpu)
                continue;
            tally.Add(i, cpu, gpu, draw.draw_number);
            SetText(text, fmt::format("{} c{}.{} cpu={:#x} gpu={:#x}", label, i, kComponents[c], cpu, gpu));
            break;
        }
    }
}

// Drives the modes from capturing through waiting to idle, and is the place where a new
// verification starts. Capturing and waiting return early, so a key press during a verification
// stays pending until that one has been reported.
void OnFrameEnd(std::uint32_t frame) {
    ObserverState& s = state;
    bool finished = false;
    {
        std::lock_guard lock(s.mutex);
        s.current_frame = frame + 1;
        if (s.mode == kCapturing) {
            if (frame >= s.last_frame)
                s.mode = kWaiting;
            return;
        }
        if (s.mode == kWaiting) {
            // OnGpuDraw keeps matching while waiting, which gives the captured packets time to be
            // executed. With a last frame of 10 the report comes at the end of frame 18.
            if (frame < s.last_frame + 8)
                return;
            finished = true;
        }
    }
    if (finished) {
        // Removed first, outside the lock, so that a callback waiting on it can finish.
        if (s.graphics != nullptr)
            s.graphics->SetDrawObserver(nullptr, nullptr);
        std::lock_guard lock(s.mutex);
        ReportLocked(s);
        ResetLocked(s);
        s.mode = kIdle;
    }
    const bool requested = s.request.exchange(false, std::memory_order_relaxed);
    const int at = FLAGS_devuvo_z_avezirod_verify_at;
    // Fires one frame early because Start captures from the next: a setting of 100 triggers at the
    // end of frame 99.
    if (requested || (at >= 1 && frame + 1 == static_cast<std::uint32_t>(at)))
        Start(s, frame);
}

void Report() {
    std::lock_guard lock(state.mutex);
    ReportLocked(state);
}

// Clears the data but leaves the mode as it is, so a running capture goes on from empty.
void Reset() {
    std::lock_guard lock(state.mutex);
    ResetLocked(state);
}

// The caller holds the mutex. The mode, the profile, the graphics system and the frame bounds are
// left alone.
void ResetLocked(ObserverState& s) {
    s.draws.clear();
    s.spans.clear();
    s.ranges.clear();
    s.unmatched.clear();
    s.outside.clear();
    s.tallies = {};
    s.vertex_programs = {};
    s.pixel_programs = {};
    s.memexport.clear();
    s.constant_bases.clear();
    s.first_mismatches.clear();
    s.counters = {};
    s.phase = kBefore;
    s.next_draw = 0;
    s.last_in_range = 0;
    // An empty window: no address passes the range test until AddRange widens it.
    s.low = 0xFFFFFFFF;
    s.high = 0;
    s.draw_limit_reached = false;
}

}  // namespace devuvo_z_avezirod::observer
