#pragma once
// The verify observer's one instance, shared by its capture and comparison (observer.cpp) and its
// report (observer_report.cpp).
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "observer.h"

namespace devuvo_z_avezirod::observer {

enum Mode { kIdle = 0, kCapturing = 1, kWaiting = 2 };
enum Phase { kBefore = 0, kInside = 1, kAfter = 2 };

struct Range {
    std::uint32_t start = 0;
    std::uint32_t end = 0;
};

struct Counters {
    std::uint64_t calls = 0;
    std::uint64_t calls_not_fully_read = 0;
    std::uint64_t indirect_buffers = 0;
    std::uint64_t vec4_loads = 0;
    std::uint64_t draws_without_vs_analysis = 0;
    std::uint64_t fully_matching = 0;
    std::uint64_t matched = 0;
    std::uint64_t before = 0;
    std::uint64_t after = 0;
    std::uint64_t inside = 0;
    std::uint64_t vs_compared = 0;
    std::uint64_t ps_compared = 0;
};

struct Tallies {
    MismatchTally render_state, vertex_fetch, texture_fetch, vs_float, ps_float, bools, loops, tiles;
};

struct ObserverState {
    const Profile* profile = nullptr;                  // set by Initialize before the game runs
    rex::system::IGraphicsSystem* graphics = nullptr;  // likewise
    std::atomic<bool> request{false};                  // set by the key bind, taken at a frame end

    std::mutex mutex;  // guards everything below
    Mode mode = kIdle;
    std::uint32_t first_frame = 0;
    std::uint32_t last_frame = 0;
    std::uint32_t current_frame = 0;
    std::uint32_t next_draw = 0;
    std::map<std::uint32_t, std::unique_ptr<CapturedDraw>> draws;  // by the end of the call's range
    std::vector<CallSpan> spans;
    std::vector<Range> ranges;
    std::uint32_t low = 0xFFFFFFFF;
    std::uint32_t high = 0;
    Phase phase = kBefore;
    std::uint32_t last_in_range = 0;
    std::vector<GpuPacket> unmatched;
    std::vector<GpuPacket> outside;
    Tallies tallies;
    ProgramMismatches vertex_programs, pixel_programs;
    std::set<std::uint64_t> memexport;
    std::set<std::pair<std::uint32_t, std::uint32_t>> constant_bases;  // (SQ_VS_CONST, SQ_PS_CONST)
    std::vector<std::string> first_mismatches;
    Counters counters;
    bool draw_limit_reached = false;
};

inline constexpr std::size_t kFirstMismatchLimit = 24;

extern ObserverState state;

// With state.mutex held.
void ReportLocked(ObserverState& s);
void ResetLocked(ObserverState& s);

}  // namespace devuvo_z_avezirod::observer
