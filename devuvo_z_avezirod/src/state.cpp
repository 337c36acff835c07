// The tracker's calls: which calls are tracked, the command-buffer windows they read, the inline
// draws held back until the game has written their vertices.
#include "state.h"

#include <atomic>
#include <cstring>

#include "devuvo_z_avezirod.h"
#include "runtime/logging.h"
#include "runtime/memory.h"

namespace devuvo_z_avezirod {
namespace {

constexpr CallKind kKickSegment = 32;
constexpr CallKind kNewSegment = 33;
// A window wider than this is no call's own packets: the write position jumped (a new segment, a
// wrap), so the packets are not read.
constexpr std::uint32_t kWindowLimit = 0x3FFFFF;
// The farthest the inline vertices, or the game's packets after them, may reach.
constexpr std::uint32_t kInlineLimit = 0xFFFF;
constexpr int kInlineEndField = 15;

// Registers the device shadows but the tracker reads only once: the packets keep them current.
constexpr std::uint32_t kNeverReread[] = {0x2180, 0x2181, 0x2182, 0x2102};

std::atomic<bool> logged_trailing_packets{false};
std::atomic<bool> logged_dropped_inline_draw{false};

std::uint32_t LoadU32(std::uint8_t* base, std::uint32_t guest) {
    std::uint32_t raw;
    std::memcpy(&raw, rex::memory::GuestToHost(base, guest), sizeof raw);
    return __builtin_bswap32(raw);
}

std::uint64_t LoadU64(std::uint8_t* base, std::uint32_t guest) {
    std::uint64_t raw;
    std::memcpy(&raw, rex::memory::GuestToHost(base, guest), sizeof raw);
    return __builtin_bswap64(raw);
}

// The command-buffer positions of a record are physical addresses; the top view lies one page further.
std::uint32_t Physical(std::uint32_t guest) {
    return (guest & 0x1FFFFFFF) + (guest >= 0xE0000000u ? 0x1000u : 0u);
}

// [from, to) is a window the tracker reads: forwards and not too wide.
bool ReadableWindow(std::uint32_t from, std::uint32_t to) { return to >= from && to - from <= kWindowLimit; }

bool NeverReread(std::uint32_t register_number) {
    for (std::uint32_t excluded : kNeverReread) {
        if (register_number == excluded) return true;
    }
    return false;
}

std::vector<StateTracker::GroupRun> SplitGroups(const Profile& profile) {
    std::vector<StateTracker::GroupRun> runs;
    for (const RegisterGroup& group : profile.register_groups) {
        bool open = false;
        for (std::uint32_t i = 0; i < group.count; ++i) {
            const std::uint32_t r = std::uint32_t{group.first_register} + i;
            if (r >= rex::graphics::GpuRegisterFile::kRegisterCount) break;
            if (NeverReread(r)) {
                open = false;
                continue;
            }
            if (!open) runs.push_back({r, group.device_offset + 4 * i, 0});
            ++runs.back().count;
            open = true;
        }
    }
    return runs;
}

}  // namespace

StateTracker::StateTracker(const Profile& profile) : profile_(&profile), group_runs_(SplitGroups(profile)) {}

StateTracker::~StateTracker() = default;

std::uint32_t StateTracker::NextPacket(std::uint8_t* base, std::uint32_t device) const {
    return LoadU32(base, device + profile_->device_layout.command_buffer_write) + 4;
}

void StateTracker::BeginCall(CallKind kind, std::uint32_t device, std::uint8_t* base, bool nested) {
    frames_.push_back({});
    const CallInfo& info = CallInfoOf(kind);
    if (nested) {
        // A nested call keeps its caller's packets: only a segment call reads them ahead, before the
        // game may reuse the segment's memory.
        if (kind == kKickSegment || kind == kNewSegment) ReadAhead(base);
        return;
    }
    if (info.device_call == 1) {
        last_device_ = device;
        if (kind == kKickSegment || kind == kNewSegment) return;
    } else {
        if ((info.flags & kCallQuery) == 0 || last_device_ == 0) return;
        device = last_device_;
    }

    const DeviceLayout& layout = profile_->device_layout;
    std::uint64_t vs_dirty = 0;
    std::uint64_t ps_dirty = 0;
    std::uint64_t fetch_dirty = 0;
    if ((info.flags & (kCallDraw | kCallBeginsInline)) != 0) {
        vs_dirty = LoadU64(base, device + layout.vs_constants_dirty);
        ps_dirty = LoadU64(base, device + layout.ps_constants_dirty);
        fetch_dirty = LoadU64(base, device + layout.fetch_constants_dirty);
    }
    if ((info.flags & kCallBeginsInline) != 0) {
        inline_vs_dirty_ = vs_dirty;
        inline_ps_dirty_ = ps_dirty;
        inline_fetch_dirty_ = fetch_dirty;
        inline_device_ = device;
        inline_pending_ = true;
        inline_end_ = 0;
    } else if ((info.flags & kCallEndsInline) != 0 && inline_pending_) {
        vs_dirty = inline_vs_dirty_;
        ps_dirty = inline_ps_dirty_;
        fetch_dirty = inline_fetch_dirty_;
        inline_pending_ = false;
    }

    const std::uint32_t position = NextPacket(base, device);
    frames_.back() = {true, false, (info.flags & kCallDraw) != 0, device, position, position, vs_dirty, ps_dirty,
                      fetch_dirty};
    packets_.Clear();
}

// A nested KickSegment or NewSegment inside a tracked call: what the outermost call wrote so far is
// read now, microcode copied.
void StateTracker::ReadAhead(std::uint8_t* base) {
    CallFrame& outermost = frames_.front();
    if (frames_.size() < 2 || !outermost.tracked) return;
    frames_.back().segment = true;
    for (std::size_t i = 1; i + 1 < frames_.size(); ++i) {
        if (frames_[i].segment) return;
    }
    const std::uint32_t q = NextPacket(base, outermost.device);
    if (!ReadableWindow(outermost.read, q)) {
        packets_.complete = false;
        return;
    }
    ReadPackets(base, outermost.read, q, packets_, false, outermost.draw, true);
    outermost.read = q;
}

CapturedCall* StateTracker::EndCall(CallKind kind, std::uint8_t* base, bool nested) {
    if (frames_.empty()) return nullptr;
    const CallFrame frame = frames_.back();
    frames_.pop_back();
    if (frame.segment && !frames_.empty()) {
        // The segment call's own packets are not the caller's.
        CallFrame& outermost = frames_.front();
        outermost.read = NextPacket(base, outermost.device);
        return nullptr;
    }
    if (nested || !frame.tracked) return nullptr;

    std::uint32_t q = NextPacket(base, frame.device);
    bool draw = frame.draw;
    bool deferred = false;
    const std::int32_t inline_end_field = profile_->device_fields[kInlineEndField];
    if ((CallInfoOf(kind).flags & kCallBeginsInline) != 0 && inline_end_field != -1 && inline_pending_) {
        const std::uint32_t e = LoadU32(base, frame.device + static_cast<std::uint32_t>(inline_end_field));
        if (e >= q && e - q <= kInlineLimit) {
            inline_end_ = e;
            q = e + 4;
            draw = true;
            deferred = true;
        }
    }
    if (!deferred && skip_silent_calls && !draw && q == frame.begin && frame.read == frame.begin && shadows_loaded_) {
        return nullptr;
    }
    if (ReadableWindow(frame.read, q)) {
        ReadPackets(base, frame.read, q, packets_, false, draw, false);
    } else {
        packets_.complete = false;
    }
    Rebuild(frame, kind, draw, base);
    captured_ = {kind, draw, frame.device, Physical(frame.begin), Physical(q), &packets_};
    return deferred ? nullptr : &captured_;
}

CapturedCall* StateTracker::TakeCommittedInlineDraw(std::uint8_t* base) {
    if (!inline_pending_ || inline_end_ == 0) return nullptr;
    inline_pending_ = false;
    const std::uint32_t end = inline_end_;
    inline_end_ = 0;
    const std::uint32_t w = LoadU32(base, inline_device_ + profile_->device_layout.command_buffer_write);
    if (w >= end && w - end <= kInlineLimit) {
        if (w != end && !logged_trailing_packets.exchange(true, std::memory_order_relaxed)) {
            REX_LOG_INFO(
                "[devuvo_z_avezirod] an inline draw was followed by {} bytes of the game's own packets before the "
                "next device call: drawn (D88)",
                w - end);
        }
        captured_.kind = kEndVertices;
        return &captured_;
    }
    if (!logged_dropped_inline_draw.exchange(true, std::memory_order_relaxed)) {
        REX_LOG_WARN("[devuvo_z_avezirod] an inline draw was not committed before the next device call: dropped (D77)");
    }
    return nullptr;
}

bool StateTracker::FindRegister(std::uint32_t register_number, std::uint32_t* value) const {
    for (auto write = packets_.writes.rbegin(); write != packets_.writes.rend(); ++write) {
        if (write->register_number == register_number) {
            *value = write->value;
            return true;
        }
    }
    return false;
}

void StateTracker::TakeRegisterWrites(std::vector<std::uint32_t>& destination) const {
    runs_.swap(destination);
    runs_.clear();  // the caller's list was meant to be empty; its storage is what is reused
    // A list reused from a command far back in the renderer's ring may be small: grown once to what
    // recent calls needed, with room to spare, it then stays allocation-free.
    if (runs_.capacity() < 2 * destination.size()) runs_.reserve(2 * destination.size() + 256);
    last_host_run_ = -1;
    runs_applied_ = 0;
}

}  // namespace devuvo_z_avezirod
